// The version note read from program files: well-formed files of both ELF
// classes and byte orders, and damaged or foreign files, which give nothing.
#include "ElfImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ostest;

std::optional<os::TFileVersion> Parse(const std::vector<uint8_t>& image) {
    return os::ParseFileVersion([&](uint64_t offset, void* buffer, size_t size) {
        if (offset > image.size() || size > image.size() - offset) return false;
        std::memcpy(buffer, image.data() + offset, size);
        return true;
    });
}

} // namespace

TEST(FileVersion, ReadFromTheNote) {
    struct {
        bool elf64, big;
        std::vector<TNote> notes;
        uint64_t align;
        const char* expected;
    } cases[] = {
        {true, false, {kVersion}, 4, "1.2.3.45"},
        {false, true, {kVersion}, 4, "1.2.3.45"},
        {true, true, {kBuildId, kVersion}, 4, "1.2.3.45"},  // after another note
        {true, false, {kBuildId, kVersion}, 8, "1.2.3.45"}, // 8-byte aligned notes
        {true, false, {{"BenchKit", 1, {0xFFFFFFFF, 0}}}, 4, "65535.65535.0.0"},
        {true, false, {kBuildId}, 4, "none"},
        {true, false, {{"BenchKiX", 1, kVersion.words}}, 4, "none"}, // another owner
        {true, false, {{"BenchKit", 2, kVersion.words}}, 4, "none"}, // another type
        {true, false, {{"BenchKit", 1, {7}}}, 4, "none"},            // description too short
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(Parse(TElfImage(c.elf64, c.big).Build(c.notes, c.align))), c.expected)
            << c.elf64 << c.big << " " << c.notes.size() << " notes";
}

TEST(FileVersion, DamagedOrForeignFilesGiveNothing) {
    const TElfImage elf(true, false);
    const std::vector<uint8_t> good = elf.Build({kVersion});
    ASSERT_EQ(Text(Parse(good)), "1.2.3.45");

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});                                            // empty
    bad.push_back({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'}); // a script
    bad.push_back({good.begin(), good.end() - 4});                // cut inside the note
    bad.push_back({good.begin(), good.begin() + 40});             // cut inside the header
    auto badClass = good;
    badClass[4] = 3;
    bad.push_back(badClass);
    auto farOffset = good; // the segment lies beyond the end of the file
    elf.Put(farOffset, 64 + 8, 8, 0xFFFFFFFFFFFFFFF0ull);
    bad.push_back(farOffset);
    auto longSegment = good; // claims more than the file holds
    elf.Put(longSegment, 64 + 32, 8, 1u << 20);
    bad.push_back(longSegment);
    auto longDesc = good; // the note's description runs past its segment
    elf.Put(longDesc, 64 + 56 + 4, 4, 0x7FFFFFF0);
    bad.push_back(longDesc);
    auto emptySegment = good; // a note segment of no bytes
    elf.Put(emptySegment, 64 + 32, 8, 0);
    bad.push_back(emptySegment);
    auto manyHeaders = good;
    elf.Put(manyHeaders, 0x38, 2, 0xFFFF);
    bad.push_back(manyHeaders);
    auto wrappingHeaders = good; // program headers placed where their offsets wrap
    elf.Put(wrappingHeaders, 0x20, 8, 0xFFFFFFFFFFFFFF00ull);
    bad.push_back(wrappingHeaders);
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_EQ(Text(Parse(bad[i])), "none") << "case " << i;
}
