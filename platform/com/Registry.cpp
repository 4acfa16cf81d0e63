// The class registry file. Read whole, changed in memory, written to a
// temporary file beside it and renamed over it, so a reader never sees half
// a file and a failed write loses nothing. The temporary file is made
// exclusively under an unpredictable name, so nothing planted beside the
// registry is followed or overwritten; a registry path that is a symbolic
// link stays one, and the file it leads to gets the new contents. The file
// is outside input: it is size-limited, and lines that are not "key=value"
// with a sound key are kept as they stand but never used.
#include "com/ComRuntime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pwd.h>

namespace com {

namespace {

constexpr std::uintmax_t kMaxFileSize = 1u << 20;

struct Line {
    std::string raw; // the line as read, for lines that are not values
    std::string key;
    std::string value;
    bool isValue = false;
};

std::mutex g_registryLock;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool KeyEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool KeyIsUnder(std::string_view key, std::string_view tree) {
    if (key.size() == tree.size()) return KeyEquals(key, tree);
    return key.size() > tree.size() && key[tree.size()] == '\\' &&
           KeyEquals(key.substr(0, tree.size()), tree);
}

bool SoundKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (static_cast<unsigned char>(c) < 0x20 || c == '=' || c == 0x7F) return false;
    return true;
}

bool SoundValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Line ParseLine(std::string raw) {
    Line line;
    const size_t eq = raw.find('=');
    if (eq != std::string::npos && raw[0] != '#' && SoundKey(std::string_view(raw).substr(0, eq))) {
        line.key = raw.substr(0, eq);
        line.value = raw.substr(eq + 1);
        line.isValue = true;
    }
    line.raw = std::move(raw);
    return line;
}

HRESULT Load(const std::string& path, std::vector<Line>* lines) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ec ? REGDB_E_READREGDB : S_OK;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize) return REGDB_E_READREGDB;
    std::ifstream in(path, std::ios::binary);
    if (!in) return REGDB_E_READREGDB;
    std::string raw;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        lines->push_back(ParseLine(std::move(raw)));
    }
    return in.bad() ? REGDB_E_READREGDB : S_OK;
}

// Where the registry's contents live: the path itself, or, when the path is
// a symbolic link (a registry kept elsewhere, say), the file it leads to, so
// that replacing the contents keeps the link.
std::filesystem::path ContentsFile(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path file = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(file, ec); ++hops) {
        const fs::path target = fs::read_symlink(file, ec);
        if (ec) break;
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

// Writes the whole file: into a temporary file made exclusively beside it
// (an unpredictable name, never an existing file or link), then renamed over
// it, so a reader sees the old file or the new one, never a part.
HRESULT Save(const std::string& path, const std::vector<Line>& lines) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = ContentsFile(path);
    const fs::path folder = file.parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) return REGDB_E_WRITEREGDB;
    std::string temporary = (folder.empty() ? fs::path(".") : folder) / ".registry-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return REGDB_E_WRITEREGDB;
    // The registry keeps its permissions; a new one is readable by all, as before.
    struct stat old {};
    const mode_t mode = ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    std::string text;
    for (const Line& line : lines)
        text += (line.isValue ? line.key + "=" + line.value : line.raw) + '\n';
    bool written = ::fchmod(fd, mode) == 0;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

} // namespace

std::string RegistryFilePath() {
    if (const char* path = std::getenv("VELMORA_REGISTRY"); path && *path) return path;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    std::string base = config && config[0] == '/' ? std::string(config) : HomeFolder() + "/.config";
    return base + "/velmora/registry";
}

HRESULT RegistryWrite(const std::vector<RegistryValue>& values) {
    const auto fullKey = [](const RegistryValue& v) {
        return v.name.empty() ? v.key : v.key + "\\" + v.name;
    };
    for (const RegistryValue& v : values)
        if (!SoundKey(fullKey(v)) || !SoundValue(v.value)) return E_INVALIDARG;
    std::lock_guard lock(g_registryLock);
    const std::string path = RegistryFilePath();
    std::vector<Line> lines;
    if (HRESULT hr = Load(path, &lines); FAILED(hr)) return hr;
    for (const RegistryValue& v : values) {
        const std::string key = fullKey(v);
        bool stored = false;
        for (auto it = lines.begin(); it != lines.end();) {
            if (it->isValue && KeyEquals(it->key, key)) {
                if (stored) {
                    it = lines.erase(it);
                    continue;
                }
                it->value = v.value;
                stored = true;
            }
            ++it;
        }
        if (!stored) lines.push_back({{}, key, v.value, true});
    }
    return Save(path, lines);
}

HRESULT RegistryDeleteTrees(const std::vector<std::string>& keys) {
    std::lock_guard lock(g_registryLock);
    const std::string path = RegistryFilePath();
    std::vector<Line> lines;
    if (HRESULT hr = Load(path, &lines); FAILED(hr)) return hr;
    std::erase_if(lines, [&](const Line& line) {
        if (!line.isValue) return false;
        for (const std::string& tree : keys)
            if (KeyIsUnder(line.key, tree)) return true;
        return false;
    });
    return Save(path, lines);
}

HRESULT RegistryRead(const std::string& key, std::string* value) {
    std::lock_guard lock(g_registryLock);
    std::vector<Line> lines;
    if (HRESULT hr = Load(RegistryFilePath(), &lines); FAILED(hr)) return hr;
    for (const Line& line : lines) {
        if (line.isValue && KeyEquals(line.key, key)) {
            *value = line.value;
            return S_OK;
        }
    }
    return S_FALSE;
}

} // namespace com
