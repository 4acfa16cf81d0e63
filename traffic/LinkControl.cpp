/*
 * Ties a recorder and a set of faults to one engine and keeps the engine's two hooks in step with
 * them. The tap goes on once a recording has started; the shaper goes on when a fault is added and
 * comes off when none is left. The engine is handed pointers to members, so it must outlive this
 * object.
 */
#include "LinkControl.h"

#include "Utf8Path.h"

#include <stdexcept>

namespace traffic {

TLinkControl::TLinkControl(TDIOEngine& engine, std::function<void(const std::string&)> log)
    : m_Engine(engine), m_Recorder(engine.Loop()), m_Faults(engine.Loop()) {
    m_Faults.OnLog = log;
    m_Faults.OnSilenceOver = [this] {
        try {
            m_Engine.SendGreeting();
        } catch (const std::exception&) {
            // The board's own link check greets again later.
        }
    };
    m_Recorder.OnLog = std::move(log);
}

TLinkControl::~TLinkControl() {
    // Both hooks come off before the members they point to are destroyed.
    m_Engine.SetLinkShaper(nullptr);
    m_Engine.SetLinkTap(nullptr);
    m_Recorder.Stop();
}

void TLinkControl::CheckNotRecording() const {
    if (m_Recorder.Recording())
        throw std::runtime_error("already recording into " + os::Utf8Of(m_Recorder.FileName()) +
                                 ": stop first");
}

void TLinkControl::StartRecording(const std::filesystem::path& path) {
    Start([&] { m_Recorder.Start(path); });
}

void TLinkControl::StartRecording(TOpenFile file, const std::filesystem::path& path) {
    Start([&] { m_Recorder.Start(std::move(file), path); });
}

template <class StartRecorder> void TLinkControl::Start(StartRecorder start) {
    // Outside the try, so a refused start leaves the tap of the running recording in place.
    CheckNotRecording();
    try {
        start();
    } catch (...) {
        m_Engine.SetLinkTap(nullptr); // a recording under way has ended
        throw;
    }
    m_Engine.SetLinkTap(&m_Recorder);
}

void TLinkControl::StopRecording() {
    // Tap off first, so no datagram is handed to a stopped recorder.
    m_Engine.SetLinkTap(nullptr);
    m_Recorder.Stop();
}

std::filesystem::path TLinkControl::RecordingFile() const {
    return m_Recorder.Recording() ? m_Recorder.FileName() : std::filesystem::path();
}

std::string TLinkControl::AddFault(std::string_view spec) {
    // ParseFault throws on bad text before anything here has changed.
    const std::string line = m_Faults.Add(ParseFault(spec));
    m_Engine.SetLinkShaper(&m_Faults);
    return line;
}

bool TLinkControl::RemoveFault(int id) {
    if (!m_Faults.Remove(id)) return false;
    if (m_Faults.Empty()) m_Engine.SetLinkShaper(nullptr);
    return true;
}

// Datagrams already held back still go at their time: the lanes keep them.
void TLinkControl::ClearFaults() {
    m_Faults.Clear();
    m_Engine.SetLinkShaper(nullptr);
}

void TLinkControl::ClearFaultsAndHeld() {
    m_Faults.DropHeld();
    ClearFaults();
}

} // namespace traffic
