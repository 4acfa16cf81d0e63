// TFormWin32: the window, its controls from the table, the drawn controls
// (lamp, bit grids), keyboard navigation, DPI and the view's calls.
//
// Containers (Panel1, the group boxes) are real parents, as in the table; a
// native control tells its parent, so the containers pass what their
// children tell (commands, colours) on to the window. Tab does not follow the
// z-order as a dialog's would: chkUseScript must lie above gbUseScript's
// frame yet come after the group's controls, so Tab walks the table's chain.
#include "FormWin32.h"

#include "Dialogs.h"
#include "FileVersion.h"
#include "Resources.h"
#include "WideText_windows.h"

#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>
#include <commdlg.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

using form::TControlDesign;
using form::TKind;
using win32form::Wide;
using win32form::WindowText;

constexpr wchar_t kFormClass[] = L"TfrmPinvale";
constexpr wchar_t kPanelClass[] = L"TPinvalePanel";
constexpr wchar_t kShapeClass[] = L"TPinvaleShape";
constexpr wchar_t kGridClass[] = L"TPinvaleBitGrid";
// The text travels with the posted message, so the poster can return before the box is shown.
// ShowErrorBox allocates it and the window procedure's case takes it back into a unique_ptr.
constexpr UINT kShowErrorBox = WM_APP + 1; // lParam: a TErrorBox the window frees
// Row 5 of the table gets id 1005, and Command subtracts kFirstId again to get from a clicked
// control back to its row.
constexpr int kFirstId = 1000;             // control id: kFirstId + the row in the table
// Used both to create the window and in FrameSize. The two must agree, or the client area would
// not come out at the design's size.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                             WS_THICKFRAME | WS_CLIPCHILDREN;

struct TErrorBox {
    std::wstring text, caption;
};

COLORREF Colour(form::TRgb c) {
    return RGB(c.r, c.g, c.b);
}

// One drawn grid's cells and its current cell (none until clicked).
struct TGridCells {
    // The table's name for the grid, handed to CellDoubleClicked, since the window procedure knows
    // the grid only by its handle.
    std::string name;
    // Row 0 holds the header texts set in CreateControls. SetGridRows writes from row 1 on.
    std::array<std::array<std::string, form::kGridColumns>, form::kGridRows> text;
    int currentRow = -1, currentColumn = -1;
};

} // namespace

// The window's state, reached from the window procedures through the form's user data. The vectors
// controls and ownEnabled run parallel to the rows of form::Design(), so one index serves all
// three, and that table's order must not change while the window lives.
struct TFormWin32::TImpl {
    form::IFormEvents& events;
    HWND form = nullptr;
    HWND tips = nullptr; // the key buttons' hints
    HWND linkDialog = nullptr; // while it is open
    // Stays at 96 until the constructor has a window to ask. After that WM_DPICHANGED updates it,
    // and Scaled, the fonts and the icons all follow from it.
    UINT dpi = 96;
    HFONT font = nullptr, boldFont = nullptr;
    HICON smallIcon = nullptr, bigIcon = nullptr;
    std::vector<HWND> controls; // by the table's rows
    // What SetEnabled asked for each control itself, by row, apart from its containers' state.
    // ApplyEnabled combines the two, so enabling a container again brings back what its children
    // had.
    std::vector<bool> ownEnabled;
    // The comparator std::less<> lets find take a string_view directly, without building a
    // std::string for each lookup.
    std::map<std::string, size_t, std::less<>> rows;
    // Keyed by the grid's window, because painting and input start from a handle. References into
    // a std::map stay valid when further grids are added.
    std::map<HWND, TGridCells> grids;
    COLORREF lamp = Colour(form::kLampStopped);

    explicit TImpl(form::IFormEvents& e) : events(e) {}
    // The window goes first, because its controls still use the fonts and icons while they exist.
    // After a normal close, WM_DESTROY has already set form to nullptr and the window is not
    // destroyed twice.
    ~TImpl() {
        if (form) DestroyWindow(form);
        DeleteObject(font);
        DeleteObject(boldFont);
        for (HICON icon : {smallIcon, bigIcon})
            if (icon) DestroyIcon(icon);
    }

    // Pixels of the 96 DPI design at the window's DPI, rounded to the nearest. At 120 DPI, 11
    // becomes 13.75 and so 14.
    int Scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi), 96); }
    size_t Row(std::string_view name) const;
    HWND Control(std::string_view name, TKind kind) const;
    TGridCells& Grid(std::string_view name);

    void CreateFonts();
    void SetIcons();
    void CreateControls();
    void PlaceControls();
    SIZE FrameSize() const;
    void Centre();
    void ApplyEnabled();
    void Layout(int width, int height);
    void MoveFocus(bool back);
    bool ClickAccessKey(wchar_t key);
    void LogMenu(HWND memo, LPARAM at);

    LRESULT FormProc(UINT msg, WPARAM wParam, LPARAM lParam);
    void Command(HWND control, WORD code);
    void PaintGrid(HWND hwnd, HDC dc);
    void PaintShape(HWND hwnd, HDC dc);
    void GridMouse(HWND hwnd, UINT msg, LPARAM lParam);
    void GridKey(HWND hwnd, WPARAM key);
    bool CellAt(HWND hwnd, POINT at, int& row, int& column) const;
};

namespace {

// The child windows keep no pointer of their own. This climbs to the top-level window and reads
// the pointer that FormProc stored there on WM_NCCREATE, so it gives nullptr if the root carries
// none.
TFormWin32::TImpl* ImplOf(HWND hwnd) {
    return reinterpret_cast<TFormWin32::TImpl*>(
        GetWindowLongPtrW(GetAncestor(hwnd, GA_ROOT), GWLP_USERDATA));
}

// Containers pass on what their children tell their parent.
bool IsChildReport(UINT msg) {
    switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        return true;
    }
    return false;
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The form's answer is returned as it is, because the WM_CTLCOLOR messages answer with the
    // brush for the child's background.
    if (IsChildReport(msg)) return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wParam, lParam);
    if (msg == WM_PAINT) { // a raised edge of one pixel, as a raised panel
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A group box (a BUTTON) holding controls: it passes their reports on and
// fills its face, which the button class leaves to the parent.
LRESULT CALLBACK GroupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
    if (IsChildReport(msg)) return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wParam, lParam);
    // Erasing here gives the group a filled face. The 1 tells Windows that the background is done.
    if (msg == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

// The log: its context menu is the view's own (the edit's, and the link's dialog).
LRESULT CALLBACK MemoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // The message is not passed on, so the edit control's built-in menu does not appear beside the
    // view's own.
    if (msg == WM_CONTEXTMENU) {
        if (auto* impl = ImplOf(hwnd)) impl->LogMenu(hwnd, lParam);
        return 0;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK ShapeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_PRINTCLIENT brings its own device context in wParam, so BeginPaint and EndPaint belong to
    // WM_PAINT alone. The drawing is the same for both.
    if (msg == WM_PAINT || msg == WM_PRINTCLIENT) {
        PAINTSTRUCT ps{};
        HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wParam);
        if (auto* impl = ImplOf(hwnd)) impl->PaintShape(hwnd, dc);
        if (msg == WM_PAINT) EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK GridProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TFormWin32::TImpl* impl = ImplOf(hwnd);
    if (!impl) return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        PAINTSTRUCT ps{};
        HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wParam);
        impl->PaintGrid(hwnd, dc);
        if (msg == WM_PAINT) EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Without erasing first, the grid does not flash in the background colour before each
        // repaint.
        return 1; // PaintGrid covers every pixel
    case WM_LBUTTONDOWN:
    // Windows sends the second press of a double click as WM_LBUTTONDBLCLK in place of
    // WM_LBUTTONDOWN, so both go to GridMouse, which tells them apart by msg.
    case WM_LBUTTONDBLCLK:
        impl->GridMouse(hwnd, msg, lParam);
        return 0;
    case WM_KEYDOWN:
        impl->GridKey(hwnd, wParam);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The constructor passes its TImpl as the creation parameter. Storing it here, before
    // CreateWindowExW returns, lets the messages sent during creation, such as WM_SIZE, already
    // reach the object.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* impl = static_cast<TFormWin32::TImpl*>(create->lpCreateParams);
        impl->form = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    }
    auto* impl =
        reinterpret_cast<TFormWin32::TImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Windows sends a top-level window WM_GETMINMAXINFO even before WM_NCCREATE, when there is no
    // object yet to handle it.
    if (!impl) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return impl->FormProc(msg, wParam, lParam);
}

void RegisterClasses(HINSTANCE instance) {
    // A function-local static runs its initialiser once per process, so a second TFormWin32 does
    // not try to register the same class names again.
    static const bool registered = [instance] {
        // ICC_BAR_CLASSES is the group that holds the tooltip class, which CreateControls needs
        // for the key buttons' hints.
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        // The styles matter to the drawn controls. The lamp is centred in its window and must be
        // redrawn whole when the size changes, and without CS_DBLCLKS the grid would not receive
        // WM_LBUTTONDBLCLK at all.
        const struct {
            const wchar_t* name;
            WNDPROC proc;
            UINT style;
        } classes[] = {{kFormClass, FormProc, 0},
                       {kPanelClass, PanelProc, 0},
                       {kShapeClass, ShapeProc, CS_HREDRAW | CS_VREDRAW},
                       {kGridClass, GridProc, CS_DBLCLKS}};
        for (const auto& c : classes) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.style = c.style;
            wc.lpfnWndProc = c.proc;
            wc.hInstance = instance;
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
            wc.lpszClassName = c.name;
            if (!RegisterClassExW(&wc)) throw std::runtime_error("RegisterClassExW failed");
        }
        return true;
    }();
    (void)registered;
}

// The program file's version as the caption ends in it ("" without one).
std::string ProgramVersion() {
    // GetModuleFileNameW cuts a path that is too long and then returns the buffer's full size, so
    // only a result below that size is known to be complete. Otherwise the buffer doubles, from
    // 260 to 520 to 1040 characters and so on.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto v = os::ReadFileVersion(os::Utf8FromWide(path));
    // A file without version information leaves the caption at form::kCaption alone.
    if (!v) return {};
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->release) + "." + std::to_string(v->build);
}

} // namespace

// Creation -----------------------------------------------------------------------------

void TFormWin32::TImpl::CreateFonts() {
    // Called again at each change of DPI. The controls go on holding the old handles until
    // PlaceControls sends them WM_SETFONT, so PlaceControls has to follow.
    DeleteObject(font);
    DeleteObject(boldFont);
    font = win32form::CreateTahoma(dpi, FW_NORMAL); // 11 pixels at 96 DPI
    boldFont = win32form::CreateTahoma(dpi, FW_BOLD);
}

// The program's icon at the sizes of the window's DPI: the small one in the
// caption, the large one in the task bar and Alt+Tab. Not LR_SHARED: a
// shared icon keeps the size it was first loaded at.
void TFormWin32::TImpl::SetIcons() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const struct {
        WPARAM which;
        int metric;
        HICON* kept;
    } icons[] = {{ICON_SMALL, SM_CXSMICON, &smallIcon}, {ICON_BIG, SM_CXICON, &bigIcon}};
    for (const auto& i : icons) {
        // The size is asked for the window's own DPI, which may differ from the system's on a
        // second monitor.
        const int size = GetSystemMetricsForDpi(i.metric, dpi);
        auto* icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(PINVALE_ICON),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        // WM_SETICON does not take the icon over. The new one is set before the old one is
        // destroyed, so the window does not refer to a destroyed icon in between.
        SendMessageW(form, WM_SETICON, i.which, reinterpret_cast<LPARAM>(icon));
        if (*i.kept) DestroyIcon(*i.kept);
        *i.kept = icon;
    }
}

// Builds the controls in one pass over the table, all at size zero, and PlaceControls gives them
// position, size and font. The constructor calls it once, after form is set, as each call would
// append to controls and ownEnabled again.
void TFormWin32::TImpl::CreateControls() {
    const auto design = form::Design();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (size_t i = 0; i < design.size(); ++i) {
        const TControlDesign& d = design[i];
        // An empty parent name means the form itself. A named parent must stand earlier in the
        // table, since its window is looked up among those already created. Otherwise rows.at
        // throws.
        HWND parent = *d.parent ? controls.at(rows.at(d.parent)) : form;
        const wchar_t* cls = L"BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE, ex = 0;
        switch (d.kind) {
        case TKind::Panel:
            // WS_EX_CONTROLPARENT marks the container as one whose children take part in keyboard
            // navigation.
            cls = kPanelClass, style |= WS_CLIPCHILDREN, ex = WS_EX_CONTROLPARENT;
            break;
        case TKind::Group:
            // A group box is a BUTTON that draws over its whole face. Clipping its children and
            // siblings keeps it from painting over the controls inside it and the check box that
            // lies on its frame.
            style |= BS_GROUPBOX | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, ex = WS_EX_CONTROLPARENT;
            break;
        case TKind::Label:
            // SS_NOPREFIX shows an & in a label as it is. PlaceControls measures with DT_NOPREFIX
            // to match.
            cls = L"STATIC", style |= SS_LEFT | SS_NOPREFIX;
            break;
        case TKind::Edit:
            cls = L"EDIT", style |= ES_AUTOHSCROLL, ex = WS_EX_CLIENTEDGE;
            break;
        case TKind::Button:
            style |= BS_PUSHBUTTON;
            break;
        case TKind::Check:
            style |= BS_AUTOCHECKBOX;
            break;
        case TKind::Shape:
            cls = kShapeClass;
            break;
        case TKind::Grid:
            cls = kGridClass, ex = WS_EX_CLIENTEDGE;
            break;
        case TKind::Memo: // editable: the operator may clear it
            cls = L"EDIT", ex = WS_EX_CLIENTEDGE;
            style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_VSCROLL;
            break;
        }
        // MoveFocus goes by the table's chain and does not read this style.
        if (d.tab >= 0 && !form::IsContainer(d.kind)) style |= WS_TABSTOP;
        HWND hwnd = CreateWindowExW(ex, cls, Wide(d.text).c_str(), style, 0, 0, 0, 0, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + i)),
                                    instance, nullptr);
        // The exception leaves the constructor, and the already built m is then destroyed together
        // with the window and the controls created so far.
        if (!hwnd) throw std::runtime_error(std::string("cannot create ") + d.name);
        if (d.kind == TKind::Group) SetWindowSubclass(hwnd, GroupProc, 0, 0);
        if (d.kind == TKind::Memo) {
            // Zero lifts the edit control's default text limit, which a long log could otherwise
            // reach and then take no more text.
            SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
            SetWindowSubclass(hwnd, MemoProc, 0, 0);
        }
        if (d.kind == TKind::Grid) {
            TGridCells& cells = grids[hwnd];
            cells.name = d.name;
            for (int c = 0; c < form::kGridColumns; ++c)
                cells.text[0][static_cast<size_t>(c)] = form::kGridHeader[c];
        }
        controls.push_back(hwnd);
        ownEnabled.push_back(true);
        rows.emplace(d.name, i);
    }
    // The key buttons' hints: the routine each runs.
    tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0,
                           0, 0, form, nullptr, instance, nullptr);
    // The table must hold btnKey1 to btnKey9. If one were absent, rows.at would throw here.
    for (int n = 1; n <= 9; ++n) {
        std::wstring hint = L"Event_OnKey_" + std::to_wstring(n);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // With TTF_IDISHWND, uId is the button's window handle. TTF_SUBCLASS lets the tooltip
        // watch the button's mouse messages itself, so the message loop need not relay them.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = form;
        tool.uId = reinterpret_cast<UINT_PTR>(controls.at(rows.at("btnKey" + std::to_string(n))));
        tool.lpszText = hint.data();
        SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    // chkUseScript lies over gbUseScript's frame (whose clipping spares it).
    SetWindowPos(controls.at(rows.at("chkUseScript")), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Every control at its place in the table at the window's DPI, in the font.
void TFormWin32::TImpl::PlaceControls() {
    const auto design = form::Design();
    for (size_t i = 0; i < design.size(); ++i) {
        const TControlDesign& d = design[i];
        HWND hwnd = controls[i];
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        int width = Scaled(d.width), height = Scaled(d.height);
        if (d.width < 0) { // a label as large as its caption
            HDC dc = GetDC(hwnd);
            // A fresh device context has the system font selected, so the text would be measured
            // in the wrong font without this. The old one is put back before the context is
            // released.
            HGDIOBJ old = SelectObject(dc, font);
            RECT r{};
            const std::wstring text = Wide(d.text);
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                      DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
            width = r.right, height = r.bottom;
        }
        MoveWindow(hwnd, Scaled(d.left), Scaled(d.top), width, height, TRUE);
    }
    RECT client;
    GetClientRect(form, &client);
    Layout(client.right, client.bottom);
}

// Panel1 and GroupBox4 are aligned to the top, memoLog fills the rest.
void TFormWin32::TImpl::Layout(int width, int height) {
    // WM_SIZE already arrives while the window is being created, before CreateControls has run.
    if (controls.empty()) return;
    HWND panel = Control("Panel1", TKind::Panel), settings = Control("GroupBox4", TKind::Group);
    RECT r;
    GetWindowRect(panel, &r);
    const int panelHeight = r.bottom - r.top;
    MoveWindow(panel, 0, 0, width, panelHeight, TRUE);
    GetWindowRect(settings, &r);
    // Leaves room on each side for the edge that PanelProc draws. At 96 DPI and a width of 800,
    // the group starts at 1 and is 798 wide.
    MoveWindow(settings, Scaled(1), Scaled(1), width - Scaled(2), r.bottom - r.top, TRUE);
    MoveWindow(Control("memoLog", TKind::Memo), 0, panelHeight, width,
               std::max(0, height - panelHeight), TRUE);
}

// The window's size with its frame around the design's client size.
SIZE TFormWin32::TImpl::FrameSize() const {
    // The design's client area is scaled first and the frame added after, because Windows scales
    // the frame by its own rules for the given DPI.
    RECT frame{0, 0, Scaled(form::kClientWidth), Scaled(form::kClientHeight)};
    AdjustWindowRectExForDpi(&frame, kFormStyle, FALSE, WS_EX_CONTROLPARENT, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The window with its frame, centred on the work area.
void TFormWin32::TImpl::Centre() {
    // The work area is the primary screen without the task bar. If it runs from 0 to 1920 and the
    // window is 800 wide, the left edge comes to 560.
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const SIZE frame = FrameSize();
    const int width = frame.cx, height = frame.cy;
    SetWindowPos(form, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

TFormWin32::TFormWin32(form::IFormEvents& events) : m(std::make_unique<TImpl>(events)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterClasses(instance);
    const std::wstring caption = Wide(std::string(form::kCaption) + ProgramVersion());
    // The size of 100 by 100 is provisional. The DPI is known only once the window exists, and
    // Centre then sets the real size.
    if (!CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, caption.c_str(), kFormStyle,
                         CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance,
                         m.get()))
        throw std::runtime_error("cannot create the window: error " + std::to_string(GetLastError()));
    // The order counts from here on. Fonts and icons need the DPI, Centre sizes the window by it,
    // and PlaceControls needs the controls, the fonts and the final client area.
    m->dpi = GetDpiForWindow(m->form);
    m->CreateFonts();
    m->SetIcons();
    m->CreateControls();
    m->Centre();
    m->PlaceControls();
}

TFormWin32::~TFormWin32() = default;

void TFormWin32::Show() {
    ShowWindow(m->form, SW_SHOWNORMAL);
    UpdateWindow(m->form);
    // The focus starts at the first entry of the same chain that Tab walks.
    SetFocus(m->controls.at(m->rows.at(form::TabChain().front()->name)));
}

void* TFormWin32::Handle() const {
    return m->form;
}

void* TFormWin32::ControlHandle(std::string_view name) const {
    // The form's own names win. Other names are looked up in the link's dialog, through the handle
    // that RunLinkDialog keeps in linkDialog while it is open.
    const auto it = m->rows.find(name);
    if (it != m->rows.end()) return m->controls[it->second];
    return win32form::LinkDialogControl(m->linkDialog, name);
}

std::string TFormWin32::Hint(std::string_view control) const {
    wchar_t text[80] = {};
    TTTOOLINFOW tool{};
    // The tooltip control finds a tool by hwnd and uId together, so both must be the values given
    // in CreateControls. The buffer takes up to 79 characters and the closing zero.
    tool.cbSize = sizeof tool;
    tool.hwnd = m->form;
    tool.uId = reinterpret_cast<UINT_PTR>(m->controls[m->Row(control)]);
    tool.lpszText = text;
    SendMessageW(m->tips, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&tool));
    return os::Utf8FromWide(text);
}

// Looking controls up ------------------------------------------------------------------

size_t TFormWin32::TImpl::Row(std::string_view name) const {
    const auto it = rows.find(name);
    if (it == rows.end())
        throw std::invalid_argument("the window has no control " + std::string(name));
    return it->second;
}

// Checks the kind as well, so that a message meant for a check box, for instance, is not sent to
// some other control that happens to have the given name.
HWND TFormWin32::TImpl::Control(std::string_view name, TKind kind) const {
    const size_t row = Row(name);
    if (form::Design()[row].kind != kind)
        throw std::invalid_argument(std::string(name) + " is not a control of that kind");
    return controls[row];
}

TGridCells& TFormWin32::TImpl::Grid(std::string_view name) {
    return grids.at(Control(name, TKind::Grid));
}

// Messages -----------------------------------------------------------------------------

LRESULT TFormWin32::TImpl::FormProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        // A command from a control carries its handle in lParam. One from a menu or an accelerator
        // has zero there and is ignored.
        if (lParam) Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_SIZE:
        Layout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_GETMINMAXINFO: { // the design's size, also on a screen smaller than that
        const SIZE frame = FrameSize();
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMaxTrackSize.x = std::max(info->ptMaxTrackSize.x, frame.cx);
        info->ptMaxTrackSize.y = std::max(info->ptMaxTrackSize.y, frame.cy);
        return 0;
    }
    case WM_DPICHANGED: {
        // Both halves of wParam hold the same DPI for a window. It must be stored before the
        // fonts, icons and places are worked out from it.
        dpi = HIWORD(wParam);
        CreateFonts();
        SetIcons();
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        // Windows suggests this rectangle for the new DPI. The WM_SIZE that follows runs Layout
        // with the old panel height, and PlaceControls corrects that right after.
        SetWindowPos(form, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        PlaceControls();
        return 0;
    }
    case kShowErrorBox: {
        // Takes ownership before the box opens, so the text lives as long as the modal box needs
        // it and is freed when the case ends.
        std::unique_ptr<TErrorBox> box(reinterpret_cast<TErrorBox*>(lParam));
        MessageBoxW(form, box->text.c_str(), box->caption.c_str(), MB_OK | MB_ICONERROR);
        return 0;
    }
    case WM_CLOSE:
        // The view's owner can refuse by returning false, and the window then stays as it is.
        // Otherwise the window is destroyed and the quit message ends RunMessageLoop.
        if (events.CloseAsked()) {
            DestroyWindow(form);
            PostQuitMessage(0);
        }
        return 0;
    case WM_DESTROY:
        // Later code tests this handle: PreTranslate stops looking at messages, and the destructor
        // has no window left to destroy.
        form = nullptr;
        return 0;
    }
    return DefWindowProcW(form, msg, wParam, lParam);
}

void TFormWin32::TImpl::Command(HWND control, WORD code) {
    // Edit controls report through WM_COMMAND too, for example when their text changes. Only
    // clicks go further.
    if (code != BN_CLICKED) return;
    const int id = GetDlgCtrlID(control) - kFirstId;
    const auto design = form::Design();
    // The id alone is not trusted to name the row. The handle at that row must also be the one
    // that reported.
    if (id < 0 || static_cast<size_t>(id) >= design.size() || controls[static_cast<size_t>(id)] != control)
        return;
    const TControlDesign& d = design[static_cast<size_t>(id)];
    if (d.kind != TKind::Button && d.kind != TKind::Check) return;
    const std::string_view name = d.name;
    if (name.starts_with("btnKey"))
        events.KeyClicked(name.back() - '0');
    else
        events.Clicked(name);
}

// Keyboard -----------------------------------------------------------------------------

bool TFormWin32::PreTranslate(void* message) {
    const MSG& msg = *static_cast<MSG*>(message);
    // The loop sees the messages of other windows on this thread too. Those that belong neither to
    // the form nor to one of its children are left to their normal handling.
    if (!m->form || (msg.hwnd != m->form && !IsChild(m->form, msg.hwnd))) return false;
    // GetKeyState is negative while a key is down, so this takes Tab and Shift+Tab but leaves
    // Ctrl+Tab alone.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0) {
        const bool back = GetKeyState(VK_SHIFT) < 0;
        // The log keeps a Tab typed into it; Shift+Tab leaves it.
        if (!back && GetFocus() == m->Control("memoLog", TKind::Memo)) return false;
        m->MoveFocus(back);
        return true;
    }
    // True only if a control was clicked. Other Alt combinations go on to Windows, so that
    // Alt+Space still opens the system menu.
    if (msg.message == WM_SYSCHAR) return m->ClickAccessKey(static_cast<wchar_t>(msg.wParam));
    return false;
}

int TFormWin32::RunMessageLoop() {
    MSG msg;
    // GetMessageW gives 0 for the quit message and -1 for an error, and both end the loop.
    // PreTranslate comes before TranslateMessage so that a Tab used for navigation does not also
    // become a typed character.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (PreTranslate(&msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

// The next (or previous) tab stop the operator can reach, after the focused one.
void TFormWin32::TImpl::MoveFocus(bool back) {
    const auto chain = form::TabChain();
    const int n = static_cast<int>(chain.size());
    HWND focus = GetFocus();
    // Used when the focus is on no control of the chain. Going forward, -1 + 1 starts at the first
    // entry. Going back, 0 - 1 wraps to the last.
    int at = back ? 0 : -1;
    for (int i = 0; i < n; ++i)
        if (controls[Row(chain[static_cast<size_t>(i)]->name)] == focus) at = i;
    for (int step = 1; step <= n; ++step) {
        // The remainder of a negative number is negative in C++, so n is added before the second
        // %. With 10 entries, one step back from 0 gives -1, then 9. After n steps the walk has
        // come round and gives up.
        const int i = ((at + (back ? -step : step)) % n + n) % n;
        HWND next = controls[Row(chain[static_cast<size_t>(i)]->name)];
        if (!IsWindowVisible(next) || !IsWindowEnabled(next)) continue;
        SetFocus(next);
        wchar_t cls[8] = {};
        GetClassNameW(next, cls, 8);
        // Entering a one-line edit selects its text, so typing replaces it. The log is an EDIT as
        // well but is left out, because typing there would wipe it.
        if (next != Control("memoLog", TKind::Memo) && lstrcmpiW(cls, L"EDIT") == 0)
            SendMessageW(next, EM_SETSEL, 0, -1);
        return;
    }
}

// Alt+letter: the button or box whose caption underlines the letter.
bool TFormWin32::TImpl::ClickAccessKey(wchar_t key) {
    const auto design = form::Design();
    for (size_t i = 0; i < design.size(); ++i) {
        const TControlDesign& d = design[i];
        if (d.kind != TKind::Button && d.kind != TKind::Check) continue;
        const std::wstring text = Wide(d.text);
        const size_t amp = text.find(L'&');
        // Skips captions without an & and those where nothing follows it.
        if (amp == std::wstring::npos || amp + 1 >= text.size()) continue;
        // CharUpperW treats an argument whose upper bits are zero as a single character, not as a
        // pointer. Both sides are raised, so Alt+s and Alt+S match the same caption.
        if (CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(text[amp + 1]))) !=
            CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(key))))
            continue;
        HWND control = controls[i];
        // The first control with the letter decides. If it is hidden or disabled the search stops
        // here, and the key goes on to Windows.
        if (!IsWindowVisible(control) || !IsWindowEnabled(control)) return false;
        // Acts like a real click: a check box toggles and the parent is told, so the handler runs
        // through Command just as with the mouse.
        SendMessageW(control, BM_CLICK, 0, 0);
        return true;
    }
    return false;
}

// The log's context menu: the edit's own commands, then the link's dialog,
// as the Qt window's log offers them. At the mouse, or below the log's top
// left corner when asked from the keyboard (Shift+F10, the menu key).
void TFormWin32::TImpl::LogMenu(HWND memo, LPARAM at) {
    // The focus goes to the log first, as it would with a left click, so the commands act on the
    // control the operator is working in.
    SetFocus(memo);
    DWORD start = 0, end = 0;
    SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const bool selected = start != end;
    // Each item: what it sends the log (none for the link's dialog), whether
    // it can act now; a separator has no text.
    const struct {
        const wchar_t* text;
        UINT message;
        // The wParam sent is 0 for each item. Select All therefore sends EM_SETSEL with 0 and -1,
        // which means the whole text.
        LPARAM lParam;
        bool enabled;
    } items[] = {
        {L"&Undo", WM_UNDO, 0, SendMessageW(memo, EM_CANUNDO, 0, 0) != 0},
        {},
        {L"Cu&t", WM_CUT, 0, selected},
        {L"&Copy", WM_COPY, 0, selected},
        {L"&Paste", WM_PASTE, 0, IsClipboardFormatAvailable(CF_UNICODETEXT) != 0},
        {L"&Delete", WM_CLEAR, 0, selected},
        {},
        {L"Select &All", EM_SETSEL, -1, GetWindowTextLengthW(memo) > 0},
        {},
        {L"Record and Faults...", 0, 0, true},
    };
    // Ids are the index plus one, because TrackPopupMenu returns 0 when nothing is chosen.
    // Separators count as well, so Cut, at index 2, has id 3.
    HMENU menu = CreatePopupMenu();
    for (size_t i = 0; i < std::size(items); ++i)
        AppendMenuW(menu, !items[i].text ? MF_SEPARATOR : items[i].enabled ? MF_STRING : MF_GRAYED,
                    i + 1, items[i].text);
    // The coordinates are signed, since a screen to the left of or above the primary one has
    // negative positions. The pair -1, -1 is how Windows marks a request from the keyboard.
    POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    if (p.x == -1 && p.y == -1) {
        p = {Scaled(8), Scaled(8)};
        ClientToScreen(memo, &p);
    }
    const auto chosen = static_cast<size_t>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, form, nullptr));
    DestroyMenu(menu);
    if (chosen < 1 || chosen > std::size(items)) return;
    // A zero message marks the entry for the link's dialog. It is called after the menu is
    // destroyed, so the menu is not kept while the handler runs.
    if (items[chosen - 1].message)
        SendMessageW(memo, items[chosen - 1].message, 0, items[chosen - 1].lParam);
    else
        events.LinkDialogAsked();
}

// Drawn controls -----------------------------------------------------------------------

void TFormWin32::TImpl::PaintShape(HWND hwnd, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    // The largest circle that fits, less one pixel. In a window of 20 by 16 the diameter is 15,
    // with left at 2 and top at 0.
    const int d = std::min(r.right, r.bottom) - 1;
    const int left = (r.right - d) / 2, top = (r.bottom - d) / 2;
    HBRUSH brush = CreateSolidBrush(lamp);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Ellipse(dc, left, top, left + d, top + d);
    SelectObject(dc, oldPen);
    // GDI does not delete an object that is still selected, so the old brush goes back in before
    // the lamp's own is deleted.
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
}

// Every cell flat in its colour with its text centred, grid lines between
// them; fixed cells and the current cell in bold. Drawn off screen first.
void TFormWin32::TImpl::PaintGrid(HWND hwnd, HDC target) {
    const TGridCells& cells = grids.at(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    HDC dc = CreateCompatibleDC(target);
    // Made to match the target and not dc, because a new memory context holds a one-pixel
    // monochrome bitmap and would give a black and white grid.
    HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    HPEN line = CreatePen(PS_SOLID, 1, RGB(160, 160, 160));
    HGDIOBJ oldPen = SelectObject(dc, line);
    HGDIOBJ oldFont = SelectObject(dc, font);
    const int rowHeight = Scaled(form::kGridRowHeight);
    for (int row = 0; row < form::kGridRows; ++row) {
        int left = 0;
        for (int column = 0; column < form::kGridColumns; ++column) {
            // Each column is scaled by itself and the results are added up. CellAt does the same,
            // so a click lands in the cell that was drawn even where rounding adds up.
            const int width = Scaled(form::kGridColumnWidths[column]);
            const RECT cell{left, row * rowHeight, left + width, (row + 1) * rowHeight};
            left += width;
            const std::string& text = cells.text[static_cast<size_t>(row)][static_cast<size_t>(column)];
            COLORREF fill = GetSysColor(COLOR_WINDOW);
            switch (form::CellFill(row, column, text)) {
            case form::TCellFill::One:
                fill = Colour(form::kOneColor);
                break;
            case form::TCellFill::Zero:
                fill = Colour(form::kZeroColor);
                break;
            case form::TCellFill::Fixed:
                fill = GetSysColor(COLOR_BTNFACE);
                break;
            case form::TCellFill::Base:
                break;
            }
            // The stock DC_BRUSH takes the colour set here, which saves creating and deleting a
            // brush for each cell.
            SetDCBrushColor(dc, fill);
            // The last column and row of pixels in each cell are kept for the grid line. A cell
            // from 0 to 40 is filled from 0 to 38 and has its line at 39.
            RECT inside{cell.left, cell.top, cell.right - 1, cell.bottom - 1};
            FillRect(dc, &inside, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
            MoveToEx(dc, cell.right - 1, cell.top, nullptr);
            LineTo(dc, cell.right - 1, cell.bottom - 1);
            // LineTo leaves out its end point, so the line runs to one pixel before the cell in
            // order to cover the cell's first pixel.
            LineTo(dc, cell.left - 1, cell.bottom - 1);
            const bool bold = row == 0 || column == 0 ||
                              (row == cells.currentRow && column == cells.currentColumn);
            SelectObject(dc, bold ? boldFont : font);
            const std::wstring wide = Wide(text);
            DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &inside,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
    }
    BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldPen);
    // The bitmap and pen must be out of the context before they can be deleted. The fonts are
    // shared with the controls, so they are deselected but kept.
    SelectObject(dc, oldBitmap);
    DeleteObject(line);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// Gives false for a point outside the cells, and row and column may have been changed by then, so
// callers must use them only after true.
bool TFormWin32::TImpl::CellAt(HWND, POINT at, int& row, int& column) const {
    if (at.x < 0 || at.y < 0) return false;
    row = at.y / Scaled(form::kGridRowHeight);
    if (row >= form::kGridRows) return false;
    int left = 0;
    for (column = 0; column < form::kGridColumns; ++column) {
        left += Scaled(form::kGridColumnWidths[column]);
        if (at.x < left) return true;
    }
    return false;
}

void TFormWin32::TImpl::GridMouse(HWND hwnd, UINT msg, LPARAM lParam) {
    // Comes before the hit test, so a click on the empty area beside the cells also brings the
    // focus to the grid.
    SetFocus(hwnd);
    int row = 0, column = 0;
    if (!CellAt(hwnd, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, row, column)) return;
    TGridCells& cells = grids.at(hwnd);
    cells.currentRow = row, cells.currentColumn = column;
    InvalidateRect(hwnd, nullptr, FALSE);
    // The handler may close the window or change the grid: it runs last.
    if (msg == WM_LBUTTONDBLCLK) events.CellDoubleClicked(cells.name, row, column);
}

// The arrows move the current cell.
void TFormWin32::TImpl::GridKey(HWND hwnd, WPARAM key) {
    TGridCells& cells = grids.at(hwnd);
    // Before the first click both are -1 and count as 0. The Down key then leads to row 1, column
    // 0.
    int row = std::max(cells.currentRow, 0), column = std::max(cells.currentColumn, 0);
    switch (key) {
    case VK_UP:
        --row;
        break;
    case VK_DOWN:
        ++row;
        break;
    case VK_LEFT:
        --column;
        break;
    case VK_RIGHT:
        ++column;
        break;
    default:
        return;
    }
    // The current cell stops at the edges instead of wrapping. The header row and the first column
    // can be reached as well.
    cells.currentRow = std::clamp(row, 0, form::kGridRows - 1);
    cells.currentColumn = std::clamp(column, 0, form::kGridColumns - 1);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// The view's calls ---------------------------------------------------------------------

void TFormWin32::SetCaption(std::string_view text) {
    SetWindowTextW(m->form, Wide(text).c_str());
}

std::string TFormWin32::Text(std::string_view control) const {
    return os::Utf8FromWide(WindowText(m->controls[m->Row(control)]));
}

// An edit control reports the change to its parent, but Command drops everything except clicks, so
// setting a text from the program does not come back as an event.
void TFormWin32::SetText(std::string_view control, std::string_view text) {
    SetWindowTextW(m->controls[m->Row(control)], Wide(text).c_str());
}

bool TFormWin32::Checked(std::string_view check) const {
    return SendMessageW(m->Control(check, TKind::Check), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK does not report a click, so the view's owner is not called back for its own change.
void TFormWin32::SetChecked(std::string_view check, bool checked) {
    SendMessageW(m->Control(check, TKind::Check), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED,
                 0);
}

void TFormWin32::SetEnabled(std::string_view control, bool enabled) {
    // Only the control's own wish is stored. ApplyEnabled then goes through the whole table,
    // because a container's change affects everything inside it.
    m->ownEnabled[m->Row(control)] = enabled;
    m->ApplyEnabled();
}

// A control is enabled when it and every container around it are.
void TFormWin32::TImpl::ApplyEnabled() {
    const auto design = form::Design();
    std::vector<bool> effective(design.size());
    for (size_t i = 0; i < design.size(); ++i) { // parents come before their children
        // Windows blocks input to the children of a disabled parent but does not draw them grey,
        // so the state is passed down by hand. A parent's entry in effective must be final before
        // its children read it.
        const bool parent = !*design[i].parent || effective[Row(design[i].parent)];
        effective[i] = parent && ownEnabled[i];
        // IsWindowEnabled returns a BOOL, so both sides are negated to compare them as plain truth
        // values. Controls already in the right state are left alone.
        if (!IsWindowEnabled(controls[i]) != !effective[i]) EnableWindow(controls[i], effective[i]);
    }
}

void TFormWin32::SetLamp(form::TRgb color) {
    m->lamp = Colour(color);
    // No erase is needed, because PaintShape fills the whole background itself. The new colour
    // shows at the next WM_PAINT.
    InvalidateRect(m->Control("shConnect", TKind::Shape), nullptr, FALSE);
}

void TFormWin32::SetGridRows(std::string_view grid, const std::function<uint8_t(int)>& byteAt,
                             int count) {
    TGridCells& cells = m->Grid(grid);
    // Byte i goes to row i + 1, below the header. A count larger than the grid is cut off, and
    // with a smaller one the remaining rows keep their earlier text.
    for (int i = 0; i < count && i + 1 < form::kGridRows; ++i) {
        const std::vector<std::string> texts = form::GridRowTexts(i, byteAt(i));
        // The column index is not checked here, so GridRowTexts must give at most kGridColumns
        // texts.
        for (size_t c = 0; c < texts.size(); ++c)
            cells.text[static_cast<size_t>(i + 1)][c] = texts[c];
    }
    InvalidateRect(m->Control(grid, TKind::Grid), nullptr, FALSE);
}

std::string TFormWin32::CellText(std::string_view grid, int row, int column) const {
    if (row < 0 || row >= form::kGridRows || column < 0 || column >= form::kGridColumns)
        throw std::invalid_argument("no cell " + std::to_string(row) + "," +
                                    std::to_string(column) + " in " + std::string(grid));
    return m->Grid(grid).text[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

// The log's lines as the operator sees them: its line breaks, not its wrapping.
int TFormWin32::LogLineCount() const {
    const std::wstring text = WindowText(m->Control("memoLog", TKind::Memo));
    if (text.empty()) return 0;
    // The lines are joined by breaks and the last has none, so "a", CR LF, "b" has one line feed
    // and counts as 2. Empty text would wrongly count as 1, hence the test before.
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), L'\n'));
}

void TFormWin32::AppendLog(std::string_view line) {
    HWND memo = m->Control("memoLog", TKind::Memo);
    // The count is taken before the new line is added. The log is emptied before the selection is
    // read, so the saved positions fit the text that remains.
    if (form::LogEmptiesBefore(LogLineCount())) SetWindowTextW(memo, L"");
    const int length = GetWindowTextLengthW(memo);
    // The break goes in front of each line except the first, so the log does not end in an empty
    // line and LogLineCount stays exact.
    const std::wstring text = (length ? L"\r\n" : L"") + Wide(line);
    DWORD start = 0, end = 0; // the operator's selection stays
    SendMessageW(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // An empty selection at the end of the text makes EM_REPLACESEL append. The FALSE there keeps
    // the insertion out of the undo buffer.
    SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(memo, EM_SETSEL, start, end);
    // Restoring the selection could leave an older part in view, so the log is scrolled to its
    // newest line last.
    SendMessageW(memo, WM_VSCROLL, SB_BOTTOM, 0);
}

std::optional<std::string> TFormWin32::ChooseScriptFile(const std::string& folder,
                                                        const std::string& current) {
    std::wstring file = Wide(current);
    // The buffer serves both ways: it brings the current name in and takes the chosen path out. It
    // has at least 32768 characters, or more if the current name needs them with its closing zero.
    file.resize(std::max<size_t>(file.size() + 1, 32768), L'\0');
    const std::wstring initial = Wide(folder);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m->form;
    // The filter is a list of pairs, the text shown and the pattern. Each part ends in a zero and
    // the whole list in one more, which the literal's own closing zero supplies.
    ofn.lpstrFilter = L"*.psu\0*.psu\0";
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    // Points into the local string initial, which must therefore outlive the call below.
    ofn.lpstrInitialDir = initial.c_str();
    // OFN_NOCHANGEDIR keeps the process's current directory as it was. Browsing to another folder
    // would otherwise change what relative paths mean in the rest of the program.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    // Cuts the buffer at the first zero, since the string would otherwise keep its full size with
    // zeros after the path.
    file.resize(wcslen(file.c_str()));
    return os::Utf8FromWide(file);
}

void TFormWin32::ShowErrorBox(std::string_view text, std::string_view caption) {
    auto box = std::make_unique<TErrorBox>(TErrorBox{Wide(text), Wide(caption)});
    // Ownership passes to the message only if it was posted. If PostMessageW fails, the unique_ptr
    // still holds the box and frees it.
    if (PostMessageW(m->form, kShowErrorBox, 0, reinterpret_cast<LPARAM>(box.get())))
        box.release();
}

void TFormWin32::ShowLinkDialog(form::ILinkDialogEvents& link) {
    // The address of linkDialog is passed so that ControlHandle can find the dialog's controls
    // while this modal call is still running.
    win32form::RunLinkDialog(m->form, link, &m->linkDialog);
}

form::TCrashChoice TFormWin32::AskCrashChoice(std::string_view caption, std::string_view message,
                                              std::string_view details) {
    return win32form::AskCrashChoice(m->form, caption, message, details);
}
