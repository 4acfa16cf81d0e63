// What the script engine needs from the operating system, one file per system
// (host_os_posix.cpp, host_os_windows.cpp; CMake picks the file), so that no
// engine file tests for a platform. The number conversion that must not follow
// the process locale (DecimalTextToDouble) is declared in value.h beside its
// users and defined in the same two files.
#pragma once

namespace pascal {

// The local wall-clock time, to the millisecond.
struct TLocalTime {
    int nYear = 1970;
    int nMonth = 1; // 1..12
    int nDay = 1;   // 1..31
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0; // 0..59: a leap second reads as :59
    int nMilli = 0;
};

TLocalTime LocalTimeNow();

} // namespace pascal
