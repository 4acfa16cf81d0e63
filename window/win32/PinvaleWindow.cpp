// TPinvaleWindow: the Win32 window's parts put together, and RunWindow.
#include "PinvaleWindow.h"

// Dropped while logic is null, which is the case during construction and again from the start of
// the destructor.
void TPinvaleWindow::TEvents::Clicked(std::string_view control) {
    if (logic) logic->Clicked(control);
}
void TPinvaleWindow::TEvents::KeyClicked(int key) {
    if (logic) logic->KeyClicked(key);
}
void TPinvaleWindow::TEvents::CellDoubleClicked(std::string_view grid, int row, int column) {
    if (logic) logic->CellDoubleClicked(grid, row, column);
}
void TPinvaleWindow::TEvents::LinkDialogAsked() {
    if (logic) logic->LinkDialogAsked();
}
// With no logic to ask, the answer is true, so a close is not refused.
bool TPinvaleWindow::TEvents::CloseAsked() {
    return !logic || logic->CloseAsked();
}

// Members initialise in declaration order, so m_Loop and m_Events exist before the view and logic
// that take references to them.
TPinvaleWindow::TPinvaleWindow(const std::filesystem::path& programPath,
                               TCrashReport& crashReport,
                               TFormLogic::TScriptHostFactory createScriptHost)
    : m_View(std::make_unique<TFormWin32>(m_Events)),
      m_Logic(std::make_unique<TFormLogic>(*m_View, m_Loop, programPath, crashReport,
                                           std::move(createScriptHost))) {
    // Set only now, so events the view raises while TFormLogic is being constructed go nowhere.
    m_Events.logic = m_Logic.get();
}

TPinvaleWindow::~TPinvaleWindow() {
    // Cut off first, so an event raised during the reset cannot reach a half-destroyed TFormLogic.
    m_Events.logic = nullptr;
    m_Logic.reset(); // frees the script host and the link while the log exists
}

int RunWindow(const std::filesystem::path& programPath, TCrashReport& crashReport,
              TFormLogic::TScriptHostFactory createScriptHost) {
    TPinvaleWindow window(programPath, crashReport, std::move(createScriptHost));
    window.View().Show();
    // The status is taken before the local window is destroyed.
    return window.View().RunMessageLoop();
}
