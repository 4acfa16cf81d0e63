// Reading a library's version block from its file: the file is outside
// input, so it is read whole only up to a size limit and the block is parsed
// within bounds.
#include "com/VersionResource.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace com {

namespace {
constexpr size_t kMaxFileSize = 256u << 20;
constexpr size_t kMaxBlock = 4096;
} // namespace

bool ReadVersionResource(const std::string& path, VersionValues* values) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string image;
    image.reserve(1 << 20);
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        image.append(buf, size_t(in.gcount()));
        if (image.size() > kMaxFileSize) return false;
    }
    const std::string_view marker = KIT_VERSION_MARKER;
    const size_t at = image.find(marker);
    if (at == std::string::npos) return false;
    const size_t start = at + marker.size();
    const size_t limit = std::min(image.size(), start + kMaxBlock);
    const size_t end = image.find('\0', start);
    const std::string_view block(image.data() + start,
                                 (end == std::string::npos ? limit : std::min(end, limit)) - start);
    values->clear();
    for (size_t pos = 0; pos < block.size();) {
        size_t eol = block.find('\n', pos);
        if (eol == std::string_view::npos) eol = block.size();
        const std::string_view line = block.substr(pos, eol - pos);
        if (const size_t eq = line.find('='); eq != std::string_view::npos)
            values->emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        pos = eol + 1;
    }
    return true;
}

std::string VersionValue(const VersionValues& values, const std::string& key) {
    for (const auto& [k, v] : values)
        if (k == key) return v;
    return {};
}

} // namespace com
