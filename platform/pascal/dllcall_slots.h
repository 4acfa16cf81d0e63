// The storage of one argument and of one result of a shared-library call, as
// dllcall.cpp fills and reads them and each system's call (dllcall_posix.cpp,
// dllcall_windows.cpp) passes them. Private to the call layer.
#pragma once

#include <cstdint>

namespace pascal::dllcall {

// One argument, wide enough for every kind: an 8-byte machine slot, with the
// smaller kinds in its low bytes (x86-64 is little-endian).
union TArgSlot {
    uint64_t u64;
    int64_t i64;
    int32_t i32;
    uint32_t u32;
    float f;
    double d;
    uint8_t b;
    const void* p;
};
static_assert(sizeof(TArgSlot) == 8);

// A result: the integer register widened (only the kind's low bytes count), or
// the floating-point one.
union TResultSlot {
    uint64_t u64;
    int64_t i64;
    float f;
    double d;
    void* p;
};
static_assert(sizeof(TResultSlot) == 8);

} // namespace pascal::dllcall
