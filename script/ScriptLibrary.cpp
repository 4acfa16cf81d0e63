#include "ScriptLibrary.h"

#include "GUIMessage.h"
#include "ScriptFile.h"
#include "Tick.h"
#include "syslib.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

using pascal::TatVirtualMachine;
using pascal::Value;

namespace {

using TRoutine = void (*)(IScriptRequests& host, TatVirtualMachine& vm);

// One name. A property has a setter (and its argument count is its index
// count); a routine has none.
struct TLibraryEntry {
    const char* name;
    int argCount;
    int optionalArgCount;
    pascal::TatDataType result;
    TRoutine call; // the routine, or the property's getter
    TRoutine set;
};

int32_t Int32Arg(const TatVirtualMachine& vm, int i) {
    return static_cast<int32_t>(vm.GetInputArgAsInteger(i));
}

int32_t IndexOf(const TatVirtualMachine& vm) {
    return static_cast<int32_t>(vm.GetArrayIndex(0).AsInteger());
}

// Bits -----------------------------------------------------------------------------
// Only the low 8 bits of an index select a bit; the engine answers 0 for
// indexes past the 16-byte images and logs writes to them without writing.

void GetDataDI(IScriptRequests& h, TatVirtualMachine& vm) {
    vm.ReturnOutputArg(Value(h.ReadDI_Index(static_cast<uint8_t>(IndexOf(vm)))));
}

void SetDataDI(IScriptRequests& h, TatVirtualMachine& vm) {
    h.SendGUIMessage(gui::cmdWriteDI, IndexOf(vm), Int32Arg(vm, 0), {}, nullptr);
}

void GetDataDO(IScriptRequests& h, TatVirtualMachine& vm) {
    vm.ReturnOutputArg(Value(h.ReadDO_Index(static_cast<uint8_t>(IndexOf(vm)))));
}

void SetDataDO(IScriptRequests& h, TatVirtualMachine& vm) {
    h.SendGUIMessage(gui::cmdWriteDO, IndexOf(vm), Int32Arg(vm, 0), {}, nullptr);
}

void SetDI(IScriptRequests& h, TatVirtualMachine& vm) {
    h.SendGUIMessage(gui::cmdWriteDI, Int32Arg(vm, 0), Int32Arg(vm, 1), {}, nullptr);
}

void SetDO(IScriptRequests& h, TatVirtualMachine& vm) {
    h.SendGUIMessage(gui::cmdWriteDO, Int32Arg(vm, 0), Int32Arg(vm, 1), {}, nullptr);
}

// Log and time ------------------------------------------------------------------------

void AddLog(IScriptRequests& h, TatVirtualMachine& vm) {
    const int32_t n = vm.InputArgCount() > 1 ? Int32Arg(vm, 1) : 0;
    h.SendGUIMessage(gui::cmdAddLog, n, 0, HostText(vm.GetInputArgAsWideString(0)), nullptr);
}

// Pauses the calling thread; a halt of the script ends the pause early, so a
// routine asleep for minutes does not hold up closing.
void Sleep(IScriptRequests&, TatVirtualMachine& vm) {
    const int64_t ms = vm.GetInputArgAsInteger(0);
    if (ms <= 0) return;
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() +
        std::chrono::milliseconds(std::min<int64_t>(ms, std::numeric_limits<uint32_t>::max()));
    const auto& scripter = vm.Scripter();
    while (!scripter.HaltRequested()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

void GetTickCount(IScriptRequests&, TatVirtualMachine& vm) {
    vm.ReturnOutputArg(Value(static_cast<int64_t>(os::GetTickCount())));
}

// Files and folders: 0 means there (or made), 1 not ------------------------------------

std::filesystem::path PathArg(const TatVirtualMachine& vm) {
    return std::filesystem::path(vm.GetInputArgAsString(0));
}

void FileExists(IScriptRequests&, TatVirtualMachine& vm) {
    const auto path = PathArg(vm);
    std::error_code ec;
    const bool there = !path.empty() && std::filesystem::exists(path, ec) &&
                       !std::filesystem::is_directory(path, ec);
    vm.ReturnOutputArg(Value(there ? 0 : 1));
}

void DirectoryExists(IScriptRequests&, TatVirtualMachine& vm) {
    const auto path = PathArg(vm);
    std::error_code ec;
    vm.ReturnOutputArg(Value(!path.empty() && std::filesystem::is_directory(path, ec) ? 0 : 1));
}

void ForceDirectories(IScriptRequests&, TatVirtualMachine& vm) {
    std::string text = vm.GetInputArgAsString(0);
    if (text.empty()) throw std::runtime_error("f_ForceDirectories: the path is empty");
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const std::filesystem::path path(text);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    vm.ReturnOutputArg(Value(std::filesystem::is_directory(path, ec) ? 0 : 1));
}

// Byte arrays as text ---------------------------------------------------------------------
// Elements first..last of a one-dimensional array, stopping after its last
// element. Any failure on the way (not an array, an index below its low
// bound, an element that is no number) ends the text there, and so does the
// engine's text limit (a piece that would pass it is left out): the script
// gets what was made so far and never an error.

// `append(out, element, room)` adds one element's piece when it fits in
// `room` more units and tells whether it did.
template <class Append> Value RenderElements(TatVirtualMachine& vm, Append append) {
    std::u16string out;
    try {
        const Value& values = vm.GetInputArg(0);
        const int64_t first = vm.GetInputArgAsInteger(1);
        const int64_t last = vm.GetInputArgAsInteger(2);
        if (last >= first) {
            const int64_t high = values.Bound(1).high();
            for (int64_t i = first; i <= last && i <= high; ++i) {
                if (!append(out, values.At(i).AsInteger(), pascal::kMaxStringLength - out.size()))
                    break;
                if (i == std::numeric_limits<int64_t>::max()) break;
            }
        }
    } catch (const std::exception&) {}
    return Value(out);
}

void ConvertVariantToHex(IScriptRequests&, TatVirtualMachine& vm) {
    std::u16string prefix, suffix;
    try {
        prefix = vm.GetInputArgAsWideString(3);
        suffix = vm.GetInputArgAsWideString(4);
    } catch (const std::exception&) {
        vm.ReturnOutputArg(Value(u""));
        return;
    }
    vm.ReturnOutputArg(RenderElements(vm, [&](std::u16string& out, int64_t v, size_t room) {
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "%02llX",
                                    static_cast<unsigned long long>(static_cast<uint64_t>(v)));
        if (prefix.size() + static_cast<size_t>(n) + suffix.size() > room) return false;
        out += prefix;
        out.append(digits, digits + n);
        out += suffix;
        return true;
    }));
}

void ConvertVariantToAscii(IScriptRequests&, TatVirtualMachine& vm) {
    vm.ReturnOutputArg(RenderElements(vm, [](std::u16string& out, int64_t v, size_t room) {
        if (room == 0) return false;
        out += static_cast<char16_t>(v & 0xFF);
        return true;
    }));
}

// The table, in the order the names are defined.
const TLibraryEntry kLibrary[] = {
    {"c_DataDI", 1, 0, pascal::tkVariant, GetDataDI, SetDataDI},
    {"c_DataDO", 1, 0, pascal::tkVariant, GetDataDO, SetDataDO},
    {"f_AddLog", 2, 1, pascal::tkNone, AddLog, nullptr},
    {"Sleep", 1, 0, pascal::tkNone, Sleep, nullptr},
    {"f_Sleep", 1, 0, pascal::tkNone, Sleep, nullptr},
    {"f_FileExists", 1, 0, pascal::tkInteger, FileExists, nullptr},
    {"f_DirectoryExists", 1, 0, pascal::tkInteger, DirectoryExists, nullptr},
    {"f_ForceDirectories", 1, 0, pascal::tkInteger, ForceDirectories, nullptr},
    {"f_Convert_VariantToHex", 5, 0, pascal::tkString, ConvertVariantToHex, nullptr},
    {"f_Convert_VariantToAscii", 3, 0, pascal::tkString, ConvertVariantToAscii, nullptr},
    {"f_SetDI", 2, 0, pascal::tkNone, SetDI, nullptr},
    {"f_SetDO", 2, 0, pascal::tkNone, SetDO, nullptr},
    {"f_GetTickCount", 0, 0, pascal::tkInteger, GetTickCount, nullptr},
};

} // namespace

void RegisterScriptLibrary(pascal::TatCustomScripter& engine, IScriptRequests& host) {
    engine.AddLibrary(pascal::TatSystemLibrary());
    engine.SetAllowDLLCalls(true);
    for (const TLibraryEntry& e : kLibrary) {
        const auto bind = [&host](TRoutine r) -> pascal::TatHostProc {
            if (!r) return nullptr;
            return [&host, r](TatVirtualMachine& vm) {
                // A halted routine runs on only to the engine's next check:
                // it asks nothing more of the host meanwhile.
                if (!vm.Scripter().HaltRequested()) r(host, vm);
            };
        };
        if (e.set)
            engine.DefineProp(e.name, e.argCount, bind(e.call), bind(e.set));
        else
            engine.DefineMethod(e.name, e.argCount, e.optionalArgCount, e.result, bind(e.call));
    }
}

std::string CheckEventRoutines(const pascal::TatCustomScripter& engine) {
    struct TEvent {
        std::string name;
        int args;
    };
    std::vector<TEvent> events{{"Event_OnInit", 0}, {"Event_OnChangeDO", 2}};
    for (int key = 1; key <= 9; ++key)
        events.push_back({"Event_OnKey_" + std::to_string(key), 0});
    events.push_back({"Event_OnDestroy", 0});
    std::string errors;
    for (const TEvent& e : events) {
        int required = 0, total = 0;
        if (!engine.RoutineArgCount(e.name, required, total)) continue;
        if (required <= e.args && e.args <= total) continue;
        const std::string declared =
            required == total ? std::to_string(total) : fmt::format("{} to {}", required, total);
        if (!errors.empty()) errors += '\n';
        errors += fmt::format("[Error] {0}: the simulator calls it as procedure {0}{1}; "
                              "(declared with {2} parameter{3})",
                              e.name, e.args == 2 ? "(Index, Value)" : "", declared,
                              total == 1 ? "" : "s");
    }
    return errors;
}

std::vector<std::string> ScriptLibraryNames() {
    std::vector<std::string> names;
    for (const TLibraryEntry& e : kLibrary)
        names.emplace_back(e.name);
    return names;
}
