// The link's dialog and the crash box on plain Win32.
//
// The link's dialog is a dialog box from an empty template whose controls
// are made here, laid out as the Qt dialog's layouts place them (the record
// group, the faults group, the red error line, Close at the bottom right) at
// the dialog's DPI, so the system's dialog manager gives it Tab in creation
// order, the access keys, Enter on a button and Escape. It only turns the
// operator's input into ILinkDialogEvents calls, and follows the link every
// 500 ms. The crash box is the system's task dialog with three buttons.
#include "Dialogs.h"

#include "WideText_windows.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <memory>

namespace win32form {

std::wstring Wide(std::string_view text) {
    return os::WideFromUtf8(std::string(text));
}

std::wstring WindowText(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

HFONT CreateTahoma(UINT dpi, int weight) {
    return CreateFontW(-MulDiv(8, static_cast<int>(dpi), 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

namespace {

// The link's dialog -------------------------------------------------------------------

constexpr wchar_t kLinkCaption[] = L"Record and Faults";
constexpr wchar_t kStartRecording[] = L"&Start Recording";
constexpr wchar_t kStopRecording[] = L"&Stop Recording";
constexpr UINT_PTR kFollowTimer = 1;
constexpr UINT kFollowMs = 500;

// The dialog's controls in creation (and so Tab) order, as the Qt dialog
// makes them.
enum TLinkId : int {
    idRecordGroup = 100,
    idRecordFile,
    idBrowse,
    idRecord,
    idFaultGroup,
    idFault,
    idAddFault,
    idFaults,
    idClearFaults,
    idError,
    idClose = IDCANCEL,
};

struct TLinkControlDesign {
    const char* name;
    int id;
    const wchar_t* cls;
    const wchar_t* text;
    DWORD style, exStyle;
};

const TLinkControlDesign kLinkControls[] = {
    {"grpRecord", idRecordGroup, L"BUTTON", L"Record the link (pcap)", BS_GROUPBOX, 0},
    {"edtRecordFile", idRecordFile, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE},
    {"btnBrowse", idBrowse, L"BUTTON", L"...", BS_PUSHBUTTON | WS_TABSTOP, 0},
    {"btnRecord", idRecord, L"BUTTON", kStartRecording, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {"grpFaults", idFaultGroup, L"BUTTON", L"Faults", BS_GROUPBOX, 0},
    {"edtFault", idFault, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE},
    {"btnAddFault", idAddFault, L"BUTTON", L"&Add", BS_PUSHBUTTON | WS_TABSTOP, 0},
    {"lstFaults", idFaults, L"LISTBOX", L"",
     LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE},
    {"btnClearFaults", idClearFaults, L"BUTTON", L"&Clear All", BS_PUSHBUTTON | WS_TABSTOP, 0},
    {"lblError", idError, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0},
    {"btnClose", idClose, L"BUTTON", L"Close", BS_PUSHBUTTON | WS_TABSTOP, 0},
};

// Sizes at 96 DPI: the Qt dialog's size, margins and spacing, a row of a
// button's height, a button's width, two lines of the error text.
constexpr int kLinkWidth = 420, kLinkHeight = 360;
constexpr int kMargin = 11, kSpacing = 6, kGroupTop = 20, kGroupMargin = 9;
constexpr int kRowHeight = 23, kEditHeight = 21, kButtonWidth = 75, kErrorHeight = 28;
constexpr DWORD kLinkStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;

struct TLinkDialog {
    form::ILinkDialogEvents& link;
    HWND* open;
    HWND dialog = nullptr;
    UINT dpi = 96;
    HFONT font = nullptr;
    form::TLinkShown shown;

    TLinkDialog(form::ILinkDialogEvents& l, HWND* o) : link(l), open(o) {}
    int Scaled(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi), 96); }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }

    void Create();
    void SetFont();
    SIZE FrameSize() const;
    void Layout(int width, int height);
    void Refresh();
    void FollowChanges();
    void ShowError(const std::wstring& text);
    template <class F> void Guarded(F&& operation);
    void RecordClick();
    void BrowseClick();
    void AddFaultClick();
    void ClearFaultsClick();
    INT_PTR Proc(UINT msg, WPARAM wParam, LPARAM lParam);
};

void TLinkDialog::Create() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const TLinkControlDesign& c : kLinkControls)
        CreateWindowExW(c.exStyle, c.cls, c.text, WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0,
                        dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance,
                        nullptr);
    SendMessageW(Item(idFault), EM_SETCUEBANNER, TRUE,
                 reinterpret_cast<LPARAM>(L"drop p=0.1 dir=out cmd=ReadDI"));
    SetWindowTextW(Item(idRecordFile), Wide(link.Shown().recordingFile).c_str());
    SetFont();
}

void TLinkDialog::SetFont() {
    DeleteObject(font);
    font = CreateTahoma(dpi, FW_NORMAL);
    for (const TLinkControlDesign& c : kLinkControls)
        SendMessageW(Item(c.id), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

SIZE TLinkDialog::FrameSize() const {
    RECT frame{0, 0, Scaled(kLinkWidth), Scaled(kLinkHeight)};
    AdjustWindowRectExForDpi(&frame, kLinkStyle, FALSE, WS_EX_DLGMODALFRAME, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The Qt dialog's layouts: the record group at the top, the faults group
// taking what is left, the error line, the Close button at the bottom right.
void TLinkDialog::Layout(int width, int height) {
    const int m = Scaled(kMargin), gap = Scaled(kSpacing), top = Scaled(kGroupTop),
              inner = Scaled(kGroupMargin), row = Scaled(kRowHeight), edit = Scaled(kEditHeight),
              button = Scaled(kButtonWidth);
    const auto place = [this](int id, int x, int y, int w, int h) {
        MoveWindow(Item(id), x, y, std::max(w, 0), std::max(h, 0), TRUE);
    };
    const int groupWidth = width - 2 * m;
    const int left = m + inner, right = m + groupWidth - inner; // inside a group
    const int editWidth = right - left - gap - button;

    const int recordHeight = top + row + gap + row + inner;
    place(idRecordGroup, m, m, groupWidth, recordHeight);
    place(idRecordFile, left, m + top + (row - edit) / 2, editWidth, edit);
    place(idBrowse, right - button, m + top, button, row);
    place(idRecord, left, m + top + row + gap, right - left, row);

    const int closeTop = height - m - row;
    const int errorTop = closeTop - gap - Scaled(kErrorHeight);
    const int faultTop = m + recordHeight + gap;
    const int faultBottom = errorTop - gap;
    place(idFaultGroup, m, faultTop, groupWidth, faultBottom - faultTop);
    place(idFault, left, faultTop + top + (row - edit) / 2, editWidth, edit);
    place(idAddFault, right - button, faultTop + top, button, row);
    const int clearTop = faultBottom - inner - row;
    const int listTop = faultTop + top + row + gap;
    place(idFaults, left, listTop, right - left, clearTop - gap - listTop);
    place(idClearFaults, right - button, clearTop, button, row);

    place(idError, m, errorTop, groupWidth, Scaled(kErrorHeight));
    place(idClose, width - m - button, closeTop, button, row);
}

// The link as it is now: the Record button says what it will do.
void TLinkDialog::Refresh() {
    shown = link.Shown();
    const bool recording = !shown.recordingFile.empty();
    if (recording) SetWindowTextW(Item(idRecordFile), Wide(shown.recordingFile).c_str());
    SetWindowTextW(Item(idRecord), recording ? kStopRecording : kStartRecording);
    EnableWindow(Item(idRecordFile), !recording);
    HWND list = Item(idFaults);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& fault : shown.faults)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(fault).c_str()));
}

void TLinkDialog::FollowChanges() {
    if (link.Shown() != shown) Refresh();
}

void TLinkDialog::ShowError(const std::wstring& text) {
    SetWindowTextW(Item(idError), text.c_str());
}

// Runs one of the link's operations; its refusal is shown in the dialog.
template <class F> void TLinkDialog::Guarded(F&& operation) {
    ShowError({});
    try {
        operation();
    } catch (const std::exception& e) {
        ShowError(Wide(e.what()));
    }
    Refresh();
}

std::wstring Trimmed(std::wstring text) {
    const auto space = [](wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
    return text;
}

void TLinkDialog::RecordClick() {
    Guarded([this] {
        if (link.Shown().recordingFile.empty())
            link.StartRecording(os::Utf8FromWide(Trimmed(WindowText(Item(idRecordFile)))));
        else
            link.StopRecording();
    });
}

// The system's save dialog, starting from the file named; it asks before
// an existing file is replaced, and a name typed without a suffix gets .pcap.
void TLinkDialog::BrowseClick() {
    std::wstring file = WindowText(Item(idRecordFile));
    file.resize(std::max<size_t>(file.size() + 1, 32768), L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog;
    ofn.lpstrFilter = L"Capture files (*.pcap)\0*.pcap\0All files (*)\0*\0";
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = L"Record into";
    ofn.lpstrDefExt = L"pcap";
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                OFN_HIDEREADONLY;
    if (!GetSaveFileNameW(&ofn)) return;
    file.resize(wcslen(file.c_str()));
    SetWindowTextW(Item(idRecordFile), file.c_str());
}

void TLinkDialog::AddFaultClick() {
    Guarded([this] {
        link.AddFault(os::Utf8FromWide(WindowText(Item(idFault))));
        SetWindowTextW(Item(idFault), L"");
    });
}

void TLinkDialog::ClearFaultsClick() {
    Guarded([this] { link.ClearFaults(); });
}

INT_PTR TLinkDialog::Proc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        dpi = GetDpiForWindow(dialog);
        SetWindowTextW(dialog, kLinkCaption);
        Create();
        // Its size, centred over its owner.
        const SIZE frame = FrameSize();
        RECT owner{};
        GetWindowRect(GetWindow(dialog, GW_OWNER), &owner);
        SetWindowPos(dialog, nullptr, owner.left + (owner.right - owner.left - frame.cx) / 2,
                     owner.top + (owner.bottom - owner.top - frame.cy) / 2, frame.cx, frame.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client;
        GetClientRect(dialog, &client);
        Layout(client.right, client.bottom);
        Refresh();
        SetTimer(dialog, kFollowTimer, kFollowMs, nullptr);
        return TRUE; // the first tab stop gets the focus
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: // Enter: the fault's edit adds its fault; a button was clicked already
            if (GetFocus() == Item(idFault)) AddFaultClick();
            return TRUE;
        case idRecord:
            RecordClick();
            return TRUE;
        case idBrowse:
            BrowseClick();
            return TRUE;
        case idAddFault:
            AddFaultClick();
            return TRUE;
        case idClearFaults:
            ClearFaultsClick();
            return TRUE;
        case idClose:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_TIMER:
        if (wParam == kFollowTimer) FollowChanges();
        return TRUE;
    case WM_SIZE:
        Layout(LOWORD(lParam), HIWORD(lParam));
        return TRUE;
    case WM_GETMINMAXINFO: {
        const SIZE frame = FrameSize();
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {frame.cx, frame.cy};
        return TRUE;
    }
    case WM_DPICHANGED: {
        dpi = HIWORD(wParam);
        SetFont();
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(dialog, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_CTLCOLORSTATIC: // the refusal in red
        if (reinterpret_cast<HWND>(lParam) != Item(idError)) return FALSE;
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_DESTROY:
        KillTimer(dialog, kFollowTimer);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK LinkDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* state = reinterpret_cast<TLinkDialog*>(lParam);
        state->dialog = hwnd;
        *state->open = hwnd;
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    }
    auto* state = reinterpret_cast<TLinkDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return state ? state->Proc(msg, wParam, lParam) : FALSE;
}

// An empty dialog: its controls are made at WM_INITDIALOG.
#pragma pack(push, 2)
struct TEmptyTemplate {
    DLGTEMPLATE head;
    WORD menu = 0, windowClass = 0, title = 0;
};
#pragma pack(pop)

// The crash box ---------------------------------------------------------------------

// Continue is the box's cancel button: Escape and the close button choose it.
enum TCrashButton : int { idContinue = IDCANCEL, idRestart = 1000, idCloseProgram };

using TTaskDialogIndirect = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

} // namespace

void RunLinkDialog(HWND owner, form::ILinkDialogEvents& link, HWND* open) {
    alignas(4) TEmptyTemplate empty{};
    empty.head.style = kLinkStyle;
    empty.head.dwExtendedStyle = WS_EX_DLGMODALFRAME;
    TLinkDialog state(link, open);
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &empty.head, owner, LinkDialogProc,
                            reinterpret_cast<LPARAM>(&state));
    *open = nullptr;
    DeleteObject(state.font);
}

HWND LinkDialogControl(HWND dialog, std::string_view name) {
    if (!dialog) return nullptr;
    if (name == "dlgLink") return dialog;
    for (const TLinkControlDesign& c : kLinkControls)
        if (name == c.name) return GetDlgItem(dialog, c.id);
    return nullptr;
}

form::TCrashChoice AskCrashChoice(HWND owner, std::string_view caption, std::string_view message,
                                  std::string_view details) {
    const std::wstring title = Wide(caption), main = Wide(message), content = Wide(details);
    // Found at run time: a program without Common Controls 6 has no task dialog.
    const auto taskDialog = reinterpret_cast<TTaskDialogIndirect>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "TaskDialogIndirect")));
    const TASKDIALOG_BUTTON buttons[] = {
        {idContinue, L"Continue"}, {idRestart, L"Restart"}, {idCloseProgram, L"Close"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = main.c_str();
    config.pszContent = content.c_str();
    config.cButtons = std::size(buttons);
    config.pButtons = buttons;
    config.nDefaultButton = idContinue;
    int pressed = 0;
    if (!taskDialog || FAILED(taskDialog(&config, &pressed, nullptr, nullptr))) {
        const std::wstring text = main + L"\n\n" + content;
        MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
        return form::TCrashChoice::Continue;
    }
    if (pressed == idRestart) return form::TCrashChoice::Restart;
    if (pressed == idCloseProgram) return form::TCrashChoice::Close;
    return form::TCrashChoice::Continue;
}

} // namespace win32form
