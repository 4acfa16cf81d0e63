// The crash report: what happens to an exception that nothing else handles.
//
// The window's handlers that can fail (Start with a bad port text, Write Byte
// with a bad number, a save that cannot write the settings) pass their
// exception here, and the front end's application object passes whatever
// else escapes an event handler. Each report is appended to "bugreport.txt"
// beside the program (time, message, where), and the front end's box
// (`Ask`) shows the message with three buttons: Continue returns to the
// window, Restart starts a fresh copy of the program with the same arguments
// and ends this one, Close ends the program at once (exit status 1; nothing
// more runs, the settings are not saved).
//
// The file never grows past kMaxFileSize bytes: the oldest reports are
// dropped first, and a single report too long for the file is cut. When the
// file cannot be written, the box says so (WhereTheReportIs) and shows the
// report in full.
//
// Where nobody is there to answer a box (a close that a signal asked for),
// ReportAndEnd writes the report to the file and to standard error and ends
// the program with status 1.
//
// The text and the file are this file's; the box and the restart are the
// front end's (window/qt/CrashBox.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class TCrashReport {
public:
    static constexpr int64_t kMaxFileSize = 100000;
    enum class TChoice { Continue, Restart, Close };

    // `programPath`: the program file; the report file lies beside it.
    explicit TCrashReport(const std::filesystem::path& programPath);

    // Records the exception and lets the operator choose.
    void Report(const std::string& message, const std::string& where);
    // Records the exception without a box and ends the program (status 1).
    void ReportAndEnd(const std::string& message, const std::string& where);

    std::filesystem::path ReportFilePath() const { return m_ReportPath; }
    // The program's name: its file's, without the extension (the box's caption).
    std::string ProgramName() const;
    // Where the last report went, or the report itself when the file did not take it.
    std::string WhereTheReportIs() const;

    // What Report does after writing the file: the front end's box (without
    // one, Continue), a fresh copy of the program, the end of this one (by
    // default at once, with standard output and error flushed).
    std::function<TChoice(const std::string& message)> Ask;
    std::function<void()> Restart;
    std::function<void(int)> End;

private:
    // Appends one report to the file; m_LastReport keeps it, m_bLastWritten
    // whether the file took it.
    void Append(const std::string& message, const std::string& where);

    std::filesystem::path m_ProgramPath;
    std::filesystem::path m_ReportPath;
    std::string m_LastReport;
    bool m_bLastWritten = false;
};
