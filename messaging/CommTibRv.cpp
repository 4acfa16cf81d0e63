// CommTibRv: properties, late binding, events and lifetime.
#include "CommTibRv.h"

#include "CommTibRvTypes.h"
#include "clsHandleLog.h"

#include "com/ComObject.h"

#include <string>

namespace velmora {

namespace {

const OLECHAR kDefaultLogPath[] = OLESTR("D:\\LOG\\Tib\\");
const OLECHAR kClassModule[] = OLESTR(" of Class Module CommTibRv");

// The descriptions of the failure numbers the component itself reports.
OleString Describe(HRESULT number) {
    switch (number) {
    case E_NOTIMPL:
        return OLESTR("Not implemented");
    case E_POINTER:
        return OLESTR("Invalid pointer");
    case E_OUTOFMEMORY:
        return OLESTR("Out of memory");
    default:
        return OLESTR("Unknown error");
    }
}

HRESULT CopyOut(const OleString& value, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(value.data(), UINT(value.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

VARIANT TextArg(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// A BSTR for the duration of one event.
struct EventText {
    explicit EventText(OleStringView text)
        : value(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    ~EventText() { SysFreeString(value); }
    EventText(const EventText&) = delete;
    EventText& operator=(const EventText&) = delete;
    BSTR value;
};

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

// Methods ----------------------------------------------------------------------

HRESULT CommTibRv::Init(BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL* pResult) {
    if (!pResult) return E_POINTER;
    Hold hold(static_cast<_CommTibRv*>(this));
    // This library has no bus binding yet: Init cannot reach the bus.
    WriteFailureLine(OLESTR("[INIT]"), E_NOTIMPL, OLESTR("Init"));
    *pResult = VARIANT_FALSE;
    return S_OK;
}

HRESULT CommTibRv::Terminate() {
    Hold hold(static_cast<_CommTibRv*>(this));
    SetState(TibRVState_Disconnected);
    if (ThisBuild().logsTerminateLine) WriteLogLine(OLESTR("[TERM]"), 0);
    return S_OK;
}

HRESULT CommTibRv::MessageSend(BSTR, BSTR, VARIANT_BOOL* pResult) {
    if (!pResult) return E_POINTER;
    Hold hold(static_cast<_CommTibRv*>(this));
    *pResult = VARIANT_FALSE;
    if (m_nState != TibRVState_Connected) {
        WriteLogLine(OLESTR("[SEND] [ERROR] Error #1 ( Tib/RV Disconnected ) in procedure ")
                         OLESTR("MessageSend of Class Module CommTibRv"),
                     0);
        return S_OK;
    }
    // Connected only by a host's own write of State: no transport object
    // exists, and a check on a member holding no object is a failure.
    WriteFailureLine(OLESTR("[SEND]"), E_POINTER, OLESTR("MessageSend"));
    return S_OK;
}

// Connection points ------------------------------------------------------------

HRESULT CommTibRv::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    return m_events.EnumConnectionPoints(ppEnum);
}

HRESULT CommTibRv::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return m_events.FindConnectionPoint(riid, ppCP);
}

// Log lines and state ----------------------------------------------------------

void CommTibRv::WriteLogLine(const OleString& text, LONG) {
    try {
        EventText content(text);
        m_events.Raise(CommTibRvEvent_Log, {TextArg(content.value)});
        if (text.find(OLESTR("[ERROR]")) != OleString::npos)
            m_events.Raise(CommTibRvEvent_ErrorOccurrence, {TextArg(content.value)});
    } catch (...) {
        // A log line never fails its caller.
    }
}

void CommTibRv::SetState(enumTibRVState value) {
    m_nState = value;
    const OleStringView text = StateText(value);
    try {
        EventText stateString(text);
        VARIANT state;
        VariantInit(&state);
        state.vt = VT_I4;
        state.lVal = value;
        m_events.Raise(CommTibRvEvent_State, {state, TextArg(stateString.value)});
    } catch (...) {
        // Raising the event never fails the state change.
    }
    try {
        WriteLogLine(OLESTR("[STAT] ") + OleString(text), 0);
    } catch (...) {
        // Nor does a line that cannot be made.
    }
}

void CommTibRv::WriteFailureLine(const OLECHAR* tag, HRESULT number, const OLECHAR* routine) {
    try {
        const std::string digits = std::to_string(number);
        WriteLogLine(OleString(tag) + OLESTR(" [ERROR] Error ") +
                         OleString(digits.begin(), digits.end()) + OLESTR(" (") + Describe(number) +
                         OLESTR(") in procedure ") + routine + kClassModule,
                     0);
    } catch (...) {
        // A log line never fails its caller, also when it cannot be made.
    }
}

} // namespace velmora
