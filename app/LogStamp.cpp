#include "LogStamp.h"

#include <cstdio>

void TLogStamp::AppendTo(std::string& line) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != m_Second) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.", local.tm_hour, local.tm_min,
                      local.tm_sec);
        m_Prefix = text;
        m_Second = now.tv_sec;
    }
    const int ms = static_cast<int>(now.tv_nsec / 1000000);
    line += m_Prefix;
    line += static_cast<char>('0' + ms / 100);
    line += static_cast<char>('0' + ms / 10 % 10);
    line += static_cast<char>('0' + ms % 10);
    line += ' ';
}
