// What the call layer does the same on every system (dllcall.h): loading once
// with the failure texts, checking and filling the argument slots, reading the
// result. Each system's part is dllcall_posix.cpp or dllcall_windows.cpp.
#include "dllcall.h"
#include "dllcall_slots.h"

namespace pascal {

using dllcall::TArgSlot;
using dllcall::TResultSlot;

// Loading ---------------------------------------------------------------------

TDllFunction::TDllFunction(std::string library, std::string symbol, std::vector<TDllParam> params,
                           TDllType result)
    : m_sLibrary(std::move(library)), m_sSymbol(std::move(symbol)), m_Params(std::move(params)),
      m_Result(result) {}

// Runs the loading steps once, even when several threads call together: the others wait in
// call_once. A failed step is recorded in m_sLoadError instead of thrown inside the lambda,
// because an exception leaving it would keep the flag unset and the next call would load again.
// The throw after call_once therefore repeats the same text on each later call.
void TDllFunction::Load() {
    std::call_once(m_LoadOnce, [this] {
        const std::string where = "routine '" + m_sSymbol + "' in library '" + m_sLibrary + "'";
        std::string reason;
        if (!OpenLibrary(reason)) {
            m_sLoadError = "Cannot load library '" + m_sLibrary + "' for routine '" + m_sSymbol +
                           "': " + reason;
            return;
        }
        if (!FindSymbol()) {
            m_sLoadError = "Cannot find " + where;
            return;
        }
        // Void is valid only as a result, so a signature with a Void parameter is refused before
        // the call is prepared from it.
        for (const TDllParam& param : m_Params) {
            if (param.Type == TDllType::Void) {
                m_sLoadError = "A parameter of " + where + " has no type";
                return;
            }
        }
        if (!PrepareCall()) m_sLoadError = "Cannot prepare the call of " + where;
    });
    if (!m_sLoadError.empty()) throw TDllError(m_sLoadError);
}

// Calling ---------------------------------------------------------------------

namespace {

void FillSlot(TArgSlot& slot, TDllType type, const TDllValue& value) {
    // Narrower members write only part of the slot, so clearing u64 first keeps stale bytes out of
    // the rest.
    slot.u64 = 0;
    switch (type) {
    case TDllType::Int32:
        // Keeps the low 32 bits: 4294967295 arrives as -1.
        slot.i32 = int32_t(value.i);
        break;
    case TDllType::UInt32:
        slot.u32 = uint32_t(value.i);
        break;
    case TDllType::Int64:
        slot.i64 = value.i;
        break;
    case TDllType::UInt64:
        slot.u64 = uint64_t(value.i);
        break;
    case TDllType::Float:
        slot.f = float(value.d);
        break;
    case TDllType::Double:
        slot.d = value.d;
        break;
    case TDllType::Bool8:
        slot.b = value.i != 0 ? 1 : 0;
        break;
    case TDllType::Utf8Text:
        // The slot borrows the text buffer of the caller's argument, which must stay alive and
        // unchanged until the routine returns.
        slot.p = value.nil ? nullptr : value.s.c_str();
        break;
    case TDllType::Utf16Text:
        slot.p = value.nil ? nullptr : value.w.c_str();
        break;
    case TDllType::Pointer:
        slot.p = reinterpret_cast<const void*>(uintptr_t(value.i));
        break;
    case TDllType::Void:
        break;
    }
}

TDllValue ReadResult(TDllType type, const TResultSlot& slot) {
    TDllValue result;
    switch (type) {
    case TDllType::Int32:
        // Integer results narrower than the slot are cut from u64, which drops the upper bits. Low
        // bits 0xFFFFFFFF give -1 here and 4294967295 as UInt32.
        result.i = int32_t(slot.u64);
        break;
    case TDllType::UInt32:
        result.i = uint32_t(slot.u64);
        break;
    case TDllType::Int64:
        result.i = slot.i64;
        break;
    case TDllType::UInt64:
        // The bits are kept, so a value above the int64_t maximum shows as negative in i.
        result.i = int64_t(slot.u64);
        break;
    case TDllType::Float:
        result.d = slot.f;
        break;
    case TDllType::Double:
        result.d = slot.d;
        break;
    case TDllType::Bool8:
        // Only the low byte counts: 0x100 reads as false, 0x102 as true.
        result.i = uint8_t(slot.u64) != 0 ? 1 : 0;
        break;
    case TDllType::Utf8Text:
        result.nil = slot.p == nullptr;
        // Copies up to the terminating NUL, so the result does not depend on the routine's memory
        // afterwards.
        if (slot.p) result.s = static_cast<const char*>(slot.p);
        break;
    case TDllType::Utf16Text:
        result.nil = slot.p == nullptr;
        if (slot.p) result.w = static_cast<const char16_t*>(slot.p);
        break;
    case TDllType::Pointer:
        result.i = int64_t(uintptr_t(slot.p));
        break;
    case TDllType::Void:
        break;
    }
    return result;
}

} // namespace

TDllValue TDllFunction::Call(const std::vector<TDllValue>& args) {
    Load();
    // The loop below indexes m_Params by argument number, so the counts must agree first.
    if (args.size() != m_Params.size()) {
        throw TDllError("Routine '" + m_sSymbol + "' in library '" + m_sLibrary + "' takes " +
                        std::to_string(m_Params.size()) + " arguments, not " +
                        std::to_string(args.size()));
    }
    // A by-reference parameter passes the address of its value's slot, which
    // must not move until the call returns.
    std::vector<TArgSlot> values(args.size());
    std::vector<TArgSlot> passed(args.size());
    for (size_t n = 0; n < args.size(); ++n) {
        FillSlot(values[n], m_Params[n].Type, args[n]);
        if (m_Params[n].bByRef) {
            passed[n].u64 = 0;
            passed[n].p = &values[n];
        } else {
            passed[n] = values[n];
        }
    }
    // The result is read while args and both slot arrays still exist, so a routine may return a
    // pointer to one of its own text arguments.
    return ReadResult(m_Result, Invoke(passed));
}

} // namespace pascal
