// What a line holds: layout, time stamp, depth, banners and rulers, failures.
#include "LogWriterFixture.h"

namespace {

// Ten times ten digits make 100 characters, the same width as kDashes.
const std::string kRuler = [] {
    std::string r;
    for (int i = 0; i < 10; ++i)
        r += "1234567890";
    return r;
}();
const std::string kDashes(100, '-');
const std::string kEquals(80, '=');

class LogLineTest : public LogWriterTest {
protected:
    // Folder code 1 and file code 3 give the month folder and day file that File() names. That
    // path holds as long as a test keeps the clock on 14 June 2024.
    void SetUp() override {
        LogWriterTest::SetUp();
        log.Init_FolderPath(Root());
        log.Is_FolderMakeMethod(1);
        log.Is_FileMakeMethod(3);
    }
    fs::path File() const { return dir / "logs/202406/20240614.Log"; }
};

} // namespace

TEST_F(LogLineTest, Layout) {
    // Each depth step puts three blanks before the text, after the stamp and its own blank if
    // there is one. Depth 2 thus gives six blanks, and an empty text still leaves a line with its
    // stamp or indent.
    const struct {
        bool writeTime;
        int32_t depth;
        std::string text, line;
    } cases[] = {
        {true, 0, "abc", "14:05:07.000 abc"},
        {true, 1, "abc", "14:05:07.000    abc"},
        {true, 2, "abc", "14:05:07.000       abc"},
        {false, 0, "abc", "abc"},
        {false, 2, "abc", "      abc"},
        {false, 1, "", "   "},
        {true, 0, "", "14:05:07.000 "},
        {false, 0,
         "Gr\xC3\xB6\xC3\x9F"
         "e [ERROR]",
         "Gr\xC3\xB6\xC3\x9F"
         "e [ERROR]"},
    };
    // The rows share one file, so the collected text also checks that lines are appended in order.
    std::string expected;
    for (const auto& c : cases) {
        log.Is_WriteTime(c.writeTime);
        log.WriteLog(c.text, c.depth);
        expected += c.line + "\r\n";
    }
    EXPECT_EQ(ReadFile(File()), expected);
}

TEST_F(LogLineTest, EachLineOpensTheFileAnew) {
    log.Is_WriteTime(false);
    log.WriteLog("one", 0);
    // A writer that kept the file open would go on writing into the moved file; the second line
    // must land in a new one under the old name.
    fs::rename(File(), dir / "moved.Log");
    log.WriteLog("two", 0);
    EXPECT_EQ(ReadFile(dir / "moved.Log"), "one\r\n");
    EXPECT_EQ(ReadFile(File()), "two\r\n");
}

TEST_F(LogLineTest, TimeStampMilliseconds) {
    // Milliseconds are rounded with halves going to the even number: 12.5 gives 012, 13.5 gives
    // 014, and 12.500001 gives 013. From 999.5 on the result stops at 999, so the stamp does not
    // carry into the next second.
    const struct {
        int64_t nanos;
        std::string stamp;
    } cases[] = {
        {0, "14:05:07.000"},           {45'000'000, "14:05:07.045"},  {5'000'000, "14:05:07.005"},
        {4'999'999, "14:05:07.005"},   {12'500'000, "14:05:07.012"},  {13'500'000, "14:05:07.014"},
        {12'500'001, "14:05:07.013"},  {999'400'000, "14:05:07.999"}, {999'500'000, "14:05:07.999"},
        {999'600'000, "14:05:07.999"}, {999'999'999, "14:05:07.999"},
    };
    std::string expected;
    for (const auto& c : cases) {
        now = LocalTime(2024, 6, 14, 14, 5, 7, c.nanos);
        log.WriteLog("x", 0);
        expected += c.stamp + " x\r\n";
    }
    EXPECT_EQ(ReadFile(File()), expected);
}

TEST_F(LogLineTest, BadDepthFailsBeforeAnyByteOfTheLine) {
    // The limits come from the indent of three blanks per step, which must fit 32 bits. 715827883
    // times 3 is 2147483649, too large, and -715827883 overflows likewise. -715827882 times 3
    // still fits, so it fails as a negative depth instead.
    const struct {
        int32_t depth;
        int32_t number;
    } cases[] = {
        {-1, clsHandleLog_Error::kInvalidArgument},
        {-715827882, clsHandleLog_Error::kInvalidArgument},
        {-715827883, clsHandleLog_Error::kOverflow},
        {715827883, clsHandleLog_Error::kOverflow},
        {INT32_MIN, clsHandleLog_Error::kOverflow},
        {INT32_MAX, clsHandleLog_Error::kOverflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        // Each depth is tried twice, first without a file and then after a good line, which must
        // stay as it was.
        fs::remove(File());
        try {
            log.WriteLog("never", c.depth);
            ADD_FAILURE() << "no error";
        } catch (const clsHandleLog_Error& e) {
            EXPECT_EQ(e.Number(), c.number);
            EXPECT_FALSE(e.Description().empty());
        }
        // The new file is made before the line, so it may stay, but empty.
        EXPECT_EQ(ReadFile(File()), "");
        log.WriteLog("kept", 0);
        EXPECT_THROW(log.WriteLog("never", c.depth), clsHandleLog_Error);
        EXPECT_EQ(ReadFile(File()), "14:05:07.000 kept\r\n");
    }
}

TEST_F(LogLineTest, SpecialLines) {
    // Method 0 writes the dashes, method 1 the digits above them, and the depth indents both
    // lines. Methods 2 and -1 write nothing and raise no error.
    const struct {
        int32_t method, depth;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 0, {kDashes}},
        {1, 0, {kRuler, kDashes}},
        {1, 1, {"   " + kRuler, "   " + kDashes}},
        {2, 0, {}},
        {-1, 0, {}},
    };
    log.Is_WriteTime(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        fs::remove(File());
        log.WriteLog_Special(c.method, c.depth);
        std::string expected;
        for (const std::string& line : c.lines)
            expected += line + "\r\n";
        // Where no line is written the file need not exist, which counts as empty here.
        EXPECT_EQ(fs::exists(File()) ? ReadFile(File()) : "", expected);
    }
    EXPECT_THROW(log.WriteLog_Special(0, -1), clsHandleLog_Error);
}

TEST_F(LogLineTest, Banners) {
    log.LogStart(Root());
    log.LogEnd("");
    // The argument of LogEnd changes neither the banner nor the place it goes to.
    log.LogEnd("ignored\\path");
    const std::string stamp = "14:05:07.000 ";
    EXPECT_EQ(ReadFile(File()), stamp + kEquals + " Log Start\r\n" + stamp + kEquals +
                                    " Log End\r\n" + stamp + kEquals + " Log End\r\n");
}

TEST_F(LogLineTest, ComponentUse) {
    clsHandleLog fresh{[this] { return now; }};
    // No form codes are set on this writer. LogStart fills in 1 and 3, which is why the lines end
    // up in File().
    fresh.LogSaveDays(30);
    fresh.LogStart(Root());
    fresh.WriteLog("[INIT] Transport Info", 0);
    fresh.WriteLog("ServicePort    : 7500", 1);
    EXPECT_EQ(ReadFile(File()), "14:05:07.000 " + kEquals + " Log Start\r\n" +
                                    "14:05:07.000 [INIT] Transport Info\r\n" +
                                    "14:05:07.000    ServicePort    : 7500\r\n");
}
