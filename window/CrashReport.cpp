/*
 * Turns an exception into a report in a size-limited file, then asks the operator how to go on or
 * ends the process. Report and ReportAndEnd both call Append first, which sets m_LastReport and
 * m_bLastWritten, and WhereTheReportIs words the outcome from these. The steps after it go through
 * the replaceable Ask, Restart and End, while TPinvaleApplication::notify feeds in what escapes an
 * event handler.
 */
#include "CrashReport.h"

#include "AppVersion.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>

namespace {

// Every report begins with this, so the oldest can be found and dropped.
const QByteArray kReportStart = "==== ";

} // namespace

TCrashReport::TCrashReport(const QString& programPath)
    : m_sProgramPath(QFileInfo(programPath).absoluteFilePath()),
      m_sReportPath(
          QFileInfo(programPath).absoluteDir().filePath(QStringLiteral("bugreport.txt"))) {
    Ask = [this](const QString& message) { return ShowBox(message); };
    Restart = [] {
        // mid(1) leaves out the program name, which startDetached supplies itself.
        QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                QCoreApplication::arguments().mid(1));
    };
    End = [](int status) {
        // _Exit runs no destructors or exit handlers and need not flush streams, so buffered
        // output is flushed first.
        std::fflush(nullptr);
        std::_Exit(status);
    };
}

void TCrashReport::ReportAndEnd(const QString& message, const QString& where) {
    Append(message, where);
    const QString text = QFileInfo(m_sProgramPath).completeBaseName() + QStringLiteral(": ") +
                         message + QLatin1Char('\n') + WhereTheReportIs() + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    End(1);
}

// Where the last report went, or the report itself when the file did not take it.
QString TCrashReport::WhereTheReportIs() const {
    return m_bLastWritten ? QStringLiteral("The report was added to %1.").arg(m_sReportPath)
                          : QStringLiteral("The report could not be written to %1:\n\n%2")
                                .arg(m_sReportPath, QString::fromUtf8(m_LastReport).trimmed());
}

void TCrashReport::Report(const QString& message, const QString& where) {
    Append(message, where);
    switch (Ask(message)) {
    case TChoice::Continue:
        return;
    case TChoice::Restart:
        Restart();
        End(0);
        // End is replaceable and may return, so the function leaves here explicitly.
        return;
    case TChoice::Close:
        End(1);
        return;
    }
}

// Appends one report, dropping the oldest ones while the file would be too
// long.
void TCrashReport::Append(const QString& message, const QString& where) {
    const QString version = GetAppVersion(m_sProgramPath);
    QByteArray report =
        kReportStart +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8() +
        "\nmessage: " + message.toUtf8() + "\nwhere: " + where.toUtf8() +
        "\nprogram: " + m_sProgramPath.toUtf8() +
        (version.isEmpty() ? QByteArray() : " " + version.toUtf8()) + "\n\n";
    if (report.size() > kMaxFileSize) { // one report alone too long: cut it, keep it a report
        // The 5 bytes make room for "...\n\n": 99995 + 5 is exactly the limit of 100000.
        report.truncate(kMaxFileSize - 5);
        report += "...\n\n";
    }
    m_LastReport = report;

    QByteArray text;
    QFile old(m_sReportPath);
    // A file that cannot be opened counts as empty. The read is capped at 1600000 bytes, however
    // large the file has become.
    if (old.open(QIODevice::ReadOnly)) text = old.read(16 * kMaxFileSize);
    text += report;
    while (text.size() > kMaxFileSize) {
        // The second report begins after the first "\n==== "; the new one is never dropped.
        const qsizetype next = text.indexOf("\n" + kReportStart);
        // The new report starts at text.size() - report.size(). A match beyond that lies inside
        // its own message, so only the new report is kept. With old reports of 60000 and 30000
        // bytes and a new one of 20000, dropping the first leaves 50000.
        if (next < 0 || next + 1 > text.size() - report.size()) {
            text = report;
            break;
        }
        text.remove(0, next + 1);
    }
    // The text goes to a temporary file that replaces the old one at commit, so a failed write
    // keeps the earlier reports. The fallback writes in place where the folder allows no temporary
    // file.
    QSaveFile file(m_sReportPath);
    file.setDirectWriteFallback(true);
    m_bLastWritten =
        file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

TCrashReport::TChoice TCrashReport::ShowBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QFileInfo(m_sProgramPath).completeBaseName(), message);
    box.setObjectName(QStringLiteral("dlgCrashReport"));
    box.setInformativeText(WhereTheReportIs());
    QPushButton* continueButton =
        box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    QPushButton* restartButton = box.addButton(QStringLiteral("Restart"), QMessageBox::ActionRole);
    QPushButton* closeButton = box.addButton(QStringLiteral("Close"), QMessageBox::DestructiveRole);
    continueButton->setObjectName(QStringLiteral("btnContinue"));
    restartButton->setObjectName(QStringLiteral("btnRestart"));
    closeButton->setObjectName(QStringLiteral("btnClose"));
    box.setDefaultButton(continueButton);
    // Enter and Escape both choose Continue, so neither key ends the program by accident.
    box.setEscapeButton(continueButton);
    box.exec();
    if (box.clickedButton() == restartButton) return TChoice::Restart;
    if (box.clickedButton() == closeButton) return TChoice::Close;
    return TChoice::Continue;
}

bool TPinvaleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // Until a report object is set, the exception travels on unchanged.
        if (!m_CrashReport) throw;
        m_CrashReport->Report(
            QString::fromUtf8(e.what()),
            QStringLiteral("%1 '%2', event %3")
                .arg(QLatin1String(receiver->metaObject()->className()), receiver->objectName())
                .arg(static_cast<int>(event->type())));
    }
    // Reached when the report returned, as after Continue: the event counts as not handled.
    return false;
}
