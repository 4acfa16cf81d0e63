// TFormWin32: TfrmPinvale's view on plain Win32 (no toolkit), laid out from
// the design table (FormDesign.h), told and heard through FormView.h.
//
// [X] Every control of the table as a native control, parented as the table
//     parents it: edits, buttons with their access keys, check boxes, group
//     boxes, labels sized to their captions, the multi-line editable log
//     with the 1000-line rule.
// [X] The lamp and the two bit grids drawn by the view itself (colours, the
//     byte column, a double-click told as a cell), bold fixed and current cells.
// [X] Tab and Shift+Tab along the table's tab chain; Alt+letter clicks the
//     button whose caption underlines the letter.
// [X] Tahoma 8 pt; geometry and font follow the monitor's DPI (the program's
//     manifest asks for per-monitor awareness and Common Controls 6).
// [X] The key buttons' hints (the routine each runs, Event_OnKey_n).
// [X] The caption with the program file's version (its VERSIONINFO).
// [X] The script file chosen with GetOpenFileNameW.
// [X] The log's context menu (the edit's commands, "Record and Faults...")
//     and the link's dialog it leads to, driven through ILinkDialogEvents.
// [X] The crash box (the system's task dialog: Continue, Restart, Close).
// [X] The program's icon (TestPinvale.rc) in the caption and the task bar.
//
// <windows.h> stays in the .cpp files (and Dialogs.h, which only they
// include): handles cross this header as void*.
#pragma once

#include "FormView.h"

#include <memory>
#include <string_view>

class TFormWin32 final : public form::IFormView {
public:
    // Creates the window with every control, hidden, centred on the work
    // area, captioned kCaption and the version of the program file.
    explicit TFormWin32(form::IFormEvents& events);
    ~TFormWin32() override;
    TFormWin32(const TFormWin32&) = delete;
    TFormWin32& operator=(const TFormWin32&) = delete;

    void Show();
    void* Handle() const; // HWND
    // The control the table names (HWND), or while the link's dialog is open
    // one of its controls as the Qt dialog names them (dlgLink the dialog);
    // nullptr for a name neither holds.
    void* ControlHandle(std::string_view name) const;
    // The hint a control shows when the mouse rests on it ("" for none).
    std::string Hint(std::string_view control) const;
    // The message loop's filter for Tab and the access keys: true when `msg`
    // (a MSG*) was handled and must not be dispatched.
    bool PreTranslate(void* msg);
    // Runs the thread's message loop until the window is closed.
    int RunMessageLoop();

    // form::IFormView
    void SetCaption(std::string_view text) override;
    std::string Text(std::string_view control) const override;
    void SetText(std::string_view control, std::string_view text) override;
    bool Checked(std::string_view check) const override;
    void SetChecked(std::string_view check, bool checked) override;
    void SetEnabled(std::string_view control, bool enabled) override;
    void SetLamp(form::TRgb color) override;
    void SetGridRows(std::string_view grid, const std::function<uint8_t(int)>& byteAt,
                     int count) override;
    std::string CellText(std::string_view grid, int row, int column) const override;
    void AppendLog(std::string_view line) override;
    int LogLineCount() const override;
    std::optional<std::string> ChooseScriptFile(const std::string& folder,
                                                const std::string& current) override;
    void ShowErrorBox(std::string_view text, std::string_view caption) override;
    void ShowLinkDialog(form::ILinkDialogEvents& link) override;
    form::TCrashChoice AskCrashChoice(std::string_view caption, std::string_view message,
                                      std::string_view details) override;

    struct TImpl;

private:
    std::unique_ptr<TImpl> m;
};
