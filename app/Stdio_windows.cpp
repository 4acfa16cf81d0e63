// Stdio.h on Windows: a reader thread, as Windows has no readiness
// watch for a console or an anonymous pipe. Each read is posted to the board
// loop; the thread never touches the loop after Stop. It cannot always be
// woken from its read (a console read), so it is left to end with the
// process: it holds only what it shares with the loop's side.
#include "Stdio.h"

#include "WideText_windows.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

namespace {

// What the reader thread and the loop's side share.
struct TShared {
    std::mutex lock;
    loop::IBoardLoop* loop = nullptr; // null once stopped
    TStandardInput::TOnText onText;
    TStandardInput::TOnEnd onEnd;

    // Posts `work` to the loop unless stopped; false once stopped.
    bool Post(std::function<void(TShared&)> work, const std::shared_ptr<TShared>& self) {
        std::lock_guard held(lock);
        if (!loop) return false;
        loop->Post([self, work = std::move(work)] {
            bool running;
            {
                std::lock_guard held(self->lock);
                running = self->loop != nullptr;
            }
            if (running) work(*self);
        });
        return true;
    }
};

// One read: a console line as UTF-8, or the bytes of a pipe or file; false at
// the end of input or on a failure.
bool ReadOnce(HANDLE input, bool console, std::string& text) {
    text.clear();
    if (console) {
        wchar_t buffer[2048];
        DWORD n = 0;
        if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &n, nullptr) ||
            n == 0)
            return false;
        // Ctrl+Z at the start of a line ends a console's input, as for a program's stdin.
        if (buffer[0] == 0x1A) return false;
        text = os::Utf8FromWide(std::wstring(buffer, n));
        return true;
    }
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
    text.assign(buffer, n);
    return true;
}

void ReadUntilEnd(std::shared_ptr<TShared> shared) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = input && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
    std::string text;
    while (input && input != INVALID_HANDLE_VALUE && ReadOnce(input, console, text))
        if (!shared->Post([text](TShared& s) { s.onText(text); }, shared)) return;
    shared->Post([](TShared& s) { s.onEnd(); }, shared);
}

} // namespace

struct TStandardInput::TSystem {
    std::shared_ptr<TShared> shared = std::make_shared<TShared>();
};

TStandardInput::TStandardInput(loop::IBoardLoop& loop, TOnText onText, TOnEnd onEnd)
    : m_System(std::make_unique<TSystem>()) {
    m_System->shared->loop = &loop;
    m_System->shared->onText = std::move(onText);
    m_System->shared->onEnd = std::move(onEnd);
    std::thread(ReadUntilEnd, m_System->shared).detach();
}

TStandardInput::~TStandardInput() {
    Stop();
}

void TStandardInput::Stop() {
    std::lock_guard held(m_System->shared->lock);
    m_System->shared->loop = nullptr;
}

void WriteStandardOutput(std::string_view text) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    for (size_t done = 0; output && output != INVALID_HANDLE_VALUE && done < text.size();) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(output, text.data() + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
}

// Windows raises no signal for a broken pipe or a full file: the write fails.
void KeepRunningOnBrokenOutput() {}
