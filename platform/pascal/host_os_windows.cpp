// host_os.h on Windows: GetLocalTime, _strtod_l with a "C" locale object.
#include "host_os.h"
#include "value.h"

#include <windows.h>
#undef pascal // <windows.h> defines it as a calling convention

#include <algorithm>
#include <cstdlib>
#include <locale.h>

namespace pascal {

TLocalTime LocalTimeNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    TLocalTime t;
    t.nYear = now.wYear;
    t.nMonth = now.wMonth;
    t.nDay = now.wDay;
    t.nHour = now.wHour;
    t.nMinute = now.wMinute;
    t.nSecond = std::min(int(now.wSecond), 59);
    t.nMilli = now.wMilliseconds;
    return t;
}

double DecimalTextToDouble(const std::string& text) {
    // The C runtime's own "C" locale object, so that the process locale (setlocale)
    // cannot change the separator.
    static const _locale_t c_locale = _create_locale(LC_ALL, "C");
    return _strtod_l(text.c_str(), nullptr, c_locale);
}

} // namespace pascal
