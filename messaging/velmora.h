// Velmora for hosts: the identifiers of the component CommTibRv, its
// interfaces in vtable order, its state enumeration, and a small helper that
// connects an event sink made of callbacks.
//
// Create the component by its program identifier "Velmora.CommTibRv"
// (CLSIDFromProgID, then CoCreateInstance with IID__CommTibRv), call the
// members early-bound through _CommTibRv or late-bound through IDispatch, and
// receive the events of __CommTibRv through CommTibRvSink. Both builds of the
// library use the same identifiers and members.
#pragma once

#include "com/ComObject.h"
#include "com/ComTypes.h"

#ifndef _WIN32
#include "com/ComRuntime.h"
#endif

#include <functional>
#include <string>

inline constexpr GUID LIBID_Velmora = {
    0x33B3243F, 0x7FF4, 0x418C, {0xAA, 0x69, 0xD5, 0x18, 0x41, 0xC8, 0x3B, 0xAD}};
inline constexpr CLSID CLSID_CommTibRv = {
    0x67893D9D, 0x3980, 0x4DE7, {0x9A, 0x3C, 0xC0, 0xAC, 0x72, 0x73, 0x1D, 0x1A}};
inline constexpr IID IID__CommTibRv = {
    0xAC8C3A6E, 0xBEB5, 0x4394, {0xAE, 0x9F, 0xE9, 0xFA, 0x01, 0x1B, 0xC9, 0x10}};
inline constexpr IID DIID___CommTibRv = {
    0x6C50C804, 0x3F6D, 0x4353, {0x82, 0x5B, 0xD9, 0xF0, 0x38, 0x46, 0x72, 0x4F}};
inline constexpr GUID GUID_enumTibRVState = {
    0xE55177BA, 0xF5EA, 0x4A27, {0x8C, 0xBB, 0xF9, 0x0C, 0xF9, 0xF6, 0xBE, 0x3B}};

enum enumTibRVState : LONG {
    TibRVState_PortOpen = 0,
    TibRVState_PortClose = 1,
    TibRVState_Connected = 2,
    TibRVState_Disconnected = 3,
};

// Dispatch identifiers of the events of __CommTibRv.
enum enumCommTibRvEvent : DISPID {
    CommTibRvEvent_State = 1,
    CommTibRvEvent_MessageReceive = 2,
    CommTibRvEvent_ErrorOccurrence = 3,
    CommTibRvEvent_Log = 4,
};

// The default interface; slots 7 to 19 follow IDispatch's seven.
struct _CommTibRv : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_LocalSubjectName(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_LocalSubjectName(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RemoteSubjectName(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_RemoteSubjectName(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IS_LOG(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IS_LOG(VARIANT_BOOL newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IS_LOG_PATH(BSTR* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IS_LOG_PATH(BSTR newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(enumTibRVState* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(enumTibRVState newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Init(BSTR pService, BSTR pNetwork, BSTR pDeamonPort,
                                           BSTR pLocalName, BSTR pRemoteName,
                                           VARIANT_BOOL* pResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE Terminate() = 0;
    // sRemoteSubjectName is optional for late-bound callers (default ""); an
    // early-bound caller passes a null or empty BSTR for "omitted".
    virtual HRESULT STDMETHODCALLTYPE MessageSend(BSTR sMessage, BSTR sRemoteSubjectName,
                                                  VARIANT_BOOL* pResult) = 0;
};

// An event sink of __CommTibRv made of callbacks (each may be empty). Texts
// arrive as UTF-8. Reference-counted: Create gives one reference; Connect
// lets the component hold another until Disconnect or its end.
class CommTibRvSink final : public com::ComObject<IDispatch, IID_IDispatch, DIID___CommTibRv> {
public:
    // Designated initializers may name only the events a host wants.
    struct Callbacks {
        std::function<void(LONG state, const std::string& stateString)> State{};
        std::function<void(const std::string& sMessage)> MessageReceive{};
        std::function<void(const std::string& content)> ErrorOccurrence{};
        std::function<void(const std::string& content)> Log{};
    };

    static CommTibRvSink* Create(Callbacks callbacks) {
        return new CommTibRvSink(std::move(callbacks));
    }

    // Advises this sink on the component's event connection point.
    HRESULT Connect(IUnknown* component) {
        if (!component) return E_POINTER;
        if (m_point) return E_UNEXPECTED;
        IConnectionPointContainer* container = nullptr;
        HRESULT hr = component->QueryInterface(IID_IConnectionPointContainer,
                                               reinterpret_cast<void**>(&container));
        if (FAILED(hr)) return hr;
        hr = container->FindConnectionPoint(DIID___CommTibRv, &m_point);
        container->Release();
        if (FAILED(hr)) return hr;
        hr = m_point->Advise(this, &m_cookie);
        if (FAILED(hr)) {
            m_point->Release();
            m_point = nullptr;
        }
        return hr;
    }

    HRESULT Disconnect() {
        if (!m_point) return S_FALSE;
        IConnectionPoint* point = m_point;
        m_point = nullptr;
        const HRESULT hr = point->Unadvise(m_cookie);
        point->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        if (pctinfo) *pctinfo = 0;
        return pctinfo ? S_OK : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        if (!params) return E_POINTER;
        if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
        // Arguments arrive last first.
        const auto text = [&](UINT fromLast) { return Text(params, fromLast); };
        switch (id) {
        case CommTibRvEvent_State:
            if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
            if (m_callbacks.State) m_callbacks.State(Long(params->rgvarg[1]), text(0));
            return S_OK;
        case CommTibRvEvent_MessageReceive:
            return Deliver(params, m_callbacks.MessageReceive);
        case CommTibRvEvent_ErrorOccurrence:
            return Deliver(params, m_callbacks.ErrorOccurrence);
        case CommTibRvEvent_Log:
            return Deliver(params, m_callbacks.Log);
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    explicit CommTibRvSink(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}
    ~CommTibRvSink() override { Disconnect(); }

    static const VARIANT& Value(const VARIANT& v) {
        return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
    }
    static LONG Long(const VARIANT& arg) {
        const VARIANT& v = Value(arg);
        if (v.vt == VT_I4) return v.lVal;
        if (v.vt == (VT_BYREF | VT_I4) && v.plVal) return *v.plVal;
        return v.vt == VT_I2 ? v.iVal : 0;
    }
    static std::string Text(DISPPARAMS* params, UINT fromLast) {
        const VARIANT& v = Value(params->rgvarg[fromLast]);
        if (v.vt == VT_BSTR) return Utf8(v.bstrVal);
        if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal) return Utf8(*v.pbstrVal);
        return {};
    }
    static std::string Utf8(BSTR text) {
#ifdef _WIN32
        const int length = int(SysStringLen(text));
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
        std::string out(size_t(n > 0 ? n : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
        return out;
#else
        return com::Utf8FromBstr(text);
#endif
    }
    static HRESULT Deliver(DISPPARAMS* params,
                           const std::function<void(const std::string&)>& callback) {
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (callback) callback(Text(params, 0));
        return S_OK;
    }

    Callbacks m_callbacks;
    IConnectionPoint* m_point = nullptr;
    DWORD m_cookie = 0;
};
