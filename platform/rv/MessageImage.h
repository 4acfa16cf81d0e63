// The message image: the bytes a message is on the bus, and all a peer needs
// to build or read one in any language (docs/message-format.md).
//
// Layout, every number big-endian:
//   header  u32 image size (header included), u8 format version 1,
//           u16 field count
//   field   u8 name size n (name bytes + 1), n bytes of name ending in NUL,
//           u8 type, u32 value size m, m bytes of value
// Self-describing and length-checked: the reader accepts an image only when
// every size agrees with the bytes there are, so a truncated, padded or
// corrupted image is refused with the place of the first fault, never read
// past its end. A string value is UTF-8 ending in its one NUL, so a C peer
// can use it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rv {

enum class FieldType : uint8_t {
    Opaque = 1,  // any bytes
    String = 2,  // UTF-8, one NUL at the end and none inside
    Integer = 3, // 8 bytes: signed, two's complement
    Real = 4,    // 8 bytes: IEEE 754 double
    Boolean = 5, // 1 byte: 0 or 1
};

struct Field {
    std::string_view name; // without its NUL
    FieldType type;
    std::span<const uint8_t> value; // as stored: a string's value holds its NUL
};

inline constexpr size_t kImageHeaderSize = 7;
inline constexpr uint8_t kImageVersion = 1;
inline constexpr size_t kMaxFieldNameSize = 254; // bytes, without the NUL
inline constexpr size_t kMaxFieldCount = 65535;

// Builds an image field by field; the header is kept up to date, so Bytes()
// is a whole image at any moment.
class ImageWriter {
public:
    ImageWriter() { Clear(); }

    // Back to an image without fields.
    void Clear();
    // Throws Error(InvalidArgument) for a name or value the format cannot
    // hold (a NUL inside, a name past kMaxFieldNameSize, too many fields).
    void AddString(std::string_view name, std::string_view value);
    // Any field as a reader returns it; the same checks as the reader's.
    void AddField(const Field& field);

    std::span<const uint8_t> Bytes() const { return m_bytes; }
    size_t FieldCount() const { return m_nFields; }

private:
    void AddRaw(std::string_view name, FieldType type, std::span<const uint8_t> value,
                bool stringWithoutNul);

    std::vector<uint8_t> m_bytes;
    size_t m_nFields = 0;
};

// The fields of `image`, in order; views into `image`. Throws
// Error(InvalidImage, "<what> at byte <offset>") at the first fault.
std::vector<Field> ReadImage(std::span<const uint8_t> image);
// The same checks without collecting the fields.
void CheckImage(std::span<const uint8_t> image);

// The value of `field` as text: a string as it stands (without its NUL), an
// integer in decimal, a real in the shortest form that reads back the same,
// a Boolean as "True" or "False". Throws Error(NotText) for opaque data.
std::string FieldText(const Field& field);

} // namespace rv
