// CommTibRv: properties, late binding, events and lifetime. The members that
// reach the bus are in CommTibRvTransport.cpp.
#include "CommTibRv.h"

#include "CommTibRvTypes.h"
#include "clsHandleLog.h"

#include "com/ComObject.h"

#include <string>

namespace velmora {

namespace {

const OLECHAR kDefaultLogPath[] = OLESTR("D:\\LOG\\Tib\\");

HRESULT CopyOut(const OleString& value, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(value.data(), UINT(value.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// Lifetime ---------------------------------------------------------------------

CommTibRv::CommTibRv() : objLog(std::make_unique<clsHandleLog>()) {
    m_sIS_LOG_PATH = kDefaultLogPath;
    m_bIS_LOG = true;
}

CommTibRv::~CommTibRv() {
    objLog.reset(); // first, as the component has always released it
    // The members go next; m_moduleLock, the first of them, goes last.
}

HRESULT CommTibRv::Create(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return com::NoThrow([&] {
        const auto component = new CommTibRv;
        const HRESULT hr = component->QueryInterface(riid, ppv);
        component->Release();
        return hr;
    });
}

HRESULT CommTibRv::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__CommTibRv) {
        *ppv = static_cast<_CommTibRv*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
        *ppv = static_cast<IConnectionPointContainer*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CommTibRv::AddRef() {
    return ++m_cRef;
}

ULONG CommTibRv::Release() {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
}

// Late binding -----------------------------------------------------------------

HRESULT CommTibRv::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CommTibRv::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CommTibRv::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    return velmora::GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT CommTibRv::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) {
    return velmora::Invoke(this, dispIdMember, wFlags, pDispParams, pVarResult, puArgErr);
}

// Properties: plain stored values ----------------------------------------------

HRESULT CommTibRv::get_LocalSubjectName(BSTR* pVal) {
    return CopyOut(m_sLocalSubjectName, pVal);
}

HRESULT CommTibRv::put_LocalSubjectName(BSTR newVal) {
    return com::NoThrow([&] {
        m_sLocalSubjectName = ViewOf(newVal);
        return S_OK;
    });
}

HRESULT CommTibRv::get_RemoteSubjectName(BSTR* pVal) {
    return CopyOut(m_sRemoteSubjectName, pVal);
}

HRESULT CommTibRv::put_RemoteSubjectName(BSTR newVal) {
    return com::NoThrow([&] {
        m_sRemoteSubjectName = ViewOf(newVal);
        return S_OK;
    });
}

HRESULT CommTibRv::get_IS_LOG(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_bIS_LOG ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CommTibRv::put_IS_LOG(VARIANT_BOOL newVal) {
    m_bIS_LOG = newVal != VARIANT_FALSE;
    return S_OK;
}

HRESULT CommTibRv::get_IS_LOG_PATH(BSTR* pVal) {
    return CopyOut(m_sIS_LOG_PATH, pVal);
}

HRESULT CommTibRv::put_IS_LOG_PATH(BSTR newVal) {
    return com::NoThrow([&] {
        m_sIS_LOG_PATH = ViewOf(newVal);
        return S_OK;
    });
}

HRESULT CommTibRv::get_State(enumTibRVState* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_nState;
    return S_OK;
}

HRESULT CommTibRv::put_State(enumTibRVState newVal) {
    m_nState = newVal;
    return S_OK;
}

// Connection points ------------------------------------------------------------

HRESULT CommTibRv::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return m_events.EnumConnectionPoints(ppEnum);
}

HRESULT CommTibRv::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return m_events.FindConnectionPoint(riid, ppCP);
}

} // namespace velmora
