// Reading the version note: ELF header, then the PT_NOTE segments, then the
// notes in each. Segments are used rather than sections because a stripped
// file may have no section table, while a program always keeps its segments.
#include "FileVersion.h"

#include <array>
#include <cstring>
#include <vector>

namespace os {

namespace {

constexpr uint32_t kPtNote = 4;
constexpr size_t kMaxProgramHeaders = 4096;
constexpr uint64_t kMaxNoteSegment = 64 * 1024;

// Fixed-size integers in the file's byte order.
class TElfReader {
public:
    TElfReader(const TReadAt& read, bool bigEndian) : m_Read(read), m_BigEndian(bigEndian) {}

    bool Read(uint64_t offset, size_t size, uint64_t* value) const {
        std::array<uint8_t, 8> b{};
        if (size > b.size() || !m_Read(offset, b.data(), size)) return false;
        *value = Decode(b.data(), size);
        return true;
    }
    uint64_t Decode(const uint8_t* b, size_t size) const {
        uint64_t v = 0;
        for (size_t i = 0; i < size; ++i)
            v |= uint64_t{b[m_BigEndian ? size - 1 - i : i]} << (8 * i);
        return v;
    }

private:
    const TReadAt& m_Read;
    bool m_BigEndian;
};

// Where the header fields and program header fields sit for one ELF class.
// `word` is the size of an address or offset: 4 in ELF32, 8 in ELF64.
struct TElfLayout {
    uint64_t phoff, phentsize, phnum;  // in the file header
    uint64_t pOffset, pFilesz, pAlign; // in a program header (p_type is at 0)
    size_t word;
};
constexpr TElfLayout kElf32 = {0x1C, 0x2A, 0x2C, 4, 16, 28, 4};
constexpr TElfLayout kElf64 = {0x20, 0x36, 0x38, 8, 32, 48, 8};

uint64_t AlignUp(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

// Looks for the version note among the notes of one segment.
std::optional<TFileVersion> FindInNotes(const TElfReader& elf, const std::vector<uint8_t>& notes,
                                        uint64_t align) {
    for (uint64_t at = 0; at + 12 <= notes.size();) {
        const uint64_t namesz = elf.Decode(&notes[at], 4);
        const uint64_t descsz = elf.Decode(&notes[at + 4], 4);
        const uint64_t type = elf.Decode(&notes[at + 8], 4);
        const uint64_t name = at + 12;
        const uint64_t desc = name + AlignUp(namesz, align);
        const uint64_t next = desc + AlignUp(descsz, align);
        if (next > notes.size()) return std::nullopt;
        if (type == kFileVersionNoteType && namesz == sizeof kFileVersionOwner &&
            std::memcmp(&notes[name], kFileVersionOwner, namesz) == 0 && descsz >= 8) {
            const auto ms = static_cast<uint32_t>(elf.Decode(&notes[desc], 4));
            const auto ls = static_cast<uint32_t>(elf.Decode(&notes[desc + 4], 4));
            return TFileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                                static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
        }
        at = next;
    }
    return std::nullopt;
}

} // namespace

std::optional<TFileVersion> ParseFileVersion(const TReadAt& read) {
    static constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
    std::array<uint8_t, 6> ident{};
    if (!read(0, ident.data(), ident.size()) || std::memcmp(ident.data(), kMagic, 4) != 0)
        return std::nullopt;
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
    const TElfLayout& l = ident[4] == 1 ? kElf32 : kElf64;
    const TElfReader elf(read, ident[5] == 2);

    uint64_t phoff = 0, phentsize = 0, phnum = 0;
    if (!elf.Read(l.phoff, l.word, &phoff) || !elf.Read(l.phentsize, 2, &phentsize) ||
        !elf.Read(l.phnum, 2, &phnum))
        return std::nullopt;
    if (phentsize < l.pAlign + l.word || phnum > kMaxProgramHeaders) return std::nullopt;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + i * phentsize;
        if (ph < phoff) return std::nullopt; // offset wrapped
        uint64_t type = 0, offset = 0, filesz = 0, align = 0;
        if (!elf.Read(ph, 4, &type)) return std::nullopt;
        if (type != kPtNote) continue;
        if (!elf.Read(ph + l.pOffset, l.word, &offset) ||
            !elf.Read(ph + l.pFilesz, l.word, &filesz) || !elf.Read(ph + l.pAlign, l.word, &align))
            return std::nullopt;
        if (filesz == 0 || filesz > kMaxNoteSegment) continue;
        std::vector<uint8_t> notes(filesz);
        if (!read(offset, notes.data(), notes.size())) continue;
        if (auto v = FindInNotes(elf, notes, align == 8 ? 8 : 4)) return v;
    }
    return std::nullopt;
}

} // namespace os
