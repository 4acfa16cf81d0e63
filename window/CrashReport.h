// The crash report: what happens to an exception that nothing else handles.
//
// The window's handlers that can fail (Start with a bad port text, Write Byte
// with a bad number, a save that cannot write the settings) pass their
// exception here, and TPinvaleApplication catches whatever else escapes an
// event handler. Each report is appended to "bugreport.txt" beside the program
// (time, message, where), and a modal box shows the message with three
// buttons: Continue returns to the window, Restart starts a fresh copy of the
// program with the same arguments and ends this one, Close ends the program
// at once (exit status 1; nothing more runs, the settings are not saved).
//
// The file never grows past kMaxFileSize bytes: the oldest reports are
// dropped first, and a single report too long for the file is cut. When the
// file cannot be written, the box says so and shows the report in full.
//
// Where nobody is there to answer a box (a close that a signal asked for),
// ReportAndEnd writes the report to the file and to standard error and ends
// the program with status 1.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

class TCrashReport {
public:
    static constexpr qint64 kMaxFileSize = 100000;
    enum class TChoice { Continue, Restart, Close };

    // `programPath`: the program file; the report file lies beside it.
    explicit TCrashReport(const QString& programPath);

    // Records the exception and lets the operator choose.
    void Report(const QString& message, const QString& where);
    // Records the exception without a box and ends the program (status 1).
    void ReportAndEnd(const QString& message, const QString& where);

    QString ReportFilePath() const { return m_sReportPath; }

    // What Report does after writing the file; replaceable for tests.
    std::function<TChoice(const QString& message)> Ask;
    std::function<void()> Restart; // starts a fresh copy of the program
    std::function<void(int)> End;  // ends the program with an exit status

private:
    // Appends one report to the file; m_LastReport keeps it, m_bLastWritten
    // whether the file took it.
    void Append(const QString& message, const QString& where);
    QString WhereTheReportIs() const;
    TChoice ShowBox(const QString& message);

    QString m_sProgramPath;
    QString m_sReportPath;
    QByteArray m_LastReport;
    bool m_bLastWritten = false;
};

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
