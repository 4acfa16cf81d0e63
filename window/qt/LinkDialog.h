// TLinkDialog: the window's small dialog for the link's recording and faults.
//
// Opened from the log's context menu ("Record and Faults..."). It only turns
// the operator's input into TLinkControl calls, as the headless `record` and
// `fault` commands do; what happens shows in the window's log. A refused file
// or fault spec is shown in the dialog, in red, and changes nothing. Changes
// made elsewhere while it is open (the remote-control API, a recording that
// stopped on a full disk) show within half a second.
#pragma once

#include "LinkControl.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TLinkDialog : public QDialog {
public:
    TLinkDialog(traffic::TLinkControl& link, QWidget* parent);

private:
    void RecordClick();
    void BrowseClick();
    void AddFaultClick();
    void ClearFaultsClick();
    void Refresh();
    void FollowChanges(); // Refresh when the link's state is not the one shown
    void ShowError(const QString& text);

    traffic::TLinkControl& m_Link;
    std::filesystem::path m_ShownFile;
    std::vector<std::string> m_ShownFaults;
    QLineEdit* edtRecordFile = nullptr;
    QPushButton* btnRecord = nullptr;
    QLineEdit* edtFault = nullptr;
    QListWidget* lstFaults = nullptr;
    QLabel* lblError = nullptr;
};
