// The crash report's Qt face: the modal box with Continue, Restart and
// Close, the restart, and the application object that hands every exception
// escaping an event handler to the report (app/CrashReport.h: the text and
// the file).
#pragma once

#include "CrashReport.h"

#include <QApplication>

// The modal box: `message`, `details` below it, and the three buttons
// (Escape is Continue).
TCrashReport::TChoice AskCrashBox(const std::string& caption, const std::string& message,
                                  const std::string& details);

// Gives `report` the box (Ask) and the restart of this program with its
// arguments (Restart).
void UseCrashBox(TCrashReport& report);

// The application object of the window program: it hands every exception
// that escapes an event handler to the crash report instead of letting it
// end the program.
class TPinvaleApplication : public QApplication {
public:
    TPinvaleApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    void SetCrashReport(TCrashReport* report) { m_CrashReport = report; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    TCrashReport* m_CrashReport = nullptr;
};
