// Connection point, its enumerators and synchronous raising.
#include "CommTibRvEvents.h"

#include "CommTibRvModule.h"

#include "com/ComObject.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

namespace velmora {

namespace {

// A snapshot enumerator, the one shape both enumeration interfaces share.
// `Item` holds a reference per element (CONNECTDATA::pUnk or the point).
// The module is its first base: held from before the items until after them.
template <typename IEnum, typename Item, const IID& Iid>
class Enumerator final : private ModuleReference, public com::ComObject<IEnum, Iid> {
public:
    // Copying the vector copies bare pointers, so each enumerator takes its own reference per
    // element here and gives it back in its destructor; a clone and its origin can be released in
    // either order.
    explicit Enumerator(std::vector<Item> items, size_t at = 0)
        : m_items(std::move(items)), m_nAt(at) {
        for (Item& item : m_items)
            Unknown(item)->AddRef();
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
        // With more than one element requested, S_FALSE alone would not tell how many entries of
        // `out` were filled, so `fetched` may be null only for a count of 0 or 1.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < count && m_nAt < m_items.size(); ++n, ++m_nAt) {
            out[n] = m_items[m_nAt];
            Unknown(out[n])->AddRef();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = m_items.size() - m_nAt;
        // The step is capped, so m_nAt never passes the end and `left` cannot wrap round: skipping
        // 5 with 2 left moves by 2 and returns S_FALSE.
        m_nAt += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_nAt = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        return com::NoThrow([&] {
            *ppEnum = new Enumerator(m_items, m_nAt);
            return S_OK;
        });
    }

private:
    ~Enumerator() {
        for (Item& item : m_items)
            Unknown(item)->Release();
    }
    static IUnknown* Unknown(const CONNECTDATA& item) { return item.pUnk; }
    static IUnknown* Unknown(IConnectionPoint* item) { return item; }

    std::vector<Item> m_items;
    size_t m_nAt;
};

using ConnectionEnumerator = Enumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using PointEnumerator =
    Enumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;

} // namespace

CommTibRvEvents::~CommTibRvEvents() {
    for (Sink& s : m_sinks)
        s.sink->Release();
}

// The caller must keep the component alive during the call, as Init and MessageSend do with a
// Hold: a handler may drop the host's last reference, and m_sinks is read again before each sink.
void CommTibRvEvents::Raise(DISPID id, std::initializer_list<VARIANT> args) {
    // Every received message raises two events: no heap for the usual case
    // of a few arguments and a few sinks.
    std::array<VARIANT, kMaxEventArgs> reversed;
    if (args.size() > reversed.size()) throw std::length_error("too many event arguments");
    // IDispatch::Invoke expects the last argument first: the State event's {state, text} is passed
    // as [text, state].
    std::reverse_copy(args.begin(), args.end(), reversed.begin());
    DISPPARAMS params{reversed.data(), nullptr, UINT(args.size()), 0};
    // The sinks as they are now: a handler may connect or disconnect others.
    std::array<Sink, 4> few;
    std::vector<Sink> many;
    std::span<Sink> sinks;
    if (m_sinks.size() <= few.size()) {
        std::copy(m_sinks.begin(), m_sinks.end(), few.begin());
        sinks = std::span(few.data(), m_sinks.size());
    } else {
        many = m_sinks;
        sinks = many;
    }
    // All references are taken before the first call, so a handler that disconnects a later sink
    // cannot destroy it while the copy still points to it.
    for (Sink& s : sinks)
        s.sink->AddRef();
    // Matching goes by cookie, not by pointer: a sink that disconnects and connects again gets a
    // new cookie and waits for the next event. The result of Invoke is ignored, so a failing sink
    // does not stop the rest.
    for (Sink& s : sinks) {
        // A sink disconnected by an earlier handler of this event is skipped.
        const bool connected = std::any_of(m_sinks.begin(), m_sinks.end(),
                                           [&](const Sink& c) { return c.cookie == s.cookie; });
        if (connected)
            s.sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
    for (Sink& s : sinks)
        s.sink->Release();
}

HRESULT CommTibRvEvents::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return com::NoThrow([&] {
        *ppEnum = new PointEnumerator({this});
        return S_OK;
    });
}

HRESULT CommTibRvEvents::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    if (riid != DIID___CommTibRv) {
        *ppCP = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *ppCP = this;
    // Counted on the container, so a host holding just the point keeps the whole component alive.
    AddRef();
    return S_OK;
}

HRESULT CommTibRvEvents::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CommTibRvEvents::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = DIID___CommTibRv;
    return S_OK;
}

// m_container holds no reference, since the container owns this point and a counted pointer would
// keep both alive for good; the AddRef is for the caller.
HRESULT CommTibRvEvents::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    *ppCPC = m_container;
    m_container->AddRef();
    return S_OK;
}

HRESULT CommTibRvEvents::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    Hold hold(this);
    IDispatch* sink = nullptr;
    // A sink made for this event interface answers its identifier; a generic
    // Automation sink answers IDispatch.
    if (FAILED(pUnkSink->QueryInterface(DIID___CommTibRv, reinterpret_cast<void**>(&sink))) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))))
        return CONNECT_E_CANNOTCONNECT;
    // The reference from QueryInterface passes to m_sinks when the entry is added and is released
    // below when that fails. The cookie counter moves on only after success; it starts at 1, as 0
    // is what a failed Advise leaves.
    const HRESULT hr = com::NoThrow([&] {
        m_sinks.push_back({m_nNextCookie, sink});
        return S_OK;
    });
    if (FAILED(hr)) {
        sink->Release();
        return hr;
    }
    *pdwCookie = m_nNextCookie++;
    return S_OK;
}

HRESULT CommTibRvEvents::Unadvise(DWORD dwCookie) {
    const auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                                 [&](const Sink& s) { return s.cookie == dwCookie; });
    if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
    Hold hold(this); // the sink's release may release the host's last reference
    // The pointer is copied out because erase invalidates `it`. The entry goes before the release,
    // so a sink whose destructor calls back into this object finds the list without it.
    IDispatch* sink = it->sink;
    m_sinks.erase(it);
    sink->Release();
    return S_OK;
}

HRESULT CommTibRvEvents::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return com::NoThrow([&] {
        // These pointers are uncounted copies; the enumerator's constructor takes the references
        // that keep each sink alive after it disconnects.
        std::vector<CONNECTDATA> items;
        for (const Sink& s : m_sinks)
            items.push_back({s.sink, s.cookie});
        *ppEnum = new ConnectionEnumerator(std::move(items));
        return S_OK;
    });
}

} // namespace velmora
