// The time stamp before every log line: local time "HH:NN:SS.ZZZ ".
//
// The "HH:NN:SS." part is formatted once per second with localtime_r, which
// uses the zone loaded at start; re-reading the zone for every line would
// cost a busy board more than the rest of its logging. Both owners of the
// board's log (window and console) use this.
#pragma once

#include <ctime>
#include <string>

class TLogStamp {
public:
    // Appends the stamp, with its closing blank, to `line`.
    void AppendTo(std::string& line);

private:
    std::string m_Prefix; // "HH:NN:SS." of m_Second
    time_t m_Second = -1;
};
