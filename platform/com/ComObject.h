// Reference counting and QueryInterface for an object that implements one
// interface (and the interfaces it derives from): the part every small COM
// object repeats; and the guard that keeps exceptions inside a member.
// Portable: it needs only the interface declarations.
#pragma once

#include "com/ComTypes.h"

#include <atomic>
#include <new>

namespace com {

// Runs `body`, a member's work returning an HRESULT, so that no C++ exception
// crosses the COM boundary into the caller: an allocation that fails gives
// E_OUTOFMEMORY, any other exception `otherwise`.
template <typename Body> HRESULT NoThrow(Body&& body, HRESULT otherwise = E_UNEXPECTED) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return otherwise;
    }
}

// `Iids` are the identifiers the object answers besides IID_IUnknown. A new
// object starts with one reference; the last Release deletes it. The count is
// atomic, as COM objects' counts are: a host may release from any thread.
template <typename Interface, const IID&... Iids> class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || ((riid == Iids) || ...)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    // Virtual, so Release deletes the whole object; its slot follows the
    // interface's, which keeps the COM layout intact.
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> m_cRef{1};
};

} // namespace com
