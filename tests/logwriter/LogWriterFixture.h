// A writer on a fresh temporary folder, with a clock set to 14 June 2024
// 14:05:07 local time unless a test moves it.
#pragma once

#include "clsHandleLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// A local wall-clock time; out-of-range fields roll over as mktime does.
inline TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second,
                           int64_t nanos = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    const auto whole = std::chrono::system_clock::from_time_t(std::mktime(&t));
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        whole + std::chrono::nanoseconds(nanos));
}

inline std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/logwriterXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    // The writer's form of a folder below the temporary folder: "\" separated.
    std::string Root(const std::string& sub = "logs\\") const { return dir.string() + "\\" + sub; }
    // Where a path in the writer's form lies on this file system.
    static fs::path Native(std::string path) {
        for (char& c : path)
            if (c == '\\') c = '/';
        return path;
    }

    fs::path dir;
    TimePoint now = LocalTime(2024, 6, 14, 14, 5, 7);
    clsHandleLog log{[this] { return now; }};
};
