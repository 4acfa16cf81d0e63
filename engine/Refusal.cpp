#include "Refusal.h"

namespace {

struct TRefusalRow {
    TRefusal refusal;
    std::string_view text;
};

constexpr TRefusalRow kRefusals[] = {
    {TRefusal::None, ""},
    {TRefusal::NotStarted, "Not Start"},
    {TRefusal::AlreadyStarted, "Aleady Started"},
    {TRefusal::NoScript, "no script in use"},
    {TRefusal::ScriptRunning, "Can not Execute. Script Thread is Running."},
    {TRefusal::ScriptFileNotFound, "Script File not found"},
    {TRefusal::ScriptLoadFailed, "the script did not load"},
};

} // namespace

std::string_view RefusalText(TRefusal refusal) {
    for (const auto& row : kRefusals)
        if (row.refusal == refusal) return row.text;
    return "";
}
