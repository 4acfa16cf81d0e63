// The component as an early-bound host sees it: the raw vtable, the
// properties with their defaults, the events and the connection point.
#include "Host.h"

namespace {

// MessageSend raises this whole line twice when the component is disconnected, first as a Log
// event and then as an ErrorOccurrence. It is compared exactly, so a changed space breaks the
// tests.
const std::string kError1 = "[SEND] [ERROR] Error #1 ( Tib/RV Disconnected ) in procedure "
                            "MessageSend of Class Module CommTibRv";

// Calls slot `slot` of `object`'s vtable as a C function taking `this` first,
// as COM's binary standard defines a call.
template <typename... A> HRESULT CallSlot(void* object, int slot, A... args) {
    using Fn = HRESULT (*)(void*, A...);
    // The object's first word points to its table of functions, so slot n is entry n. The argument
    // types are deduced from the call and nothing checks them against the real member, so callers
    // must pass exactly the parameter types.
    void** vtable = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[slot])(object, args...);
}

// Slots 0 to 6 belong to IUnknown and IDispatch, so the component's own members start at 7. Moving
// a member in the interface breaks hosts compiled against these numbers, even if its name stays
// the same.
TEST(CommTibRv, EveryMemberThroughItsRawVtableSlot) {
    TempRegistry registry;
    Component c;
    void* self = c.get();
    Bstr text;
    VARIANT_BOOL flag = 0;
    // No state has the value -1, so a getter that writes nothing would show.
    LONG state = -1;

    // Slots 7 to 16: the properties as get, put pairs.
    struct Text {
        int get;
        const char16_t* value;
    } texts[] = {{7, u"LOCAL.SUBJECT"}, {9, u"REMOTE.SUBJECT"}, {13, u"/var/log/velmora/"}};
    for (const Text& t : texts) {
        Bstr value(t.value);
        // Each put follows its get: the text stored through slot 8 is read back through slot 7.
        ASSERT_EQ(CallSlot(self, t.get + 1, value.get()), S_OK);
        ASSERT_EQ(CallSlot(self, t.get, text.out()), S_OK);
        EXPECT_EQ(text.view(), t.value) << "slot " << t.get;
    }
    ASSERT_EQ(CallSlot(self, 12, VARIANT_BOOL(VARIANT_FALSE)), S_OK);
    ASSERT_EQ(CallSlot(self, 11, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    ASSERT_EQ(CallSlot(self, 16, TibRVState_PortClose), S_OK);
    ASSERT_EQ(CallSlot(self, 15, &state), S_OK);
    EXPECT_EQ(state, TibRVState_PortClose);

    // The early-bound names reach the same values.
    ASSERT_EQ(c->get_LocalSubjectName(text.out()), S_OK);
    EXPECT_EQ(text.view(), u"LOCAL.SUBJECT");

    // Slots 17 to 19: Init, Terminate, MessageSend.
    // A daemon text that names no daemon: Init fails at once.
    Bstr a(u"7500"), b(u""), d(u"tcp:0"), l(u"L"), r(u"R");
    // Set to true beforehand, so that the false expected below must have been written by Init.
    flag = VARIANT_TRUE;
    // A failed Init still returns S_OK. The failure is told by the Boolean result alone, and the
    // same holds for MessageSend below.
    EXPECT_EQ(CallSlot(self, 17, a.get(), b.get(), d.get(), l.get(), r.get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(CallSlot(self, 18), S_OK);
    ASSERT_EQ(CallSlot(self, 15, &state), S_OK);
    EXPECT_EQ(state, TibRVState_Disconnected);
    flag = VARIANT_TRUE;
    Bstr message(u"hello");
    // The null is cast to BSTR because a bare nullptr would be deduced as its own type and not as
    // the string pointer the slot takes.
    EXPECT_EQ(CallSlot(self, 19, message.get(), BSTR(nullptr), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
}

TEST(CommTibRv, PropertiesStartWithTheirDefaults) {
    TempRegistry registry;
    for (const char* library : {kCurrent, kOlder}) {
        Component c(library);
        Bstr text;
        VARIANT_BOOL flag = 0;
        // Starts at a value other than the expected default, so the check fails if get_State
        // leaves it alone. The flag above starts at 0 for the same reason.
        enumTibRVState state = TibRVState_Disconnected;
        ASSERT_EQ(c->get_LocalSubjectName(text.out()), S_OK);
        EXPECT_EQ(text.view(), u"");
        ASSERT_EQ(c->get_RemoteSubjectName(text.out()), S_OK);
        EXPECT_EQ(text.view(), u"");
        ASSERT_EQ(c->get_IS_LOG(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_TRUE);
        ASSERT_EQ(c->get_IS_LOG_PATH(text.out()), S_OK);
        EXPECT_EQ(text.view(), u"D:\\LOG\\Tib\\");
        ASSERT_EQ(c->get_State(&state), S_OK);
        EXPECT_EQ(state, TibRVState_PortOpen);
    }
}

TEST(CommTibRv, PropertiesStoreExactlyWhatIsPut) {
    TempRegistry registry;
    Component c;
    RecordingSink sink;
    Connection connection(c.get(), &sink);

    // These texts break careless copying. The first has a zero inside and needs its length 3
    // given, since a plain literal would end after "a". The second mixes Korean with a surrogate
    // pair. The last is half a surrogate pair, which a detour through UTF-8 could not bring back.
    const std::u16string texts[] = {std::u16string(u"a\0b", 3), u"\ub370\uc774\ud0c0 \U0001F600",
                                    u"", std::u16string(1, char16_t(0xD800))};
    Bstr text;
    for (const auto& value : texts) {
        Bstr v(value);
        ASSERT_EQ(c->put_RemoteSubjectName(v.get()), S_OK);
        ASSERT_EQ(c->get_RemoteSubjectName(text.out()), S_OK);
        EXPECT_EQ(text.view(), value);
    }
    ASSERT_EQ(c->put_IS_LOG_PATH(nullptr), S_OK); // a null BSTR is ""
    // The path was not empty before this put, so reading "" shows that null replaced the default
    // and was not ignored.
    ASSERT_EQ(c->get_IS_LOG_PATH(text.out()), S_OK);
    EXPECT_EQ(text.view(), u"");

    VARIANT_BOOL flag = 0;
    const struct {
        // The Boolean is normalised: a put of 1 reads back as VARIANT_TRUE, which is -1.
        VARIANT_BOOL put, get;
    } flags[] = {{VARIANT_FALSE, VARIANT_FALSE}, {1, VARIANT_TRUE}, {VARIANT_TRUE, VARIANT_TRUE}};
    for (const auto& f : flags) {
        ASSERT_EQ(c->put_IS_LOG(f.put), S_OK);
        ASSERT_EQ(c->get_IS_LOG(&flag), S_OK);
        EXPECT_EQ(flag, f.get);
    }
    enumTibRVState state{};
    for (LONG value : {2, 3, 7, -1}) { // any value is stored as it is
        ASSERT_EQ(c->put_State(enumTibRVState(value)), S_OK);
        ASSERT_EQ(c->get_State(&state), S_OK);
        EXPECT_EQ(state, value);
    }
    EXPECT_TRUE(sink.events.empty()); // a put raises nothing
    // A null out pointer is refused with an error code instead of being written through.
    EXPECT_EQ(c->get_State(nullptr), E_POINTER);
    EXPECT_EQ(c->get_LocalSubjectName(nullptr), E_POINTER);
}

TEST(CommTibRv, EventsReachEveryConnectedSinkInOrder) {
    // Two sinks, and more than the few an event keeps without the heap.
    for (const size_t count : {size_t(2), size_t(6)}) {
        SCOPED_TRACE(count);
        TempRegistry registry;
        Component c;
        // Each sink has its own heap allocation, so the address handed to the component stays
        // valid while the vector grows.
        std::vector<std::unique_ptr<RecordingSink>> sinks;
        for (size_t i = 0; i < count; ++i)
            sinks.push_back(std::make_unique<RecordingSink>());
        IConnectionPoint* point = EventPoint(c.get());
        DWORD cookie1 = 0;
        // The first sink is connected by hand because the test needs its cookie to disconnect it
        // halfway. The others use Connection, which disconnects when it is destroyed.
        ASSERT_EQ(point->Advise(sinks[0].get(), &cookie1), S_OK);
        std::vector<std::unique_ptr<Connection>> connections;
        for (size_t i = 1; i < count; ++i)
            connections.push_back(std::make_unique<Connection>(c.get(), sinks[i].get()));
        EXPECT_NE(cookie1, connections[0]->Cookie());

        ASSERT_EQ(c->Terminate(), S_OK);
        VARIANT_BOOL sent = VARIANT_TRUE;
        Bstr message(u"hello");
        ASSERT_EQ(c->MessageSend(message.get(), nullptr, &sent), S_OK);
        EXPECT_EQ(sent, VARIANT_FALSE);

        // The first two events come from Terminate and the last two from the refused MessageSend.
        // Comparing whole lists checks the order as well as the contents.
        const std::vector<Event> expected = {
            StateEvent(TibRVState_Disconnected, "TIB/RV Disconnected"),
            TextEvent(CommTibRvEvent_Log, "[STAT] TIB/RV Disconnected"),
            TextEvent(CommTibRvEvent_Log, kError1),
            TextEvent(CommTibRvEvent_ErrorOccurrence, kError1),
        };
        for (const auto& sink : sinks)
            EXPECT_EQ(sink->events, expected);

        // A disconnected sink hears nothing more; the others still do.
        ASSERT_EQ(point->Unadvise(cookie1), S_OK);
        // A cookie is spent once used, so the second Unadvise finds no connection.
        EXPECT_EQ(point->Unadvise(cookie1), CONNECT_E_NOCONNECTION);
        // Terminate raises its two events again although the state is already Disconnected. The
        // sinks still connected go from 4 events to 6, while the first stays at 4.
        ASSERT_EQ(c->Terminate(), S_OK);
        EXPECT_EQ(sinks[0]->events.size(), 4u);
        for (size_t i = 1; i < count; ++i)
            EXPECT_EQ(sinks[i]->events.size(), 6u);
        EXPECT_EQ(sinks[0]->refs, 1u); // the component let go of it
        point->Release();
        // Must come before the reference check, because each live connection holds a reference to
        // its sink. Afterwards the test's own reference is the one left.
        connections.clear();
        for (const auto& sink : sinks)
            EXPECT_EQ(sink->refs, 1u); // every event let go of every sink
    }
}

// The current build stops after the first two of these events, so the third line is what tells the
// older build apart.
TEST(CommTibRv, OlderBuildEndsTerminateWithATermLine) {
    TempRegistry registry;
    Component c(kOlder);
    RecordingSink sink;
    Connection connection(c.get(), &sink);
    ASSERT_EQ(c->Terminate(), S_OK);
    const std::vector<Event> expected = {
        StateEvent(TibRVState_Disconnected, "TIB/RV Disconnected"),
        TextEvent(CommTibRvEvent_Log, "[STAT] TIB/RV Disconnected"),
        TextEvent(CommTibRvEvent_Log, "[TERM]"),
    };
    EXPECT_EQ(sink.events, expected);
}

TEST(CommTibRv, HandlersMayDisconnectAndReleaseDuringAnEvent) {
    TempRegistry registry;
    Component c;
    RecordingSink first, second;
    IConnectionPoint* point = EventPoint(c.get());
    DWORD cookie1 = 0, cookie2 = 0;
    ASSERT_EQ(point->Advise(&first, &cookie1), S_OK);
    ASSERT_EQ(point->Advise(&second, &cookie2), S_OK);
    // Given back now so that c holds the host's last reference when the handler resets it.
    point->Release();
    // The first handler drops the second sink, then the host's last
    // reference; the component must finish its work without using freed memory.
    first.onEvent = [&](DISPID) {
        // The sink records an event before calling the handler, so the size is 1 during the first
        // event. The second event must return here, because c is empty by then.
        if (first.events.size() > 1) return;
        IConnectionPoint* p = EventPoint(c.get());
        EXPECT_EQ(p->Unadvise(cookie2), S_OK);
        p->Release();
        c.Reset();
    };
    // The handler empties c in the middle of the call, so the call is made on a plain pointer.
    _CommTibRv* raw = c.get();
    ASSERT_EQ(raw->Terminate(), S_OK); // the component holds itself during the call
    // Both the State and the Log event arrive, although the host's last reference went away during
    // the first.
    EXPECT_EQ(first.events.size(), 2u);
    // The second sink was disconnected while the first event was still being delivered, and it
    // must miss even that one.
    EXPECT_TRUE(second.events.empty());
    // Nobody called Unadvise for this sink, so its count falls back to 1 through the component's
    // own destruction.
    EXPECT_EQ(first.refs, 1u); // the component is gone and let go of the sink
}

TEST(CommTibRv, SinkHelperDeliversTextsAsUtf8) {
    TempRegistry registry;
    Component c;
    std::vector<std::string> seen;
    CommTibRvSink* sink = CommTibRvSink::Create({
        .State =
            [&](LONG state, const std::string& text) {
                seen.push_back(std::to_string(state) + " " + text);
            },
        .ErrorOccurrence = [&](const std::string& content) { seen.push_back("error " + content); },
        .Log = [&](const std::string& content) { seen.push_back("log " + content); },
    });
    ASSERT_EQ(sink->Connect(c.get()), S_OK);
    // A helper serves one connection at a time, and a second Connect without a Disconnect is
    // refused.
    EXPECT_EQ(sink->Connect(c.get()), E_UNEXPECTED);
    ASSERT_EQ(c->Terminate(), S_OK);
    VARIANT_BOOL sent;
    // A null message gets the same disconnected error as a real one.
    ASSERT_EQ(c->MessageSend(nullptr, nullptr, &sent), S_OK);
    // The handlers run inside the calls above, so the list is complete here without waiting. The
    // leading 3 is the number of the Disconnected state.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"3 TIB/RV Disconnected", "log [STAT] TIB/RV Disconnected",
                                        "log " + kError1, "error " + kError1}));
    EXPECT_EQ(sink->Disconnect(), S_OK);
    // Disconnecting twice is harmless: S_FALSE says there was nothing left to do.
    EXPECT_EQ(sink->Disconnect(), S_FALSE);
    // Create hands its caller a reference, which has to be given back even after Disconnect.
    sink->Release();
}

TEST(CommTibRv, ReleasingTheComponentRaisesNothing) {
    TempRegistry registry;
    RecordingSink sink;
    {
        Component c;
        IConnectionPoint* point = EventPoint(c.get());
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        point->Release();
        // One reference is the sink's own and the other is held by the component until the end of
        // this block.
        EXPECT_EQ(sink.refs, 2u);
    }
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(sink.refs, 1u);
}

TEST(CommTibRv, ConnectionPointAndEnumerators) {
    TempRegistry registry;
    Component c;
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(
        c->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
        S_OK);
    IConnectionPoint* point = nullptr;
    // The connection point is found by the id of the event interface. The component's main
    // interface is one that hosts call, so asking for it finds nothing.
    EXPECT_EQ(container->FindConnectionPoint(IID__CommTibRv, &point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID___CommTibRv, &point), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID___CommTibRv);
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, container);
    back->Release();

    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[2] = {};
    ULONG fetched = 0;
    // Asking for two when one exists returns S_FALSE, and the count tells how many entries are
    // filled. Each filled entry carries a reference the caller must release.
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point);
    listed[0]->Release();
    points->Release();

    RecordingSink a, b;
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(point->Advise(&a, &ca), S_OK);
    ASSERT_EQ(point->Advise(&b, &cb), S_OK);
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    EXPECT_EQ(connections->Skip(1), S_OK);
    IEnumConnections* clone = nullptr;
    // A clone starts at the position of its source. One connection was skipped, so the clone's
    // next entry is b, and resetting the original afterwards does not move the clone.
    ASSERT_EQ(connections->Clone(&clone), S_OK);
    CONNECTDATA data[2] = {};
    // COM allows a null count when exactly one element is asked for.
    EXPECT_EQ(clone->Next(1, data, nullptr), S_OK);
    EXPECT_EQ(data[0].dwCookie, cb);
    data[0].pUnk->Release();
    EXPECT_EQ(connections->Reset(), S_OK);
    ASSERT_EQ(connections->Next(2, data, &fetched), S_OK);
    EXPECT_EQ(data[0].dwCookie, ca);
    EXPECT_EQ(data[1].dwCookie, cb);
    data[0].pUnk->Release();
    data[1].pUnk->Release();
    // Both connections have been read, so none is left to skip.
    EXPECT_EQ(connections->Skip(5), S_FALSE);
    clone->Release();
    connections->Release();

    // A sink that is no Automation object cannot connect.
    struct NotDispatch : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // The object lives on the stack and is not counted, so a constant is enough.
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } plain;
    // Starts non-zero to show that a failed Advise clears the cookie.
    DWORD cookie = 7;
    EXPECT_EQ(point->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);

    // The component refers to the two local sinks, so they are disconnected before they go out of
    // scope.
    point->Unadvise(ca);
    point->Unadvise(cb);
    point->Release();
    container->Release();
}

TEST(CommTibRv, QueryInterfaceKeepsOneIdentity) {
    TempRegistry registry;
    Component c;
    IUnknown* viaMain = nullptr;
    IUnknown* viaContainer = nullptr;
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaMain)), S_OK);
    ASSERT_EQ(
        c->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
        S_OK);
    ASSERT_EQ(container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaContainer)),
              S_OK);
    // COM requires one IUnknown pointer per object whichever interface is asked, because hosts
    // compare these pointers to tell objects apart.
    EXPECT_EQ(viaMain, viaContainer);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The main interface derives from IDispatch, so both share one address and one vtable. That is
    // what lets a host mix early and late binding on one pointer.
    EXPECT_EQ(static_cast<void*>(dispatch), static_cast<void*>(c.get()));
    // An invalid non-null value, so the check below proves that a refused QueryInterface sets the
    // pointer to null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    dispatch->Release();
    viaMain->Release();
    viaContainer->Release();
    container->Release();
}

} // namespace
