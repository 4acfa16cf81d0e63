// The type description of Velmora: one table of the members of _CommTibRv
// (interface order, dispatch ids, parameter kinds), one of the events of
// __CommTibRv, and one of the two builds. IDispatch::GetIDsOfNames and
// Invoke, the type-library listing of velmora-cli and the IDL are all
// derived from these tables, so a member is described in one place only.
//
// Each member row carries a pointer to its _CommTibRv slot; Invoke coerces
// the caller's VARIANTs to the row's parameter kinds and calls through that
// slot, so late-bound and early-bound callers reach the same code.
#pragma once

#include "velmora.h"

#include "com/ComRuntime.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Text in the COM character type: UTF-16 here, wchar_t on Windows.
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;

// The text of a BSTR; a null BSTR is "".
inline OleStringView ViewOf(BSTR text) {
    return text ? OleStringView(text, SysStringLen(text)) : OleStringView();
}

enum class ParamKind { Text, Boolean, State };
enum class MemberKind { PropertyGet, PropertyPut, Method };

struct ParamDesc {
    std::string_view name;
    ParamKind kind;
    bool optional = false; // an omitted optional text is ""
};

// Calls one slot with arguments already coerced to the row's kinds
// (in order, not reversed); stores the retval, if any, in *result.
using SlotCall = HRESULT (*)(_CommTibRv* self, VARIANT* args, VARIANT* result);

struct MemberDesc {
    std::string_view name;
    MemberKind kind;
    DISPID dispid;
    std::span<const ParamDesc> params;
    bool hasResult;
    ParamKind result;
    SlotCall call;
};

struct EventDesc {
    std::string_view name;
    DISPID dispid;
    std::span<const ParamDesc> params;
};

struct BuildDesc {
    std::string_view name;        // as --build takes it
    std::string_view fileName;    // the library file without extension
    std::string_view fileVersion; // of the version resource
    std::string_view versionText;
    std::string_view helpString; // of the type library
    std::array<DISPID, 4> eventOrder;
    // The behaviours that differ between the builds.
    bool decodesImage;      // received text from the message image (else field "DATA")
    bool reopensOpenBus;    // Init re-creates an environment that is already open
    bool logsTerminateLine; // Terminate ends with a "[TERM]" line
};

struct StateDesc {
    std::string_view name;
    enumTibRVState value;
    OleStringView text; // in State events and "[STAT] " lines
};

inline constexpr std::string_view kLibraryName = "Velmora";
inline constexpr std::string_view kLibraryVersion = "1.0";
inline constexpr std::string_view kProgId = "Velmora.CommTibRv";
inline constexpr std::string_view kClassName = "CommTibRv";
inline constexpr std::string_view kInterfaceName = "_CommTibRv";
inline constexpr std::string_view kEventInterfaceName = "__CommTibRv";

// The two builds: the current one first.
inline constexpr BuildDesc kBuilds[] = {
    {"1.0.19_UTF08",
     "Velmora_1.0.19_UTF08",
     "1.0.0.21",
     "1.00.0021",
     "Velmora_1.0.19",
     {CommTibRvEvent_State, CommTibRvEvent_MessageReceive, CommTibRvEvent_ErrorOccurrence,
      CommTibRvEvent_Log},
     true,
     true,
     false},
    {"1.0.18",
     "Velmora_1.0.18",
     "1.0.0.19",
     "1.00.0019",
     "Velmora_1.0.18",
     {CommTibRvEvent_State, CommTibRvEvent_ErrorOccurrence, CommTibRvEvent_Log,
      CommTibRvEvent_MessageReceive},
     false,
     false,
     true},
};

// The row of `name` in kBuilds, or -1.
constexpr int BuildIndex(std::string_view name) {
    for (size_t i = 0; i < std::size(kBuilds); ++i)
        if (kBuilds[i].name == name) return int(i);
    return -1;
}

inline const BuildDesc* FindBuild(std::string_view name) {
    const int index = BuildIndex(name);
    return index < 0 ? nullptr : &kBuilds[index];
}

std::span<const MemberDesc> Members();
std::span<const EventDesc> Events();
std::span<const BuildDesc> Builds();
std::span<const StateDesc> States();
// The state text of any value: "UNKNOWN" for one outside the enumeration.
OleStringView StateText(LONG value);
std::string_view KindName(ParamKind kind);

// Late binding, as IDispatch's two members.
HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids);
HRESULT Invoke(_CommTibRv* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
               UINT* argErr);

// The listing of the type library as a build presents it: help string,
// members in interface order, events in the build's order.
std::string FormatTypeLibrary(const BuildDesc& build);

// The compiler an IDL text is for. widl (mingw-w64) finds the base types
// only in imported IDL, and refuses version and nonextensible on a
// dispinterface; MIDL takes the library as it stands.
enum class IdlCompiler { Midl, Widl };

// The type library as IDL.
std::string FormatIdl(const BuildDesc& build, IdlCompiler compiler = IdlCompiler::Midl);

// The Windows resource script of a build's library: its version resource
// (file version, version text, the empty "OLESelfRegister" value) and its
// type library, `<file name>.tlb`, as resource TYPELIB 1.
std::string FormatResourceScript(const BuildDesc& build);

// The class registry's entries of a build whose library file is `path`: the
// class, its program identifier, the type library (its path under the
// platform's name: "win64", "linux64") and both interfaces. What
// DllRegisterServer writes, and what the Windows installer writes.
std::vector<com::RegistryValue> RegistryEntries(const BuildDesc& build, const std::string& path,
                                                std::string_view typeLibPlatform);
// The keys DllUnregisterServer removes, each with all below it.
std::vector<std::string> RegistryTrees();
// The same entries as the WiX installer's rows (RegistryValue elements
// under HKCR, one a line; the first is the key path), the library file named
// by its File element's id `fileId`.
std::string FormatWixRegistry(const BuildDesc& build, std::string_view fileId);

} // namespace velmora
