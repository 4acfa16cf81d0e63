// The tables of the type description and what is derived from them.
#include "CommTibRvTypes.h"

#include "com/ComRuntime.h"

#include <cstdio>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Slot adapters ----------------------------------------------------------------
// One adapter per slot signature, generated from the slot's own type, so the
// table cannot pair a slot with the wrong conversions.

template <typename T> T InArg(const VARIANT& v);
// Each specialisation reads one union member without looking at vt, so it is valid only after
// Coerce has produced the matching VARTYPE. The BSTR is lent to the slot: Invoke still owns it and
// frees it once the call is over.
template <> BSTR InArg<BSTR>(const VARIANT& v) {
    return v.bstrVal;
}
template <> VARIANT_BOOL InArg<VARIANT_BOOL>(const VARIANT& v) {
    return v.boolVal;
}
// A state travels as VT_I4, so a number outside kStates is cast and passed on unchecked.
template <> enumTibRVState InArg<enumTibRVState>(const VARIANT& v) {
    return enumTibRVState(v.lVal);
}

// The VARIANT takes over the string without copying it, so whoever ends up with the result has to
// clear it. Overload resolution on the slot's own retval type picks the VARTYPE.
void SetResult(VARIANT* r, BSTR v) {
    r->vt = VT_BSTR, r->bstrVal = v;
}
void SetResult(VARIANT* r, VARIANT_BOOL v) {
    r->vt = VT_BOOL, r->boolVal = v;
}
void SetResult(VARIANT* r, enumTibRVState v) {
    r->vt = VT_I4, r->lVal = v;
}

// Gives Adapter a well-formed Out type even when the slot has no retval. The local it declares is
// then never passed to the slot nor copied to the result.
template <typename T> struct Pointee {
    using type = int; // no retval: an unused stand-in
};
template <typename T> struct Pointee<T*> { using type = T; };

// An in-argument from its coerced VARIANT, or the retval's address.
template <typename T, bool IsRetval, typename Out> T Pass(const VARIANT& v, Out* out) {
    // The branch has to be constexpr because only one return statement compiles for a given T: a
    // retval has no InArg specialisation, and an in-argument cannot be built from Out*.
    if constexpr (IsRetval)
        return out;
    else
        return InArg<T>(v);
}

// Declared but not defined, so a template argument that is not a _CommTibRv slot of the expected
// shape fails to compile.
template <auto Slot> struct Adapter;

// Splits the slot's parameter list into in-arguments and an optional trailing retval. The int
// placed in front of A... keeps Last valid for a slot without parameters: index 0 is then int,
// which is no pointer, so there is no result. For (BSTR, VARIANT_BOOL*) index 2 is VARIANT_BOOL*,
// so Out becomes VARIANT_BOOL.
template <typename... A, HRESULT (STDMETHODCALLTYPE _CommTibRv::*Slot)(A...)> struct Adapter<Slot> {
    using Last = std::tuple_element_t<sizeof...(A), std::tuple<int, A...>>;
    // A BSTR is itself a pointer: only a pointer to a value is a retval.
    static constexpr bool kHasResult = std::is_pointer_v<Last> && !std::is_same_v<Last, BSTR>;
    using Out = typename Pointee<std::conditional_t<kHasResult, Last, int>>::type;
    // True for the last parameter only, and only when that parameter is a retval; for two
    // parameters with a result, I = 1 qualifies and I = 0 does not.
    template <size_t I> static constexpr bool kIsRetval = (kHasResult && I + 1 == sizeof...(A));

    // Expands to one Pass per slot parameter. The retval position also binds args[I], though it
    // does not read it, so args needs one element more than the in-arguments when the slot returns
    // something.
    template <size_t... I>
    static HRESULT CallWith(_CommTibRv* self, VARIANT* args, VARIANT* result,
                            std::index_sequence<I...>) {
        // Zeroed first, so a slot that succeeds without writing its retval yields a null string,
        // false or 0 rather than garbage.
        Out out{};
        const HRESULT hr = (self->*Slot)(Pass<A, kIsRetval<I>>(args[I], &out)...);
        // On failure the result is left as the caller initialised it, and whatever the slot put in
        // out is ignored.
        if constexpr (kHasResult)
            if (SUCCEEDED(hr)) SetResult(result, out);
        return hr;
    }
    static HRESULT Call(_CommTibRv* self, VARIANT* args, VARIANT* result) {
        return CallWith(self, args, result, std::index_sequence_for<A...>());
    }
};

// Reduces slots of different signatures to one plain function pointer type, which lets kMembers
// hold them side by side and Invoke call them alike.
template <auto Slot> constexpr SlotCall kCall = &Adapter<Slot>::Call;

// The tables -------------------------------------------------------------------

using P = ParamDesc;
using K = ParamKind;
using M = MemberKind;

// A parameter's position in its array matters: it is the DISPID that GetIDsOfNames returns for the
// name, the slot Arrange fills and the index of the adapter's argument. Reordering an array
// therefore has to go together with the slot's signature.
constexpr P kLocalSubjectName[] = {{"LocalSubjectName", K::Text}};
constexpr P kRemoteSubjectName[] = {{"RemoteSubjectName", K::Text}};
constexpr P kIS_LOG[] = {{"IS_LOG", K::Boolean}};
constexpr P kIS_LOG_PATH[] = {{"IS_LOG_PATH", K::Text}};
constexpr P kState[] = {{"State", K::State}};
// None of the five is optional, so Invoke refuses a call that leaves one out. Named arguments run
// from 0 for pService to 4 for pRemoteName.
constexpr P kInit[] = {{"pService", K::Text},
                       {"pNetwork", K::Text},
                       {"pDeamonPort", K::Text},
                       {"pLocalName", K::Text},
                       {"pRemoteName", K::Text}};
// An optional parameter has to be Text, because Invoke fills an omitted one with a BSTR.
constexpr P kMessageSend[] = {{"sMessage", K::Text}, {"sRemoteSubjectName", K::Text, true}};

// _CommTibRv in interface order.
constexpr MemberDesc kMembers[] = {
    {"LocalSubjectName",
     M::PropertyGet,
     0x40030008,
     {},
     true,
     K::Text,
     kCall<&_CommTibRv::get_LocalSubjectName>},
    {"LocalSubjectName", M::PropertyPut, 0x40030008, kLocalSubjectName, false, K::Text,
     kCall<&_CommTibRv::put_LocalSubjectName>},
    {"RemoteSubjectName",
     M::PropertyGet,
     0x40030009,
     {},
     true,
     K::Text,
     kCall<&_CommTibRv::get_RemoteSubjectName>},
    {"RemoteSubjectName", M::PropertyPut, 0x40030009, kRemoteSubjectName, false, K::Text,
     kCall<&_CommTibRv::put_RemoteSubjectName>},
    {"IS_LOG", M::PropertyGet, 0x4003000E, {}, true, K::Boolean, kCall<&_CommTibRv::get_IS_LOG>},
    {"IS_LOG", M::PropertyPut, 0x4003000E, kIS_LOG, false, K::Boolean,
     kCall<&_CommTibRv::put_IS_LOG>},
    {"IS_LOG_PATH",
     M::PropertyGet,
     0x4003000F,
     {},
     true,
     K::Text,
     kCall<&_CommTibRv::get_IS_LOG_PATH>},
    {"IS_LOG_PATH", M::PropertyPut, 0x4003000F, kIS_LOG_PATH, false, K::Text,
     kCall<&_CommTibRv::put_IS_LOG_PATH>},
    {"State", M::PropertyGet, 0x40030010, {}, true, K::State, kCall<&_CommTibRv::get_State>},
    {"State", M::PropertyPut, 0x40030010, kState, false, K::State, kCall<&_CommTibRv::put_State>},
    {"Init", M::Method, 0x60030002, kInit, true, K::Boolean, kCall<&_CommTibRv::Init>},
    {"Terminate", M::Method, 0x60030003, {}, false, K::Text, kCall<&_CommTibRv::Terminate>},
    {"MessageSend", M::Method, 0x60030004, kMessageSend, true, K::Boolean,
     kCall<&_CommTibRv::MessageSend>},
};

// These descriptions feed only the generated texts here; incoming calls are resolved through
// kMembers, not through the events.
constexpr P kStateEvent[] = {{"State", K::State}, {"StateString", K::Text}};
constexpr P kMessageReceiveEvent[] = {{"sMessage", K::Text}};
constexpr P kContentEvent[] = {{"Content", K::Text}};

// __CommTibRv in dispatch-id order; every parameter by value.
constexpr EventDesc kEvents[] = {
    {"State", CommTibRvEvent_State, kStateEvent},
    {"MessageReceive", CommTibRvEvent_MessageReceive, kMessageReceiveEvent},
    {"ErrorOccurrence", CommTibRvEvent_ErrorOccurrence, kContentEvent},
    {"Log", CommTibRvEvent_Log, kContentEvent},
};

// StateText searches by value, so the order of the rows shows only in the generated enum listings.
constexpr StateDesc kStates[] = {
    {"TibRVState_PortOpen", TibRVState_PortOpen, OLESTR("TIB/RV Port Open")},
    {"TibRVState_PortClose", TibRVState_PortClose, OLESTR("TIB/RV Port Close")},
    {"TibRVState_Connected", TibRVState_Connected, OLESTR("TIB/RV Connected")},
    {"TibRVState_Disconnected", TibRVState_Disconnected, OLESTR("TIB/RV Disconnected")},
};

// Late binding -----------------------------------------------------------------

OLECHAR Fold(OLECHAR c) {
    // Folds ASCII letters only and is independent of the locale, which suffices because the table
    // names are plain ASCII.
    return c >= 'A' && c <= 'Z' ? OLECHAR(c - 'A' + 'a') : c;
}

// Names compare as Automation compares them: without regard to case.
bool SameName(std::string_view name, LPCOLESTR wide) {
    // A null name matches nothing, so a caller's null entry ends up as an unknown name.
    if (!wide) return false;
    size_t i = 0;
    // Checking for the terminator first stops the loop at the end of a shorter wide string. The
    // final test rejects a longer one: "State" against "StateString" passes five characters and
    // then finds 'S' instead of 0.
    for (; i < name.size(); ++i)
        if (wide[i] == 0 || Fold(OLECHAR(name[i])) != Fold(wide[i])) return false;
    return wide[i] == 0;
}

// The row a call reaches: a put for DISPATCH_PROPERTYPUT, else a method,
// else a get (Automation callers often pass METHOD | PROPERTYGET).
const MemberDesc* FindRow(DISPID id, WORD flags) {
    // A get and a put share one DISPID, so the id alone is ambiguous and the kind has to match as
    // well.
    const auto find = [id](MemberKind kind) -> const MemberDesc* {
        for (const MemberDesc& m : kMembers)
            if (m.dispid == id && m.kind == kind) return &m;
        return nullptr;
    };
    // A put by reference is served by the ordinary put row. The test comes first, so a put flag
    // wins over other flags set with it.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return find(M::PropertyPut);
    const MemberDesc* row = nullptr;
    if (flags & DISPATCH_METHOD) row = find(M::Method);
    // DISPATCH_METHOD alone may also read a property: id 0x40030010 has no method row, so the
    // search falls through to the get of State. Without any known flag the row stays null and
    // Invoke reports the member as not found.
    if (!row && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) row = find(M::PropertyGet);
    return row;
}

// Automation marks an argument left out in the middle of a list with this error value, so it is
// present in rgvarg but counts as absent.
bool IsMissing(const VARIANT& v) {
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// Coerces one argument to `kind` into `out` (which then owns any BSTR), with
// Automation's conversions: a number for a text, "True"/"False" or a number
// for a Boolean, a real rounded half to even for a state, by reference too.
HRESULT Coerce(const VARIANT& arg, ParamKind kind, VARIANT* out) {
    // The VARTYPE chosen here has to agree with the union member InArg reads for the same
    // parameter.
    const VARTYPE vt = kind == ParamKind::Text      ? VT_BSTR
                       : kind == ParamKind::Boolean ? VT_BOOL
                                                    : VT_I4;
    // The cast only satisfies the signature: the source is not changed as long as out is a
    // different VARIANT. out has to be initialised beforehand, since the conversion clears its old
    // content.
    return VariantChangeType(out, const_cast<VARIANT*>(&arg), 0, vt);
}

// Places the caller's arguments (reversed, some named) in parameter order.
HRESULT Arrange(const MemberDesc& row, const DISPPARAMS& dp, const VARIANT** slots, UINT* argErr) {
    const size_t count = row.params.size();
    // The second test also protects the unsigned subtraction below, which would wrap if there were
    // more named arguments than arguments.
    if (dp.cArgs > count || dp.cNamedArgs > dp.cArgs) return DISP_E_BADPARAMCOUNT;
    const UINT positional = dp.cArgs - dp.cNamedArgs;
    // Named arguments occupy the front of rgvarg and positional ones follow in reverse. For
    // MessageSend("a", "b") rgvarg holds "b", "a", so slots[0] points to rgvarg[1] and slots[1] to
    // rgvarg[0].
    for (UINT i = 0; i < positional; ++i)
        slots[i] = &dp.rgvarg[dp.cArgs - 1 - i];
    for (UINT k = 0; k < dp.cNamedArgs; ++k) {
        // A missing name array turns into DISPID_UNKNOWN, which is negative and so is rejected
        // below instead of being dereferenced.
        DISPID name = dp.rgdispidNamedArgs ? dp.rgdispidNamedArgs[k] : DISPID_UNKNOWN;
        // The value of a property put is named DISPID_PROPERTYPUT.
        if (name == DISPID_PROPERTYPUT && row.kind == M::PropertyPut) name = 0;
        // The range tests have to precede slots[name], as they keep the index inside the array. An
        // occupied slot means the parameter was given twice, by position and name or by two names,
        // and is reported as a wrong count.
        if (name < 0 || size_t(name) >= count || slots[name]) {
            if (argErr) *argErr = k;
            return name < 0 || size_t(name) >= count ? DISP_E_PARAMNOTFOUND : DISP_E_BADPARAMCOUNT;
        }
        slots[name] = &dp.rgvarg[k];
    }
    return S_OK;
}

} // namespace

// The spans handed out here and below view constant tables with static lifetime, so callers may
// keep them without copying.
std::span<const MemberDesc> Members() {
    return kMembers;
}
std::span<const EventDesc> Events() {
    return kEvents;
}
std::span<const BuildDesc> Builds() {
    return kBuilds;
}
std::span<const StateDesc> States() {
    return kStates;
}

// Compares plain numbers, so a value outside the enumeration is allowed and gets the fallback
// text.
OleStringView StateText(LONG value) {
    for (const StateDesc& s : kStates)
        if (s.value == value) return s.text;
    return OLESTR("UNKNOWN");
}

std::string_view KindName(ParamKind kind) {
    switch (kind) {
    case ParamKind::Text:
        return "String";
    case ParamKind::Boolean:
        return "Boolean";
    case ParamKind::State:
        return "enumTibRVState";
    }
    return "?";
}

// Resolves names[0] as a member and the remaining names as that member's parameters. Unresolved
// entries stay DISPID_UNKNOWN while the others are still filled in, so a caller can see which name
// failed.
HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    // The first match is kept until a row that is not a get replaces it. For "State" the get row
    // is found first and the put row then takes over, which supplies the parameter list the get
    // lacks; the DISPID is the same in both.
    const MemberDesc* found = nullptr;
    for (const MemberDesc& m : kMembers) {
        // Parameter names are those of the method or of the property's put.
        if (SameName(m.name, names[0]) && (!found || m.kind != M::PropertyGet)) found = &m;
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->dispid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        for (size_t p = 0; p < found->params.size(); ++p)
            if (SameName(found->params[p].name, names[i])) ids[i] = DISPID(p);
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Runs in fixed stages: pick the row, order the arguments, coerce them into local copies, call the
// slot, hand over the result. A failure in one stage skips the later ones, but once args is
// initialised control always reaches the cleanup at the end.
HRESULT Invoke(_CommTibRv* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               UINT* argErr) {
    const MemberDesc* row = FindRow(id, flags);
    if (!row) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& dp = params ? *params : none;
    if (dp.cArgs > 0 && !dp.rgvarg) return E_INVALIDARG;

    // Has to cover the longest parameter list plus one element for the retval position that
    // CallWith binds. Init needs the most: five parameters and a result make six.
    constexpr size_t kMaxParams = 8;
    const VARIANT* slots[kMaxParams] = {};
    VARIANT args[kMaxParams];
    // Done before anything that can fail, so the closing loop may clear the whole array, including
    // elements that were never filled.
    for (VARIANT& a : args)
        VariantInit(&a);
    HRESULT hr = Arrange(*row, dp, slots, argErr);
    for (size_t i = 0; SUCCEEDED(hr) && i < row->params.size(); ++i) {
        const ParamDesc& p = row->params[i];
        if (!slots[i] || IsMissing(*slots[i])) {
            if (!p.optional) {
                hr = DISP_E_PARAMNOTOPTIONAL;
                break;
            }
            // Allocated rather than pointed at a literal, because the cleanup loop frees it like
            // any coerced string.
            args[i].vt = VT_BSTR; // the optional text's default ""
            args[i].bstrVal = SysAllocStringLen(OLESTR(""), 0);
            continue;
        }
        hr = Coerce(*slots[i], p.kind, &args[i]);
        // The error index counts in rgvarg order, not parameter order: when slots[0] points to
        // rgvarg[1], the index reported is 1.
        if (FAILED(hr) && argErr) *argErr = UINT(slots[i] - dp.rgvarg);
    }
    if (SUCCEEDED(hr)) {
        // A local result gives the adapter a valid target even when the caller passes no result
        // pointer; a returned string is then freed here instead of leaking.
        VARIANT out;
        VariantInit(&out);
        hr = row->call(self, args, &out);
        if (result) {
            *result = out; // an [out] argument: whatever it held is the caller's
        } else {
            VariantClear(&out);
        }
    }
    // Frees the coerced strings only after the slot has returned, since it worked on borrowed
    // pointers.
    for (VARIANT& a : args)
        VariantClear(&a);
    return hr;
}

namespace {

std::string Hex(DISPID id) {
    char buf[16];
    // The cast prints a negative id as its 32-bit pattern. Ten characters and the terminator fit
    // easily into the buffer.
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(id));
    return buf;
}

std::string Str(std::string_view text) {
    return std::string(text);
}

// The events as the build lists them.
std::vector<const EventDesc*> EventsOf(const BuildDesc& build) {
    std::vector<const EventDesc*> events;
    for (DISPID id : build.eventOrder)
        for (const EventDesc& e : kEvents)
            if (e.dispid == id) events.push_back(&e);
    return events;
}

// "{...}" without the braces, as IDL's uuid() takes it.
std::string Uuid(const GUID& id) {
    // The registry form has 38 characters plus the terminator; dropping the brace at either end
    // leaves the 36 copied below.
    OLECHAR text[39];
    StringFromGUID2(id, text, 39);
    return std::string(text + 1, text + 37); // registry form is plain ASCII
}

std::string_view IdlType(ParamKind kind) {
    switch (kind) {
    case ParamKind::Text:
        return "BSTR";
    case ParamKind::Boolean:
        return "VARIANT_BOOL";
    case ParamKind::State:
        return "enumTibRVState";
    }
    return "?";
}

std::string IdlParams(std::span<const ParamDesc> params) {
    std::string text;
    for (const ParamDesc& p : params) {
        // An empty text marks the first parameter, which works because every pass appends
        // something.
        if (!text.empty()) text += ", ";
        text += p.optional ? "[in, optional, defaultvalue(\"\")] " : "[in] ";
        text += Str(IdlType(p.kind)) + " " + Str(p.name);
    }
    return text;
}

} // namespace

// Produces a plain listing for people to read, whereas FormatIdl writes the same tables as
// compiler input. A line comes out like "  0x40030010 propget State() As enumTibRVState".
std::string FormatTypeLibrary(const BuildDesc& build) {
    const auto signature = [](std::span<const ParamDesc> params) {
        std::string text = "(";
        for (size_t i = 0; i < params.size(); ++i) {
            const ParamDesc& p = params[i];
            if (i > 0) text += ", ";
            text += p.optional ? "[" : "";
            text += Str(p.name) + " As " + Str(KindName(p.kind));
            text += p.optional ? " = \"\"]" : "";
        }
        return text + ")";
    };
    // Indexed by the numeric value of MemberKind, so the order here has to follow the enumerators.
    // The trailing space in "method " keeps the name column aligned.
    static constexpr std::string_view kKindNames[] = {"propget", "propput", "method "};
    std::string out = Str(build.helpString) + "\n";
    out += "interface " + Str(kInterfaceName) + "\n";
    for (const MemberDesc& m : kMembers) {
        out += "  " + Hex(m.dispid) + " " + Str(kKindNames[int(m.kind)]) + " " + Str(m.name) +
               signature(m.params);
        // The result kind counts only when hasResult is set; Terminate and the puts carry a kind
        // that is not printed.
        if (m.hasResult) out += " As " + Str(KindName(m.result));
        out += "\n";
    }
    out += "events " + Str(kEventInterfaceName) + "\n";
    for (const EventDesc* e : EventsOf(build))
        out += "  " + std::to_string(e->dispid) + " " + Str(e->name) + signature(e->params) + "\n";
    out += "enum enumTibRVState\n";
    for (const StateDesc& s : kStates)
        out += "  " + std::to_string(s.value) + " " + Str(s.name) + "\n";
    return out;
}

std::string FormatIdl(const BuildDesc& build, IdlCompiler compiler) {
    // Uses the same MemberKind order as the listing above; a method adds no attribute, hence the
    // empty last entry.
    static constexpr std::string_view kAttributes[] = {", propget", ", propput", ""};
    const bool widl = compiler == IdlCompiler::Widl;
    std::string out = widl ? "import \"oaidl.idl\";\n\n" : "";
    out += "[uuid(" + Uuid(LIBID_Velmora) + "), version(" + Str(kLibraryVersion) +
           "), helpstring(\"" + Str(build.helpString) + "\")]\n";
    out += "library " + Str(kLibraryName) + " {\n";
    out += "    importlib(\"stdole2.tlb\");\n";
    // The forward declarations let the coclass name the event dispinterface, which is defined only
    // after it.
    out += "    interface " + Str(kInterfaceName) + ";\n";
    out += "    dispinterface " + Str(kEventInterfaceName) + ";\n\n";
    // widl gives an anonymous enum's typedef the identifier twice (an alias
    // and the enum); with the tag named, the enum alone carries it.
    out += "    typedef [uuid(" + Uuid(GUID_enumTibRVState) + "), version(1.0)] enum " +
           (widl ? Str(IdlType(ParamKind::State)) + " {\n" : "{\n");
    for (const StateDesc& s : kStates)
        out += "        " + Str(s.name) + " = " + std::to_string(s.value) + ",\n";
    out += "    } enumTibRVState;\n\n";
    out += "    [odl, uuid(" + Uuid(IID__CommTibRv) +
           "), version(1.0), hidden, dual, "
           "nonextensible, oleautomation]\n";
    out += "    interface " + Str(kInterfaceName) + " : IDispatch {\n";
    for (const MemberDesc& m : kMembers) {
        std::string params = IdlParams(m.params);
        // A result becomes a trailing [out, retval] pointer, the position where Adapter looks for
        // it. The get of State has no other parameter and gives "[out, retval] enumTibRVState*
        // State"; a method calls it Result.
        if (m.hasResult) {
            if (!params.empty()) params += ", ";
            const std::string name = m.kind == MemberKind::Method ? "Result" : Str(m.name);
            params += "[out, retval] " + Str(IdlType(m.result)) + "* " + name;
        }
        out += "        [id(" + Hex(m.dispid) + ")" + Str(kAttributes[int(m.kind)]) + "] HRESULT " +
               Str(m.name) + "(" + params + ");\n";
    }
    out += "    };\n\n";
    out += "    [uuid(" + Uuid(CLSID_CommTibRv) + "), version(1.0)]\n";
    out += "    coclass " + Str(kClassName) + " {\n";
    out += "        [default] interface " + Str(kInterfaceName) + ";\n";
    out += "        [default, source] dispinterface " + Str(kEventInterfaceName) + ";\n";
    out += "    };\n\n";
    out += "    [uuid(" + Uuid(DIID___CommTibRv) +
           (widl ? "), hidden]\n" : "), version(1.0), hidden, nonextensible]\n");
    out += "    dispinterface " + Str(kEventInterfaceName) + " {\n";
    out += "        properties:\n";
    out += "        methods:\n";
    for (const EventDesc* e : EventsOf(build))
        out += "            [id(" + Hex(e->dispid) + ")] void " + Str(e->name) + "(" +
               IdlParams(e->params) + ");\n";
    out += "    };\n";
    out += "};\n";
    return out;
}

std::string FormatResourceScript(const BuildDesc& build) {
    // Works on a copy because the numeric FILEVERSION fields need commas, while the string values
    // use versionText.
    std::string numbers(build.fileVersion); // "1.0.0.21" -> "1,0,0,21"
    for (char& c : numbers)
        if (c == '.') c = ',';
    const std::string file(build.fileName), text(build.versionText);
    const std::pair<std::string, std::string> values[] = {
        {"FileVersion", text},
        {"ProductVersion", text},
        {"ProductName", Str(kLibraryName)},
        {"InternalName", file},
        {"OriginalFilename", file + ".dll"},
        {"OLESelfRegister", ""},
    };
    std::string out = "1 VERSIONINFO\n";
    out += "FILEVERSION " + numbers + "\nPRODUCTVERSION " + numbers + "\n";
    out += "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\n";
    out += "FILEOS 0x40004\nFILETYPE 0x2\nFILESUBTYPE 0x0\n"; // NT, Win32; a DLL
    // The block name joins language 0x0409 and code page 0x04B0, which is 1200 or Unicode. It has
    // to agree with the Translation pair below, by which readers find the string block.
    out += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n";
    for (const auto& [key, value] : values)
        out += "      VALUE \"" + key + "\", \"" + value + "\"\n";
    out += "    END\n  END\n";
    out += "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\n";
    out += "END\n\n";
    // Embeds the compiled type library as resource 1 of the DLL, so the file has to be named after
    // the build's fileName.
    out += "1 TYPELIB \"" + file + ".tlb\"\n";
    return out;
}

namespace {

std::string Key(std::string_view a, const GUID& id, std::string_view b = {}) {
    return std::string(a) + com::GuidToString(id) + std::string(b);
}

// The proxy/stub class of OLE-Automation-compatible interfaces.
constexpr CLSID kPSOAInterface = {0x00020424, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The proxy/stub class of dispatch-only interfaces.
constexpr CLSID kPSDispatch = {0x00020420, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

} // namespace

// The one path serves both as the in-process server and as the type library location, which fits a
// library embedded in the DLL. Entries without a third field set the key's default value.
std::vector<com::RegistryValue> RegistryEntries(const BuildDesc& build, const std::string& path,
                                                std::string_view typeLibPlatform) {
    const std::string progId(kProgId);
    const std::string libId = com::GuidToString(LIBID_Velmora);
    const std::string version(kLibraryVersion);
    // In the TypeLib path the "0" below the version is the language-neutral locale, and the
    // platform names the subkey under it.
    std::vector<com::RegistryValue> entries = {
        {Key("CLSID\\", CLSID_CommTibRv), progId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\InprocServer32"), path},
        {Key("CLSID\\", CLSID_CommTibRv, "\\InprocServer32"), "Apartment", "ThreadingModel"},
        {Key("CLSID\\", CLSID_CommTibRv, "\\ProgID"), progId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\TypeLib"), libId},
        {Key("CLSID\\", CLSID_CommTibRv, "\\VERSION"), version},
        {progId, progId},
        {progId + "\\CLSID", com::GuidToString(CLSID_CommTibRv)},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version), std::string(build.helpString)},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version + "\\0\\" + std::string(typeLibPlatform)),
         path},
        {Key("TypeLib\\", LIBID_Velmora, "\\" + version + "\\FLAGS"), "0"},
    };
    // The dual interface goes through Automation's marshaller, the event
    // dispinterface through the dispatch-only one.
    const struct {
        const IID* iid;
        std::string_view name;
        const CLSID* marshaller;
    } interfaces[] = {{&IID__CommTibRv, kInterfaceName, &kPSOAInterface},
                      {&DIID___CommTibRv, kEventInterfaceName, &kPSDispatch}};
    // Both interfaces get the same five values and differ only in id, name and marshaller. The
    // TypeLib value and its Version let Automation's marshaller find the description of the
    // interface.
    for (const auto& [iid, name, marshaller] : interfaces) {
        const std::string marshallerId = com::GuidToString(*marshaller);
        entries.push_back({Key("Interface\\", *iid), std::string(name)});
        entries.push_back({Key("Interface\\", *iid, "\\ProxyStubClsid"), marshallerId});
        entries.push_back({Key("Interface\\", *iid, "\\ProxyStubClsid32"), marshallerId});
        entries.push_back({Key("Interface\\", *iid, "\\TypeLib"), libId});
        entries.push_back({Key("Interface\\", *iid, "\\TypeLib"), version, "Version"});
    }
    return entries;
}

// Lists the roots under which RegistryEntries puts its keys, so an entry added there under a new
// root needs its root here too. The TypeLib root carries no version and therefore spans all
// versions registered below it.
std::vector<std::string> RegistryTrees() {
    return {Key("CLSID\\", CLSID_CommTibRv), std::string(kProgId), Key("TypeLib\\", LIBID_Velmora),
            Key("Interface\\", IID__CommTibRv), Key("Interface\\", DIID___CommTibRv)};
}

namespace {

// Handles each character once, so the ampersand of an inserted entity is not escaped again. The
// apostrophe can stay because the attributes written here are in double quotes.
std::string XmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Windows Installer formats a value: "[" and "]" stand for themselves only
// as [\[] and [\]].
std::string FormattedEscaped(std::string_view text) {
    std::string out;
    // Going character by character keeps the added brackets from being escaped in turn: "a[b]"
    // becomes "a[\[]b[\]]".
    for (char c : text)
        out += c == '[' ? "[\\[]" : c == ']' ? "[\\]]" : std::string(1, c);
    return out;
}

} // namespace

std::string FormatWixRegistry(const BuildDesc& build, std::string_view fileId) {
    const std::string path = "\x01"; // stands for the file until it is written
    std::string out;
    bool first = true;
    // The marker comes back as the value of two entries, the server path and the win64 type
    // library path. Both are recognised by comparing the whole value, so it has to be a text no
    // other entry can have.
    for (const com::RegistryValue& v : RegistryEntries(build, path, "win64")) {
        // The file reference must skip FormattedEscaped, since its brackets are meant to be
        // resolved by the installer. XML escaping comes last because the XML reader undoes it
        // first, before the installer interprets the brackets.
        const std::string value =
            v.value == path ? "[#" + std::string(fileId) + "]" : FormattedEscaped(v.value);
        out += "<RegistryValue Root=\"HKCR\" Key=\"" + XmlEscaped(v.key) + "\"";
        if (!v.name.empty()) out += " Name=\"" + XmlEscaped(v.name) + "\"";
        out += " Value=\"" + XmlEscaped(value) + "\" Type=\"string\"";
        // Only the first entry becomes the key path, as a component can have just one.
        if (first) out += " KeyPath=\"yes\"";
        first = false;
        out += "/>\n";
    }
    return out;
}

} // namespace velmora
