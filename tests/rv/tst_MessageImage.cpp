// The message image as a peer in another language meets it: the exact bytes
// the writer makes, every fault the reader refuses, and the text of a field.
#include "rv/MessageImage.h"
#include "rv/Status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes int so that hex numbers, small decimals and character literals can share one list without
// a cast on each. The cast keeps the low 8 bits, so values must lie in 0 to 255 to survive
// unchanged.
Bytes Of(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(uint8_t(v));
    return bytes;
}

// std::span has no operator==, so the bytes are copied into a vector. The copy also lets EXPECT_EQ
// print both sides when they differ.
Bytes ToBytes(std::span<const uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

// The worked example of docs/message-format.md: one string field DATA "Hello".
const Bytes kHello = Of({0x00, 0x00, 0x00, 0x18, 0x01, 0x00, 0x01,                   // header
                         0x05, 'D',  'A',  'T',  'A',  0x00, 0x02, 0x00, 0x00, 0x00, // name, type
                         0x06, 'H',  'e',  'l',  'l',  'o',  0x00});                 // size, value

TEST(MessageImage, WriterMakesTheDocumentedBytes) {
    rv::ImageWriter writer;
    // An image without fields is just the header, and the leading 4-byte size counts itself: 7.
    EXPECT_EQ(ToBytes(writer.Bytes()), Of({0, 0, 0, 7, 1, 0, 0}));
    writer.AddString("DATA", "Hello");
    EXPECT_EQ(ToBytes(writer.Bytes()), kHello);
    writer.Clear();
    EXPECT_EQ(writer.Bytes().size(), rv::kImageHeaderSize);
    EXPECT_EQ(writer.FieldCount(), 0u);

    // The second example: a peer's text laid out for the current build.
    writer.AddString("MSG", "0123456ADDR:LINE1");
    writer.AddString("INFO", "1");
    // The size 0x30 is 48: 7 for the header, 28 for MSG (1 + 4 + 1 + 4 + 18) and 13 for INFO (1 +
    // 5 + 1 + 4 + 2). Name and value sizes include the closing NUL, so the 17 characters of the
    // first value give 0x12.
    EXPECT_EQ(ToBytes(writer.Bytes()),
              Of({0x00, 0x00, 0x00, 0x30, 0x01, 0x00, 0x02, 0x04, 'M',  'S',  'G',  0x00,
                  0x02, 0x00, 0x00, 0x00, 0x12, '0',  '1',  '2',  '3',  '4',  '5',  '6',
                  'A',  'D',  'D',  'R',  ':',  'L',  'I',  'N',  'E',  '1',  0x00, 0x05,
                  'I',  'N',  'F',  'O',  0x00, 0x02, 0x00, 0x00, 0x00, 0x02, '1',  0x00}));
}

TEST(MessageImage, EveryFieldTypeReadsBackAsText) {
    // Fills the 8 bytes from the last to the first while shifting v down, which gives big-endian
    // order on any host: -42 becomes seven 0xFF bytes and then 0xD6.
    const auto number = [](uint64_t v) {
        Bytes b(8);
        for (int i = 7; i >= 0; --i, v >>= 8)
            b[size_t(i)] = uint8_t(v);
        return b;
    };
    double real = -2.5;
    uint64_t realBits;
    // Copies the bit pattern rather than converting the number, so -2.5 becomes 0xC004000000000000
    // and its fraction survives.
    std::memcpy(&realBits, &real, 8);
    const Bytes integer = number(uint64_t(int64_t(-42))), realValue = number(realBits);
    const Bytes yes = {1}, no = {0}, opaque = {0xFF, 0x00};
    const Bytes text = {0xEC, 0x95, 0x88, 0}; // U+C548

    // AddField is given the raw value bytes, so the text above carries its own closing NUL, while
    // AddString is passed plain text. The field with the empty name still has a name size of 1 for
    // its NUL; the reader refuses a size of 0.
    rv::ImageWriter writer;
    writer.AddField({"I", rv::FieldType::Integer, integer});
    writer.AddField({"R", rv::FieldType::Real, realValue});
    writer.AddField({"B1", rv::FieldType::Boolean, yes});
    writer.AddField({"B0", rv::FieldType::Boolean, no});
    writer.AddField({"S", rv::FieldType::String, text});
    writer.AddField({"", rv::FieldType::Opaque, opaque});
    writer.AddString("S2", "");

    const std::vector<rv::Field> fields = rv::ReadImage(writer.Bytes());
    ASSERT_EQ(fields.size(), 7u);
    const std::vector<std::string> expected = {"-42",          "-2.5", "True", "False",
                                               "\xEC\x95\x88", "",     ""};
    // Stops before index 5, the opaque field, because FieldText throws for it. Its entry in the
    // expected list is never compared.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(rv::FieldText(fields[i]), expected[i]) << fields[i].name;
    EXPECT_EQ(rv::FieldText(fields[6]), "");
    EXPECT_EQ(fields[5].name, "");
    EXPECT_EQ(ToBytes(fields[5].value), opaque);
    try {
        rv::FieldText(fields[5]);
        FAIL() << "opaque data has no text";
    } catch (const rv::Error& e) {
        EXPECT_EQ(e.GetStatus(), rv::Status::NotText);
    }

    // What the reader returns, the writer takes back to the same bytes.
    rv::ImageWriter copy;
    for (const rv::Field& f : fields)
        copy.AddField(f);
    EXPECT_EQ(ToBytes(copy.Bytes()), ToBytes(writer.Bytes()));
}

TEST(MessageImage, ReaderRefusesEveryFault) {
    // Overwrites bytes of a copy of kHello in place, so the length stays 24 and the replacement
    // must end within it. Offsets: 4 version, 7 name size, 8 to 12 name with NUL, 13 type, 14 to
    // 17 value size, 18 to 23 value.
    const auto with = [](size_t at, std::initializer_list<int> replacement) {
        Bytes b = kHello;
        size_t i = at;
        for (int v : replacement)
            b[i++] = uint8_t(v);
        return b;
    };
    const Bytes shortened(kHello.begin(), kHello.end() - 1);
    Bytes longer = kHello;
    longer.push_back(0);
    // The header size is raised to match the real length; otherwise the size mismatch would be
    // reported and the bytes after the last field never reached.
    Bytes padded = longer; // size says 25, count says 1
    padded[3] = 25;
    Bytes twoFields = kHello; // count says 2, one is there
    twoFields[6] = 2;
    Bytes trailing = kHello; // says 24, holds 25
    trailing.push_back(0);
    // One field whose name ends two bytes before its 4-byte value size would.
    const Bytes cutInSize = Of({0, 0, 0, 13, 1, 0, 1, 2, 'A', 0, 2, 0, 0});

    // The fault is a substring of the description, often with the byte offset. That offset is
    // where the faulty part starts, not the changed byte: a NUL written at 9 is reported at 8, the
    // start of the name, and faults in a value's content at 7, the start of the field.
    const struct {
        const char* name;
        Bytes image;
        const char* fault;
    } cases[] = {
        {"empty", {}, "0 bytes, shorter than the 7-byte header"},
        {"short header", Of({0, 0, 0, 7, 1, 0}), "shorter than the 7-byte header"},
        {"size too big", with(3, {0x19}), "header gives 25 bytes, the message holds 24"},
        {"truncated", shortened, "header gives 24 bytes, the message holds 23"},
        {"size too small", Of({0, 0, 0, 0, 1, 0, 0}), "header gives 0 bytes, the message holds 7"},
        {"one trailing byte", trailing, "header gives 24 bytes, the message holds 25"},
        {"ends in value size", cutInSize, "field type and value size past the end at byte 10"},
        {"bytes after", padded, "extra bytes after the last field at byte 24"},
        {"missing field", twoFields, "field 2 missing at byte 24"},
        {"version", with(4, {2}), "unknown format version 2 at byte 4"},
        {"name size 0", with(7, {0}), "field name size 0 at byte 7"},
        {"name past end", with(7, {0xFF}), "field name past the end at byte 8"},
        {"name without NUL", with(12, {'X'}), "field name without its closing NUL at byte 8"},
        {"NUL inside name", with(9, {0}), "NUL inside a field name at byte 8"},
        {"value past end", with(17, {0x07}), "field value past the end at byte 18"},
        {"huge value", with(14, {0xFF, 0xFF, 0xFF, 0xFF}), "field value past the end"},
        {"string no NUL", with(23, {'!'}), "string value without its closing NUL at byte 7"},
        {"NUL in string", with(19, {0}), "NUL inside a string value at byte 7"},
        {"unknown type", with(13, {9}), "unknown field type at byte 7"},
        {"integer size", with(13, {3}), "number value that is not 8 bytes"},
        {"boolean size", with(13, {5}), "Boolean value that is not 1 byte"},
    };
    for (const auto& c : cases) {
        try {
            rv::ReadImage(c.image);
            // ADD_FAILURE records the failure and goes on, so one accepted image does not hide the
            // results of later cases.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.GetStatus(), rv::Status::InvalidImage) << c.name;
            EXPECT_NE(e.Description().find(c.fault), std::string::npos)
                << c.name << ": " << e.Description();
            // rfind with position 0 can match only at the start, so this checks the prefix.
            EXPECT_EQ(e.Description().rfind("Invalid message image: ", 0), 0u) << c.name;
        }
    }
    // The unmodified image is still accepted, so the refusals above come from the edits.
    EXPECT_EQ(rv::ReadImage(kHello).size(), 1u);
}

TEST(MessageImage, WriterRefusesWhatTheFormatCannotHold) {
    rv::ImageWriter writer;
    // The explicit lengths keep the text after the embedded NUL; built from the literal alone, the
    // strings would end before it. A name of 255 characters needs 256 bytes with its NUL, one more
    // than the one-byte name size can hold.
    const struct {
        const char* name;
        std::string fieldName, value;
        rv::Status status;
    } cases[] = {
        {"NUL in value", "DATA", std::string("a\0b", 3), rv::Status::InvalidArgument},
        {"NUL in name", std::string("D\0A", 3), "x", rv::Status::InvalidArgument},
        {"long name", std::string(255, 'N'), "x", rv::Status::InvalidArgument},
    };
    for (const auto& c : cases) {
        try {
            writer.AddString(c.fieldName, c.value);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const rv::Error& e) {
            EXPECT_EQ(e.GetStatus(), c.status) << c.name;
        }
    }
    EXPECT_EQ(writer.FieldCount(), 0u); // nothing half-written
    // The longest name that fits: 254 characters plus the NUL make 255. It also shows that the
    // writer still works after the refusals.
    writer.AddString(std::string(254, 'N'), "x");
    EXPECT_EQ(rv::ReadImage(writer.Bytes())[0].name.size(), 254u);
}

// The count is 16 bits: a 65536th field would wrap it to 0.
TEST(MessageImage, WriterStopsAtTheLastFieldTheCountHolds) {
    rv::ImageWriter writer;
    for (int i = 0; i < 65535; ++i)
        writer.AddString("F", "");
    try {
        writer.AddString("F", "");
        FAIL() << "a 65536th field";
    } catch (const rv::Error& e) {
        EXPECT_EQ(e.GetStatus(), rv::Status::InvalidArgument);
    }
    EXPECT_EQ(writer.FieldCount(), 65535u);
    // Reading the image back checks that the count stored in the header agrees with the fields
    // present, after the refused addition too.
    EXPECT_EQ(rv::ReadImage(writer.Bytes()).size(), 65535u);
}

TEST(MessageImage, ErrorNumbersFollowTheTable) {
    // Number is signed: the values are 0x80040201 and 0x80040210 as 32-bit patterns, negative
    // because the top bit is set.
    EXPECT_EQ(rv::Error(rv::Status::NotOpen).Number(), -2147220991);
    EXPECT_EQ(rv::Error(rv::Status::BusFailure).Number(), -2147220976);
    EXPECT_EQ(rv::Error(rv::Status::InvalidSubject, "empty subject").Description(),
              "Invalid subject: empty subject");
    // Without a detail text, the description is the status text alone, with no colon after it.
    EXPECT_EQ(rv::Error(rv::Status::NotOpen).Description(), "Rendezvous is not open");
}

} // namespace
