// The form's view as its logic sees it, whatever toolkit draws it.
//
// The logic (the board's owner: Start, Stop, Write Byte, the grids' double
// clicks, the script's keys) talks to the window through IFormView and hears
// the operator through IFormEvents; controls are named as the design table
// names them (FormDesign.h). The link's dialog ("Record and Faults", opened
// from the log's context menu) drives the link through ILinkDialogEvents, and
// the crash box returns the operator's choice. Texts cross as UTF-8. Every
// call on either side runs on the window's thread.
#pragma once

#include "FormDesign.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace form {

// What the link's dialog shows of the link.
struct TLinkShown {
    std::string recordingFile;       // empty when recording is off
    std::vector<std::string> faults; // "#N description", in the order they act
    bool operator==(const TLinkShown&) const = default;
};

// The link as the "Record and Faults" dialog drives it: the link's own
// operations (traffic::TLinkControl). A refusal throws std::exception whose
// text the dialog shows; a refused operation changes nothing.
class ILinkDialogEvents {
public:
    virtual ~ILinkDialogEvents() = default;
    // Read when the dialog opens, after each operation and every 500 ms, so
    // changes made elsewhere (the control API, a recording that stopped) show.
    virtual TLinkShown Shown() const = 0;
    // `file` as the operator typed or chose it, without spaces around it.
    virtual void StartRecording(std::string_view file) = 0;
    virtual void StopRecording() = 0;
    virtual void AddFault(std::string_view spec) = 0;
    virtual void ClearFaults() = 0;
};

// The crash box's buttons; Escape and the box's close button are Continue.
enum class TCrashChoice { Continue, Restart, Close };

// What the operator does, told to the logic.
class IFormEvents {
public:
    virtual ~IFormEvents() = default;
    // A button or check box clicked, with the mouse or its access key (not the key buttons).
    virtual void Clicked(std::string_view control) = 0;
    // btnKey1 to btnKey9: the key's number (its Tag).
    virtual void KeyClicked(int key) = 0;
    // A cell of grdMemoryDI or grdMemoryDO double-clicked, fixed cells too.
    virtual void CellDoubleClicked(std::string_view grid, int row, int column) = 0;
    // "Record and Faults..." chosen from the log's context menu.
    virtual void LinkDialogAsked() = 0;
    // The operator closes the window; false keeps it open.
    virtual bool CloseAsked() = 0;
};

// What the logic does to the window. A name the table does not hold throws
// std::invalid_argument, as does a call meant for another kind of control
// (Checked of a button, SetGridRows of the log).
class IFormView {
public:
    virtual ~IFormView() = default;
    virtual void SetCaption(std::string_view text) = 0;
    // An edit's text, a button's or box's caption.
    virtual std::string Text(std::string_view control) const = 0;
    virtual void SetText(std::string_view control, std::string_view text) = 0;
    virtual bool Checked(std::string_view check) const = 0;
    virtual void SetChecked(std::string_view check, bool checked) = 0;
    // A disabled container disables what it holds, as the operator sees it.
    virtual void SetEnabled(std::string_view control, bool enabled) = 0;
    virtual void SetLamp(TRgb color) = 0;
    // Writes rows 1 to `count` from the image; rows below keep what they show.
    virtual void SetGridRows(std::string_view grid, const std::function<uint8_t(int)>& byteAt,
                             int count) = 0;
    // The text of a cell ("" for a cell never written).
    virtual std::string CellText(std::string_view grid, int row, int column) const = 0;
    // One line at the log's end; a log holding more than kMaxLogLines is emptied first.
    virtual void AppendLog(std::string_view line) = 0;
    virtual int LogLineCount() const = 0;
    // The operator's choice of a script file (*.psu) starting in `folder` with
    // `current` named; nothing when cancelled.
    virtual std::optional<std::string> ChooseScriptFile(const std::string& folder,
                                                        const std::string& current) = 0;
    // Modal for the operator, but the caller goes on at once (a Start the
    // control API asked for answers while the box waits for its OK).
    virtual void ShowErrorBox(std::string_view text, std::string_view caption) = 0;
    // The "Record and Faults" dialog on `link`; returns when the operator closes it.
    virtual void ShowLinkDialog(ILinkDialogEvents& link) = 0;
    // The crash box: `message` above `details` (where the report went, or the
    // report itself), Continue, Restart and Close; returns what was chosen.
    virtual TCrashChoice AskCrashChoice(std::string_view caption, std::string_view message,
                                        std::string_view details) = 0;
};

} // namespace form
