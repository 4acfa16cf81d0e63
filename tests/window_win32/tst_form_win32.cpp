// The Win32 window against the design table and the rules it shares with the
// Qt window: every control's kind, parent, text and place, the tab chain and
// the access keys, what the stand-in logic hears, the grids' and the lamp's
// painting, the log's 1000-line rule, the caption, font and manifest, the
// file dialog and the error box; the log's context menu, the link's dialog
// it leads to, the crash box and the program's icon.
#include "StandIn.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <shlwapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// The native class and the button style each kind of control is made of.
struct TNative {
    form::TKind kind;
    const wchar_t* cls;
    LONG buttonStyle; // -1: not a button
};
const TNative kNatives[] = {
    {form::TKind::Panel, L"TPinvalePanel", -1}, {form::TKind::Group, L"Button", BS_GROUPBOX},
    {form::TKind::Label, L"Static", -1},        {form::TKind::Edit, L"Edit", -1},
    {form::TKind::Button, L"Button", BS_PUSHBUTTON}, {form::TKind::Check, L"Button", BS_AUTOCHECKBOX},
    {form::TKind::Shape, L"TPinvaleShape", -1}, {form::TKind::Grid, L"TPinvaleBitGrid", -1},
    {form::TKind::Memo, L"Edit", -1},
};

COLORREF Rgb(form::TRgb c) {
    return RGB(c.r, c.g, c.b);
}

class FormWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<TFormWin32>(logic);
        logic.view = view.get();
    }

    HWND Handle(const char* name) const {
        auto* hwnd = static_cast<HWND>(view->ControlHandle(name));
        EXPECT_TRUE(hwnd) << name;
        return hwnd;
    }

    // Runs what the message queue holds through the view's filter, as its loop does.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (view->PreTranslate(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    void PressTab(bool shift = false) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        SetKeyboardState(keys);
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 1);
        Pump();
        keys[VK_SHIFT] = 0;
        SetKeyboardState(keys);
    }

    std::string Focused() const {
        HWND focus = GetFocus();
        for (const auto& d : form::Design())
            if (view->ControlHandle(d.name) == focus) return d.name;
        return "(none)";
    }

    // The colour painted at (x, y) of a drawn control's client area.
    COLORREF Painted(const char* name, int x, int y) {
        HWND hwnd = Handle(name);
        RECT r;
        GetClientRect(hwnd, &r);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
        HGDIOBJ old = SelectObject(dc, bitmap);
        SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        const COLORREF c = GetPixel(dc, x, y);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return c;
    }

    // The top-left corner of a grid cell, inside its grid lines.
    static POINT CellCorner(int row, int column) {
        int x = 0;
        for (int c = 0; c < column; ++c)
            x += form::kGridColumnWidths[c];
        return {x + 2, row * form::kGridRowHeight + 2};
    }

    void DoubleClick(const char* grid, int row, int column) {
        const POINT at = CellCorner(row, column);
        SendMessageW(Handle(grid), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x + 4, at.y + 6));
    }

    TStandIn logic;
    std::unique_ptr<TFormWin32> view;
};

// What a modal loop started by the view meets: `act` runs on the first
// dialog of this thread whose caption is `caption` (any when empty).
std::function<void(HWND)> g_OnDialog;
std::wstring g_DialogCaption;
bool g_DialogSeen = false;

BOOL CALLBACK FindDialog(HWND hwnd, LPARAM) {
    if (g_DialogSeen) return FALSE; // `act` runs once, also when it serves messages itself
    if (ClassOf(hwnd) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
    wchar_t caption[128] = {};
    GetWindowTextW(hwnd, caption, 128);
    if (!g_DialogCaption.empty() && g_DialogCaption != caption) return TRUE;
    g_DialogSeen = true;
    g_OnDialog(hwnd);
    return FALSE;
}

void CALLBACK LookForDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    if (EnumThreadWindows(GetCurrentThreadId(), FindDialog, 0) == FALSE || g_DialogSeen)
        KillTimer(nullptr, timer);
}

void WhenDialog(std::wstring caption, std::function<void(HWND)> act) {
    g_DialogCaption = std::move(caption);
    g_OnDialog = std::move(act);
    g_DialogSeen = false;
    SetTimer(nullptr, 0, 50, LookForDialog);
}

// The same for a popup menu the view tracks: `act` gets the menu's window and
// the menu it shows.
std::function<void(HWND, HMENU)> g_OnMenu;
bool g_MenuSeen = false;

void CALLBACK LookForMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND window = FindWindowW(L"#32768", nullptr);
    if (!window || !IsWindowVisible(window)) return;
    KillTimer(nullptr, timer);
    g_MenuSeen = true;
    g_OnMenu(window, reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0)));
}

void WhenMenu(std::function<void(HWND, HMENU)> act) {
    g_OnMenu = std::move(act);
    g_MenuSeen = false;
    SetTimer(nullptr, 0, 50, LookForMenu);
}

std::wstring Text(HWND hwnd) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return text;
}

// The child of `parent` showing `text` (nullptr for none).
HWND ChildShowing(HWND parent, const std::wstring& text) {
    struct TFind {
        const std::wstring& text;
        HWND found;
    } find{text, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM param) -> BOOL {
            auto* f = reinterpret_cast<TFind*>(param);
            if (Text(child) != f->text) return TRUE;
            f->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Serves a modal dialog's messages as its own loop does, until `done` or 2 s.
bool PumpDialog(HWND dialog, const std::function<bool()>& done = [] { return false; },
                DWORD ms = 2000) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (IsDialogMessageW(dialog, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (GetTickCount() - start > ms) return false;
        Sleep(10);
    }
}

std::vector<std::wstring> ListItems(HWND list) {
    std::vector<std::wstring> items;
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        std::wstring item(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
        item.resize(static_cast<size_t>(
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
        items.push_back(item);
    }
    return items;
}

} // namespace

TEST_F(FormWin32, EveryControlIsMadeAndPlacedAsTheTableSays) {
    RECT client;
    GetClientRect(static_cast<HWND>(view->Handle()), &client);
    EXPECT_EQ(client.right, form::kClientWidth);
    EXPECT_EQ(client.bottom, form::kClientHeight);
    for (const auto& d : form::Design()) {
        SCOPED_TRACE(d.name);
        HWND hwnd = Handle(d.name);
        ASSERT_TRUE(hwnd);
        HWND parent = *d.parent ? Handle(d.parent) : static_cast<HWND>(view->Handle());
        EXPECT_EQ(GetParent(hwnd), parent);
        EXPECT_EQ(view->Text(d.name), d.text);
        for (const TNative& n : kNatives) {
            if (n.kind != d.kind) continue;
            EXPECT_EQ(lstrcmpiW(ClassOf(hwnd).c_str(), n.cls), 0);
            if (n.buttonStyle >= 0) {
                EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK, n.buttonStyle);
            }
        }
        const bool tabStop = GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP;
        EXPECT_EQ(tabStop, d.tab >= 0 && !form::IsContainer(d.kind));
        EXPECT_TRUE(IsWindowVisible(hwnd) || !IsWindowVisible(parent));
        RECT r;
        GetWindowRect(hwnd, &r);
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, d.left);
        EXPECT_EQ(r.top, d.top);
        if (d.width >= 0) {
            EXPECT_EQ(r.right - r.left, d.width);
            EXPECT_EQ(r.bottom - r.top, d.height);
        } else { // a label as large as its caption
            EXPECT_GT(r.right - r.left, 0);
            EXPECT_GT(r.bottom - r.top, 0);
        }
    }
}

TEST_F(FormWin32, ScriptBoxLiesOverItsGroupsFrame) {
    HWND box = Handle("chkUseScript"), group = Handle("gbUseScript");
    EXPECT_EQ(GetParent(box), GetParent(group));
    // Above the group in the z-order, and the group's painting spares it.
    bool above = false;
    for (HWND w = GetWindow(box, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
        above = above || w == group;
    EXPECT_TRUE(above);
    EXPECT_TRUE(GetWindowLongW(group, GWL_STYLE) & WS_CLIPSIBLINGS);
}

TEST_F(FormWin32, TabWalksTheTableChainBothWays) {
    // The chain itself is the Qt window's too, whose tests pin it name by name.
    const auto chain = form::TabChain();
    ASSERT_EQ(chain.back()->name, std::string("memoLog"));
    view->Show();
    Pump();
    ASSERT_EQ(Focused(), chain.front()->name);
    for (size_t i = 1; i < chain.size(); ++i) {
        PressTab();
        EXPECT_EQ(Focused(), chain[i]->name);
    }
    PressTab(); // the log keeps a Tab typed into it
    EXPECT_EQ(Focused(), "memoLog");
    PressTab(true);
    EXPECT_EQ(Focused(), "chkUseScript");

    // Backwards past the start, then over what the operator cannot reach.
    SetFocus(Handle("grdMemoryDI"));
    PressTab(true);
    EXPECT_EQ(Focused(), "memoLog");
    view->SetEnabled("gbUseScript", false);
    SetFocus(Handle("chkReadDILog"));
    PressTab();
    EXPECT_EQ(Focused(), "chkUseScript");
}

TEST_F(FormWin32, AccessKeysClickTheirButtons) {
    view->Show();
    Pump();
    const struct {
        wchar_t key;
        const char* heard; // "" nothing
    } cases[] = {{L's', "click btnStartDIO"}, {L'T', "click btnStopDIO"},
                 {L'w', "click btnWriteAddr"}, {L'x', ""}, {L'1', ""}};
    for (const auto& c : cases) {
        logic.heard.clear();
        PostMessageW(GetFocus(), WM_SYSCHAR, c.key, 1 << 29);
        Pump();
        EXPECT_EQ(logic.heard, *c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{})
            << static_cast<char>(c.key);
    }
    // A button the operator cannot reach does not answer its key.
    logic.heard.clear();
    view->SetEnabled("GroupBox6", false);
    PostMessageW(GetFocus(), WM_SYSCHAR, L's', 1 << 29);
    Pump();
    EXPECT_TRUE(logic.heard.empty());
}

TEST_F(FormWin32, KeyButtonsHintTheirRoutines) {
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(view->Hint("btnKey" + std::to_string(n)), "Event_OnKey_" + std::to_string(n));
    EXPECT_EQ(view->Hint("btnStartDIO"), "");
}

TEST_F(FormWin32, ButtonsKeysAndBoxesAreHeardByName) {
    for (const auto& d : form::Design()) {
        if (d.kind != form::TKind::Button && d.kind != form::TKind::Check) continue;
        logic.heard.clear();
        SendMessageW(Handle(d.name), BM_CLICK, 0, 0);
        const std::string name = d.name;
        const std::string expected =
            name.starts_with("btnKey") ? "key " + name.substr(6) : "click " + name;
        EXPECT_EQ(logic.heard, std::vector<std::string>{expected});
    }
    // The boxes ticked by the clicks above; the view's own ticking tells nothing.
    EXPECT_TRUE(view->Checked("chkUseScript"));
    EXPECT_TRUE(view->Checked("chkReadDILog"));
    logic.heard.clear();
    view->SetChecked("chkUseScript", false);
    EXPECT_FALSE(view->Checked("chkUseScript"));
    EXPECT_TRUE(logic.heard.empty());
}

TEST_F(FormWin32, GridsStartWithTheirHeaderAndEmptyRows) {
    for (const char* grid : {"grdMemoryDI", "grdMemoryDO"}) {
        RECT r;
        GetClientRect(Handle(grid), &r); // the cells fill the grid inside its frame
        EXPECT_EQ(r.right, 236);
        EXPECT_EQ(r.bottom, form::kGridRows * form::kGridRowHeight);
        std::vector<std::string> header;
        for (int c = 0; c < form::kGridColumns; ++c)
            header.push_back(view->CellText(grid, 0, c));
        EXPECT_EQ(header, (std::vector<std::string>{"Addr", "0", "1", "2", "3", "4", "5", "6", "7",
                                                    "Byte"}));
        for (int row = 1; row < form::kGridRows; ++row)
            for (int c = 0; c < form::kGridColumns; ++c)
                EXPECT_EQ(view->CellText(grid, row, c), "") << grid << " " << row << "," << c;
        EXPECT_EQ(Painted(grid, 2, 2), GetSysColor(COLOR_BTNFACE));
        const POINT bit = CellCorner(1, 1), byte = CellCorner(1, form::kByteColumn);
        EXPECT_EQ(Painted(grid, bit.x, bit.y), Rgb(form::kZeroColor));
        EXPECT_EQ(Painted(grid, byte.x, byte.y), GetSysColor(COLOR_WINDOW));
    }
}

TEST_F(FormWin32, DoubleClickOnABitIsHeardAndTheGridShowsTheFlip) {
    logic.ShowImages();
    const struct {
        const char* grid;
        int row, column;
        const char* byte; // the row's byte column after the click
    } cases[] = {{"grdMemoryDI", 3, 4, "08 (8)"}, {"grdMemoryDI", 3, 1, "09 (9)"},
                 {"grdMemoryDI", 3, 4, "01 (1)"}, {"grdMemoryDO", 1, 8, "80 (128)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.grid) + " " + std::to_string(c.row) + "," + std::to_string(c.column));
        const bool wasOne = view->CellText(c.grid, c.row, c.column) == "1";
        logic.heard.clear();
        DoubleClick(c.grid, c.row, c.column);
        EXPECT_EQ(logic.heard, std::vector<std::string>{"dblclick " + std::string(c.grid) + " " +
                                                        std::to_string(c.row) + "," +
                                                        std::to_string(c.column)});
        EXPECT_EQ(view->CellText(c.grid, c.row, form::kByteColumn), c.byte);
        EXPECT_EQ(view->CellText(c.grid, c.row, c.column), wasOne ? "0" : "1");
        const POINT at = CellCorner(c.row, c.column);
        EXPECT_EQ(Painted(c.grid, at.x, at.y), Rgb(wasOne ? form::kZeroColor : form::kOneColor));
    }
    EXPECT_EQ(logic.di[2], 0x01);
    EXPECT_EQ(logic.dout[0], 0x80);
    // The fixed cells and the byte column are heard too (the logic decides).
    logic.heard.clear();
    DoubleClick("grdMemoryDI", 0, 0);
    DoubleClick("grdMemoryDI", 16, form::kByteColumn);
    EXPECT_EQ(logic.heard, (std::vector<std::string>{"dblclick grdMemoryDI 0,0",
                                                     "dblclick grdMemoryDI 16,9"}));
}

TEST_F(FormWin32, GridRowsBeyondTheCountKeepWhatTheyShow) {
    logic.di[6] = 0x02;
    logic.ShowImages();
    logic.count = 4;
    logic.di = {0xFF};
    logic.ShowImages();
    EXPECT_EQ(view->CellText("grdMemoryDI", 1, form::kByteColumn), "FF (255)");
    EXPECT_EQ(view->CellText("grdMemoryDI", 7, 0), "6");
    EXPECT_EQ(view->CellText("grdMemoryDI", 7, form::kByteColumn), "02 (2)");
    EXPECT_EQ(view->CellText("grdMemoryDI", 9, 0), "");
}

TEST_F(FormWin32, LampIsPaintedInItsColour) {
    EXPECT_EQ(Painted("shConnect", 12, 14), Rgb(form::kLampStopped));
    EXPECT_EQ(Painted("shConnect", 0, 0), GetSysColor(COLOR_BTNFACE)); // outside the circle
    for (form::TRgb colour : {form::kLampDisconnected, form::kLampConnected, form::kLampStopped}) {
        view->SetLamp(colour);
        EXPECT_EQ(Painted("shConnect", 12, 14), Rgb(colour));
    }
}

TEST_F(FormWin32, LogHoldsAThousandLinesAndIsEmptiedBeforeTheNext) {
    EXPECT_EQ(view->LogLineCount(), 0);
    const std::string wrapped(400, 'x'); // wider than the log: one line all the same
    for (int i = 1; i <= 1001; ++i)
        view->AppendLog(i == 500 ? wrapped : "line " + std::to_string(i));
    EXPECT_EQ(view->LogLineCount(), 1001);
    const std::string text = view->Text("memoLog");
    EXPECT_TRUE(text.starts_with("line 1\r\nline 2\r\n"));
    EXPECT_TRUE(text.ends_with("line 1000\r\nline 1001"));
    view->AppendLog("line 1002");
    EXPECT_EQ(view->LogLineCount(), 1);
    EXPECT_EQ(view->Text("memoLog"), "line 1002");
    // The operator's own editing counts as well.
    view->SetText("memoLog", "");
    view->AppendLog("after clearing");
    EXPECT_EQ(view->Text("memoLog"), "after clearing");
}

TEST_F(FormWin32, EnablingFollowsTheContainers) {
    view->SetEnabled("btnKey3", false);
    view->SetEnabled("gbUseScript", false);
    for (const auto& d : form::Design())
        if (std::string_view(d.parent) == "gbUseScript") {
            EXPECT_FALSE(IsWindowEnabled(Handle(d.name))) << d.name;
        }
    EXPECT_TRUE(IsWindowEnabled(Handle("chkUseScript")));
    view->SetEnabled("gbUseScript", true);
    EXPECT_TRUE(IsWindowEnabled(Handle("btnKey2")));
    EXPECT_FALSE(IsWindowEnabled(Handle("btnKey3")));
    view->SetEnabled("Panel1", false);
    EXPECT_FALSE(IsWindowEnabled(Handle("edtServerIP")));
    EXPECT_TRUE(IsWindowEnabled(Handle("memoLog")));
}

TEST_F(FormWin32, CaptionFontAndManifest) {
    wchar_t caption[128] = {};
    GetWindowTextW(static_cast<HWND>(view->Handle()), caption, 128);
    char expected[128];
    std::snprintf(expected, sizeof expected, "%s%s", form::kCaption, PINVALE_FILE_VERSION);
    EXPECT_EQ(std::wstring(caption), std::wstring(expected, expected + strlen(expected)));
    for (const char* name : {"btnStartDIO", "edtServerIP", "Label1", "memoLog", "GroupBox6"}) {
        LOGFONTW font{};
        ASSERT_TRUE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Handle(name), WM_GETFONT, 0, 0)),
                               sizeof font, &font))
            << name;
        EXPECT_STREQ(font.lfFaceName, L"Tahoma") << name;
        EXPECT_EQ(font.lfHeight, -11) << name; // 8 pt at 96 DPI
    }
    // The manifest: Common Controls 6 (the program's activation context sends
    // comctl32.dll to its side-by-side assembly) and per-monitor DPI awareness.
    ACTCTX_SECTION_KEYED_DATA data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                         L"comctl32.dll", &data));
    wchar_t comctl[MAX_PATH] = {};
    GetModuleFileNameW(GetModuleHandleW(L"comctl32.dll"), comctl, MAX_PATH);
    EXPECT_NE(std::wstring(comctl).find(L"6.0."), std::wstring::npos) << comctl;
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
}

// Moved to a monitor of 144 DPI: every place, size and the font half as large again.
// The frame stays the one the system draws now (only the message is sent).
TEST_F(FormWin32, FollowsTheMonitorsDpi) {
    const auto scaled = [](int pixels) { return MulDiv(pixels, 144, 96); };
    HWND form = static_cast<HWND>(view->Handle());
    RECT suggested{0, 0, scaled(form::kClientWidth), scaled(form::kClientHeight)};
    AdjustWindowRectExForDpi(&suggested, static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE)),
                             GetDpiForWindow(form));
    OffsetRect(&suggested, -suggested.left, -suggested.top);
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT client;
    GetClientRect(form, &client);
    EXPECT_EQ(client.right, scaled(form::kClientWidth));
    EXPECT_EQ(client.bottom, scaled(form::kClientHeight));
    for (const char* name : {"edtServerIP", "btnWriteAddr", "grdMemoryDO", "memoLog"}) {
        const form::TControlDesign& d = *form::FindDesign(name);
        HWND hwnd = Handle(name);
        RECT r;
        GetWindowRect(hwnd, &r);
        MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, scaled(d.left)) << name;
        EXPECT_EQ(r.top, scaled(d.top)) << name;
        EXPECT_EQ(r.right - r.left, scaled(d.width)) << name;
        EXPECT_EQ(r.bottom - r.top, scaled(d.height)) << name;
    }
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Handle("btnStartDIO"), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -16);
    // The cells grow too: a double-click finds the cell it lands in.
    SendMessageW(Handle("grdMemoryDI"), WM_LBUTTONDBLCLK, MK_LBUTTON,
                 MAKELPARAM(scaled(40 + 18 * 7 + 9), scaled(22 * 16 + 11)));
    EXPECT_EQ(logic.heard, std::vector<std::string>{"dblclick grdMemoryDI 16,8"});
}

TEST_F(FormWin32, ScriptFileComesFromTheOpenDialog) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "form_win32_dialog";
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / "Chosen.psu";
    std::ofstream(script) << "begin end.\n";
    view->Show();
    // Chosen: the dialog's file name box holds the name, then OK.
    WhenDialog(L"", [](HWND dialog) {
        SetDlgItemTextW(dialog, cmb13, L"Chosen.psu");
        SetDlgItemTextW(dialog, edt1, L"Chosen.psu");
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    const auto chosen = view->ChooseScriptFile(folder.string(), "Event_Default.psu");
    EXPECT_TRUE(g_DialogSeen);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(std::filesystem::path(*chosen), script);
    // Cancelled: nothing.
    WhenDialog(L"", [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_FALSE(view->ChooseScriptFile(folder.string(), "Event_Default.psu"));
    EXPECT_TRUE(g_DialogSeen);
    std::filesystem::remove_all(folder);
}

TEST_F(FormWin32, ErrorBoxShowsFromTheLoopAfterTheCallReturns) {
    view->Show();
    WhenDialog(L"Start failed", [](HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); });
    view->ShowErrorBox("Invalid port", "Start failed");
    EXPECT_FALSE(g_DialogSeen); // nothing shown yet: the caller went on
    Pump();
    EXPECT_TRUE(g_DialogSeen);
}

TEST_F(FormWin32, CloseAskedOfTheLogicWhichMayRefuse) {
    HWND form = static_cast<HWND>(view->Handle());
    logic.closes = false;
    SendMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(form));
    logic.closes = true;
    SendMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(form));
    EXPECT_EQ(logic.heard, (std::vector<std::string>{"close", "close"}));
    MSG quit;
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)); // the loop ends
}

TEST_F(FormWin32, NamesTheTableDoesNotHoldAreRefused) {
    EXPECT_THROW(view->Text("edtNothing"), std::invalid_argument);
    EXPECT_THROW(view->SetEnabled("", false), std::invalid_argument);
    EXPECT_THROW(view->Checked("btnStartDIO"), std::invalid_argument); // not a box
    EXPECT_THROW(view->SetGridRows("memoLog", [](int) { return uint8_t{0}; }, 1), std::invalid_argument);
    EXPECT_THROW(view->CellText("grdMemoryDI", form::kGridRows, 0), std::invalid_argument);
    EXPECT_THROW(view->CellText("grdMemoryDI", 1, -1), std::invalid_argument);
    EXPECT_EQ(view->ControlHandle("edtNothing"), nullptr);
}

// The log's context menu: the edit's own commands, and below them the link's
// dialog, heard by the logic, which opens it; Select All acts on the log.
TEST_F(FormWin32, LogMenuOffersTheEditsCommandsAndLeadsToTheLinksDialog) {
    view->Show();
    view->AppendLog("10:15:25.446 Start");
    HWND memo = Handle("memoLog");
    const auto openMenu = [&](std::function<void(HWND, HMENU)> act) {
        WhenMenu(std::move(act));
        RECT r;
        GetWindowRect(memo, &r);
        SendMessageW(memo, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(memo),
                     MAKELPARAM(r.left + 20, r.top + 20));
        EXPECT_TRUE(g_MenuSeen);
    };
    std::vector<std::wstring> items;
    openMenu([&](HWND window, HMENU menu) {
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            items.push_back(text);
        }
        PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(items, (std::vector<std::wstring>{L"&Undo", L"", L"Cu&t", L"&Copy", L"&Paste",
                                                L"&Delete", L"", L"Select &All", L"",
                                                L"Record and Faults..."}));
    EXPECT_TRUE(logic.heard.empty()); // cancelled: nothing

    // The item before last but one: Select All.
    openMenu([](HWND window, HMENU) {
        for (WPARAM key : {VK_UP, VK_UP, VK_RETURN})
            PostMessageW(window, WM_KEYDOWN, key, 0);
    });
    DWORD start = 0, end = 0;
    SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, static_cast<DWORD>(GetWindowTextLengthW(memo)));

    // The last item: the dialog, modal until closed.
    WhenDialog(L"Record and Faults", [&](HWND dialog) {
        EXPECT_EQ(view->ControlHandle("dlgLink"), dialog);
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), static_cast<HWND>(view->Handle()));
        EXPECT_FALSE(IsWindowEnabled(static_cast<HWND>(view->Handle())));
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    openMenu([](HWND window, HMENU) {
        for (WPARAM key : {VK_UP, VK_RETURN})
            PostMessageW(window, WM_KEYDOWN, key, 0);
    });
    EXPECT_TRUE(g_DialogSeen);
    EXPECT_EQ(logic.heard, (std::vector<std::string>{"link dialog", "link dialog closed"}));
    EXPECT_EQ(view->ControlHandle("dlgLink"), nullptr);
}

// The link's dialog as the Qt one shows it (its texts, the groups' order,
// Close at the bottom right), what its buttons and Enter tell the link, a
// refusal shown in red in the dialog, and Escape closing it.
TEST_F(FormWin32, LinkDialogDrivesTheLinkAndShowsItsRefusals) {
    view->Show();
    TStandInLink& link = logic.link;
    bool acted = false;
    WhenDialog(L"Record and Faults", [&](HWND dialog) {
        acted = true;
        const auto item = [&](const char* name) {
            auto* hwnd = static_cast<HWND>(view->ControlHandle(name));
            EXPECT_TRUE(hwnd) << name;
            return hwnd;
        };
        const auto place = [&](const char* name) {
            RECT r;
            GetWindowRect(item(name), &r);
            MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
            return r;
        };
        HWND file = item("edtRecordFile"), record = item("btnRecord"), fault = item("edtFault"),
             faults = item("lstFaults"), error = item("lblError");
        const struct {
            const char* name;
            const wchar_t* text;
        } texts[] = {{"grpRecord", L"Record the link (pcap)"}, {"btnBrowse", L"..."},
                     {"btnRecord", L"&Start Recording"},       {"grpFaults", L"Faults"},
                     {"btnAddFault", L"&Add"},                 {"btnClearFaults", L"&Clear All"},
                     {"btnClose", L"Close"},                   {"lblError", L""}};
        for (const auto& t : texts)
            EXPECT_EQ(Text(item(t.name)), t.text) << t.name;
        wchar_t cue[64] = {};
        SendMessageW(fault, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64);
        EXPECT_STREQ(cue, L"drop p=0.1 dir=out cmd=ReadDI");
        EXPECT_EQ(GetFocus(), file);
        RECT client;
        GetClientRect(dialog, &client);
        EXPECT_EQ(client.right, 420);
        EXPECT_EQ(client.bottom, 360);
        EXPECT_LT(place("grpRecord").bottom, place("grpFaults").top);
        EXPECT_LT(place("grpFaults").bottom, place("lblError").top);
        EXPECT_LT(place("lblError").bottom, place("btnClose").top);
        EXPECT_EQ(place("btnClose").right, client.right - 11);
        EXPECT_EQ(place("btnClose").bottom, client.bottom - 11);
        EXPECT_EQ(place("btnRecord").left, place("edtRecordFile").left);
        EXPECT_EQ(place("btnRecord").right, place("btnBrowse").right);

        // A file the link refuses: its text in the dialog, in red; the button unchanged.
        SetWindowTextW(file, L"  C:\\nowhere\\x.pcap ");
        SendMessageW(record, BM_CLICK, 0, 0);
        EXPECT_EQ(Text(error), L"Cannot open C:\\nowhere\\x.pcap: No such file or directory");
        EXPECT_EQ(Text(record), L"&Start Recording");
        HDC dc = GetDC(error);
        SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(error));
        EXPECT_EQ(GetTextColor(dc), RGB(255, 0, 0));
        ReleaseDC(error, dc);

        SetWindowTextW(file, L"C:\\rec\\window.pcap");
        SendMessageW(record, BM_CLICK, 0, 0);
        EXPECT_EQ(Text(record), L"&Stop Recording");
        EXPECT_FALSE(IsWindowEnabled(file));
        EXPECT_EQ(Text(error), L"");

        SetWindowTextW(fault, L"drop p=2");
        SendMessageW(item("btnAddFault"), BM_CLICK, 0, 0);
        EXPECT_EQ(Text(error), L"p=2: must be a probability from 0 to 1");
        EXPECT_TRUE(ListItems(faults).empty());
        EXPECT_EQ(Text(fault), L"drop p=2"); // kept for mending
        // Enter in the fault's edit adds it.
        SetWindowTextW(fault, L"delay ms=10 seed=5");
        SetFocus(fault);
        PostMessageW(fault, WM_KEYDOWN, VK_RETURN, 0);
        PumpDialog(dialog, [&] { return !ListItems(faults).empty(); });
        EXPECT_EQ(ListItems(faults), std::vector<std::wstring>{L"#1 delay ms=10 seed=5"});
        EXPECT_EQ(Text(fault), L"");
        EXPECT_EQ(Text(error), L"");
        SendMessageW(item("btnClearFaults"), BM_CLICK, 0, 0);
        EXPECT_TRUE(ListItems(faults).empty());
        SendMessageW(record, BM_CLICK, 0, 0);
        EXPECT_EQ(Text(record), L"&Start Recording");
        EXPECT_TRUE(IsWindowEnabled(file));
        EXPECT_EQ(Text(file), L"C:\\rec\\window.pcap");

        PostMessageW(record, WM_KEYDOWN, VK_ESCAPE, 0); // Escape closes it
    });
    view->ShowLinkDialog(link);
    EXPECT_TRUE(acted);
    EXPECT_EQ(link.heard, (std::vector<std::string>{
                              "record C:\\nowhere\\x.pcap", "record C:\\rec\\window.pcap",
                              "fault drop p=2", "fault delay ms=10 seed=5", "clear faults",
                              "record off"}));
    EXPECT_EQ(view->ControlHandle("btnRecord"), nullptr);
}

// Changes made elsewhere while the dialog is open (the control API, a
// recording that stopped) show in it, so Record never does the opposite of
// what it says.
TEST_F(FormWin32, LinkDialogFollowsChangesMadeElsewhere) {
    view->Show();
    TStandInLink& link = logic.link;
    link.shown.faults = {"#4 drop dir=both p=1"};
    bool acted = false;
    WhenDialog(L"Record and Faults", [&](HWND dialog) {
        acted = true;
        HWND record = static_cast<HWND>(view->ControlHandle("btnRecord"));
        HWND file = static_cast<HWND>(view->ControlHandle("edtRecordFile"));
        HWND faults = static_cast<HWND>(view->ControlHandle("lstFaults"));
        EXPECT_EQ(ListItems(faults), std::vector<std::wstring>{L"#4 drop dir=both p=1"});
        link.shown = {"C:\\rec\\api.pcap", {"#4 drop dir=both p=1", "#5 delay ms=10 dir=both p=1"}};
        EXPECT_TRUE(PumpDialog(dialog, [&] { return Text(record) == L"&Stop Recording"; }));
        EXPECT_EQ(Text(file), L"C:\\rec\\api.pcap");
        EXPECT_EQ(ListItems(faults).size(), 2u);
        link.shown = {};
        EXPECT_TRUE(PumpDialog(dialog, [&] { return Text(record) == L"&Start Recording"; }));
        EXPECT_TRUE(ListItems(faults).empty());
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    view->ShowLinkDialog(link);
    EXPECT_TRUE(acted);
    EXPECT_TRUE(link.heard.empty());
}

// The crash box: the message above where the report went, and the three
// buttons, each returned as the operator's choice; Escape continues.
TEST_F(FormWin32, CrashBoxReturnsTheChosenButton) {
    view->Show();
    const struct {
        const wchar_t* button; // nullptr: Escape
        form::TCrashChoice choice;
    } cases[] = {{L"Continue", form::TCrashChoice::Continue},
                 {L"Restart", form::TCrashChoice::Restart},
                 {L"Close", form::TCrashChoice::Close},
                 {nullptr, form::TCrashChoice::Continue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button ? std::string(c.button, c.button + wcslen(c.button)) : "Escape");
        WhenDialog(L"TestPinvale", [&](HWND box) {
            EXPECT_TRUE(ChildShowing(box, L"'abc' is not a valid integer value"));
            EXPECT_TRUE(ChildShowing(box, L"The report was added to C:\\kit\\bugreport.txt."));
            for (const wchar_t* button : {L"Continue", L"Restart", L"Close"})
                EXPECT_TRUE(ChildShowing(box, button)) << button;
            if (c.button)
                SendMessageW(ChildShowing(box, c.button), BM_CLICK, 0, 0);
            else
                PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
        });
        EXPECT_EQ(view->AskCrashChoice("TestPinvale", "'abc' is not a valid integer value",
                                       "The report was added to C:\\kit\\bugreport.txt."),
                  c.choice);
        EXPECT_TRUE(g_DialogSeen);
    }
}

// The program's icon, from its resource, at each size Windows shows it: the
// small one in the caption, the large one in the task bar (the lamp lit),
// and again at the sizes of a 144-DPI monitor when the window moves there.
TEST_F(FormWin32, IconComesFromTheProgramsResource) {
    HWND form = static_cast<HWND>(view->Handle());
    const struct {
        UINT dpi;
        WPARAM which;
        int metric;
    } icons[] = {{96, ICON_SMALL, SM_CXSMICON}, {96, ICON_BIG, SM_CXICON},
                 {144, ICON_SMALL, SM_CXSMICON}, {144, ICON_BIG, SM_CXICON}};
    UINT dpi = 96;
    for (const auto& i : icons) {
        if (i.dpi != dpi) {
            dpi = i.dpi;
            RECT suggested;
            GetWindowRect(form, &suggested);
            SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(i.dpi, i.dpi),
                         reinterpret_cast<LPARAM>(&suggested));
        }
        const int size = GetSystemMetricsForDpi(i.metric, i.dpi);
        SCOPED_TRACE(size);
        HICON icon = reinterpret_cast<HICON>(SendMessageW(form, WM_GETICON, i.which, 0));
        ASSERT_TRUE(icon);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        // Drawn on white: the lamp is lime.
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP target = CreateCompatibleBitmap(screen, size, size);
        HGDIOBJ old = SelectObject(dc, target);
        RECT all{0, 0, size, size};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        EXPECT_EQ(GetPixel(dc, size * 9 / 32, size * 9 / 32), RGB(0, 255, 0));
        SelectObject(dc, old);
        DeleteObject(target);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    // The file's icon group holds the sizes Explorer asks for, up to 256.
    HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_TRUE(group);
    const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group)));
    const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    std::vector<int> sizes;
    for (WORD n = 0; n < count; ++n) { // 6-byte header, 14-byte entries
        const BYTE width = dir[6 + 14 * n];
        sizes.push_back(width ? width : 256);
    }
    for (int size : {16, 24, 32, 48, 256})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
}
