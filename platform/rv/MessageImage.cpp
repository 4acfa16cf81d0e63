/*
 * Builds and parses the flat byte image of a message: a 7-byte header (total size, version, field
 * count) followed by named, typed fields, with numbers big-endian. The writer brings the header up
 * to date after each added field, so its bytes form a complete image between calls. Reading goes
 * through one walker that checks each size before it uses it and hands out views into the caller's
 * buffer. Both directions apply the same value rules, and the conversion to text relies on them
 * having been applied.
 */
#include "rv/MessageImage.h"

#include "rv/Status.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace rv {

namespace {

// The header stores the total size in 32 bits, so no image can be longer than this.
constexpr size_t kMaxImageSize = std::numeric_limits<uint32_t>::max();

// Assembled byte by byte, so the host's byte order does not matter: 00 00 01 02 gives 258. The
// casts come before the shifts because a byte of 0x80 or more shifted by 24 as an int would reach
// the sign bit.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

std::string At(std::string_view what, size_t offset) {
    return std::string(what) + " at byte " + std::to_string(offset);
}

// Why `value` cannot be a value of `type`, or null when it can.
const char* ValueFault(FieldType type, std::span<const uint8_t> value) {
    switch (type) {
    case FieldType::Opaque:
        return nullptr;
    case FieldType::String:
        if (value.empty() || value.back() != 0) return "string value without its closing NUL";
        // The last byte is left out of the search since it is the closing NUL; an empty string is
        // that one byte alone.
        if (std::memchr(value.data(), 0, value.size() - 1)) return "NUL inside a string value";
        return nullptr;
    case FieldType::Integer:
    case FieldType::Real:
        return value.size() == 8 ? nullptr : "number value that is not 8 bytes";
    case FieldType::Boolean:
        if (value.size() != 1) return "Boolean value that is not 1 byte";
        return value[0] <= 1 ? nullptr : "Boolean value other than 0 or 1";
    }
    // Reached when the type byte of a parsed image matches none of the cases.
    return "unknown field type";
}

// The stored name size is one byte and counts the closing NUL, so 254 characters plus 1 give 255,
// the most it can hold.
const char* NameFault(std::string_view name) {
    if (name.size() > kMaxFieldNameSize) return "field name longer than 254 bytes";
    if (name.find('\0') != std::string_view::npos) return "NUL inside a field name";
    return nullptr;
}

uint64_t BigEndian64(std::span<const uint8_t> value) {
    uint64_t v = 0;
    for (uint8_t b : value)
        v = v << 8 | b;
    return v;
}

} // namespace

// Writing ----------------------------------------------------------------------

void ImageWriter::Clear() {
    // An image without fields is the bare header, with its own 7 bytes as the total size and a
    // count of 0.
    m_bytes.assign(kImageHeaderSize, 0);
    m_bytes[4] = kImageVersion;
    WriteU32(m_bytes.data(), uint32_t(kImageHeaderSize));
    m_nFields = 0;
}

void ImageWriter::AddString(std::string_view name, std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        throw Error(Status::InvalidArgument, "a string field cannot hold a NUL character");
    // The flag makes AddRaw append the closing NUL, which spares a copy of the value.
    AddRaw(name, FieldType::String, {reinterpret_cast<const uint8_t*>(value.data()), value.size()},
           true);
}

void ImageWriter::AddField(const Field& field) {
    if (const char* fault = ValueFault(field.type, field.value))
        throw Error(Status::InvalidArgument, fault);
    // A Field carries its value as stored, a string with its NUL included, so nothing is appended.
    AddRaw(field.name, field.type, field.value, false);
}

void ImageWriter::AddRaw(std::string_view name, FieldType type, std::span<const uint8_t> value,
                         bool stringWithoutNul) {
    if (const char* fault = NameFault(name)) throw Error(Status::InvalidArgument, fault);
    // The header holds the count in two bytes.
    if (m_nFields >= kMaxFieldCount)
        throw Error(Status::InvalidArgument, "more than 65535 fields in one message");
    const size_t valueSize = value.size() + (stringWithoutNul ? 1 : 0);
    // Name size, name, NUL, type, value size, value. A string "abc" named "id" takes 1 + 2 + 1 + 1
    // + 4 + 4 = 13 bytes, so an empty image grows from 7 to 20.
    const size_t fieldSize = 1 + name.size() + 1 + 1 + 4 + valueSize;
    // Compared with the room left, not by adding to the current size, so the sum cannot wrap.
    // Throwing here leaves the image as it was.
    if (valueSize > kMaxImageSize || fieldSize > kMaxImageSize - m_bytes.size())
        throw Error(Status::TooLarge, "the image would pass 4 GiB");

    const size_t at = m_bytes.size();
    m_bytes.resize(at + fieldSize);
    // Taken only after the resize, which may move the buffer.
    uint8_t* p = m_bytes.data() + at;
    *p++ = uint8_t(name.size() + 1);
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = 0;
    *p++ = uint8_t(type);
    WriteU32(p, uint32_t(valueSize));
    p += 4;
    // An empty value may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    if (stringWithoutNul) p[value.size()] = 0;

    ++m_nFields;
    WriteU32(m_bytes.data(), uint32_t(m_bytes.size()));
    // High byte first: 300 fields are stored as 1 and 44.
    m_bytes[5] = uint8_t(m_nFields >> 8);
    m_bytes[6] = uint8_t(m_nFields);
}

// Reading ----------------------------------------------------------------------

namespace {

// Walks the image, checking every size, and hands each field to `take`.
template <typename Take> void WalkImage(std::span<const uint8_t> image, size_t* count, Take take) {
    const size_t size = image.size();
    if (size < kImageHeaderSize)
        throw Error(Status::InvalidImage,
                    std::to_string(size) + " bytes, shorter than the 7-byte header");
    const uint32_t declared = ReadU32(image.data());
    if (declared != size)
        throw Error(Status::InvalidImage, "header gives " + std::to_string(declared) +
                                              " bytes, the message holds " + std::to_string(size));
    if (image[4] != kImageVersion)
        throw Error(Status::InvalidImage,
                    "unknown format version " + std::to_string(image[4]) + " at byte 4");
    *count = size_t(image[5]) << 8 | image[6];
    size_t at = kImageHeaderSize;
    // `at` never passes `size`, so the subtraction cannot wrap, and a huge declared size is
    // refused without computing `at + n`.
    const auto need = [&](size_t n, std::string_view what) {
        if (n > size - at) throw Error(Status::InvalidImage, At(what, at));
    };
    for (size_t k = 0; k < *count; ++k) {
        const size_t start = at;
        if (at >= size)
            throw Error(Status::InvalidImage,
                        At("field " + std::to_string(k + 1) + " missing", at));
        const size_t nameSize = image[at];
        if (nameSize == 0) throw Error(Status::InvalidImage, At("field name size 0", at));
        ++at;
        need(nameSize, "field name past the end");
        const auto* name = reinterpret_cast<const char*>(image.data() + at);
        // A name size of 1 is valid: the NUL alone, an empty name.
        if (name[nameSize - 1] != 0)
            throw Error(Status::InvalidImage, At("field name without its closing NUL", at));
        const std::string_view nameView(name, nameSize - 1);
        if (nameView.find('\0') != std::string_view::npos)
            throw Error(Status::InvalidImage, At("NUL inside a field name", at));
        at += nameSize;
        need(5, "field type and value size past the end");
        const auto type = FieldType(image[at]);
        const size_t valueSize = ReadU32(image.data() + at + 1);
        at += 5;
        need(valueSize, "field value past the end");
        const std::span<const uint8_t> value = image.subspan(at, valueSize);
        // Reported at the field's first byte, while the other faults give the position reached
        // within it.
        if (const char* fault = ValueFault(type, value))
            throw Error(Status::InvalidImage, At(fault, start));
        at += valueSize;
        take(Field{nameView, type, value});
    }
    // Catches a header count lower than the fields present.
    if (at != size) throw Error(Status::InvalidImage, At("extra bytes after the last field", at));
}

} // namespace

// The names and values point into `image`, so the result must not outlive that buffer.
std::vector<Field> ReadImage(std::span<const uint8_t> image) {
    std::vector<Field> fields;
    size_t count = 0;
    WalkImage(image, &count, [&](const Field& field) {
        // WalkImage sets the count before it hands over the first field. Being two bytes, it
        // limits the reservation to 65535 entries however wrong the header is.
        if (fields.empty()) fields.reserve(count);
        fields.push_back(field);
    });
    return fields;
}

void CheckImage(std::span<const uint8_t> image) {
    size_t count = 0;
    WalkImage(image, &count, [](const Field&) {});
}

// Expects a field that passed ValueFault: without the closing NUL of a string, the size minus 1
// could wrap.
std::string FieldText(const Field& field) {
    switch (field.type) {
    case FieldType::String:
        return std::string(reinterpret_cast<const char*>(field.value.data()),
                           field.value.size() - 1);
    case FieldType::Integer:
        // The 64 bits are read as two's complement, so eight FF bytes give "-1".
        return std::to_string(static_cast<int64_t>(BigEndian64(field.value)));
    case FieldType::Real: {
        const double value = std::bit_cast<double>(BigEndian64(field.value));
        char buf[32];
        // Writes the shortest text that reads back as the same double, at most 24 characters, so
        // the buffer suffices. It adds no NUL; result.ptr marks the end.
        const auto result = std::to_chars(buf, buf + sizeof buf, value);
        return std::string(buf, result.ptr);
    }
    case FieldType::Boolean:
        return field.value[0] ? "True" : "False";
    case FieldType::Opaque:
        break;
    }
    throw Error(Status::NotText, "field \"" + std::string(field.name) + "\" holds opaque data");
}

} // namespace rv
