/*
 * Feeds both directions of a link into one capture writer and decides when buffered data is
 * flushed. The open writer is itself the recording state: Start opens it, Stop and Fail close it,
 * and Record ignores datagrams otherwise. Record and the timer share the dirty flag and last flush
 * time, so either can flush.
 */
#include "LinkRecorder.h"

#include "Tick.h"
#include "Utf8Path.h"

#include <fmt/format.h>

namespace traffic {

TLinkRecorder::TLinkRecorder(loop::IBoardLoop& loop) : m_Loop(loop) {}

TLinkRecorder::~TLinkRecorder() {
    m_Writer.Close();
}

void TLinkRecorder::Log(const std::string& text) const {
    if (OnLog) OnLog(text);
}

void TLinkRecorder::Start(const std::filesystem::path& path) {
    // Runs before Open, so the old recording stays ended even if Open throws, and its last log
    // line still names the old m_File.
    Stop();
    m_Writer.Open(path); // throws: the caller says why
    Begin(path);
}

void TLinkRecorder::Start(TOpenFile file, const std::filesystem::path& path) {
    Stop();
    m_Writer.Open(std::move(file));
    Begin(path);
}

void TLinkRecorder::Begin(const std::filesystem::path& path) {
    m_File = path;
    m_nCount = 0;
    m_nLastFlushMs = os::GetTickCount();
    m_bDirty = false;
    m_tmFlush = m_Loop.StartTimer(
        kFlushMs, [this] { Flush(); }, true);
    Log("Record: " + os::Utf8Of(path));
}

void TLinkRecorder::Stop() {
    if (!m_Writer.IsOpen()) return;
    m_tmFlush.Reset();
    // Flushed separately because Close reports no failure; a full disk must reach Fail, not the
    // success line.
    const bool flushed = m_Writer.Flush();
    if (!flushed) return Fail();
    m_Writer.Close();
    Log(fmt::format("Record off: {} ({} datagrams)", os::Utf8Of(m_File), m_nCount));
}

void TLinkRecorder::Received(std::span<const uint8_t> datagram, const TDatagramEnds& ends) {
    Record(datagram, ends);
}

void TLinkRecorder::Sent(std::span<const uint8_t> datagram, const TDatagramEnds& ends) {
    Record(datagram, ends);
}

void TLinkRecorder::Record(std::span<const uint8_t> datagram, const TDatagramEnds& ends) {
    if (!m_Writer.IsOpen()) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (!m_Writer.Write(ends, datagram, now)) return Fail();
    ++m_nCount;
    m_bDirty = true;
    // After a flush at 5000 ms, a datagram at 5999 triggers none; one at 6000 does.
    if (os::TickDiff(os::GetTickCount(), m_nLastFlushMs) >= kFlushMs) Flush();
}

void TLinkRecorder::Flush() {
    m_nLastFlushMs = os::GetTickCount();
    if (!m_bDirty || !m_Writer.IsOpen()) return;
    m_bDirty = false;
    if (!m_Writer.Flush()) Fail();
}

// One line, and the recording ends; the board is not told.
void TLinkRecorder::Fail() {
    const std::string why = m_Writer.Error();
    m_tmFlush.Reset();
    // Once closed, Record returns early, so the failure is logged once.
    m_Writer.Close();
    Log(fmt::format("Record stopped: cannot write {}: {}", os::Utf8Of(m_File), why));
}

} // namespace traffic
