// The crash report's file beside the program: what a report holds, the
// file's cap, a report too long for it, a file that cannot be written, and
// the end without a box. (The box: tests/window.)
#include "AppFixture.h"

#include "CrashReport.h"

#include <cctype>

namespace {

// Reports go into a fresh temporary folder, and the text on disk and the recorded reactions are
// then checked. SetUp replaces the report's Ask, Restart and End callbacks with stubs, so no
// window opens and the test process goes on after a report that ends the program. Report takes a
// message and a place, adds them to the file and acts on the choice Ask returns, while
// ReportAndEnd ends without asking. The stubs append to actions, so a test sees both which
// callbacks ran and in what order; File() reads the report file back.
class CrashReportTest : public ::testing::Test {
protected:
    // Must stay above report: members are built in the order of their declaration, and report's
    // initializer already uses dir.
    TTempDir dir;
    TCrashReport report{dir / "TestPinvale"};
    std::vector<std::string> actions;

    void SetUp() override {
        report.Ask = [this](const std::string&) {
            actions.push_back("asked");
            return TCrashReport::TChoice::Continue;
        };
        report.Restart = [this] { actions.push_back("restart"); };
        // The stub returns where a real end would not, so the test can go on to check the status,
        // kept as text such as "end 1".
        report.End = [this](int status) { actions.push_back("end " + std::to_string(status)); };
    }
    std::string File() const { return ReadAll(report.ReportFilePath()); }
};

// The search moves on by one character after a hit, so overlapping hits count: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(CrashReportTest, AppendsTimeMessageAndWhereBesideTheProgram) {
    EXPECT_EQ(report.ReportFilePath(), dir / "bugreport.txt");
    EXPECT_EQ(report.ProgramName(), "TestPinvale");
    report.Report("'abc' is not a valid integer value", "btnStartDIOClick");
    report.Report("Unable to write to /x/TestPinvale.ini", "FormClose");
    const std::string text = File();
    std::vector<std::string> lines;
    // The <= lets a text that ends in a line end give one last empty line: "a\n" splits into "a"
    // and "". Without a further line end, find gives npos, min cuts it to the size, and begin =
    // size + 1 ends the loop.
    for (size_t begin = 0; begin <= text.size();) {
        const size_t end = std::min(text.find('\n', begin), text.size());
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    // Two reports of five lines (time, message, where, program, blank) and the empty piece after
    // the last line end. ASSERT, because the fixed indexes below would otherwise run past the
    // vector.
    ASSERT_EQ(lines.size(), 11u);
    // "==== yyyy-MM-dd HH:mm:ss.zzz"
    const std::string shape = "==== 0000-00-00 00:00:00.000";
    ASSERT_EQ(lines[0].size(), shape.size()) << lines[0];
    // A '0' in the shape stands for any digit, and every other character must match itself. The
    // cast is needed because isdigit is undefined for a negative char.
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_EQ(shape[i] == '0' ? bool(std::isdigit(static_cast<unsigned char>(lines[0][i])))
                                  : lines[0][i] == shape[i],
                  true)
            << lines[0];
    EXPECT_EQ(lines[1], "message: 'abc' is not a valid integer value");
    EXPECT_EQ(lines[2], "where: btnStartDIOClick");
    EXPECT_EQ(lines[3], "program: " + (dir / "TestPinvale").string());
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[6], "message: Unable to write to /x/TestPinvale.ini");
    EXPECT_EQ(actions,
              (std::vector<std::string>{"asked", "asked"})); // Continue: back to the window
    EXPECT_EQ(report.WhereTheReportIs(),
              "The report was added to " + (dir / "bugreport.txt").string() + ".");
}

TEST_F(CrashReportTest, TheChoicesRestartAndClose) {
    const struct {
        TCrashReport::TChoice choice;
        std::vector<std::string> actions;
    } cases[] = {
        {TCrashReport::TChoice::Continue, {}},
        {TCrashReport::TChoice::Restart, {"restart", "end 0"}},
        {TCrashReport::TChoice::Close, {"end 1"}},
    };
    // One report object serves all three choices, so the actions of the previous case are cleared
    // first. This Ask records nothing, which is why "asked" is missing from the expected lists.
    for (const auto& c : cases) {
        actions.clear();
        report.Ask = [&](const std::string&) { return c.choice; };
        report.Report("m", "w");
        EXPECT_EQ(actions, c.actions);
    }
}

// Each message has 411 characters (7 + 3 + 1 + 400), so 400 of them make 164,400 before the other
// lines are added.
TEST_F(CrashReportTest, FileStaysWithinItsCapDroppingTheOldestReports) {
    const std::string filler(400, 'x');
    for (int i = 0; i < 400; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", i);
        report.Report(std::string("report ") + number + " " + filler, "test");
    }
    const std::string text = File();
    EXPECT_LE(static_cast<int64_t>(text.size()), TCrashReport::kMaxFileSize);
    // A report here takes 473 bytes plus the program's path. Dropping whole reports from the front
    // leaves less than one report's room unused, so 600 is enough for a path of up to 126 bytes.
    EXPECT_GT(static_cast<int64_t>(text.size()),
              TCrashReport::kMaxFileSize - 600); // only whole reports went
    // The file must begin at a report's header, not in the middle of one. That first header has no
    // line end before it, hence the + 1 in the count below.
    EXPECT_TRUE(text.starts_with("==== ")) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("\n\n"));
    EXPECT_NE(text.find("message: report 399 "), std::string::npos);
    EXPECT_EQ(text.find("message: report 000 "), std::string::npos);
    // Every report still has its three lines.
    EXPECT_EQ(Count(text, "\n==== ") + 1, Count(text, "\nwhere: test\n"));
}

TEST_F(CrashReportTest, OneReportLongerThanTheCapIsCut) {
    report.Report("small", "test");
    report.Report(std::string(150000, 'y'), "test");
    const std::string text = File();
    EXPECT_LE(static_cast<int64_t>(text.size()), TCrashReport::kMaxFileSize);
    EXPECT_TRUE(text.starts_with("==== "));
    EXPECT_EQ(text.find("message: small"), std::string::npos);
    // The cut text still closes with a line end and a blank line, so a report added later would
    // start on its own line.
    EXPECT_TRUE(text.ends_with("...\n\n"));
}

// A folder in the file's place makes the write fail even for root, whom permission bits would not
// stop.
TEST_F(CrashReportTest, AReportThatCouldNotBeWrittenIsShownWhole) {
    ASSERT_TRUE(fs::create_directory(dir / "bugreport.txt")); // cannot be written
    report.Report("Unable to write to /x/TestPinvale.ini", "FormClose");
    const std::string where = report.WhereTheReportIs();
    EXPECT_TRUE(where.starts_with("The report could not be written to " +
                                  (dir / "bugreport.txt").string() + ":\n\n==== "))
        << where;
    // The shown text stops after the program line, without the blank line that ends a report in
    // the file.
    EXPECT_TRUE(where.ends_with("\nprogram: " + (dir / "TestPinvale").string())) << where;
    EXPECT_NE(where.find("\nmessage: Unable to write to /x/TestPinvale.ini\nwhere: FormClose\n"),
              std::string::npos);
}

TEST_F(CrashReportTest, ReportAndEndWritesTheFileAndEndsWithoutABox) {
    report.ReportAndEnd("Unable to write to /x/TestPinvale.ini", "FormClose");
    // Ask is still set to the recording stub, so the single entry proves that it was not called.
    EXPECT_EQ(actions, std::vector<std::string>{"end 1"});
    EXPECT_NE(File().find("message: Unable to write to /x/TestPinvale.ini\nwhere: FormClose\n"),
              std::string::npos);
}
