// The version note read from program files: well-formed files of both ELF
// classes and byte orders, and damaged or foreign files, which give nothing.
#include "FileVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct TNote {
    std::string owner; // without its terminating zero
    uint32_t type;
    std::vector<uint32_t> words;
};

// A minimal ELF image: the file header, one PT_NOTE program header and the notes.
class TElfImage {
public:
    TElfImage(bool elf64, bool bigEndian) : m_b64(elf64), m_bBig(bigEndian) {}

    std::vector<uint8_t> Build(const std::vector<TNote>& notes, uint64_t align = 4) const {
        const size_t header = m_b64 ? 64 : 52, phent = m_b64 ? 56 : 32;
        std::vector<uint8_t> b(header + phent);
        std::memcpy(b.data(),
                    "\x7F"
                    "ELF",
                    4);
        b[4] = m_b64 ? 2 : 1;
        b[5] = m_bBig ? 2 : 1;
        b[6] = 1;
        Put(b, m_b64 ? 0x20 : 0x1C, m_b64 ? 8 : 4, header); // e_phoff
        Put(b, m_b64 ? 0x36 : 0x2A, 2, phent);
        Put(b, m_b64 ? 0x38 : 0x2C, 2, 1);
        const size_t notesAt = b.size();
        for (const TNote& n : notes) {
            const size_t at = b.size();
            const size_t name = n.owner.size() + 1;
            b.resize(at + 12 + Align(name, align) + Align(4 * n.words.size(), align));
            Put(b, at, 4, name);
            Put(b, at + 4, 4, 4 * n.words.size());
            Put(b, at + 8, 4, n.type);
            std::memcpy(&b[at + 12], n.owner.c_str(), name);
            for (size_t i = 0; i < n.words.size(); ++i)
                Put(b, at + 12 + Align(name, align) + 4 * i, 4, n.words[i]);
        }
        const size_t ph = header;
        Put(b, ph, 4, 4); // PT_NOTE
        Put(b, ph + (m_b64 ? 8 : 4), m_b64 ? 8 : 4, notesAt);
        Put(b, ph + (m_b64 ? 32 : 16), m_b64 ? 8 : 4, b.size() - notesAt);
        Put(b, ph + (m_b64 ? 48 : 28), m_b64 ? 8 : 4, align);
        return b;
    }
    void Put(std::vector<uint8_t>& b, size_t at, size_t size, uint64_t v) const {
        for (size_t i = 0; i < size; ++i)
            b[m_bBig ? at + size - 1 - i : at + i] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    static size_t Align(size_t v, uint64_t a) { return (v + a - 1) / a * a; }
    bool m_b64, m_bBig;
};

std::optional<os::TFileVersion> Parse(const std::vector<uint8_t>& image) {
    return os::ParseFileVersion([&](uint64_t offset, void* buffer, size_t size) {
        if (offset > image.size() || size > image.size() - offset) return false;
        std::memcpy(buffer, image.data() + offset, size);
        return true;
    });
}

std::string Text(const std::optional<os::TFileVersion>& v) {
    if (!v) return "none";
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->release) + "." + std::to_string(v->build);
}

const TNote kVersion{"BenchKit", 1, {(1u << 16) | 2, (3u << 16) | 45}};
const TNote kBuildId{"GNU", 3, {0x11223344, 0x55667788, 0x99AABBCC}};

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
