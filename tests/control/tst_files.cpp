// The files named over the control API: the name's own rule, and where a
// name leads in a real folder with symbolic links in and out of it.
#include "ControlFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace control;
namespace fs = std::filesystem;

// CheckFileName judges the text of a name alone: it answers nothing for a good one and the
// refusal's text for a bad one. The second argument is just the folder's word in that text, so no
// folder has to exist here.
TEST(ControlFiles, ANameIsARelativePathBelowItsFolder) {
    // The dotted names show that the rule compares whole parts: "a..b" and "..a" hold two dots,
    // but no part of them is exactly "..".
    for (const char* good : {"a.pcap", "sub/a.pcap", "a//b", "./a", "...", "a..b", "..a", "-"})
        EXPECT_FALSE(CheckFileName(good, "recordings")) << good;
    const std::string absolute =
        "file must be a name inside the recordings folder, not an absolute path";
    const std::string dots = "file must not have a '..' part: it names a file inside the "
                             "recordings folder";
    const std::string folder = "file must name a file inside the recordings folder, not a folder";
    // Where two rules fit, the table fixes which one answers: "/" ends like a folder but is called
    // absolute, and "a/.." is refused for its dots, not as a folder.
    const struct {
        const char* name;
        // A reference, so the three texts above must outlive the table.
        const std::string& error;
    } bad[] = {
        {"/", absolute},   {"/etc/passwd", absolute},
        {"//x", absolute}, {"..", dots},
        {"../x", dots},    {"a/..", dots},
        {"a/../b", dots},  {"a/../../x", dots},
        {"", folder},      {"a/", folder},
        {".", folder},     {"a/.", folder},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const auto error = CheckFileName(c.name, "recordings");
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.error);
    }
    // The length 10 is given by hand: a view made from the literal alone would end at the NUL and
    // hold "a", a good name. The ".." parts behind the NUL are there too, yet the NUL is what gets
    // reported.
    EXPECT_EQ(*CheckFileName(std::string_view("a\0/../../x", 10), "recordings"),
              "file must not hold a NUL character");
    EXPECT_EQ(*CheckFileName("../x", "scripts"),
              "file must not have a '..' part: it names a file inside the scripts folder");
}

namespace {

// base/in (the folder) beside base/in2, whose name begins with the folder's:
// a link into in2 leads outside even though the path starts alike.
class ControlFilesInAFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path made = fs::temp_directory_path() /
                              ("pinvale-folder-" + std::to_string(std::random_device()()));
        // create_directory answers false for a folder that is already there, so a leftover of the
        // same name ends the set-up before base is set, and TearDown then has nothing of it to
        // remove.
        ASSERT_TRUE(fs::create_directory(made));
        // The tests compare resolved paths as text, so base must be free of links itself; a
        // temporary folder reached through one would make every expected path differ.
        base = fs::canonical(made);
        in = base / "in";
        fs::create_directories(in / "sub");
        fs::create_directories(base / "in2");
        std::ofstream(in / "a.psu") << "x";
        std::ofstream(base / "in2" / "b.psu") << "x";
        try {
            // A link's relative target is read from the folder the link lies in: from base/in,
            // "../in2" is base/in2.
            fs::create_directory_symlink("../in2", in / "sibling");
            fs::create_directory_symlink(".", in / "self");
            // It names itself, so following it never ends and the system gives up with an error.
            fs::create_symlink("loop", in / "loop");
            fs::create_directory_symlink("in", base / "alias"); // the folder reached through a link
        } catch (const fs::filesystem_error& e) {
            // Wine makes none (its CreateSymbolicLinkW does nothing): the
            // link-free rules are tst_files_windows.cpp's there.
            GTEST_SKIP() << "no symbolic links here: " << e.what();
        }
    }
    // Runs after a skipped set-up too; remove_all deletes the links themselves and does not follow
    // them.
    void TearDown() override { fs::remove_all(base); }

    fs::path base, in;
};

} // namespace

TEST_F(ControlFilesInAFolder, AScriptIsFoundOnlyInsideTheFolder) {
    const std::string a = (in / "a.psu").string();
    // Status 0 goes with a path, the others with an error's text. Paths come back resolved:
    // "self/self/a.psu" and the folder "alias" both end at in/a.psu. "sibling/none.psu" gets the
    // same answer as the existing "sibling/b.psu", so the answer does not tell what lies outside.
    const struct {
        fs::path folder;
        const char* name;
        int status;
        std::string result; // the path, or the error
    } cases[] = {
        {in, "a.psu", 0, a},
        {in, "self/self/a.psu", 0, a},
        {base / "alias", "a.psu", 0, a},
        {in, "sibling/b.psu", 422, "sibling/b.psu leads outside the scripts folder"},
        {in, "sibling/none.psu", 422, "sibling/none.psu leads outside the scripts folder"},
        {in, "a.psu/x", 422, "a.psu/x is not in the scripts folder"},
        {in, "sub", 422, "sub is not a file"},
        {in, "loop", 409,
         "cannot read loop in the scripts folder: Too many levels of symbolic links"},
        {base / "none", "a.psu", 409,
         "cannot read the scripts folder " + (base / "none").string() +
             ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFolderFile f = FindScript(c.folder, c.name);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.status ? f.text : f.path.string(), c.result);
        // A script is only located; no open file comes with it.
        EXPECT_FALSE(f.file);
    }
    // The folder "/" holds every path.
    const TFolderFile root = FindScript("/", a.substr(1));
    // substr(1) drops the leading slash, as a name that keeps it would be refused as absolute.
    EXPECT_EQ(root.status, 0) << root.text;
    EXPECT_EQ(root.path.string(), a);
}

TEST_F(ControlFilesInAFolder, ARecordingIsMadeOnlyAsANewFileInsideTheFolder) {
    // The rows run in order and build on each other: the first makes new.pcap, which the third
    // must then find taken. The last names a folder that does not exist until the call makes it.
    const struct {
        fs::path folder;
        const char* name;
        int status;
        std::string result;
    } cases[] = {
        {in, "new.pcap", 0, (in / "new.pcap").string()},
        {base / "alias", "self/sub/new.pcap", 0, (in / "sub" / "new.pcap").string()},
        {in, "new.pcap", 409, "new.pcap already exists: recordings are never replaced"},
        {in, "loop", 409, "loop is a symbolic link: recordings never follow links"},
        {in, "sibling/x.pcap", 422, "sibling/x.pcap leads outside the recordings folder"},
        {in, "a.psu/x.pcap", 409,
         "cannot make a.psu/x.pcap in the recordings folder: Not a directory"},
        {in / "a.psu", "x.pcap", 409,
         "cannot make x.pcap in the recordings folder: Not a directory"},
        {base / "made", "x.pcap", 0, (base / "made" / "x.pcap").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFolderFile f = CreateRecording(c.folder, c.name);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.status ? f.text : f.path.string(), c.result);
        if (f.status) {
            EXPECT_FALSE(f.file);
            continue;
        }
        // On success the file comes back open and the caller has to close it. Closing also flushes
        // the four bytes, so the size is read only after that.
        ASSERT_TRUE(f.file);
        EXPECT_EQ(std::fwrite("pcap", 1, 4, f.file), 4u);
        std::fclose(f.file);
        EXPECT_EQ(fs::file_size(c.result), 4u);
    }
    // The refusal must come before anything is made: a file created first and judged later would
    // be left here.
    EXPECT_FALSE(fs::exists(base / "in2" / "x.pcap"));
}
