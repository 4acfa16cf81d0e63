// host_os.h on POSIX systems: clock_gettime with localtime_r, strtod_l.
#include "host_os.h"
#include "value.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <locale.h>

namespace pascal {

TLocalTime LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    TLocalTime t;
    t.nYear = local.tm_year + 1900;
    t.nMonth = local.tm_mon + 1;
    t.nDay = local.tm_mday;
    t.nHour = local.tm_hour;
    t.nMinute = local.tm_min;
    t.nSecond = std::min(local.tm_sec, 59);
    t.nMilli = int(now.tv_nsec / 1000000);
    return t;
}

double DecimalTextToDouble(const std::string& text) {
    // strtod in the "C" locale keeps its rounding and underflow rules while the host's
    // locale (Qt programs take it from the environment) cannot change the separator.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

} // namespace pascal
