// The version read from a program file on Windows: its VERSIONINFO resource
// (this test program has one, tst_os.rc), and nothing from a file without.
#include "ElfImage.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <fstream>

using namespace ostest;

TEST(FileVersion, ReadFromTheVersionResource) {
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const std::string elf = ::testing::TempDir() + "fileversion_elf";
    {
        // An ELF note means nothing to Windows: only the resource counts.
        const std::vector<uint8_t> image = TElfImage(true, false).Build({kVersion});
        std::ofstream out(elf, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    }
    struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {self, "7.8.9.1011"},
        {elf, "none"},
        {"C:\\no\\such\\program.exe", "none"},
        {"", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(os::ReadFileVersion(c.path)), c.expected) << c.path;
    std::remove(elf.c_str());
}
