// The remote-control API's settings and options: the sample settings of
// docs/remote-control.md read as the page says, and the folders of the files
// named over the API.
#include "AppFixture.h"

#include "ProgramOptions.h"

namespace {

// The first ```ini block of docs/remote-control.md, as the page shows it.
std::string DocsSample() {
    // An unreadable page reads as empty text, so the sample comes back empty and the caller's
    // check on "[Control]" fails.
    const std::string text = ReadAll(fs::path(KIT_SOURCE_DIR) / "docs/remote-control.md");
    const size_t begin = text.find("```ini\n");
    if (begin == std::string::npos) return {};
    // The opening fence with its newline is 7 characters; searching from begin + 7 keeps find from
    // matching that fence again.
    const size_t end = text.find("```", begin + 7);
    return text.substr(begin + 7, end - begin - 7);
}

// Runs with the working folder in `dir`, as the program started there would.
class ControlSettings : public ::testing::Test {
protected:
    // Relative folder names in the settings and arguments resolve against the working folder, so
    // each test needs its own.
    void SetUp() override { fs::current_path(dir.Path()); }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time TTempDir removes it.
    void TearDown() override { fs::current_path(before); }

    TOptionsResult Parse(const std::string& settings, std::vector<std::string> arguments = {}) {
        const fs::path path = dir / "TestPinvale.ini";
        // A failed ASSERT inside WriteAll returns only from WriteAll; the parse below still runs.
        WriteAll(path, settings);
        // The program name takes the first place, as in argv. `arguments` is a copy, so the
        // caller's list stays as it was.
        arguments.insert(arguments.begin(), "TestPinvale");
        return ParseProgramOptions(arguments, ProgramDefaults({path, path, false}));
    }
    // Only the temporary folder is resolved through symbolic links, since canonical needs an
    // existing path and `name` may not exist. An empty name leaves a trailing separator.
    std::string Real(const char* name) const { return (fs::canonical(dir.Path()) / name).string(); }

    fs::path before = fs::current_path();
    TTempDir dir;
};

} // namespace

TEST_F(ControlSettings, TheDocumentedSampleReadsAsThePageSays) {
    const std::string sample = DocsSample();
    ASSERT_TRUE(sample.starts_with("[Control]\n")) << sample;
    // The scripts folder must exist or parsing reports an error; the recordings folder is
    // deliberately not made, and its path is still expected.
    ASSERT_TRUE(fs::create_directory(dir / "scripts"));
    const TOptionsResult parsed = Parse(sample);
    ASSERT_TRUE(parsed.options) << parsed.error;
    const control::TControlOptions& c = parsed.options->control;
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.port, 8080);
    EXPECT_EQ(c.origins, std::vector<std::string>{"http://rig.example:8000"});
    EXPECT_EQ(c.token, "long-random-text");
    EXPECT_EQ(c.recordings, Real("recordings"));
    EXPECT_EQ(c.scripts, Real("scripts"));
}

TEST_F(ControlSettings, TheFoldersComeFromTheSettingsTheOptionsOrTheDefaults) {
    // Makes both a and a/b, so "a/b/../b" can be expected back in its normalised form a/b.
    ASSERT_TRUE(fs::create_directories(dir / "a/b"));
    const std::string listen = "[Control]\nListen=0\n";
    // Arguments win over settings: in the third case "Scripts=nowhere" does no harm because
    // "--control-scripts a" replaces it. An empty setting falls back to the default, while an
    // empty or blank argument is an error.
    const struct {
        std::string settings;
        std::vector<std::string> arguments;
        std::string recordings, scripts, error;
    } cases[] = {
        {listen, {}, Real("recordings"), Real(""), ""},
        {listen + "Recordings=rec\nScripts=a/b/../b\n", {}, Real("rec"), Real("a/b"), ""},
        {listen + "Recordings=rec\nScripts=nowhere\n",
         {"--control-recordings", "x", "--control-scripts", "a"},
         Real("x"),
         Real("a"),
         ""},
        {listen + "Recordings=\nScripts=\n", {}, Real("recordings"), Real(""), ""},
        {listen, {"--control-scripts", Real("a/b")}, Real("recordings"), Real("a/b"), ""},
        {listen + "Scripts=nowhere\n",
         {},
         "",
         "",
         "--control-scripts: no folder " + Real("nowhere")},
        {listen,
         {"--control-scripts", "a/nowhere"},
         "",
         "",
         "--control-scripts: no folder " + Real("a/nowhere")},
        {listen, {"--control-scripts", ""}, "", "", "--control-scripts: empty value"},
        {listen, {"--control-recordings", " "}, "", "", "--control-recordings: empty value"},
        // without the API the folders are not looked at
        {"[Control]\nScripts=nowhere\n", {}, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string line = c.settings;
        for (const std::string& a : c.arguments)
            line += a + ' ';
        // Names the settings and arguments in any failure below, as all cases share the same
        // checks.
        SCOPED_TRACE(line);
        const TOptionsResult parsed = Parse(c.settings, c.arguments);
        EXPECT_EQ(parsed.error, c.error);
        // Cases that expect an error end here, their message already compared; their empty folder
        // fields are not looked at.
        if (!parsed.options) continue;
        // "" stands for the working folder itself
        const auto folder = [](const std::string& s) {
            // Real("") ends in a separator that the parsed path lacks, so it is cut before
            // comparing; other expected paths pass unchanged.
            return s.ends_with('/') ? s.substr(0, s.size() - 1) : s;
        };
        EXPECT_EQ(parsed.options->control.recordings, folder(c.recordings));
        EXPECT_EQ(parsed.options->control.scripts, folder(c.scripts));
    }
}
