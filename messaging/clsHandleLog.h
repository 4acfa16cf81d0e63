// clsHandleLog — the log file writer of Velmora, owned by CommTibRv.
//
// Design: the writer keeps only its settings. Every line forms its folder and
// file name anew from the clock, makes the missing folders of its path, and
// appends the line in one open, one write and one close; nothing is cached and
// no file stays open, so lines survive a crash of the host and another process
// may move or delete files between two lines. The price is a few system calls
// per line; to keep it near a bare open-append-close, the folder look-ups run
// only when the file does not open at once (where an open proves the folders).
// The cleanup walks the whole tree below the root at every LogStart.
//
// Paths follow the writer's own rules with "\" as the only folder separator
// (the trailing-separator test, the prefix scan, the joining of the parts);
// a "\" becomes the platform's separator only at the file-system boundary
// (clsHandleLog_Platform.h), which also maps Windows drive paths elsewhere.
//
// Failures: LogStart, LogEnd, WriteLog and WriteLog_Special stop at the first
// failing step and throw clsHandleLog_Error with the platform's error number
// and message; the writer adds no message of its own and logs nothing about
// its failures. LogDelete never fails.
//
// Not thread-safe: one call at a time, as the component's apartment ensures.
// Text is UTF-8; see clsHandleLog_Platform.h for what reaches the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace clsHandleLog_Platform {
class Folder;
}

// The failure of a writer call: a number and the description that goes with
// it (what CommTibRv puts into its "Error N (description)" lines).
//   POSIX: errno (positive) and the system's text; the writer's own checks
//   use the HRESULT values below.
//   Windows: the numbers and texts that the Scripting runtime's file objects
//   raise for the same causes (76 "Path not found", 70 "Permission denied",
//   ...; table in clsHandleLog_Windows.cpp), and for the writer's own checks
//   those of the language runtime (5, 6, 7), as Windows users know them.
class clsHandleLog_Error : public std::runtime_error {
public:
#ifdef _WIN32
    static constexpr int32_t kInvalidArgument = 5; // "Invalid procedure call or argument"
    static constexpr int32_t kOverflow = 6;        // "Overflow"
    static constexpr int32_t kOutOfMemory = 7;     // "Out of memory"
#else
    static constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057); // E_INVALIDARG
    static constexpr int32_t kOverflow = static_cast<int32_t>(0x8002000A);        // DISP_E_OVERFLOW
    static constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000E);     // E_OUTOFMEMORY
#endif

    // `where` (a path or a step) goes into what() only, never into Description().
    clsHandleLog_Error(int32_t number, std::string description, const std::string& where);

    int32_t Number() const {
        return m_nNumber;
    }
    const std::string& Description() const {
        return m_sDescription;
    }

private:
    int32_t m_nNumber;
    std::string m_sDescription;
};

// Where the folder part, the file name, the time stamp and the cleanup's
// cut-off take "now" from; each of them calls it once. Empty: the system clock.
using clsHandleLog_Clock = std::function<std::chrono::system_clock::time_point()>;

class clsHandleLog {
public:
    explicit clsHandleLog(clsHandleLog_Clock clock = {});

    // Settings, in declaration order; each is read and written as it stands.
    bool Is_WriteTime() const { return m_Is_WriteTime; }
    void Is_WriteTime(bool value) { m_Is_WriteTime = value; }
    int32_t Is_FolderMakeMethod() const { return m_Is_FolderMakeMethod; }
    void Is_FolderMakeMethod(int32_t value) { m_Is_FolderMakeMethod = value; }
    int32_t Is_FileMakeMethod() const { return m_Is_FileMakeMethod; }
    void Is_FileMakeMethod(int32_t value) { m_Is_FileMakeMethod = value; }
    const std::string& Init_FolderPath() const { return m_Init_FolderPath; }
    void Init_FolderPath(std::string value) { m_Init_FolderPath = std::move(value); }
    const std::string& User_FileNameTitle() const { return m_User_FileNameTitle; }
    void User_FileNameTitle(std::string value) { m_User_FileNameTitle = std::move(value); }
    const std::string& User_FileName() const { return m_User_FileName; }
    void User_FileName(std::string value) { m_User_FileName = std::move(value); }
    const std::string& User_FolderPath() const { return m_User_FolderPath; }
    void User_FolderPath(std::string value) { m_User_FolderPath = std::move(value); }
    int32_t LogSaveDays() const { return m_LogSaveDays; }
    void LogSaveDays(int32_t value) { m_LogSaveDays = value; }

    // Sets the root (empty or blank: the module's folder and "\LOG\"), fills
    // in the default forms, makes the root, runs the cleanup, writes the start
    // banner.
    void LogStart(const std::string& InitFolderPath);
    // Writes the end banner; the argument is not used.
    void LogEnd(const std::string& InitFolderPath);
    // Appends one line: [time stamp and a blank] Depth x 3 blanks, Log, CR LF.
    void WriteLog(const std::string& Log, int32_t Depth);
    // Method 0: a separator line; 1: a column ruler and a separator line.
    void WriteLog_Special(int32_t Method, int32_t Depth);
    // Deletes every file below Init_FolderPath created before the cut-off
    // day (today minus LogSaveDays); never fails, never removes a folder.
    void LogDelete() noexcept;

private:
    std::string MakeFolderName() const;
    std::string MakeFileName() const;
    std::string MakeTimeStamp() const;
    static void MakeFolders(const std::string& path);
    void LogDeleteTree(const clsHandleLog_Platform::Folder& folder) const;
    void LogDeleteFiles(const clsHandleLog_Platform::Folder& folder) const;

    clsHandleLog_Clock m_Clock;

    bool m_Is_WriteTime = true;
    int32_t m_Is_FolderMakeMethod = 0;
    int32_t m_Is_FileMakeMethod = 0;
    std::string m_Init_FolderPath;
    std::string m_User_FileNameTitle;
    std::string m_User_FileName;
    std::string m_User_FolderPath;
    int32_t m_LogSaveDays = 90;
};
