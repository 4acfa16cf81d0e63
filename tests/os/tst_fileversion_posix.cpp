// The version read from a program file off Windows: its ELF note.
#include "ElfImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace ostest;

TEST(FileVersion, ReadFromAFileOnDisk) {
    const std::string path = ::testing::TempDir() + "fileversion_probe";
    const std::vector<uint8_t> image = TElfImage(true, false).Build({kBuildId, kVersion});
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    }
    EXPECT_EQ(Text(os::ReadFileVersion(path)), "1.2.3.45");
    std::remove(path.c_str());
    EXPECT_EQ(Text(os::ReadFileVersion(path)), "none");
    EXPECT_EQ(Text(os::ReadFileVersion("/proc/self/exe")), "none"); // this test has no note
}
