// The file-system and clock boundary of clsHandleLog: the only place that
// knows the platform. Paths come in the writer's own form, with "\" as the
// folder separator; each implementation maps them onto its file system:
//   Windows: used as they stand (a drive path "D:\LOG\Tib\" included); UTF-8
//     is turned into UTF-16 for the path and into the system's ANSI code page
//     for the text written to a file.
//   POSIX: every "\" becomes "/"; a path that starts with a drive letter and
//     ":" maps to $VELMORA_DRIVE_ROOT (default: the user's home folder), then
//     a folder named by the letter: "D:\LOG\Tib\" -> $HOME/D/LOG/Tib/. Text
//     is written as its UTF-8 bytes.
// Everything that can fail in a writer call throws clsHandleLog_Error with the
// platform's number and message; the cleanup's operations report failure by
// their result instead, since the cleanup ignores every failure.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace clsHandleLog_Platform {

struct LocalDate {
    int year, month, day;
};

// The calendar time of `secs` in the process's time zone (TZ on POSIX);
// nothing when it is out of the platform's range.
std::optional<std::tm> LocalCalendar(std::time_t secs);

// The directory lookup of the folder-making rule: true when anything exists
// at `path` (a file found there makes the later open fail, not the lookup).
bool FolderLookup(const std::string& path);

// True where a file that opens implies that every folder prefix of its path
// exists: POSIX resolves a path one component at a time, while Windows folds
// ".." away before it looks ("a\..\b" opens without "a").
#ifdef _WIN32
constexpr bool kOpenedPathHasEveryFolder = false;
#else
constexpr bool kOpenedPathHasEveryFolder = true;
#endif

// Makes one folder whose parent exists. A folder that another writer made
// since the lookup counts as made.
void CreateFolder(const std::string& path);

// The folder that holds the module (shared library or program) that contains
// the writer, without a trailing separator; absolute, also for a library that
// was loaded by a relative path.
std::string ModuleFolder();

// One append to a log file. Opening positions at the end of the file and
// creates it when missing (an empty new file stays if the line then fails);
// WriteAndClose writes the bytes as one append and closes the file.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // false on any failure, with nothing made.
    bool TryOpen(const std::string& path);
    void Open(const std::string& path);
    void WriteAndClose(const std::string& bytes);

private:
    std::string m_sPath;
    intptr_t m_hFile = kClosed;
#ifdef _WIN32
    static constexpr intptr_t kClosed = 0;
#else
    static constexpr intptr_t kClosed = -1;
#endif
};

// An open folder of the cleanup's walk. Below the root the walk never passes
// a symbolic link or junction: links are neither listed, entered nor deleted.
class Folder {
public:
    struct Entry {
        std::string name;
        bool isFolder; // otherwise a regular file
    };

    // The root is opened as named, through a link if it is one.
    static std::optional<Folder> OpenRoot(const std::string& path);
    std::optional<Folder> OpenSubFolder(const std::string& name) const;

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&&) = delete;
    Folder(const Folder&) = delete;
    ~Folder();

    // Regular files and folders, in the order in which the file system lists them.
    std::vector<Entry> List() const;
    // Birth date where the file system keeps one, else the change date (when
    // the file came into its folder; a copy may keep an old modification
    // date); local time.
    std::optional<LocalDate> DateCreated(const std::string& name) const;
    // Removes the file, read-only or not; false on failure.
    bool RemoveFile(const std::string& name) const;

private:
#ifdef _WIN32
    explicit Folder(intptr_t handle);
    intptr_t m_hFolder; // HANDLE of the open folder; 0 once moved from
#else
    explicit Folder(int fd);
    int m_hFolder;
#endif
};

} // namespace clsHandleLog_Platform
