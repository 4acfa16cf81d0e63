// The remote-control API's settings and options: the sample settings of
// docs/remote-control.md read as the page says, and the folders of the files
// named over the API.
#include "ControlSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The first ```ini block of docs/remote-control.md, as the page shows it.
QByteArray DocsSample() {
    // An unreadable page or a page without the block gives an empty array, which the caller's
    // check for "[Control]" then turns into a test failure.
    QFile page(QStringLiteral(KIT_SOURCE_DIR "/docs/remote-control.md"));
    if (!page.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = page.readAll();
    const qsizetype begin = text.indexOf("```ini\n");
    if (begin < 0) return {};
    // The opening fence with its line break is 7 characters long, so the search for the closing
    // fence starts past it; started at begin it would find the opening fence again.
    const qsizetype end = text.indexOf("```", begin + 7);
    return text.mid(begin + 7, end - begin - 7);
}

// Runs with the working folder in `folder`, as the program started there would.
class ControlSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    // Leaves the temporary folder before dir is destroyed and removes it, so that the next test
    // does not start in a folder that is gone.
    void TearDown() override { QDir::setCurrent(before); }

    // The settings go through a real file into the defaults, and the arguments are then parsed
    // over those defaults, so an option wins over a setting: Recordings=rec with
    // --control-recordings x gives x.
    TOptionsResult Parse(const QByteArray& settings, QStringList arguments = {}) {
        const QString path = dir.filePath(QStringLiteral("TestPinvale.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(settings);
        // Closing flushes the text to disk; LoadControlSettings gets only the path and could
        // otherwise read an incomplete file.
        file.close();
        THeadlessOptions defaults;
        LoadControlSettings(path, defaults);
        // The first argument is the program's name, as in argv, so the cases list options only.
        arguments.prepend(QStringLiteral("TestPinvale"));
        return ParseHeadlessOptions(arguments, defaults);
    }
    // Only the folder is made canonical, since a temporary path may run through a link; name is
    // appended as it is and need not exist. An empty name leaves a trailing slash.
    std::string Real(const char* name) const {
        return QDir(dir.path()).canonicalPath().toStdString() + "/" + name;
    }

    // Taken at construction, before SetUp changes the folder.
    QString before = QDir::currentPath();
    QTemporaryDir dir;
};

} // namespace

TEST_F(ControlSettings, TheDocumentedSampleReadsAsThePageSays) {
    const QByteArray sample = DocsSample();
    ASSERT_TRUE(sample.startsWith("[Control]\n")) << sample.constData();
    // A scripts folder that does not exist is an error, so it is made first; recordings is not
    // made and is accepted all the same.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("scripts")));
    const TOptionsResult parsed = Parse(sample);
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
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
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    const QByteArray listen = "[Control]\nListen=0\n";
    // Relative names resolve against the working folder. A bad Scripts setting does no harm when
    // an option replaces it, as in the third case. Cases that expect an error leave both folders
    // empty, since these are then not compared.
    const struct {
        QByteArray settings;
        QStringList arguments;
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
        {listen, {"--control-scripts", Real("a/b").c_str()}, Real("recordings"), Real("a/b"), ""},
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
        SCOPED_TRACE(c.settings.toStdString() + c.arguments.join(' ').toStdString());
        const TOptionsResult parsed = Parse(c.settings, c.arguments);
        EXPECT_EQ(parsed.error.toStdString(), c.error);
        if (!parsed.options) continue;
        // "" stands for the working folder itself
        const auto folder = [](const std::string& s) {
            // Real("") ends in a slash, so "/tmp/x/" becomes "/tmp/x"; a plain "" passes through
            // unchanged.
            return s.ends_with('/') ? s.substr(0, s.size() - 1) : s;
        };
        EXPECT_EQ(parsed.options->control.recordings, folder(c.recordings));
        EXPECT_EQ(parsed.options->control.scripts, folder(c.scripts));
    }
}
