// TLinkRecorder: records every datagram of one board link into a capture
// file while the board runs.
//
// It is the engine's link tap: each datagram received and sent is appended
// with its real ends and a nanosecond wall-clock stamp, on the board's thread,
// as it passes. The file is flushed at least once a second (on the next
// datagram, or by a one-second timer when the link is quiet), so it is
// complete and readable up to the last second after a crash; flushing every
// datagram would cost a system call per datagram. A file that cannot be
// written (disk full, folder gone) ends the recording with one log line; the
// board goes on.
#pragma once

#include "BoardLoop.h"
#include "EngineInterfaces.h"
#include "PcapFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace traffic {

class TLinkRecorder : public ILinkTap {
public:
    static constexpr uint32_t kFlushMs = 1000;

    // The flush timer runs on `loop` (the board's).
    explicit TLinkRecorder(loop::IBoardLoop& loop);
    ~TLinkRecorder() override;

    // The log line sink (the owner's AddLog).
    std::function<void(const std::string&)> OnLog;

    // Starts recording into `path` (created or truncated), ending a recording
    // under way first; throws std::runtime_error when the file cannot be made.
    void Start(const std::filesystem::path& path);
    // The same into `file`, which the caller made (PcapWriter's Open), shown as `path`.
    void Start(TOpenFile file, const std::filesystem::path& path);
    // Ends the recording; nothing when none runs.
    void Stop();
    bool Recording() const { return m_Writer.IsOpen(); }
    const std::filesystem::path& FileName() const { return m_File; }
    int64_t Count() const { return m_nCount; }

    // ILinkTap
    void Received(std::span<const uint8_t> datagram, const TDatagramEnds& ends) override;
    void Sent(std::span<const uint8_t> datagram, const TDatagramEnds& ends) override;

private:
    void Begin(const std::filesystem::path& path); // once the writer is open
    void Record(std::span<const uint8_t> datagram, const TDatagramEnds& ends);
    void Flush();
    void Fail();
    void Log(const std::string& text) const;

    TPcapWriter m_Writer;
    std::filesystem::path m_File;
    int64_t m_nCount = 0;
    uint32_t m_nLastFlushMs = 0; // os::GetTickCount at the last flush
    bool m_bDirty = false;
    loop::IBoardLoop& m_Loop;
    loop::TTimer m_tmFlush; // repeating while recording
};

} // namespace traffic
