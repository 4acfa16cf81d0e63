// The call string: how the simulator names a script routine and its
// arguments in one text ("Event_OnChangeDO 12,1", "Event_OnKey_3").
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TCallString {
    std::string sFuncName;
    std::vector<std::string> vaParams; // the argument texts, in order; empty for no arguments
};

// The routine name is the text before the first blank (the whole text when
// there is none); the rest, untrimmed, is split at every comma. A comma at the
// very end adds no piece; an empty piece anywhere else stays ("1,,2" gives
// three pieces, "1," one).
TCallString SplitCallString(std::string_view call);
