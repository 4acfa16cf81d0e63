// Test images of ELF files with notes, and a version as text
// (tst_fileversion.cpp, tst_fileversion_posix.cpp).
#pragma once

#include "FileVersion.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ostest {

// The words are stored in the byte order of the image, so one note serves both orders.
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
        // Sizes of the file header and of one program header: the notes start at 64 + 56 = 120 in
        // a 64-bit image and at 52 + 32 = 84 in a 32-bit one.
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
            // Owner and description are padded separately: for kVersion at align 4 that is 12 + 12
            // + 8 = 32 bytes, at align 8 it is 12 + 16 + 8 = 36.
            b.resize(at + 12 + Align(name, align) + Align(4 * n.words.size(), align));
            // The size fields hold the lengths before padding, the owner's with its zero: 9 for
            // "BenchKit".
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
    // Writes the low size bytes of v in the image's byte order: 0x0102 in two bytes is 02 01
    // little-endian, 01 02 big-endian. Tests also use it to damage a finished image; at + size
    // must lie within b.
    void Put(std::vector<uint8_t>& b, size_t at, size_t size, uint64_t v) const {
        for (size_t i = 0; i < size; ++i)
            b[m_bBig ? at + size - 1 - i : at + i] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    // Rounds up to a multiple of a, which must not be 0: 9 becomes 12 for a = 4, and 8 stays 8.
    static size_t Align(size_t v, uint64_t a) { return (v + a - 1) / a * a; }
    bool m_b64, m_bBig;
};

inline std::string Text(const std::optional<os::TFileVersion>& v) {
    if (!v) return "none";
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->release) + "." + std::to_string(v->build);
}

inline const TNote kVersion{"BenchKit", 1, {(1u << 16) | 2, (3u << 16) | 45}};
inline const TNote kBuildId{"GNU", 3, {0x11223344, 0x55667788, 0x99AABBCC}};

} // namespace ostest
