// What the tests need to act as a host of the component: create it from a
// build's library file, own BSTRs, and record events with their argument
// kinds exactly as they arrive.
#pragma once

#include "TempRegistry.h"

#include "velmora.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

inline const char* const kCurrent = VELMORA_CURRENT;
inline const char* const kOlder = VELMORA_OLDER;

// An owned BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text)
        : m_value(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    ~Bstr() { SysFreeString(m_value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const { return m_value; }
    BSTR* out() {
        SysFreeString(m_value);
        m_value = nullptr;
        return &m_value;
    }
    std::u16string_view view() const { return com::ViewOfBstr(m_value); }

private:
    BSTR m_value = nullptr;
};

// A component made from the library at `path`, released at the end.
class Component {
public:
    explicit Component(const char* path = kCurrent) {
        IClassFactory* factory = nullptr;
        HRESULT hr = com::GetClassObjectFromModule(path, CLSID_CommTibRv, IID_IClassFactory,
                                                   reinterpret_cast<void**>(&factory));
        EXPECT_EQ(hr, S_OK);
        if (FAILED(hr)) return;
        hr = factory->CreateInstance(nullptr, IID__CommTibRv, reinterpret_cast<void**>(&m_object));
        EXPECT_EQ(hr, S_OK);
        factory->Release();
    }
    ~Component() { Reset(); }
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    _CommTibRv* operator->() const { return m_object; }
    _CommTibRv* get() const { return m_object; }
    void Reset() {
        if (m_object) m_object->Release();
        m_object = nullptr;
    }

private:
    _CommTibRv* m_object = nullptr;
};

// One event as a sink received it: dispatch id and arguments in parameter
// order, each as "kind:value" ("I4:3", "BSTR:text").
struct Event {
    DISPID id;
    std::vector<std::string> args;
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
    out << e.id << "(";
    for (const auto& a : e.args)
        out << a << ";";
    return out << ")";
}

// A plain Automation sink that records what arrives, argument kinds included.
class RecordingSink final : public IDispatch {
public:
    std::vector<Event> events;
    std::function<void(DISPID)> onEvent;
    ULONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT*, EXCEPINFO*, UINT*) override {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        Event e{id, {}};
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            if (v.vt == VT_I4)
                e.args.push_back("I4:" + std::to_string(v.lVal));
            else if (v.vt == VT_BSTR)
                e.args.push_back("BSTR:" + com::Utf8FromBstr(v.bstrVal));
            else
                e.args.push_back("vt" + std::to_string(v.vt));
        }
        events.push_back(e);
        if (onEvent) onEvent(id);
        return S_OK;
    }
};

inline IConnectionPoint* EventPoint(IUnknown* component) {
    IConnectionPointContainer* container = nullptr;
    EXPECT_EQ(component->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&container)),
              S_OK);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(DIID___CommTibRv, &point), S_OK);
    container->Release();
    return point;
}

// A sink connected to a component's events for one scope; the connection
// point it holds keeps the component alive until then.
class Connection {
public:
    Connection(IUnknown* component, IUnknown* sink) : m_point(EventPoint(component)) {
        EXPECT_EQ(m_point->Advise(sink, &m_cookie), S_OK);
    }
    ~Connection() {
        m_point->Unadvise(m_cookie);
        m_point->Release();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    IConnectionPoint* Point() const { return m_point; }
    DWORD Cookie() const { return m_cookie; }

private:
    IConnectionPoint* m_point;
    DWORD m_cookie = 0;
};

inline Event StateEvent(int state, const std::string& text) {
    return {CommTibRvEvent_State, {"I4:" + std::to_string(state), "BSTR:" + text}};
}
inline Event TextEvent(DISPID id, const std::string& text) {
    return {id, {"BSTR:" + text}};
}
