// The crash report: its file beside the program, the file's cap, the box and
// its three buttons, and exceptions that escape an event handler.
#include "WindowFixture.h"

#include <QMessageBox>

namespace {

class CrashReportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TCrashReport report{dir.filePath(QStringLiteral("TestPinvale"))};
    QStringList actions;

    void SetUp() override {
        report.Ask = [](const QString&) { return TCrashReport::TChoice::Continue; };
        report.Restart = [this] { actions << "restart"; };
        report.End = [this](int status) { actions << QStringLiteral("end %1").arg(status); };
    }
    QByteArray File() const {
        QFile f(report.ReportFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(CrashReportTest, AppendsTimeMessageAndWhereBesideTheProgram) {
    EXPECT_EQ(report.ReportFilePath(), dir.filePath(QStringLiteral("bugreport.txt")));
    report.Report(QStringLiteral("'abc' is not a valid integer value"),
                  QStringLiteral("btnStartDIOClick"));
    report.Report(QStringLiteral("Unable to write to /x/TestPinvale.ini"),
                  QStringLiteral("FormClose"));
    const QStringList lines = QString::fromUtf8(File()).split('\n');
    ASSERT_EQ(lines.size(), 11);
    EXPECT_TRUE(QRegularExpression("^==== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .match(lines[0])
                    .hasMatch())
        << qPrintable(lines[0]);
    EXPECT_EQ(lines[1], "message: 'abc' is not a valid integer value");
    EXPECT_EQ(lines[2], "where: btnStartDIOClick");
    EXPECT_EQ(lines[3], "program: " + dir.filePath(QStringLiteral("TestPinvale")));
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[6], "message: Unable to write to /x/TestPinvale.ini");
    EXPECT_TRUE(actions.isEmpty()); // Continue: back to the window
}

TEST_F(CrashReportTest, FileStaysWithinItsCapDroppingTheOldestReports) {
    const QString filler(400, QLatin1Char('x'));
    for (int i = 0; i < 400; ++i)
        report.Report(QStringLiteral("report %1 ").arg(i, 3, 10, QLatin1Char('0')) + filler,
                      QStringLiteral("test"));
    const QByteArray text = File();
    EXPECT_LE(text.size(), TCrashReport::kMaxFileSize);
    EXPECT_GT(text.size(), TCrashReport::kMaxFileSize - 600); // only whole reports went
    EXPECT_TRUE(text.startsWith("==== ")) << text.left(80).constData();
    EXPECT_TRUE(text.endsWith("\n\n"));
    EXPECT_TRUE(text.contains("message: report 399 "));
    EXPECT_FALSE(text.contains("message: report 000 "));
    // Every report still has its three lines.
    EXPECT_EQ(text.count("\n==== ") + 1, text.count("\nwhere: test\n"));
}

TEST_F(CrashReportTest, OneReportLongerThanTheCapIsCut) {
    report.Report(QStringLiteral("small"), QStringLiteral("test"));
    report.Report(QString(150000, QLatin1Char('y')), QStringLiteral("test"));
    const QByteArray text = File();
    EXPECT_LE(text.size(), TCrashReport::kMaxFileSize);
    EXPECT_TRUE(text.startsWith("==== "));
    EXPECT_FALSE(text.contains("message: small"));
    EXPECT_TRUE(text.endsWith("...\n\n"));
}

TEST_F(CrashReportTest, BoxButtonsContinueRestartClose) {
    struct {
        const char* button;
        QStringList actions;
    } cases[] = {
        {"btnContinue", {}},
        {"btnRestart", {"restart", "end 0"}},
        {"btnClose", {"end 1"}},
    };
    TCrashReport shown(dir.filePath(QStringLiteral("TestPinvale"))); // the real box
    shown.Restart = report.Restart;
    shown.End = report.End;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        actions.clear();
        QString text;
        QStringList buttons;
        WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            box->findChild<QPushButton*>(QLatin1String(c.button))->click();
        });
        shown.Report(QStringLiteral("'$zz' is not a valid integer value"),
                     QStringLiteral("btnWriteAddrClick"));
        EXPECT_EQ(text, "'$zz' is not a valid integer value");
        buttons.sort();
        EXPECT_EQ(buttons, QStringList({"Close", "Continue", "Restart"}));
        EXPECT_EQ(actions, c.actions);
    }
}

namespace {
// An object whose event handler fails, as a handler of the window might.
class TFailingObject : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};
} // namespace

TEST_F(CrashReportTest, ExceptionEscapingAnEventHandlerIsReported) {
    auto* app = static_cast<TPinvaleApplication*>(QCoreApplication::instance());
    QStringList messages;
    report.Ask = [&](const QString& m) {
        messages << m;
        return TCrashReport::TChoice::Continue;
    };
    app->SetCrashReport(&report);
    TFailingObject failing;
    failing.setObjectName(QStringLiteral("failing"));
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    app->SetCrashReport(nullptr);
    EXPECT_EQ(messages, QStringList{"handler failed"});
    EXPECT_TRUE(File().contains("where: QObject 'failing', event 1000\n")) << File().constData();
}

TEST_F(CrashReportTest, ABoxWhoseReportCouldNotBeWrittenSaysSoAndShowsIt) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bugreport.txt"))); // cannot be written
    TCrashReport shown(dir.filePath(QStringLiteral("TestPinvale")));      // the real box
    QString informative;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        informative = box->informativeText();
        box->findChild<QPushButton*>(QStringLiteral("btnContinue"))->click();
    });
    shown.Report(QStringLiteral("Unable to write to /x/TestPinvale.ini"),
                 QStringLiteral("FormClose"));
    EXPECT_TRUE(informative.startsWith("The report could not be written to " +
                                       shown.ReportFilePath() + ":\n\n==== "))
        << qPrintable(informative);
    for (const QString& line : {QStringLiteral("message: Unable to write to /x/TestPinvale.ini"),
                                QStringLiteral("where: FormClose"),
                                "program: " + dir.filePath(QStringLiteral("TestPinvale"))})
        EXPECT_TRUE(informative.contains(line)) << qPrintable(line);
    EXPECT_FALSE(informative.contains("was added"));
}

TEST_F(CrashReportTest, ReportAndEndWritesTheFileAndEndsWithoutABox) {
    report.Ask = [this](const QString&) {
        actions << "asked";
        return TCrashReport::TChoice::Continue;
    };
    report.ReportAndEnd(QStringLiteral("Unable to write to /x/TestPinvale.ini"),
                        QStringLiteral("FormClose"));
    EXPECT_EQ(actions, QStringList{"end 1"});
    EXPECT_TRUE(
        File().contains("message: Unable to write to /x/TestPinvale.ini\nwhere: FormClose\n"));
}
