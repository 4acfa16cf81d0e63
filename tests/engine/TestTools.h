// Small standard-C++ helpers of the board's tests: log lines, a stopwatch, a
// folder of the test's own, whole files.
#pragma once

#include "Utf8Path.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// One datagram from a socket of its own to `port` on 127.0.0.1.
inline void SendToLocalPort(uint16_t port, const void* data, size_t size) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(s, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(size));
    ::close(s);
}

using TLines = std::vector<std::string>;

inline bool Contains(const TLines& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// Where `line` first is, or -1.
inline long IndexOf(const TLines& lines, std::string_view line) {
    const auto at = std::find(lines.begin(), lines.end(), line);
    return at == lines.end() ? -1 : static_cast<long>(at - lines.begin());
}
// The lines that contain `part`.
inline TLines Having(const TLines& lines, std::string_view part) {
    TLines found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& l) { return l.find(part) != std::string::npos; });
    return found;
}
inline std::string Joined(const TLines& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + '\n';
    return text;
}

// Milliseconds since it was made or restarted.
class TStopwatch {
public:
    int64_t Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - m_Start)
            .count();
    }
    void Restart() { m_Start = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
};

// A folder of the test's own, removed with everything in it. Its path is
// the real one (no link on the way), as a program started in it sees it.
class TTestFolder {
public:
    TTestFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kit_test.XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_Path = std::filesystem::canonical(pattern);
    }
    ~TTestFolder() {
        std::error_code ec;
        if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ec);
    }
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }
    // A name inside it, as UTF-8; "" names the folder itself.
    std::string FilePath(std::string_view name) const {
        return name.empty() ? os::Utf8Of(m_Path) : os::Utf8Of(m_Path / os::PathFromUtf8(name));
    }

private:
    std::filesystem::path m_Path;
};

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(os::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    EXPECT_TRUE(f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) << path;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(os::PathFromUtf8(path), std::ios::binary);
    EXPECT_TRUE(f) << path;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
