// The event source of CommTibRv: one connection point for __CommTibRv and
// the container interface a host finds it through. Events are raised
// synchronously to every connected sink in the order they connected; each
// sink is held for the call, so a handler may disconnect itself or another
// sink, or call back into the component, while an event is being raised.
// Connecting and disconnecting hold the component too: releasing a sink runs
// host code, which may release the component. The enumerators hold the
// module, and the point's enumerator holds the point and so the component.
#pragma once

#include "velmora.h"

#include <initializer_list>
#include <vector>

namespace velmora {

// Keeps an object alive for a scope: while a member raises events or releases
// a host's sink, the host may release its last reference from inside.
class Hold {
public:
    explicit Hold(IUnknown* self) : m_self(self) { m_self->AddRef(); }
    ~Hold() { m_self->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    IUnknown* m_self;
};

class CommTibRvEvents final : public IConnectionPoint {
public:
    // `container` owns this connection point and carries its reference count.
    explicit CommTibRvEvents(IConnectionPointContainer* container) : m_container(container) {}
    ~CommTibRvEvents();
    CommTibRvEvents(const CommTibRvEvents&) = delete;
    CommTibRvEvents& operator=(const CommTibRvEvents&) = delete;

    // Raises event `id` with `args` (at most kMaxEventArgs) in parameter
    // order; the arguments stay owned by the caller.
    static constexpr size_t kMaxEventArgs = 4;
    void Raise(DISPID id, std::initializer_list<VARIANT> args);

    // Answers IConnectionPointContainer for the owner.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum);
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return m_container->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_container->Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

private:
    struct Sink {
        DWORD cookie;
        IDispatch* sink;
    };

    IConnectionPointContainer* m_container;
    std::vector<Sink> m_sinks;
    DWORD m_nNextCookie = 1;
};

} // namespace velmora
