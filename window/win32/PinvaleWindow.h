// TPinvaleWindow: TestPinvale's window on Win32, the window's logic
// (TFormLogic) with its Win32 view (TFormWin32) on the board loop of the
// thread's message loop (TWin32BoardLoop). RunWindow is the one call a
// Windows main makes to run it.
//
// <windows.h> stays out of here, as in FormWin32.h.
#pragma once

#include "BoardLoop_win32.h"
#include "FormLogic.h"
#include "FormWin32.h"

#include <filesystem>
#include <memory>

class TCrashReport;

class TPinvaleWindow {
public:
    // Creates the window, hidden, with its logic: the caption, the settings
    // beside `programPath` (SettingsPlace.h), the engine and the script host.
    // Create it on the thread whose message loop serves it.
    TPinvaleWindow(const std::filesystem::path& programPath, TCrashReport& crashReport,
                   TFormLogic::TScriptHostFactory createScriptHost = {});
    ~TPinvaleWindow();
    TPinvaleWindow(const TPinvaleWindow&) = delete;
    TPinvaleWindow& operator=(const TPinvaleWindow&) = delete;

    TFormWin32& View() { return *m_View; }
    TFormLogic& Logic() { return *m_Logic; }
    loop::TWin32BoardLoop& Loop() { return m_Loop; }

private:
    // The view is made before the logic it tells, so it tells this stand-in,
    // which passes everything on once the logic exists.
    struct TEvents final : form::IFormEvents {
        form::IFormEvents* logic = nullptr;
        void Clicked(std::string_view control) override;
        void KeyClicked(int key) override;
        void CellDoubleClicked(std::string_view grid, int row, int column) override;
        void LinkDialogAsked() override;
        bool CloseAsked() override;
    };

    loop::TWin32BoardLoop m_Loop; // outlives the logic's engine
    TEvents m_Events;
    std::unique_ptr<TFormWin32> m_View;
    std::unique_ptr<TFormLogic> m_Logic; // freed before its view
};

// Shows the window and runs the thread's message loop until it is closed;
// the status the loop ended with (0 after a close).
int RunWindow(const std::filesystem::path& programPath, TCrashReport& crashReport,
              TFormLogic::TScriptHostFactory createScriptHost = {});
