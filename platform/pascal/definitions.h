// Internal: what a scripter holds besides its source text — the host's
// definitions (methods, properties, constants) and the compiled program.
// The compiler resolves host names to indexes in these tables once, so a
// running script never looks a name up.
#pragma once

#include "host_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pascal {

struct Program;

namespace detail {

class Machine;

struct HostMethod {
    std::string name;
    int argCount = 0; // kVariadicArgs: any number
    int optionalArgCount = 0;
    TatDataType resultType = tkNone;
    TatHostProc proc;
    uint64_t varArgs = 0; // bit i: argument i is a var argument
    bool IsVarArg(size_t i) const { return i < 64 && ((varArgs >> i) & 1) != 0; }
};

struct HostProp {
    std::string name;
    int indexCount = 0;
    TatHostProc getter;
    TatHostProc setter;
};

struct HostConst {
    std::string name;
    Value value;
};

enum class HostKind { Method, Prop, Const };

struct HostEntry {
    HostKind kind;
    int index;
};

// Lower-cases ASCII letters: the key of every case-insensitive table.
std::string FoldCase(std::string_view name);

struct ScripterImpl {
    std::vector<HostMethod> methods;
    std::vector<HostProp> props;
    std::vector<HostConst> consts;
    std::unordered_map<std::string, HostEntry> hostNames; // folded name -> entry

    std::shared_ptr<const Program> program; // null until a compile succeeds
    std::vector<Value> globals;             // the compiled script's global variables
    std::unique_ptr<Machine> machine;       // created on first use

    ScripterImpl();
    ~ScripterImpl();

    const HostEntry* FindHost(std::string_view name) const;
};

} // namespace detail
} // namespace pascal
