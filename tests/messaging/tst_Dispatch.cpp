// Late binding: names to dispatch ids and Invoke, both derived from the
// type description, on the real component of both builds.
#include "Host.h"

#include "CommTibRvTypes.h"

#include <climits>

namespace {

// The VARIANT borrows the string and does not own it. The caller's Bstr must outlive every use,
// and VariantClear on the result would free a string that is still owned elsewhere.
VARIANT Text(BSTR value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value;
    return v;
}

// Writes the union member that matches the type, so that the receiver reads the intended bytes.
// VT_BOOL takes the last branch, which suits the 0 it is used with here, as all the bytes written
// are zero.
VARIANT Long(LONG value, VARTYPE vt = VT_I4) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_I8)
        v.llVal = value;
    else if (vt == VT_I2)
        v.iVal = SHORT(value);
    else
        v.lVal = value;
    return v;
}

// Automation marks an omitted optional argument by an error value with this code, which keeps its
// position in the argument list.
VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// Invokes with `args` in parameter order (reversed here, as Automation
// passes them); `named` names the last arguments given.
HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args,
             VARIANT* result = nullptr, std::vector<DISPID> named = {}, UINT* argErr = nullptr) {
    // For arguments A, B, C the array becomes C, B, A. Both vectors are taken by value, so
    // reversing them leaves the callers' tables as they were.
    std::reverse(args.begin(), args.end());
    // Automation puts the named arguments first in the array, with name i belonging to argument i.
    // Reversing both lists keeps the pairs together: with A, B, C and one name, the name belongs
    // to C.
    std::reverse(named.begin(), named.end());
    DISPPARAMS params{args.data(), named.data(), UINT(args.size()), UINT(named.size())};
    return d->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, argErr);
}

DISPID IdOf(IDispatch* d, const char16_t* name) {
    // GetIDsOfNames takes pointers to writable text, so the literal is copied first.
    std::u16string text(name);
    LPOLESTR names[] = {text.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << com::Utf8FromUtf16(name);
    return id;
}

// Runs each test on both builds. The members are built in the order written and destroyed in
// reverse: the registry has to exist before the component, and the connection goes before the sink
// and the component it joins. The pointer d is borrowed and lasts as long as the component.
class Dispatch : public ::testing::TestWithParam<const char*> {
protected:
    TempRegistry registry;
    Component component{GetParam()};
    IDispatch* d = component.get();
    RecordingSink sink;
    Connection connection{component.get(), &sink};
};

TEST_P(Dispatch, NamesGiveTheDispatchIdsOfTheTable) {
    // Lookup ignores case, which the rows "is_log_path" and "STATE" check. The ids must stay
    // fixed, because late-bound hosts may keep them.
    const struct {
        const char16_t* name;
        DISPID id;
    } cases[] = {
        {u"LocalSubjectName", 0x40030008},
        {u"RemoteSubjectName", 0x40030009},
        {u"IS_LOG", 0x4003000E},
        {u"is_log_path", 0x4003000F},
        {u"STATE", 0x40030010},
        {u"Init", 0x60030002},
        {u"Terminate", 0x60030003},
        {u"MessageSend", 0x60030004},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdOf(d, c.name), c.id);

    // The first name is the member and the rest are its parameters, whose ids are their positions
    // counted from 0. They may come in any order: sRemoteSubjectName gives 1 and sMessage gives 0.
    std::u16string names[] = {u"messagesend", u"sRemoteSubjectName", u"sMessage", u"nope"};
    LPOLESTR list[] = {names[0].data(), names[1].data(), names[2].data(), names[3].data()};
    DISPID ids[4];
    // One unknown name fails the whole call, yet the ids of the known names are still filled in
    // and the unknown one gets DISPID_UNKNOWN.
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, list, 4, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 0x60030004);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], DISPID_UNKNOWN);

    // One letter short of a real name, to show that a prefix does not match.
    std::u16string unknown = u"LocalSubjectNam";
    LPOLESTR one[] = {unknown.data()};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, one, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_P(Dispatch, PropertiesRoundTripByDispatchId) {
    // The table below borrows these strings, so they are declared before it and outlive it.
    Bstr local(u"LOCAL"), path(u"/tmp/logs/");
    const struct {
        DISPID id;
        VARIANT put;
        std::string get; // as RecordingSink prints a value
    } cases[] = {
        {0x40030008, Text(local.get()), "BSTR:LOCAL"},
        {0x40030009, Text(nullptr), "BSTR:"},
        {0x4003000F, Text(path.get()), "BSTR:/tmp/logs/"},
        {0x4003000E, Long(0, VT_BOOL), "BOOL:0"},
        {0x4003000E, Long(5, VT_I4), "BOOL:-1"}, // any non-zero number is true
        {0x40030010, Long(3, VT_I2), "I4:3"},
        {0x40030010, Long(-7), "I4:-7"},
    };
    for (const auto& c : cases) {
        // Automation callers name the value of a property put with this id. Other tests here leave
        // the name out, and the put works without it too.
        DISPID named = DISPID_PROPERTYPUT;
        ASSERT_EQ(Call(d, c.id, DISPATCH_PROPERTYPUT, {c.put}, nullptr, {named}), S_OK);
        VARIANT value;
        VariantInit(&value);
        // Automation callers often read with METHOD | PROPERTYGET.
        ASSERT_EQ(Call(d, c.id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &value), S_OK);
        // The type of the value is part of the comparison. A state put as a 16-bit 3 must come
        // back as I4, the property's own type, and not as the type that was put.
        std::string got = value.vt == VT_BSTR   ? "BSTR:" + com::Utf8FromBstr(value.bstrVal)
                          : value.vt == VT_BOOL ? "BOOL:" + std::to_string(value.boolVal)
                          : value.vt == VT_I4   ? "I4:" + std::to_string(value.lVal)
                                                : "vt" + std::to_string(value.vt);
        EXPECT_EQ(got, c.get) << std::hex << c.id;
        // The getter's result belongs to the caller, and a text would leak without this.
        VariantClear(&value);
    }
    EXPECT_TRUE(sink.events.empty());
}

TEST_P(Dispatch, MethodsWithTheOptionalArgumentOmittedOrGiven) {
    Bstr message(u"hello"), subject(u"SUBJ");
    VARIANT result;
    VariantInit(&result);
    // MessageSend("hello"), MessageSend("hello", <missing>), MessageSend("hello", "SUBJ"),
    // and with the subject named.
    const std::vector<std::vector<VARIANT>> calls = {
        {Text(message.get())},
        {Text(message.get()), Missing()},
        {Text(message.get()), Text(subject.get())},
    };
    for (const auto& args : calls) {
        // Init has not been called, so the message is refused. That still counts as a successful
        // Invoke, with false as its result.
        ASSERT_EQ(Call(d, 0x60030004, DISPATCH_METHOD, args, &result), S_OK);
        EXPECT_EQ(result.vt, VT_BOOL);
        EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    }
    ASSERT_EQ(Call(d, 0x60030004, DISPATCH_METHOD, {Text(message.get()), Text(subject.get())},
                   &result, {1, 0}),
              S_OK);
    // Three calls in the loop and one with names make four, each with two events.
    EXPECT_EQ(sink.events.size(), 8u); // each: Log, ErrorOccurrence of the "Error #1" line

    // A daemon text that names no daemon: Init fails at once.
    Bstr a(u"7500"), noDaemon(u"tcp:0");
    ASSERT_EQ(
        Call(d, 0x60030002, DISPATCH_METHOD,
             {Text(a.get()), Text(a.get()), Text(noDaemon.get()), Text(a.get()), Text(a.get())},
             &result),
        S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);

    // Drops what the earlier calls raised, so that the first event below is Terminate's.
    sink.events.clear();
    ASSERT_EQ(Call(d, 0x60030003, DISPATCH_METHOD, {}, &result), S_OK);
    // Terminate returns nothing. The variable still held a Boolean from Init, so VT_EMPTY shows
    // that Invoke resets the result.
    EXPECT_EQ(result.vt, VT_EMPTY);
    // Checks just the first event, because the older build ends Terminate with one more Log line
    // than the current one.
    EXPECT_EQ(sink.events.front(), StateEvent(TibRVState_Disconnected, "TIB/RV Disconnected"));
}

TEST_P(Dispatch, RefusesCallsThatDoNotFit) {
    Bstr a(u"x");
    // No call here has 99 arguments, so a 99 afterwards means that Invoke left the index alone. It
    // is set when one particular argument has the wrong type.
    UINT argErr = 99;
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    // Each row breaks one rule. Too few arguments and a missing required one both give
    // DISP_E_PARAMNOTOPTIONAL, while too many give DISP_E_BADPARAMCOUNT. The last row is accepted:
    // a 64-bit argument is fine as long as its value fits.
    const struct {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<VARIANT> args;
        HRESULT expected;
        UINT argErr;
    } cases[] = {
        {"unknown id", 0x12345, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"put on a method", 0x60030003, DISPATCH_PROPERTYPUT, {}, DISP_E_MEMBERNOTFOUND, 99},
        {"get with an argument",
         0x40030008,
         DISPATCH_PROPERTYGET,
         {Text(a.get())},
         DISP_E_BADPARAMCOUNT,
         99},
        {"Init short of one",
         0x60030002,
         DISPATCH_METHOD,
         {Text(a.get()), Text(a.get()), Text(a.get()), Text(a.get())},
         DISP_E_PARAMNOTOPTIONAL,
         99},
        {"MessageSend with three",
         0x60030004,
         DISPATCH_METHOD,
         {Text(a.get()), Text(a.get()), Text(a.get())},
         DISP_E_BADPARAMCOUNT,
         99},
        {"required text missing",
         0x60030004,
         DISPATCH_METHOD,
         {Missing()},
         DISP_E_PARAMNOTOPTIONAL,
         99},
        {"object for text",
         0x60030004,
         DISPATCH_METHOD,
         {Text(a.get()), object},
         DISP_E_TYPEMISMATCH,
         0}, // rgvarg[0]: the last argument
        {"text for a state",
         0x40030010,
         DISPATCH_PROPERTYPUT,
         {Text(a.get())},
         DISP_E_TYPEMISMATCH,
         0},
        {"state beyond 32 bits", 0x40030010, DISPATCH_PROPERTYPUT, {Long(0, VT_I8)}, S_OK, 99},
    };
    for (const auto& c : cases) {
        // Set again for each row, or an index written by one row would be seen by the next.
        argErr = 99;
        EXPECT_EQ(Call(d, c.id, c.flags, c.args, nullptr, {}, &argErr), c.expected) << c.what;
        EXPECT_EQ(argErr, c.argErr) << c.what;
    }
    // Built by hand because Long takes a 32-bit value. 2147483648 is one more than a state can
    // hold, so it is the size of the value that is refused and not its type.
    VARIANT big;
    VariantInit(&big);
    big.vt = VT_I8;
    big.llVal = LONGLONG(INT_MAX) + 1;
    EXPECT_EQ(Call(d, 0x40030010, DISPATCH_PROPERTYPUT, {big}), DISP_E_OVERFLOW);
    // A named argument that names no parameter.
    EXPECT_EQ(Call(d, 0x60030004, DISPATCH_METHOD, {Text(a.get())}, nullptr, {5}, &argErr),
              DISP_E_PARAMNOTFOUND);
    // A MessageSend that ran would have raised its error events, so the empty list shows that the
    // refused calls stopped before the method.
    EXPECT_TRUE(sink.events.empty());
}

TEST_P(Dispatch, AcceptsArgumentsByReference) {
    BSTR text = SysAllocString(u"BYREF");
    VARIANT inner = Text(text);
    VARIANT byVariant;
    VariantInit(&byVariant);
    // Two steps lead to the text: this VARIANT points to another one, which holds the string.
    byVariant.vt = VT_BYREF | VT_VARIANT;
    byVariant.pvarVal = &inner;
    ASSERT_EQ(Call(d, 0x40030008, DISPATCH_PROPERTYPUT, {byVariant}), S_OK);
    LONG state = 2;
    VARIANT byLong;
    VariantInit(&byLong);
    byLong.vt = VT_BYREF | VT_I4;
    byLong.plVal = &state;
    ASSERT_EQ(Call(d, 0x40030010, DISPATCH_PROPERTYPUT, {byLong}), S_OK);
    Bstr out;
    // Read back through the early-bound getter, so the check does not depend on Invoke.
    ASSERT_EQ(component->get_LocalSubjectName(out.out()), S_OK);
    EXPECT_EQ(out.view(), u"BYREF");
    enumTibRVState now{};
    ASSERT_EQ(component->get_State(&now), S_OK);
    EXPECT_EQ(now, TibRVState_Connected);
    // None of the VARIANTs owns the string, so the test frees it itself.
    SysFreeString(text);
}

TEST_P(Dispatch, ConvertsArgumentsAsAutomationDoes) {
    const auto real = [](double x) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_R8;
        v.dblVal = x;
        return v;
    };
    // Case and surrounding blanks do not matter for a Boolean in text, but "yes" is not accepted.
    Bstr no(u"False"), yes(u" true "), three(u"3"), word(u"yes");
    // The order of the rows matters, because a refused put must leave the previous value. "yes"
    // leaves the false set one row earlier, and 3e9, which is above 2147483647, leaves the 3.
    // Halves round to the even neighbour, so 2.5 gives 2 while 2.6 gives 3.
    const struct {
        const char* what;
        DISPID id;
        VARIANT value;
        HRESULT expected;
        std::string after; // the property read back, as "kind:value"
    } cases[] = {
        {"a number for a text", 0x40030008, Long(42), S_OK, "BSTR:42"},
        {"a real for a text", 0x40030009, real(2.5), S_OK, "BSTR:2.5"},
        {"\"False\" for a Boolean", 0x4003000E, Text(no.get()), S_OK, "BOOL:0"},
        {"\" true \" for a Boolean", 0x4003000E, Text(yes.get()), S_OK, "BOOL:-1"},
        {"a number for a Boolean", 0x4003000E, Long(0, VT_I2), S_OK, "BOOL:0"},
        {"other words for a Boolean", 0x4003000E, Text(word.get()), DISP_E_TYPEMISMATCH, "BOOL:0"},
        {"a real for a state, half to even", 0x40030010, real(2.5), S_OK, "I4:2"},
        {"a real for a state", 0x40030010, real(2.6), S_OK, "I4:3"},
        {"a number in text for a state", 0x40030010, Text(three.get()), S_OK, "I4:3"},
        {"a state beyond 32 bits", 0x40030010, real(3e9), DISP_E_OVERFLOW, "I4:3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(d, c.id, DISPATCH_PROPERTYPUT, {c.value}), c.expected) << c.what;
        VARIANT got;
        VariantInit(&got);
        ASSERT_EQ(Call(d, c.id, DISPATCH_PROPERTYGET, {}, &got), S_OK) << c.what;
        const std::string text = got.vt == VT_BSTR   ? "BSTR:" + com::Utf8FromBstr(got.bstrVal)
                                 : got.vt == VT_BOOL ? "BOOL:" + std::to_string(got.boolVal)
                                                     : "I4:" + std::to_string(got.lVal);
        EXPECT_EQ(text, c.after) << c.what;
        VariantClear(&got);
    }
    // By reference, as a script engine passes its variables.
    double x = 1.4;
    VARIANT byReal;
    VariantInit(&byReal);
    byReal.vt = VT_BYREF | VT_R8;
    // The reference points straight at the script's variable. The stored text must be the short
    // "1.4", without the digits of the binary approximation.
    byReal.byref = &x;
    ASSERT_EQ(Call(d, 0x40030008, DISPATCH_PROPERTYPUT, {byReal}), S_OK);
    Bstr out;
    ASSERT_EQ(component->get_LocalSubjectName(out.out()), S_OK);
    EXPECT_EQ(out.view(), u"1.4");
}

// Index 0 is kCurrent, so the order of the values here must match the names chosen below.
INSTANTIATE_TEST_SUITE_P(BothBuilds, Dispatch, ::testing::Values(kCurrent, kOlder),
                         [](const auto& info) { return info.index == 0 ? "Current" : "Older"; });

// Records which slot a table row's call reaches.
class SlotRecorder final : public _CommTibRv {
public:
    // Stays at -1 until a member is called, which no real slot number equals.
    int slot = -1;
    // Stores the number and returns S_OK. Each override passes its own position in the vtable, so
    // a new interface member means renumbering those after it. AddRef and Release return 0 and
    // count nothing, as the recorder lives on the stack.
    HRESULT Hit(int n) { return slot = n, S_OK; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return Hit(0); }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(Hit(1)); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(Hit(2)); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return Hit(3); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return Hit(4); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return Hit(5);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return Hit(6);
    }
    HRESULT STDMETHODCALLTYPE get_LocalSubjectName(BSTR*) override { return Hit(7); }
    HRESULT STDMETHODCALLTYPE put_LocalSubjectName(BSTR) override { return Hit(8); }
    HRESULT STDMETHODCALLTYPE get_RemoteSubjectName(BSTR*) override { return Hit(9); }
    HRESULT STDMETHODCALLTYPE put_RemoteSubjectName(BSTR) override { return Hit(10); }
    HRESULT STDMETHODCALLTYPE get_IS_LOG(VARIANT_BOOL*) override { return Hit(11); }
    HRESULT STDMETHODCALLTYPE put_IS_LOG(VARIANT_BOOL) override { return Hit(12); }
    HRESULT STDMETHODCALLTYPE get_IS_LOG_PATH(BSTR*) override { return Hit(13); }
    HRESULT STDMETHODCALLTYPE put_IS_LOG_PATH(BSTR) override { return Hit(14); }
    HRESULT STDMETHODCALLTYPE get_State(enumTibRVState*) override { return Hit(15); }
    HRESULT STDMETHODCALLTYPE put_State(enumTibRVState) override { return Hit(16); }
    HRESULT STDMETHODCALLTYPE Init(BSTR, BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL*) override {
        return Hit(17);
    }
    HRESULT STDMETHODCALLTYPE Terminate() override { return Hit(18); }
    HRESULT STDMETHODCALLTYPE MessageSend(BSTR, BSTR, VARIANT_BOOL*) override { return Hit(19); }
};

TEST(TypeDescription, RowsFollowTheInterfaceOrder) {
    const auto members = velmora::Members();
    // Five properties with a get and a put each make ten rows, and the three methods make
    // thirteen.
    ASSERT_EQ(members.size(), 13u);
    SlotRecorder recorder;
    // Eight empty arguments are more than Init needs, which has the longest list with five. Their
    // values do not matter, since the test looks just at which member is reached.
    VARIANT args[8];
    for (VARIANT& a : args)
        VariantInit(&a);
    for (size_t i = 0; i < members.size(); ++i) {
        VARIANT result;
        VariantInit(&result);
        members[i].call(&recorder, args, &result);
        // Row 0 must reach slot 7 and row 12 slot 19. A row out of place would make Invoke run a
        // different member from the one its name and id promise.
        EXPECT_EQ(recorder.slot, int(7 + i)) << members[i].name;
        VariantClear(&result);
    }
}

TEST(TypeDescription, BuildsDifferInHelpStringAndEventOrderOnly) {
    const velmora::BuildDesc* current = velmora::FindBuild("1.0.19_UTF08");
    const velmora::BuildDesc* older = velmora::FindBuild("1.0.18");
    ASSERT_TRUE(current && older);
    // An unknown version gives null and no nearest match, so callers have to check.
    EXPECT_EQ(velmora::FindBuild("1.0.17"), nullptr);
    const std::string a = velmora::FormatTypeLibrary(*current);
    const std::string b = velmora::FormatTypeLibrary(*older);
    EXPECT_EQ(a.substr(0, a.find('\n')), "Velmora_1.0.19");
    EXPECT_EQ(b.substr(0, b.find('\n')), "Velmora_1.0.18");
    // Cuts from the first place where one marker occurs up to the first place of the other. Both
    // searches start at the beginning of the text, so the markers must come in that order.
    const auto part = [](const std::string& text, const char* from, const char* to) {
        const size_t at = text.find(from);
        return text.substr(at, text.find(to) - at);
    };
    EXPECT_EQ(part(a, "interface", "events"), part(b, "interface", "events"));
    // The enumeration comes last in the text, so this compares everything from there to the end.
    EXPECT_EQ(a.substr(a.find("enum enum")), b.substr(b.find("enum enum")));
    // The ids are the same in both builds and just the order of the lines differs: 1, 2, 3, 4 in
    // the current build and 1, 3, 4, 2 in the older one.
    const std::string state = "  1 State(State As enumTibRVState, StateString As String)\n";
    const std::string receive = "  2 MessageReceive(sMessage As String)\n";
    const std::string error = "  3 ErrorOccurrence(Content As String)\n";
    const std::string log = "  4 Log(Content As String)\n";
    EXPECT_EQ(part(a, "events", "enum enumTibRVState"),
              "events __CommTibRv\n" + state + receive + error + log);
    EXPECT_EQ(part(b, "events", "enum enumTibRVState"),
              "events __CommTibRv\n" + state + error + log + receive);
    // An optional parameter is shown in brackets with its default value.
    EXPECT_NE(a.find("  0x60030004 method  MessageSend(sMessage As String, [sRemoteSubjectName "
                     "As String = \"\"]) As Boolean\n"),
              std::string::npos);
}

TEST(TypeDescription, IdlOfEachBuild) {
    for (const velmora::BuildDesc& build : velmora::Builds()) {
        const std::string idl = velmora::FormatIdl(build);
        EXPECT_NE(
            idl.find("helpstring(\"" + std::string(build.helpString) + "\")]\nlibrary Velmora {"),
            std::string::npos);
        EXPECT_NE(
            idl.find("[odl, uuid(AC8C3A6E-BEB5-4394-AE9F-E9FA011BC910), version(1.0), hidden, "
                     "dual, nonextensible, oleautomation]\n    interface _CommTibRv : "
                     "IDispatch {\n        [id(0x40030008), propget] HRESULT "
                     "LocalSubjectName([out, retval] BSTR* LocalSubjectName);\n"),
            std::string::npos);
        EXPECT_NE(
            idl.find("[id(0x60030004)] HRESULT MessageSend([in] BSTR sMessage, [in, optional, "
                     "defaultvalue(\"\")] BSTR sRemoteSubjectName, [out, retval] "
                     "VARIANT_BOOL* Result);\n    };"),
            std::string::npos);
        // Events appear in the build's order.
        size_t at = idl.find("dispinterface __CommTibRv {");
        // Each search starts where the previous event was found, so an event listed too early is
        // not found again and the test fails.
        for (DISPID id : build.eventOrder) {
            // For id 1 this gives "[id(0x00000001)] void". That is 21 characters, so the buffer
            // has room to spare.
            char tag[32];
            std::snprintf(tag, sizeof tag, "[id(0x%08X)] void", unsigned(id));
            const size_t next = idl.find(tag, at);
            ASSERT_NE(next, std::string::npos) << tag;
            at = next;
        }
    }
}

TEST(TypeDescription, StateTexts) {
    // States 0 to 3 have their own text. The rows 4 and -1 lie just outside on either side and
    // must give "UNKNOWN", since put_State accepts such numbers.
    const struct {
        LONG value;
        std::u16string_view text;
    } cases[] = {{0, u"TIB/RV Port Open"},    {1, u"TIB/RV Port Close"}, {2, u"TIB/RV Connected"},
                 {3, u"TIB/RV Disconnected"}, {4, u"UNKNOWN"},           {-1, u"UNKNOWN"}};
    for (const auto& c : cases)
        EXPECT_EQ(velmora::StateText(c.value), c.text) << c.value;
}

} // namespace
