// The last reference to a component let go on another thread than the one it
// lives on, while a flood of messages is being delivered to it there: the
// component ends on its own thread, between two deliveries, never in one.
#include "Host.h"
#include "Pump.h"

#include "rv/Rendezvous.h"

#include <atomic>
#include <thread>

namespace {

// A sink that notes the thread its last reference goes on: the component's
// end, which releases its sinks.
class EndWatchingSink final : public IDispatch {
public:
    std::atomic<int> messages{0};
    std::thread::id releasedOn;
    bool armed = false; // once advised: the component holds one reference
    bool released = false;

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
        if (armed && left == 1) { // only the test's own reference is left
            releasedOn = std::this_thread::get_id();
            released = true;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        if (id == CommTibRvEvent_MessageReceive) ++messages;
        return S_OK;
    }

private:
    ULONG m_refs = 1;
};

TEST(ForeignRelease, TheLastReleaseOnAnotherThreadEndsTheComponentOnItsOwn) {
    TempRegistry registry;
    constexpr const char* kBus = "inproc:foreign-release";
    EndWatchingSink sink;
    {
        Component c(kOlder);
        c->put_IS_LOG(VARIANT_FALSE);
        IConnectionPoint* point = EventPoint(c.get());
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        point->Release(); // the sink stays advised until the component ends
        sink.armed = true;
        Bstr empty(u""), daemon(u"inproc:foreign-release"), local(u"F");
        VARIANT_BOOL ok = VARIANT_FALSE;
        c->Init(empty.get(), empty.get(), daemon.get(), local.get(), empty.get(), &ok);
        ASSERT_EQ(ok, VARIANT_TRUE);

        std::atomic<bool> stop{false};
        std::thread flood([&] {
            rv::Environment env;
            env.Open();
            rv::Transport transport;
            transport.Create("", "", kBus);
            rv::Message m;
            m.Create(0);
            m.SetSendSubject("F");
            for (int i = 0; !stop; ++i) {
                m.Reset();
                m.AddString("DATA", std::to_string(i));
                transport.Send(m);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        ASSERT_TRUE(testbus::PumpUntil([&] { return sink.messages > 20; }));

        // The other thread takes a reference, the host drops its own, and
        // the other thread's release is the last, while deliveries go on.
        _CommTibRv* other = c.get();
        other->AddRef();
        c.Reset();
        std::atomic<bool> releasedThere{false};
        std::thread releaser([&] {
            other->Release();
            releasedThere = true;
        });
        EXPECT_TRUE(testbus::PumpUntil([&] { return releasedThere && sink.released; }));
        releaser.join();
        stop = true;
        flood.join();
    }
    testbus::PumpFor(100);
    EXPECT_TRUE(sink.released);
    EXPECT_EQ(sink.releasedOn, std::this_thread::get_id());
    CoUninitialize();
}

} // namespace
