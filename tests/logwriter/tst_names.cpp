// Where lines go: the folder and file forms, LogStart's root, the folders made.
#include "LogWriterFixture.h"

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

struct FolderCase {
    int32_t code;
    std::string userFolder;
    // Appended to the root as plain text, so it must bring its own trailing "/".
    std::string part; // below the root, "/" separated
};

struct FileCase {
    int32_t code;
    std::string title;
    std::string userFile;
    std::string name;
};

// Code 7 and the codes without a form put the file straight into the root. Code 8 adds a separator
// after the user's folder even when that is empty, which gives the lone "/"; the doubled separator
// in the path does no harm.
const FolderCase kFolderCases[] = {
    {1, "", "202406/"},
    {3, "", "20240614/"},
    {4, "", "20240614_14/"},
    {5, "", "20240614_1405/"},
    {6, "", "20240614_140507/"},
    {7, "", ""},
    {8, "A\\B", "A/B/"},
    {8, "", "/"},
    {2, "", ""},
    {0, "", ""},
    {-1, "", ""},
    {99, "", ""},
};

// The title is joined to the date by "_", and one leading "_" of the result is dropped: "_x"
// becomes "_x_" and then "x_", while "__" becomes "___" and then "__". Code 8 takes the user's
// file name without the title; if that is empty, the name is built from the date and hour,
// 20240614 and 14.
const FileCase kFileCases[] = {
    {1, "", "", "202406.Log"},
    {1, "Host", "", "Host_202406.Log"},
    {3, "", "", "20240614.Log"},
    {3, "Host", "", "Host_20240614.Log"},
    {3, "_x", "", "x_20240614.Log"},
    {3, "__", "", "__20240614.Log"},
    {4, "", "", "20240614_14.Log"},
    {4, "Host", "", "Host_20240614_14.Log"},
    {5, "", "", "20240614_1405.Log"},
    {5, "Host", "", "Host_20240614_1405.Log"},
    {6, "", "", "20240614_140507.Log"},
    {6, "Host", "", "Host_20240614_140507.Log"},
    {8, "Host", "trace.txt", "trace.txt"},
    {8, "Host", "", "USERFILE_2024061414.Log"},
};

} // namespace

// The form codes start at 0, which LogStart takes as not set and replaces.
TEST_F(LogWriterTest, InitialSettings) {
    EXPECT_TRUE(log.Is_WriteTime());
    EXPECT_EQ(log.Is_FolderMakeMethod(), 0);
    EXPECT_EQ(log.Is_FileMakeMethod(), 0);
    EXPECT_EQ(log.Init_FolderPath(), "");
    EXPECT_EQ(log.User_FileNameTitle(), "");
    EXPECT_EQ(log.User_FileName(), "");
    EXPECT_EQ(log.User_FolderPath(), "");
    EXPECT_EQ(log.LogSaveDays(), 90);
}

TEST_F(LogWriterTest, EveryFolderFormWithEveryFileForm) {
    log.Is_WriteTime(false);
    int n = 0;
    for (const FolderCase& folder : kFolderCases) {
        for (const FileCase& file : kFileCases) {
            std::ostringstream sub, trace;
            // Each pair gets a root of its own, r0 to r167 for 12 folder and 14 file cases, so a
            // line from one pair cannot end up in the file of another.
            sub << 'r' << n++ << '\\';
            trace << "folder " << folder.code << " file " << file.code << " title '" << file.title
                  << "'";
            SCOPED_TRACE(trace.str());
            const std::string root = Root(sub.str());
            // The same writer serves every pair, so each setting is assigned anew, even when
            // empty; otherwise a title or user name from the previous pair would carry over.
            log.Init_FolderPath(root);
            log.Is_FolderMakeMethod(folder.code);
            log.User_FolderPath(folder.userFolder);
            log.Is_FileMakeMethod(file.code);
            log.User_FileNameTitle(file.title);
            log.User_FileName(file.userFile);
            ASSERT_NO_THROW(log.WriteLog("line", 0));
            EXPECT_EQ(ReadFile(Native(root).string() + folder.part + file.name), "line\r\n");
        }
    }
}

TEST_F(LogWriterTest, FileCodesWithoutFormFailOnTheFolder) {
    // Code 7 is a form for folders but not for files.
    for (int32_t code : {2, 7, 0, -3, 9}) {
        SCOPED_TRACE(code);
        log.Init_FolderPath(Root());
        log.Is_FolderMakeMethod(1);
        log.Is_FileMakeMethod(code);
        try {
            log.WriteLog("line", 0);
            ADD_FAILURE() << "no error";
        } catch (const clsHandleLog_Error& e) {
            // Without a file name the path ends at the folder, and opening a folder for writing
            // fails with EISDIR. The folder is made before that, as the last check shows.
            EXPECT_EQ(e.Number(), EISDIR);
            EXPECT_EQ(e.Description(), std::system_category().message(EISDIR));
        }
        EXPECT_TRUE(fs::is_directory(dir / "logs/202406"));
    }
}

TEST_F(LogWriterTest, SettingsApplyFromTheNextWriteOn) {
    log.Is_WriteTime(false);
    log.Init_FolderPath(Root());
    log.Is_FolderMakeMethod(7);
    log.Is_FileMakeMethod(3);
    log.WriteLog("one", 0);
    log.User_FileNameTitle("Host");
    log.WriteLog("two", 0);
    // One second past midnight: the day in the name follows the clock at each write, while the
    // title set earlier stays in force.
    now = LocalTime(2024, 6, 15, 0, 0, 1);
    log.WriteLog("three", 0);
    EXPECT_EQ(ReadFile(dir / "logs/20240614.Log"), "one\r\n");
    EXPECT_EQ(ReadFile(dir / "logs/Host_20240614.Log"), "two\r\n");
    EXPECT_EQ(ReadFile(dir / "logs/Host_20240615.Log"), "three\r\n");
}

TEST_F(LogWriterTest, RootWithoutTrailingSeparatorIsJoinedAsItStands) {
    log.Is_WriteTime(false);
    // Setting the root directly adds no separator, so "r" and "202406" run together into one
    // folder name. LogStart is what completes a root with "\".
    log.Init_FolderPath(Root("r"));
    log.Is_FolderMakeMethod(1);
    log.Is_FileMakeMethod(3);
    log.WriteLog("line", 0);
    EXPECT_EQ(ReadFile(dir / "r202406/20240614.Log"), "line\r\n");
}

TEST_F(LogWriterTest, LogStartArgumentForms) {
    const std::string base = dir.string();
    // LogStart appends "\" unless the argument already ends in one. A trailing "/" does not count,
    // so "/Logs/" becomes "/Logs/\", and blanks around a folder name are kept.
    const struct {
        std::string argument, root;
    } cases[] = {
        {base + "\\Logs", base + "\\Logs\\"},       {base + "\\Logs\\", base + "\\Logs\\"},
        {base + "/Logs/", base + "/Logs/\\"},       {base + "\\ spaced ", base + "\\ spaced \\"},
        {base + "\\a\\b\\c", base + "\\a\\b\\c\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        log.LogStart(c.argument);
        EXPECT_EQ(log.Init_FolderPath(), c.root);
        EXPECT_TRUE(fs::is_regular_file(Native(c.root) / "202406/20240614.Log"));
    }
}

TEST_F(LogWriterTest, LogStartWithoutFolderUsesTheModulesFolder) {
    // The writer is linked into this test program, so its module's folder is the folder of the
    // running executable.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    const fs::path logs = program.parent_path() / "LOG";
    fs::remove_all(logs); // left over from an interrupted run
    // An argument of blanks alone counts as no folder.
    for (const char* argument : {"", "   "}) {
        SCOPED_TRACE(std::string("'") + argument + "'");
        log.LogStart(argument);
        EXPECT_EQ(log.Init_FolderPath(), program.parent_path().string() + "\\LOG\\");
        EXPECT_TRUE(fs::is_regular_file(logs / "202406/20240614.Log"));
    }
    // This folder lies beside the program and not below dir, so TearDown does not remove it.
    fs::remove_all(logs);
}

TEST_F(LogWriterTest, LogStartFillsInOnlyTheZeroCodes) {
    // Only 0 means not set: a folder code of -1 stays although it has no form of its own. The file
    // codes in use after LogStart all have a name form, since otherwise its banner would throw.
    const struct {
        int32_t folder, file, folderAfter, fileAfter;
    } cases[] = {
        {0, 0, 1, 3},
        {5, 6, 5, 6},
        {-1, 4, -1, 4},
        {7, 0, 7, 3},
    };
    for (const auto& c : cases) {
        log.Is_FolderMakeMethod(c.folder);
        log.Is_FileMakeMethod(c.file);
        log.LogStart(Root());
        EXPECT_EQ(log.Is_FolderMakeMethod(), c.folderAfter);
        EXPECT_EQ(log.Is_FileMakeMethod(), c.fileAfter);
    }
}

TEST_F(LogWriterTest, MakesEveryMissingFolderButNotTheFileName) {
    log.LogStart(Root("a\\b\\"));
    log.Is_FolderMakeMethod(8);
    log.User_FolderPath("c\\d");
    log.Is_FileMakeMethod(8);
    // A "\" in the user's file name separates folders too: "e" is made as a folder, and "f.txt"
    // must come out as a file and not as one more folder.
    log.User_FileName("e\\f.txt");
    log.WriteLog("line", 0);
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c/d/e"));
    EXPECT_TRUE(fs::is_regular_file(dir / "a/b/c/d/e/f.txt"));
}

TEST_F(LogWriterTest, FolderThatCannotBeMadeEndsLogStartAfterTheSettings) {
    // A plain file in the folder's place makes the failure certain, even for a user whom
    // permissions do not stop.
    WriteFile(dir / "blocked", "a file where a folder should be");
    try {
        log.LogStart(Root("blocked\\logs"));
        ADD_FAILURE() << "no error";
    } catch (const clsHandleLog_Error& e) {
        EXPECT_EQ(e.Number(), EEXIST);
        EXPECT_FALSE(e.Description().empty());
    }
    // The root and both codes are set before the banner's write fails, and the exception does not
    // take them back.
    EXPECT_EQ(log.Init_FolderPath(), Root("blocked\\logs\\"));
    EXPECT_EQ(log.Is_FolderMakeMethod(), 1);
    EXPECT_EQ(log.Is_FileMakeMethod(), 3);
}

// Sets or clears environment variables for one scope.
class ScopedEnv {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv. A null value clears the variable.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // A variable that was not set before is removed again, not left empty.
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(LogWriterTest, DriveLettersMapBelowTheDriveRoot) {
    const std::string drives = (dir / "drives").string(), home = (dir / "home").string();
    fs::create_directories(drives);
    fs::create_directories(home);
    // The drive letter becomes a folder below the drive root with its case kept, so "e:" leads to
    // "/e/". If the variable is empty or not set, HOME takes the drive root's place. The root that
    // LogStart stores keeps the drive form.
    const struct {
        const char* driveRoot;
        std::string argument, root;
        fs::path file;
    } cases[] = {
        {drives.c_str(), "D:\\LOG\\Tib\\", "D:\\LOG\\Tib\\",
         drives + "/D/LOG/Tib/202406/20240614.Log"},
        {drives.c_str(), "e:", "e:\\", drives + "/e/202406/20240614.Log"},
        {"", "D:\\LOG", "D:\\LOG\\", home + "/D/LOG/202406/20240614.Log"},
        {nullptr, "X:\\", "X:\\", home + "/X/202406/20240614.Log"},
    };
    const ScopedEnv homeEnv("HOME", home.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // Restored at the end of each round, so no row sees the drive root of the one before.
        const ScopedEnv driveRoot("VELMORA_DRIVE_ROOT", c.driveRoot);
        log.LogStart(c.argument);
        EXPECT_EQ(log.Init_FolderPath(), c.root);
        EXPECT_TRUE(fs::is_regular_file(c.file));
    }
}

TEST_F(LogWriterTest, FolderThatCannotBeMadeEndsWriteLogWithTheFolderError) {
    log.Init_FolderPath(Root());
    log.Is_FolderMakeMethod(8);
    log.User_FolderPath("blocked");
    log.Is_FileMakeMethod(3);
    WriteFile(dir / "logs/blocked", "a file where a folder should be");
    try {
        log.WriteLog("never", 0);
        ADD_FAILURE() << "no error";
    } catch (const clsHandleLog_Error& e) {
        // Opening a file below a plain file would give ENOTDIR, so EEXIST shows that the folder
        // step's error ended the write.
        EXPECT_EQ(e.Number(), EEXIST); // from making the folder, not from opening below it
    }
    EXPECT_EQ(ReadFile(dir / "logs/blocked"), "a file where a folder should be");
}
