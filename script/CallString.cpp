/*
 * Cuts a call text into a routine name and its argument texts.
 */
#include "CallString.h"

TCallString SplitCallString(std::string_view call) {
    TCallString c;
    const size_t blank = call.find(' ');
    if (blank == std::string_view::npos) {
        c.sFuncName = call;
        return c;
    }
    c.sFuncName = call.substr(0, blank);
    std::string_view list = call.substr(blank + 1);
    if (list.empty()) return c;
    // Only one comma goes: "1,," still gives "1" and an empty piece, and "," one empty piece.
    if (list.ends_with(',')) list.remove_suffix(1);
    for (;;) {
        const size_t comma = list.find(',');
        c.vaParams.emplace_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return c;
}
