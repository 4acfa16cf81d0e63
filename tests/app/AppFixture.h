// What the tests of app/ share: a temporary folder, whole files written and
// read, an environment variable set for a while, and a root test process
// that gives up root's rights to files for a while.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/capability.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

// A fresh folder, removed with all it holds.
class TTempDir {
public:
    TTempDir() {
        std::string name = (fs::temp_directory_path() / "tst_app.XXXXXX").string();
        if (::mkdtemp(name.data())) m_Path = name;
    }
    ~TTempDir() {
        std::error_code error;
        fs::permissions(m_Path, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(m_Path, error);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const fs::path& Path() const { return m_Path; }
    fs::path operator/(const char* name) const { return m_Path / name; }

private:
    fs::path m_Path;
};

inline std::string ReadAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f.is_open()) << path;
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string FileMode(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
}

// An environment variable set (or, with null, unset) for the life of this object.
class TEnvironment {
public:
    TEnvironment(const char* name, const char* value) : m_Name(name) {
        if (const char* was = std::getenv(name)) m_Was = was;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~TEnvironment() { m_Was ? ::setenv(m_Name, m_Was->c_str(), 1) : ::unsetenv(m_Name); }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    const char* m_Name;
    std::optional<std::string> m_Was;
};

// Root writes into any folder and reads any file; for the life of this
// object the calling thread gives that up, so permissions apply as they do
// for an operator.
class TAsAnOperator {
public:
    TAsAnOperator() {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_Header, m_Saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_Saved[0], m_Saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_bReduced = ::syscall(SYS_capset, &m_Header, reduced) == 0;
    }
    ~TAsAnOperator() {
        if (m_bReduced) ::syscall(SYS_capset, &m_Header, m_Saved);
    }
    TAsAnOperator(const TAsAnOperator&) = delete;
    TAsAnOperator& operator=(const TAsAnOperator&) = delete;

private:
    __user_cap_header_struct m_Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_Saved[2] = {};
    bool m_bReduced = false;
};

// The folder's entries' names, sorted.
inline std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
