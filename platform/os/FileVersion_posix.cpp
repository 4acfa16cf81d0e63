// Off Windows a program's version is its ELF note (ParseFileVersion).
#include "FileVersion.h"

#include <fstream>

namespace os {

std::optional<TFileVersion> ReadFileVersion(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return ParseFileVersion([&in](uint64_t offset, void* buffer, size_t size) {
        in.clear();
        if (!in.seekg(static_cast<std::streamoff>(offset))) return false;
        in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
        return static_cast<size_t>(in.gcount()) == size;
    });
}

} // namespace os
