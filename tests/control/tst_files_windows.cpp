// The files named over the control API on Windows' own calls: what a name
// may not be there (a drive, a stream, a backslash's "..") and where it
// leads in a real folder. Links are tst_files.cpp's (Wine makes none).
#include "ControlFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace control;
namespace fs = std::filesystem;

// The backslash parts a name here just as the slash does, so the rules for absolute names, ".."
// and folders must hold for both. "C:x.pcap" has no separator at all and still leaves the folder,
// since it is relative to the drive's current folder; the ':' rule catches it, and "a.pcap:hidden"
// with it.
TEST(ControlFilesOnWindows, ADriveAStreamOrABackslashDotsIsNoNameBelowTheFolder) {
    const std::string inside = " inside the recordings folder";
    const struct {
        const char* name;
        std::string error;
    } cases[] = {
        {"\\x.pcap", "file must be a name" + inside + ", not an absolute path"},
        {"..\\x.pcap", "file must not have a '..' part: it names a file" + inside},
        {"a\\..\\..\\x.pcap", "file must not have a '..' part: it names a file" + inside},
        {"C:/x.pcap", "file must be a name" + inside + ", not a drive or a stream (':')"},
        {"C:x.pcap", "file must be a name" + inside + ", not a drive or a stream (':')"},
        {"a.pcap:hidden", "file must be a name" + inside + ", not a drive or a stream (':')"},
        {"sub\\", "file must name a file" + inside + ", not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = CheckFileName(c.name, "recordings");
        // Ends the test before an empty answer is dereferenced below.
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.error);
    }
    // A backslash between two plain parts is no fault in itself.
    EXPECT_FALSE(CheckFileName("sub\\a.pcap", "recordings"));
}

namespace {

// base/in (the folder) with a.psu and sub/, beside base/out.psu.
class ControlFilesOnWindowsInAFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // base is not made canonical, so the system's spelling of a found path may differ from
        // this one; the tests compare such paths with fs::equivalent, not as text.
        base = fs::temp_directory_path() /
               ("pinvale-folder-" + std::to_string(std::random_device()()));
        in = base / "in";
        fs::create_directories(in / "sub");
        // One byte long, which the recording test checks again at its end.
        std::ofstream(in / "a.psu") << "x";
        std::ofstream(base / "out.psu") << "x";
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path base, in;
};

} // namespace

TEST_F(ControlFilesOnWindowsInAFolder, AScriptIsFoundOnlyInsideTheFolder) {
    const TFolderFile found = FindScript(in, "a.psu");
    ASSERT_EQ(found.status, 0) << found.text;
    // equivalent asks whether both paths are the same file, however they are spelled; the name
    // itself is checked apart from that.
    EXPECT_TRUE(fs::equivalent(found.path, in / "a.psu"));
    EXPECT_EQ(found.path.filename(), "a.psu");
    // This would lead back to in/a.psu, a file that exists inside the folder, and it is still
    // refused.
    const TFolderFile below = FindScript(in, "sub\\..\\a.psu");
    EXPECT_EQ(below.status, 422); // the name's rule: no ".." part
    const struct {
        const char* name;
        int status;
        std::string text;
    } cases[] = {
        {"sub", 422, "sub is not a file"},
        {"none.psu", 422, "none.psu is not in the scripts folder"},
        {"a.psu/x", 422, "a.psu/x is not in the scripts folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFolderFile f = FindScript(in, c.name);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.text, c.text);
    }
    // A device's name is no script, wherever the system places the device.
    EXPECT_EQ(FindScript(in, "NUL").status, 422);
    const TFolderFile missing = FindScript(base / "none", "a.psu");
    EXPECT_EQ(missing.status, 409);
    // Only the beginning is compared, because the system's own words for the error follow the
    // colon.
    EXPECT_TRUE(missing.text.starts_with("cannot read the scripts folder " +
                                         (base / "none").string() + ": "))
        << missing.text;
}

TEST_F(ControlFilesOnWindowsInAFolder, ARecordingIsMadeOnlyAsANewFileInsideTheFolder) {
    // Either separator reaches the existing folder sub, also within one run.
    for (const char* name : {"new.pcap", "sub/new.pcap", "sub\\other.pcap"}) {
        SCOPED_TRACE(name);
        const TFolderFile f = CreateRecording(in, name);
        ASSERT_EQ(f.status, 0) << f.text;
        ASSERT_TRUE(f.file);
        EXPECT_EQ(std::fwrite("pcap", 1, 4, f.file), 4u);
        // The file is the caller's to close, and the close flushes the four bytes before the size
        // is asked for.
        std::fclose(f.file);
        EXPECT_EQ(fs::file_size(f.path), 4u);
        EXPECT_TRUE(fs::equivalent(f.path.parent_path(), fs::path(in / name).parent_path()));
    }
    // The first row needs the loop above, which has already made new.pcap. "sub" is taken by a
    // folder, which counts as existing just like a file. In "none/x.pcap" the missing folder is
    // part of the name, and such a folder is not made.
    const struct {
        fs::path folder;
        const char* name;
        int status;
        std::string text; // what it begins with
    } cases[] = {
        {in, "new.pcap", 409, "new.pcap already exists: recordings are never replaced"},
        {in, "sub", 409, "sub already exists: recordings are never replaced"},
        {in, "a.psu/x.pcap", 409, "cannot make a.psu/x.pcap in the recordings folder: "},
        {in / "a.psu", "x.pcap", 409, "cannot make x.pcap in the recordings folder: "},
        {in, "NUL", 409, "cannot make NUL in the recordings folder: "},
        {in, "none/x.pcap", 409, "cannot make none/x.pcap in the recordings folder: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFolderFile f = CreateRecording(c.folder, c.name);
        EXPECT_EQ(f.status, c.status);
        EXPECT_TRUE(f.text.starts_with(c.text)) << f.text;
        EXPECT_FALSE(f.file);
    }
    // Two rows used a.psu as if it were a folder; its one byte must still be there.
    EXPECT_EQ(fs::file_size(in / "a.psu"), 1u);
    // The folder is made when missing, not its parents.
    const TFolderFile made = CreateRecording(base / "made", "x.pcap");
    ASSERT_EQ(made.status, 0) << made.text;
    // Closed before TearDown, as Windows usually refuses to delete a file that is still open.
    std::fclose(made.file);
    // Here base/no is missing as well, so making the last folder fails and the answer is 409.
    EXPECT_EQ(CreateRecording(base / "no" / "made", "x.pcap").status, 409);
}
