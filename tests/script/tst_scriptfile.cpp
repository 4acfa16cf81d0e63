// Reading a script file: its bytes to the text the engine compiles, one case
// per rule of the decoder (marks, UTF-8, UTF-16, the Latin-1 fallback), and
// what an operator reads when the file cannot be read or is not there.
#include "ScriptFile.h"
#include "Utf8Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with it.
class ScriptFileTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto name = "tst_scriptfile." + std::to_string(std::random_device()());
        ASSERT_TRUE(fs::create_directory(fs::temp_directory_path() / name));
        dir = fs::canonical(fs::temp_directory_path() / name);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A path as the texts name it.
    static std::string Text(const fs::path& path) { return os::Utf8Of(path); }

    fs::path Write(std::string_view bytes) {
        const fs::path path = dir / "script.psu";
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
        return path;
    }
};

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

TEST_F(ScriptFileTest, BytesToText) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes, text;
    };
    // clang-format off
    const Case cases[] = {
        // A UTF-8 mark: each byte of an invalid sequence reads U+FFFD.
        {"UTF-8 mark", "\xEF\xBB\xBF" "A", "A"},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", ""},
        {"a second UTF-8 mark", "\xEF\xBB\xBF\xEF\xBB\xBF" "A", "A"},
        {"a third UTF-8 mark", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" "A", "\xEF\xBB\xBF" "A"},
        {"marked, a stray byte", "\xEF\xBB\xBF" "A\xFF" "B", "A\xEF\xBF\xBD" "B"},
        {"marked, cut short at the end", "\xEF\xBB\xBF\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"marked, cut short inside", "\xEF\xBB\xBF\xE2(\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
        {"marked, a surrogate", "\xEF\xBB\xBF\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"marked, overlong", "\xEF\xBB\xBF\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"marked, past U+10FFFF", "\xEF\xBB\xBF\xF4\x90\x80\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // UTF-16: a lone surrogate reads '?', an odd last byte is dropped.
        {"UTF-16 LE", "\xFF\xFE" "A\0\xAC\x20"s, "A\xE2\x82\xAC"},
        {"UTF-16 LE mark alone", "\xFF\xFE", ""},
        {"UTF-16 LE pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"a second UTF-16 LE mark", "\xFF\xFE\xFF\xFE" "A\0"s, "A"},
        {"a third UTF-16 LE mark", "\xFF\xFE\xFF\xFE\xFF\xFE" "A\0"s, "\xEF\xBB\xBF" "A"},
        {"a UTF-16 LE mark later", "\xFF\xFE" "A\0\xFF\xFE"s, "A\xEF\xBB\xBF"},
        {"UTF-16 LE odd byte", "\xFF\xFE" "A\0B"s, "A"},
        {"UTF-16 LE lone high", "\xFF\xFE\x00\xD8" "A\0"s, "?A"},
        {"UTF-16 LE lone high last", "\xFF\xFE\x00\xD8"s, "?"},
        {"UTF-16 LE lone low", "\xFF\xFE\x00\xDC" "A\0"s, "?A"},
        {"UTF-16 LE pair reversed", "\xFF\xFE\x00\xDE\x3D\xD8"s, "??"},
        {"UTF-16 BE", "\xFE\xFF\0A\x20\xAC"s, "A\xE2\x82\xAC"},
        {"UTF-16 BE pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
        {"a second UTF-16 BE mark", "\xFE\xFF\xFE\xFF\0A"s, "A"},
        {"UTF-16 BE odd byte", "\xFE\xFF\0A\0"s, "A"},
        {"UTF-16 BE lone high", "\xFE\xFF\xD8\x00"s, "?"},
        // No mark: valid UTF-8 as it stands.
        {"empty", "", ""},
        {"ASCII", "Ab", "Ab"},
        {"NUL", "\0"s, "\0"s},
        {"UTF-8", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a noncharacter", "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
        {"U+D7FF and U+E000", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},
        {"a mark later", "A\xEF\xBB\xBF" "B", "A\xEF\xBB\xBF" "B"},
        // No mark and not UTF-8: every byte is Latin-1, the valid ones too.
        {"Latin-1", "caf\xE9", "caf\xC3\xA9"},
        {"UTF-8 then Latin-1", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
        {"cut short at the end", "\xC3", "\xC3\x83"},
        {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"overlong", "\xC0\x80", "\xC3\x80\xC2\x80"},
        {"overlong three", "\xE0\x80", "\xC3\xA0\xC2\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"five bytes", "\xFB\xBF\xBF\xBF\xBF", "\xC3\xBB\xC2\xBF\xC2\xBF\xC2\xBF\xC2\xBF"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(ReadScriptText(Write(c.bytes).c_str())), Hex(c.text));
        EXPECT_EQ(Hex(DecodeScriptText(c.bytes)), Hex(c.text));
    }
}

TEST_F(ScriptFileTest, AFileThatCannotBeReadIsNamed) {
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir / "missing.psu",
         "Cannot open file \"" + Text(dir / "missing.psu") + "\". No such file or directory"},
        {dir, "Cannot open file \"" + Text(dir) + "\". file to open is a directory"},
    };
    for (const auto& c : cases) {
        try {
            ReadScriptText(c.path.c_str());
            ADD_FAILURE() << c.path << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST_F(ScriptFileTest, AReadThatFailsIsNamed) {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "a Linux file";
    try {
        ReadScriptText("/proc/self/mem"); // opens, but its first page cannot be read
        ADD_FAILURE() << "/proc/self/mem was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot read file \"/proc/self/mem\". Input/output error");
    }
}

// The folder named is where a relative name was looked for: the current
// folder, the name's own folders, "." and ".." resolved.
TEST_F(ScriptFileTest, TheMissingFilesFolder) {
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir / "sub");
    fs::current_path(dir / "sub");
    const auto in = [&](const char* name) { return Text((dir / name).make_preferred()); };
    struct Case {
        const char* name;
        std::string folder;
    };
    std::vector<Case> cases = {
        {"x.psu", in("sub")},    {"./x.psu", in("sub")},
        {"../x.psu", Text(dir)}, {"a/../b/x.psu", in("sub/b")},
        {"dir/", in("sub/dir")}, {".", Text(dir)},
        {"a/b/..", in("sub")},   {"", ""},
    };
    if (fs::path("/").is_absolute()) // no drive letter needed
        cases.insert(cases.end(), {{"/tmp//q/./x.psu", "/tmp/q"}, {"/x.psu", "/"}, {"/", "/"}});
    for (const Case& c : cases)
        EXPECT_EQ(ScriptNotFoundText(os::PathFromUtf8(c.name)),
                  "Script File not found: " + std::string(c.name) + " (looked for in " + c.folder +
                      ")");
    fs::current_path(cwd);
}

} // namespace
