// What ControlFiles asks of the system, a file each (ControlFiles_posix,
// ControlFiles_windows, picked by CMake): real paths, a folder held open
// while a file is made in it, and that file made only as a new one, never
// through a link. On Windows a reparse point (a symbolic link, a junction)
// counts as a link. Internal to control/: nothing here names a system header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace control::files {

enum class TFault {
    None,
    Missing, // a part is not there, or is no folder where one was needed
    Exists,  // the new file's name is taken
    Link,    // the new file's name is taken by a link
    Other,   // the system's text says why
};

struct TError {
    TFault fault = TFault::None;
    std::string text; // the system's own text (UTF-8)
    explicit operator bool() const { return fault != TFault::None; }
};

// What parts a name's folders: '/' everywhere, '\' too on Windows.
bool IsSeparator(char c);
// A part the system reads as a name and nothing more: on Windows none with
// a ':', which names a drive or a file's stream.
bool IsPlainPart(std::string_view part);

// The path with every link resolved, or nothing and why.
std::optional<std::filesystem::path> RealPath(const std::filesystem::path& path, TError& error);
// The resolved path is a plain file.
bool IsFile(const std::filesystem::path& real);
// Makes the folder, not its parents; one that is there already is no error.
TError MakeFolder(const std::filesystem::path& folder);

// A folder held open: it stays where it is open while it is held.
class TOpenFolder {
public:
    TOpenFolder() = default;
    explicit TOpenFolder(const std::filesystem::path& real, TError& error);
    ~TOpenFolder();
    TOpenFolder(const TOpenFolder&) = delete;
    TOpenFolder& operator=(const TOpenFolder&) = delete;

    bool IsOpen() const { return m_nHandle != kClosed; }
    // Where the folder is now, as the system names it; nothing and why when it cannot say.
    std::optional<std::filesystem::path> Where(TError& error) const;
    // A new file `name` in the folder, open for writing ("wb"), made
    // exclusively and never through a link; null and why when it cannot be.
    std::FILE* CreateNew(const std::string& name, TError& error) const;

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_nHandle = kClosed; // a descriptor, or a HANDLE
};

} // namespace control::files
