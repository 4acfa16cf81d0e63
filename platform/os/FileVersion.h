// The file version of a program or library, kept in the file itself.
//
// Windows keeps a program's version in a resource that can be read from the
// file without running it, and ReadFileVersion reads that (VERSIONINFO's
// fixed file version; FileVersion_windows.cpp). Elsewhere the same four
// numbers live in an ELF note (owner "BenchKit", type 1) in an allocated
// note section, so they survive stripping and show in `readelf -n`. The
// description holds two 32-bit words in the file's byte order, most
// significant first: major << 16 | minor and release << 16 | build, as a
// fixed file version does.
//
// A program embeds its note once with KIT_FILE_VERSION_NOTE in a source file
// of the program itself (not of a static library, whose unreferenced objects
// the linker drops). The file is outside input to the reader: every offset
// and size it takes from the file is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace os {

struct TFileVersion {
    uint16_t major = 0, minor = 0, release = 0, build = 0;
};

// The note's layout in memory; every field 4-byte aligned as notes must be.
struct TFileVersionNote {
    uint32_t namesz, descsz, type;
    char name[12];
    uint32_t versionMS, versionLS;
};

inline constexpr char kFileVersionOwner[] = "BenchKit";
inline constexpr uint32_t kFileVersionNoteType = 1;

// Reads `size` bytes at `offset`; false when the source has fewer.
using TReadAt = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// The version note of the ELF image that `read` gives; nothing when the image
// is not ELF, is damaged or holds no version note.
std::optional<TFileVersion> ParseFileVersion(const TReadAt& read);

// The version of the program file at `path` (UTF-8): its ELF note, on Windows
// its version resource; nothing when it cannot be read or holds none.
std::optional<TFileVersion> ReadFileVersion(const std::string& path);

} // namespace os

#define KIT_FILE_VERSION_NOTE(major, minor, release, build)                                        \
    __attribute__((used, section(".note.kit.version"),                                             \
                   aligned(4))) static const os::TFileVersionNote kitFileVersionNote = {           \
        sizeof os::kFileVersionOwner,                                                              \
        8,                                                                                         \
        os::kFileVersionNoteType,                                                                  \
        "BenchKit",                                                                                \
        (uint32_t{major} << 16) | uint32_t{minor},                                                 \
        (uint32_t{release} << 16) | uint32_t{build}}
