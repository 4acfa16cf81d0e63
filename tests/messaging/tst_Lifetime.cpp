// When the library may go: never while its own code still runs, whatever the
// host does from inside the calls it gets, and whichever thread counts.
#include "Host.h"

#include <atomic>
#include <thread>

namespace {

// A host's sink object whose end runs host code: it lets go of what it was
// given and asks to unload unused libraries, as a host's handler may.
class ReleasingSink final : public IDispatch {
public:
    ReleasingSink(IUnknown* held, bool* ended) : m_held(held), m_ended(ended) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return S_OK;
    }

private:
    ~ReleasingSink() {
        if (m_held) m_held->Release();
        CoFreeUnusedLibraries();
        *m_ended = true;
    }

    std::atomic<ULONG> m_refs{1};
    IUnknown* m_held;
    bool* m_ended;
};

class Lifetime : public ::testing::Test {
protected:
    TempRegistry registry;
    size_t before = 0;

    void SetUp() override {
        CoFreeUnusedLibraries();
        before = com::LoadedModuleCount();
    }
    // Loaded still, while `held` things keep it; then gone once they are released.
    size_t Loaded() const { return com::LoadedModuleCount() - before; }
};

} // namespace

TEST_F(Lifetime, SinkThatReleasesAComponentAndFreesLibrariesFromItsDestructor) {
    for (const bool holdsAnother : {false, true}) {
        SCOPED_TRACE(holdsAnother);
        Component first, second;
        ASSERT_TRUE(first.get() && second.get());
        // The component holds the sink; the sink holds the other component.
        IUnknown* held = nullptr;
        if (holdsAnother) {
            held = second.get();
            held->AddRef();
        }
        second.Reset();
        bool ended = false;
        auto* sink = new ReleasingSink(held, &ended);
        // Left connected: only the component's end lets go of the sink.
        IConnectionPoint* point = EventPoint(first.get());
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
        point->Release();
        sink->Release(); // the component's is the last reference now
        first.Reset();   // its end releases the sink, which releases and frees
        EXPECT_TRUE(ended);
        EXPECT_EQ(Loaded(), 1u) << "unloaded while its own code still ran";
        CoFreeUnusedLibraries();
        EXPECT_EQ(Loaded(), 0u);
    }
}

TEST_F(Lifetime, SinkReleasedByUnadviseMayEndTheComponent) {
    Component component;
    bool ended = false;
    // The sink holds the host's only reference: the connection point it was
    // connected through, and so the component.
    IConnectionPoint* point = EventPoint(component.get());
    component.Reset();
    auto* sink = new ReleasingSink(point, &ended);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
    sink->Release();
    EXPECT_EQ(point->Unadvise(cookie), S_OK); // the component ends inside this call
    EXPECT_TRUE(ended);
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 0u);
}

TEST_F(Lifetime, EnumeratorsHoldTheLibrary) {
    RecordingSink sink;
    IEnumConnections* connections = nullptr;
    IEnumConnectionPoints* points = nullptr;
    {
        Component component;
        Connection connection(component.get(), &sink);
        ASSERT_EQ(connection.Point()->EnumConnections(&connections), S_OK);
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(component->QueryInterface(IID_IConnectionPointContainer,
                                            reinterpret_cast<void**>(&container)),
                  S_OK);
        ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
        container->Release();
    }
    // The points' enumerator holds the point, and so the component.
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(points->Next(1, &point, nullptr), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID___CommTibRv);
    point->Release();
    points->Release(); // the component goes
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 1u); // the connections' enumerator still holds the library
    CONNECTDATA data{};
    EXPECT_EQ(connections->Next(1, &data, nullptr), S_OK);
    EXPECT_EQ(data.pUnk, static_cast<IUnknown*>(&sink));
    data.pUnk->Release();
    IEnumConnections* clone = nullptr;
    ASSERT_EQ(connections->Clone(&clone), S_OK);
    connections->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 1u); // and its clone
    clone->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 0u);
    EXPECT_EQ(sink.refs, 1u);
}

TEST_F(Lifetime, AnotherApartmentDoesNotUnloadThisOnesLibraries) {
    Component component;
    component.Reset(); // nothing alive: the library could go, but only for this apartment
    std::thread other([] {
        CoFreeUnusedLibraries();
        CoUninitialize();
    });
    other.join();
    EXPECT_EQ(Loaded(), 1u);
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 0u);
}

TEST_F(Lifetime, ReferencesCountedFromSeveralThreadsAddUp) {
    Component component;
    _CommTibRv* shared = component.get();
    IConnectionPoint* point = EventPoint(shared); // counts on the component too
    const auto churn = [&] {
        for (int i = 0; i < 1000000; ++i) {
            shared->AddRef();
            point->AddRef();
            shared->Release();
            point->Release();
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    point->Release();
    component.Reset(); // exactly the last reference: the component goes, the library may
    CoFreeUnusedLibraries();
    EXPECT_EQ(Loaded(), 0u);
}
