// The crash report's Qt face: the box and its three buttons, a box whose
// report could not be written, and exceptions that escape an event handler.
// (The report's file: tests/app.)
#include "WindowFixture.h"

#include <QMessageBox>

namespace {

// Holds a crash report that can run inside a test: Ask answers Continue without a box, and Restart
// and End only note their calls in actions instead of touching the test process.
class CrashReportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir's path, so dir has to stay declared above it.
    TCrashReport report{PathOf(dir.filePath(QStringLiteral("TestPinvale")))};
    QStringList actions;

    void SetUp() override {
        report.Ask = [](const std::string&) { return TCrashReport::TChoice::Continue; };
        report.Restart = [this] { actions << "restart"; };
        report.End = [this](int status) { actions << QStringLiteral("end %1").arg(status); };
    }
    // A missing report file reads as empty, so a check for its text fails and nothing else breaks.
    QByteArray File() const {
        QFile f(QStringOf(report.ReportFilePath()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(CrashReportTest, BoxButtonsContinueRestartClose) {
    // Restart also ends the program, with status 0, after asking for the new start; Close ends it
    // with status 1; Continue calls neither.
    struct {
        const char* button;
        QStringList actions;
    } cases[] = {
        {"btnContinue", {}},
        {"btnRestart", {"restart", "end 0"}},
        {"btnClose", {"end 1"}},
    };
    // A second report is needed because SetUp replaced the Ask of the fixture's own. The copied
    // Restart and End still write to the fixture's actions.
    TCrashReport shown(PathOf(dir.filePath(QStringLiteral("TestPinvale"))));
    UseCrashBox(shown); // the real box
    shown.Restart = report.Restart;
    shown.End = report.End;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        actions.clear();
        QString text;
        QStringList buttons;
        // Has to be queued before Report, which blocks in the box until a button is clicked. The
        // captured locals are still alive then, and the texts are read before the click closes the
        // box.
        WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            box->findChild<QPushButton*>(QLatin1String(c.button))->click();
        });
        shown.Report("'$zz' is not a valid integer value", "btnWriteAddrClick");
        EXPECT_EQ(text, "'$zz' is not a valid integer value");
        // The order of the buttons in a message box depends on the platform's layout, so only the
        // set of labels is compared.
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
        // QEvent::User is 1000, the number expected in the report's "where" line.
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};
} // namespace

TEST_F(CrashReportTest, ExceptionEscapingAnEventHandlerIsReported) {
    // The cast holds because main creates a TPinvaleApplication as the one application object.
    auto* app = static_cast<TPinvaleApplication*>(QCoreApplication::instance());
    QStringList messages;
    report.Ask = [&](const std::string& m) {
        messages << QString::fromStdString(m);
        return TCrashReport::TChoice::Continue;
    };
    app->SetCrashReport(&report);
    TFailingObject failing;
    failing.setObjectName(QStringLiteral("failing"));
    // Posting hands the event to Qt, which deletes it after delivery; processEvents delivers it
    // through the application, where the escaping exception is caught and reported.
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    // The application outlives this test, so it must not keep a pointer to the fixture's report.
    app->SetCrashReport(nullptr);
    EXPECT_EQ(messages, QStringList{"handler failed"});
    EXPECT_TRUE(File().contains("where: QObject 'failing', event 1000\n")) << File().constData();
}

TEST_F(CrashReportTest, ABoxWhoseReportCouldNotBeWrittenSaysSoAndShowsIt) {
    // A folder that already has the report's file name makes opening the file for writing fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bugreport.txt"))); // cannot be written
    TCrashReport shown(PathOf(dir.filePath(QStringLiteral("TestPinvale"))));
    UseCrashBox(shown); // the real box
    QString informative;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        informative = box->informativeText();
        box->findChild<QPushButton*>(QStringLiteral("btnContinue"))->click();
    });
    shown.Report("Unable to write to /x/TestPinvale.ini", "FormClose");
    // After the notice and a blank line comes the report entry itself, beginning with "==== ", so
    // its details are not lost when there is no file.
    EXPECT_TRUE(informative.startsWith("The report could not be written to " +
                                       QStringOf(shown.ReportFilePath()) + ":\n\n==== "))
        << qPrintable(informative);
    for (const QString& line : {QStringLiteral("message: Unable to write to /x/TestPinvale.ini"),
                                QStringLiteral("where: FormClose"),
                                "program: " + dir.filePath(QStringLiteral("TestPinvale"))})
        EXPECT_TRUE(informative.contains(line)) << qPrintable(line);
    // The box must not claim as well that the report was added to the file.
    EXPECT_FALSE(informative.contains("was added"));
}

