/*
 * Ties a TCrashReport to Qt from two sides. UseCrashBox fills in the report's callbacks for asking
 * the operator and for restarting, while notify wraps event delivery and turns an escaping
 * std::exception into a Report call.
 */
#include "CrashBox.h"

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

TCrashReport::TChoice AskCrashBox(const std::string& caption, const std::string& message,
                                  const std::string& details) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(message));
    box.setObjectName(QStringLiteral("dlgCrashReport"));
    box.setInformativeText(QString::fromStdString(details));
    QPushButton* continueButton =
        box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    QPushButton* restartButton = box.addButton(QStringLiteral("Restart"), QMessageBox::ActionRole);
    QPushButton* closeButton = box.addButton(QStringLiteral("Close"), QMessageBox::DestructiveRole);
    continueButton->setObjectName(QStringLiteral("btnContinue"));
    restartButton->setObjectName(QStringLiteral("btnRestart"));
    closeButton->setObjectName(QStringLiteral("btnClose"));
    box.setDefaultButton(continueButton);
    box.setEscapeButton(continueButton);
    box.exec();
    if (box.clickedButton() == restartButton) return TCrashReport::TChoice::Restart;
    if (box.clickedButton() == closeButton) return TCrashReport::TChoice::Close;
    // Escape ends here too, as does closing the box without one of the other two buttons.
    return TCrashReport::TChoice::Continue;
}

void UseCrashBox(TCrashReport& report) {
    // The callback refers to this very report, so a copy of the report would still ask through the
    // original.
    report.Ask = [&report](const std::string& message) {
        return AskCrashBox(report.ProgramName(), message, report.WhereTheReportIs());
    };
    report.Restart = [] {
        // The program path is passed separately, so mid(1) drops it from the arguments: "prog --x"
        // starts prog with --x alone.
        QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                QCoreApplication::arguments().mid(1));
    };
}

bool TPinvaleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // Until SetCrashReport has been called there is no report to tell, and the exception goes
        // on to the caller.
        if (!m_CrashReport) throw;
        // The place reads like "QPushButton 'btnRecord', event 3", where 3 is the QEvent type of a
        // mouse release.
        m_CrashReport->Report(e.what(), std::string(receiver->metaObject()->className()) + " '" +
                                            receiver->objectName().toStdString() + "', event " +
                                            std::to_string(static_cast<int>(event->type())));
    }
    // After a reported exception the event counts as not handled.
    return false;
}
