// TLinkControl: the operations on one board's link that an operator surface
// offers (the headless commands, the window's dialog, a remote-control
// interface): recording on and off, faults added, listed, removed and cleared.
//
// An owner of the engine makes one, after the engine, and gives it its log
// sink; it attaches itself to the engine as the link tap and detaches when
// freed. Every operation runs on the board's thread, its timers on the
// engine's loop. Failures are thrown as
// std::runtime_error with a text for the operator; what happens later (a
// recording that cannot be written) is logged.
#pragma once

#include "DIOEngine.h"
#include "LinkFaults.h"
#include "LinkRecorder.h"

namespace traffic {

class TLinkControl {
public:
    TLinkControl(TDIOEngine& engine, std::function<void(const std::string&)> log);
    ~TLinkControl();
    TLinkControl(const TLinkControl&) = delete;
    TLinkControl& operator=(const TLinkControl&) = delete;

    // Recording ---------------------------------------------------------------
    // Into `path` (created or truncated); throws when the file cannot be made
    // or a recording is under way (one file at a time: stop it first).
    void StartRecording(const std::filesystem::path& path);
    // The same into `file`, a capture file the caller made and opened for
    // writing, shown as `path` (the control API's new file in its folder).
    void StartRecording(TOpenFile file, const std::filesystem::path& path);
    // Throws as the starts do while a recording is under way: a caller that
    // makes its file asks first, so a refused start leaves no file behind.
    void CheckNotRecording() const;
    void StopRecording();
    // The file being recorded into; empty when recording is off.
    std::filesystem::path RecordingFile() const;

    // Faults ------------------------------------------------------------------
    // One fault in the language of docs/faults.md, after those already set;
    // throws std::invalid_argument saying what is wrong. Returns "#N description".
    std::string AddFault(std::string_view spec);
    // Removes fault #id (its "Fault removed: #N ..." line); false when there is none.
    bool RemoveFault(int id);
    void ClearFaults();
    // Every fault removed and every datagram the faults hold back let go of
    // unsent, so nothing from before arrives later (a board reset).
    void ClearFaultsAndHeld();
    std::vector<std::string> Faults() const { return m_Faults.List(); }
    std::vector<TLinkFaults::TState> FaultStates() const { return m_Faults.States(); }

private:
    template <class StartRecorder> void Start(StartRecorder start);

    TDIOEngine& m_Engine;
    TLinkRecorder m_Recorder;
    TLinkFaults m_Faults;
};

} // namespace traffic
