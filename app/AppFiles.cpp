// AppFiles.h: what the standard library does alike on every system.
#include "AppFiles.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace app {

bool FileTakesWrites(const std::filesystem::path& path) {
    // Opening with app also creates a missing file, so ReplaceFile asks this only about a target
    // it has already found to exist.
    std::ofstream file(path, std::ios::binary | std::ios::app);
    return file.is_open();
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
    bytes.clear();
    std::error_code error;
    // On some systems a folder opens as a stream, so it is turned away before the open is tried.
    if (std::filesystem::is_directory(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

} // namespace app
