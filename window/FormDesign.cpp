/*
 * Keeps the window's layout as one constant table and works out from it the list of controls, one
 * control by name and the order in which Tab visits them. The table's rows refer to their parents
 * by name, and the tab order comes from walking those names down from the window. The pointers and
 * the span handed out refer to the table itself, which lives as long as the program. The grid
 * functions are independent of it: they turn a board byte into row texts and choose a cell's fill.
 */
#include "FormDesign.h"

#include <algorithm>
#include <cstdio>

namespace form {

namespace {

// clang-format off
const TControlDesign kDesign[] = {
    {"Panel1",         "",            TKind::Panel,  "",                   0,   0,   692, 574, 0},
    {"GroupBox4",      "Panel1",      TKind::Group,  "DIO Setting",        1,   1,   690, 160, 2},
    {"GroupBox6",      "GroupBox4",   TKind::Group,  "Connection",         11,  18,  440, 134, 0},
    {"Label1",         "GroupBox6",   TKind::Label,  "Server IP :",        11,  24,  -1,  -1,  -1},
    {"edtServerIP",    "GroupBox6",   TKind::Edit,   "127.0.0.1",          88,  21,  121, 21,  0},
    {"Label4",         "GroupBox6",   TKind::Label,  "Device Port : ",     11,  51,  -1,  -1,  -1},
    {"edtDevicePort",  "GroupBox6",   TKind::Edit,   "6988",               88,  48,  121, 21,  1},
    {"Label5",         "GroupBox6",   TKind::Label,  "Device Count:  ",    11,  78,  -1,  -1,  -1},
    {"edtDeviceCount", "GroupBox6",   TKind::Edit,   "8",                  88,  75,  121, 21,  2},
    {"Label15",        "GroupBox6",   TKind::Label,  "Server Port : ",     227, 24,  -1,  -1,  -1},
    {"edtServerPort",  "GroupBox6",   TKind::Edit,   "6989",               304, 21,  121, 21,  3},
    {"btnStartDIO",    "GroupBox6",   TKind::Button, "&Start DIO",         88,  103, 121, 25,  4},
    {"btnStopDIO",     "GroupBox6",   TKind::Button, "S&top DIO",          227, 103, 121, 25,  5},
    {"chkReadDILog",   "GroupBox6",   TKind::Check,  "Read DI Log",        227, 77,  97,  17,  6},
    {"shConnect",      "GroupBox6",   TKind::Shape,  "",                   49,  101, 25,  28,  -1},
    {"gbUseScript",    "GroupBox4",   TKind::Group,  ".",                  457, 18,  223, 134, 1},
    {"chkUseScript",   "GroupBox4",   TKind::Check,  "Use Script",         465, 17,  74,  17,  2},
    {"Label7",         "gbUseScript", TKind::Label,  "Script FileName: ",  10,  20,  -1,  -1,  -1},
    {"edtFileName",    "gbUseScript", TKind::Edit,   "Event_Default.psu",  10,  39,  207, 21,  0},
    {"btnOpenFile",    "gbUseScript", TKind::Button, "...",                184, 13,  33,  25,  1},
    {"btnKey1",        "gbUseScript", TKind::Button, "1",                  10,  66,  33,  25,  2},
    {"btnKey2",        "gbUseScript", TKind::Button, "2",                  49,  66,  33,  25,  3},
    {"btnKey3",        "gbUseScript", TKind::Button, "3",                  88,  66,  33,  25,  4},
    {"btnKey4",        "gbUseScript", TKind::Button, "4",                  127, 66,  33,  25,  5},
    {"btnKey5",        "gbUseScript", TKind::Button, "5",                  166, 66,  33,  25,  6},
    {"btnKey6",        "gbUseScript", TKind::Button, "6",                  10,  97,  33,  25,  7},
    {"btnKey7",        "gbUseScript", TKind::Button, "7",                  49,  97,  33,  25,  8},
    {"btnKey8",        "gbUseScript", TKind::Button, "8",                  88,  97,  33,  25,  9},
    {"btnKey9",        "gbUseScript", TKind::Button, "9",                  127, 97,  33,  25,  10},
    {"GroupBox3",      "Panel1",      TKind::Group,  "Digital Input",      12,  164, 405, 405, 0},
    {"grdMemoryDI",    "GroupBox3",   TKind::Grid,   "",                   12,  16,  240, 378, 0},
    {"GroupBox2",      "GroupBox3",   TKind::Group,  "Write Byte",         258, 16,  143, 135, 1},
    {"Label2",         "GroupBox2",   TKind::Label,  "Addr",               10,  16,  -1,  -1,  -1},
    {"edtWriteAddr",   "GroupBox2",   TKind::Edit,   "0",                  10,  33,  121, 21,  0},
    {"Label3",         "GroupBox2",   TKind::Label,  "Value(Hex)",         10,  57,  -1,  -1,  -1},
    {"edtWriteValue",  "GroupBox2",   TKind::Edit,   "FF",                 10,  74,  121, 21,  1},
    {"btnWriteAddr",   "GroupBox2",   TKind::Button, "&Write Byte",        10,  101, 121, 25,  2},
    {"GroupBox1",      "Panel1",      TKind::Group,  "Digital Output",     423, 164, 258, 405, 1},
    {"grdMemoryDO",    "GroupBox1",   TKind::Grid,   "",                   12,  16,  240, 378, 0},
    {"memoLog",        "",            TKind::Memo,   "",                   0,   574, 692, 187, 1},
};
// clang-format on

void AppendTabChain(std::string_view parent, std::vector<const TControlDesign*>& chain) {
    // An empty parent selects the top controls, Panel1 and memoLog. An entry with tab -1 is
    // dropped here; for a container that would drop its contents from the chain too.
    std::vector<const TControlDesign*> children;
    for (const auto& d : kDesign)
        if (d.parent == parent && d.tab >= 0) children.push_back(&d);
    // Under Panel1 the table lists GroupBox4 (2), GroupBox3 (0), GroupBox1 (1); sorting gives
    // GroupBox3, GroupBox1, GroupBox4. Equal numbers would keep their table order.
    std::stable_sort(children.begin(), children.end(),
                     [](auto* a, auto* b) { return a->tab < b->tab; });
    // A container's contents take its place: GroupBox3 yields grdMemoryDI, then the two edits and
    // the button of GroupBox2. Containers need a non-empty name, since one named "" at the top
    // would recurse without end.
    for (const TControlDesign* d : children) {
        if (IsContainer(d->kind))
            AppendTabChain(d->name, chain);
        else
            chain.push_back(d);
    }
}

} // namespace

std::span<const TControlDesign> Design() {
    return kDesign;
}

const TControlDesign* FindDesign(std::string_view name) {
    // Compares the exact text, case included, and the first match wins, so names must stay unique.
    for (const auto& d : kDesign)
        if (d.name == name) return &d;
    return nullptr;
}

std::vector<const TControlDesign*> TabChain() {
    std::vector<const TControlDesign*> chain;
    AppendTabChain("", chain);
    return chain;
}

// For address 3 and byte 0xA5 the texts are "3", then 1 0 1 0 0 1 0 1, then "A5 (165)".
std::vector<std::string> GridRowTexts(int address, uint8_t byte) {
    std::vector<std::string> texts;
    texts.reserve(kGridColumns);
    texts.push_back(std::to_string(address));
    // Lowest bit first, so bit n lands in column n + 1, under the header text n.
    for (int bit = 0; bit < 8; ++bit)
        texts.push_back((byte >> bit) & 1 ? "1" : "0");
    char text[16];
    // The padding to two digits matters: a double-click on the byte column takes the first two
    // characters as the hex value, so 5 must read "05 (5)".
    std::snprintf(text, sizeof text, "%.2X (%d)", byte, byte);
    texts.push_back(text);
    return texts;
}

TCellFill CellFill(int row, int column, std::string_view text) {
    // Any text but "1" counts as zero, an empty one too. Row 0 is no bit cell, so the header text
    // "1" falls through to Fixed and is not painted as a set bit.
    if (IsBitCell(row, column)) return text == "1" ? TCellFill::One : TCellFill::Zero;
    if (row == 0 || column == 0) return TCellFill::Fixed;
    return TCellFill::Base;
}

} // namespace form
