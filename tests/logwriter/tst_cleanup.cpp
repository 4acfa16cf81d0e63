// The cleanup: which files go, which stay, and what it never touches.
#include "LogWriterFixture.h"

#include <unistd.h>

namespace {

// Files of every kind the cleanup must treat alike, below the root.
const char* const kFiles[] = {
    "root.Log", "202406/20240614.Log",    "other.txt",
    "noext",    "sub/deeper/deepest.dat", "sub/readonly.Log",
};

// The files are really created today, so the tests move the clock instead.
TimePoint DaysFromToday(int days) {
    // The added days may run past the month's end, and LocalTime lets mktime roll them over: 14
    // June plus 30 is passed as 44 June and becomes 14 July. Noon keeps the result clear of
    // midnight.
    const std::time_t t = std::time(nullptr);
    std::tm today{};
    localtime_r(&t, &today);
    return LocalTime(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday + days, 12, 0, 0);
}

// Days from today (local) to 31 December 9999, the last date the writer names.
int32_t DaysUntilLastDay() {
    using namespace std::chrono;
    // Counting between calendar dates instead of clock times keeps daylight saving hours out of
    // the difference. CutOffDay negates the result to put the cut-off exactly on the last day.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const sys_days today = year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
    const sys_days last = year(9999) / December / 31;
    return static_cast<int32_t>((last - today).count());
}

class LogCleanupTest : public LogWriterTest {
protected:
    // The base SetUp must run first because it makes dir. The read-only file shows that missing
    // write permission does not save a file from the cleanup.
    void SetUp() override {
        LogWriterTest::SetUp();
        for (const char* file : kFiles)
            WriteFile(dir / "logs" / file, "old line\r\n");
        fs::permissions(dir / "logs/sub/readonly.Log", fs::perms::owner_read);
        log.Init_FolderPath(Root());
    }
    // Names come back in the order of kFiles, so a plain comparison with the full list works.
    std::vector<std::string> Remaining() const {
        std::vector<std::string> left;
        for (const char* file : kFiles)
            if (fs::exists(dir / "logs" / file)) left.push_back(file);
        return left;
    }
    const std::vector<std::string> all{std::begin(kFiles), std::end(kFiles)};
};

} // namespace

TEST_F(LogCleanupTest, CutOffDay) {
    // The cut-off is the clock's day less saveDays, and files created before it go. With the clock
    // at today + 30 and 30 days the cut-off is today, so the files stay; at today + 31 it is
    // tomorrow, so they go. A cut-off on 31 December 9999 still deletes, one day later does not.
    // In the century row, 1 March 2100 less 30 days is 30 January, as that February has 28 days.
    const struct {
        const char* what;
        TimePoint clock;
        int32_t saveDays;
        bool deleted;
    } cases[] = {
        {"created on the cut-off day", DaysFromToday(30), 30, false},
        {"created the day before the cut-off", DaysFromToday(31), 30, true},
        {"zero days keeps today's", DaysFromToday(0), 0, false},
        {"zero days deletes yesterday's", DaysFromToday(1), 0, true},
        {"a negative age deletes today's", DaysFromToday(0), -1, true},
        {"the default age", DaysFromToday(90), 90, false},
        {"any age in the far past", DaysFromToday(0), INT32_MAX, false},
        {"a cut-off on the writer's last day", DaysFromToday(0), -DaysUntilLastDay(), true},
        {"a cut-off beyond the writer's dates", DaysFromToday(0), -DaysUntilLastDay() - 1, false},
        {"a cut-off in the far future", DaysFromToday(0), INT32_MIN, false},
        {"across a change of century", LocalTime(2100, 3, 1, 12, 0, 0), 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier row may have deleted the files. Only missing ones are written again, so a
        // surviving read-only file is not opened for writing.
        for (const char* file : kFiles)
            if (!fs::exists(dir / "logs" / file)) WriteFile(dir / "logs" / file, "old line\r\n");
        now = c.clock;
        log.LogSaveDays(c.saveDays);
        log.LogDelete();
        EXPECT_EQ(Remaining(), c.deleted ? std::vector<std::string>{} : all);
        // Folders stay even when the cleanup has emptied them.
        EXPECT_TRUE(fs::is_directory(dir / "logs/sub/deeper"));
        EXPECT_TRUE(fs::is_directory(dir / "logs/202406"));
    }
}

TEST_F(LogCleanupTest, FileCopiedInWithAnOldModificationTimeIsKept) {
    // The file came into the folder today; its contents are a year old.
    const fs::path copied = dir / "logs/copied.Log";
    WriteFile(copied, "old line\r\n");
    // By its modification time the file would be 365 days old and past the 30 days, so its
    // survival shows that the age is taken from the creation time.
    fs::last_write_time(copied, fs::file_time_type::clock::now() - std::chrono::days(365));
    now = DaysFromToday(0);
    log.LogSaveDays(30);
    log.LogDelete();
    EXPECT_TRUE(fs::exists(copied));
}

TEST_F(LogCleanupTest, NeverFollowsLinks) {
    WriteFile(dir / "outside/folder/kept.Log", "x");
    WriteFile(dir / "outside/kept.Log", "x");
    // One link to a folder and one to a file: neither the targets nor the links themselves may go,
    // although the clock puts every file here past the initial 90 days.
    fs::create_directory_symlink(dir / "outside/folder", dir / "logs/linked");
    fs::create_symlink(dir / "outside/kept.Log", dir / "logs/sub/link.Log");
    now = DaysFromToday(365);
    log.LogDelete();
    EXPECT_EQ(Remaining(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir / "outside/folder/kept.Log"));
    EXPECT_TRUE(fs::exists(dir / "outside/kept.Log"));
    EXPECT_TRUE(fs::is_symlink(dir / "logs/linked"));
    EXPECT_TRUE(fs::is_symlink(dir / "logs/sub/link.Log"));
}

// The ban on following links holds below the root; the root itself may be reached through one.
TEST_F(LogCleanupTest, RootThroughALinkIsCleaned) {
    fs::create_directory_symlink(dir / "logs", dir / "alias");
    log.Init_FolderPath(Root("alias\\"));
    now = DaysFromToday(365);
    log.LogDelete();
    EXPECT_EQ(Remaining(), std::vector<std::string>{});
}

TEST_F(LogCleanupTest, MissingOrEmptyRootDeletesNothing) {
    now = DaysFromToday(365);
    log.Init_FolderPath(Root("missing\\"));
    log.LogDelete();
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // An empty root is no folder at all, not the current one.
    const fs::path before = fs::current_path();
    // Working inside the log folder makes a mistaken cleanup of the current folder show up in
    // Remaining().
    fs::current_path(dir / "logs");
    log.Init_FolderPath("");
    log.LogDelete();
    fs::current_path(before);
    EXPECT_EQ(Remaining(), all);
}

TEST_F(LogCleanupTest, LogStartCleansBeforeTheBanner) {
    now = DaysFromToday(365);
    log.LogSaveDays(30);
    log.LogStart(Root());
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / "logs"))
        if (e.is_regular_file()) files.push_back(e.path());
    // The one file is the banner's. It too is created on the real today, a year before the test's
    // clock, so a cleanup running after the banner would delete it.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(ReadFile(files[0]).find(" Log Start\r\n"), std::string::npos);
}

TEST_F(LogCleanupTest, FailingBannerLeavesTheCleanupDone) {
    now = DaysFromToday(365);
    // File code 2 has no name form, so the banner's write throws. By then the cleanup has run and
    // the folder code 0 has been replaced by 1.
    log.Is_FileMakeMethod(2);
    EXPECT_THROW(log.LogStart(Root()), clsHandleLog_Error);
    EXPECT_EQ(Remaining(), std::vector<std::string>{});
    EXPECT_EQ(log.Is_FolderMakeMethod(), 1);
}
