// CommTibRv: properties, late binding, events and lifetime. The members that
// reach the bus are in CommTibRvTransport.cpp.
#include "CommTibRv.h"

#include "CommTibRvText.h"
#include "CommTibRvTypes.h"
#include "clsHandleLog.h"

#include "com/ComObject.h"

#include <string>

namespace velmora {

namespace {

const OLECHAR kDefaultLogPath[] = OLESTR("D:\\LOG\\Tib\\");

// The caller owns the string it gets and frees it. The length is passed, so characters after an
// embedded null survive, and an empty value still gives an allocated string of length 0. A null
// *pVal therefore means only that the allocation failed.
HRESULT CopyOut(const OleString& value, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(value.data(), UINT(value.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// Lifetime ---------------------------------------------------------------------

CommTibRv::CommTibRv()
    : m_apartment(com::CurrentApartment()), objLog(std::make_unique<clsHandleLog>()) {
    m_sIS_LOG_PATH = kDefaultLogPath;
    m_bIS_LOG = true;
}

CommTibRv::~CommTibRv() {
    objLog.reset(); // first, as the component has always released it
#ifdef _WIN32
    if (m_pTypeInfo) m_pTypeInfo->Release();
#endif
    // The members go next; m_moduleLock, the first of them, goes last.
    com::ApartmentRelease(m_apartment);
}

HRESULT CommTibRv::Create(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return com::NoThrow([&] {
        // A new component starts with m_cRef at 1, the reference this function holds. When
        // QueryInterface succeeds the count goes 1, 2, then back to 1 at the Release below,
        // leaving the caller's reference alone. For an unknown riid it goes from 1 to 0, so the
        // Release deletes the component and *ppv stays null.
        const auto component = new CommTibRv;
        const HRESULT hr = component->QueryInterface(riid, ppv);
        component->Release();
        return hr;
    });
}

HRESULT CommTibRv::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The class inherits IUnknown through more than one base, so a plain cast to it would be
    // ambiguous. Going through _CommTibRv each time gives the same IUnknown pointer for the same
    // object, which COM requires for comparing identity.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__CommTibRv) {
        *ppv = static_cast<_CommTibRv*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
        *ppv = static_cast<IConnectionPointContainer*>(this);
#ifdef _WIN32
    } else if (riid == IID_IProvideClassInfo) {
        *ppv = static_cast<IProvideClassInfo*>(this);
#endif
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
    if (!m_apartment || com::ApartmentIsCurrent(m_apartment)) {
        const ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }
    // Another thread. It may let go of any reference but the last: the last
    // one goes on the apartment's thread, where deliveries run, so that the
    // component never ends in the middle of one.
    ULONG count = m_cRef.load();
    // A failed exchange reloads count, so the test runs again on the current value. From 3
    // references a successful pass stores 2 and returns 2. At 1 the loop ends without having taken
    // anything off.
    while (count > 1)
        if (m_cRef.compare_exchange_weak(count, count - 1)) return count - 1;
    // The count stays at 1 while the posted work waits, so the component is still whole until
    // ReleaseInApartment runs. The 0 returned here comes before the actual deletion.
    if (SUCCEEDED(com::ApartmentPost(m_apartment, &ReleaseInApartment, &ReleaseInApartment, this)))
        return 0;
    // The apartment has ended: no delivery can run any more.
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
}

void CommTibRv::ReleaseInApartment(void* component) {
    CommTibRv* self = static_cast<CommTibRv*>(component);
    // Counts down instead of deleting outright: a reference added on the apartment's thread while
    // this work waited keeps the component alive.
    if (--self->m_cRef == 0) delete self;
}

// Late binding -----------------------------------------------------------------
#ifdef _WIN32
// From the type library in this library file: Automation itself finds the
// members, converts the arguments and calls through the _CommTibRv slots.

HRESULT CommTibRv::LoadTypeInfo(REFGUID id, ITypeInfo** info) {
    std::string path;
    if (!OwnPath(&path)) return TYPE_E_CANTLOADLIBRARY;
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without writing to the system registry. NoThrow is there
    // because building the wide path can fail to allocate.
    HRESULT hr = com::NoThrow(
        [&] { return LoadTypeLibEx(OleFromUtf8(path).c_str(), REGKIND_NONE, &library); });
    if (FAILED(hr)) return hr;
    hr = library->GetTypeInfoOfGuid(id, info);
    library->Release();
    return hr;
}

HRESULT CommTibRv::TypeInfo(ITypeInfo** info) {
    if (!m_pTypeInfo) {
        const HRESULT hr = LoadTypeInfo(IID__CommTibRv, &m_pTypeInfo);
        if (FAILED(hr)) return hr;
    }
    *info = m_pTypeInfo;
    return S_OK;
}

HRESULT CommTibRv::GetClassInfo(ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    // Bypasses the pointer cached by TypeInfo, which describes the _CommTibRv interface and not
    // the class. The reference loaded here passes straight to the caller.
    return LoadTypeInfo(CLSID_CommTibRv, ppTI);
}

HRESULT CommTibRv::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT CommTibRv::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    // GetTypeInfoCount reports one description, so 0 is the only valid index.
    if (iTInfo != 0) return DISP_E_BADINDEX;
    ITypeInfo* info = nullptr;
    const HRESULT hr = TypeInfo(&info);
    if (FAILED(hr)) return hr;
    // TypeInfo only lends the cached pointer. The caller will release what it receives, and
    // without this AddRef that would use up the reference the destructor gives back.
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

HRESULT CommTibRv::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    ITypeInfo* info = nullptr;
    const HRESULT hr = TypeInfo(&info);
    return FAILED(hr) ? hr : DispGetIDsOfNames(info, rgszNames, cNames, rgDispId);
}

HRESULT CommTibRv::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    ITypeInfo* info = nullptr;
    const HRESULT hr = TypeInfo(&info);
    if (FAILED(hr)) return hr;
    Hold hold(static_cast<_CommTibRv*>(this)); // the type information stays while it calls
    return DispInvoke(static_cast<_CommTibRv*>(this), info, dispIdMember, wFlags, pDispParams,
                      pVarResult, pExcepInfo, puArgErr);
}

#else
// From the type description (CommTibRvTypes), with Automation's conversions.

HRESULT CommTibRv::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CommTibRv::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    // Agrees with the count of 0 above: a host must bind by name through GetIDsOfNames.
    return E_NOTIMPL;
}

HRESULT CommTibRv::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the namespace's function.
    return velmora::GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT CommTibRv::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) {
    return velmora::Invoke(this, dispIdMember, wFlags, pDispParams, pVarResult, puArgErr);
}

#endif

// Properties: plain stored values ----------------------------------------------

HRESULT CommTibRv::get_LocalSubjectName(BSTR* pVal) {
    return CopyOut(m_sLocalSubjectName, pVal);
}

HRESULT CommTibRv::put_LocalSubjectName(BSTR newVal) {
    return com::NoThrow([&] {
        // The member keeps its own copy, so the host remains free to release newVal after the
        // call.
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
    // Any nonzero value turns logging on: a host that passes 1 reads back VARIANT_TRUE, which is
    // -1.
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
    // Only stores the value, with no range check. Unlike SetState, it raises no State event and
    // logs no line.
    m_nState = newVal;
    return S_OK;
}

// Connection points ------------------------------------------------------------

HRESULT CommTibRv::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    // The component answers for IConnectionPointContainer itself, but m_events holds the
    // connection point, so both members hand the request on and return its result unchanged.
    return m_events.EnumConnectionPoints(ppEnum);
}

HRESULT CommTibRv::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return m_events.FindConnectionPoint(riid, ppCP);
}

} // namespace velmora
