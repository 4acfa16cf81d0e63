// Stdio.h on POSIX systems: a watch of the board loop on descriptor 0,
// so every command runs on the loop's thread and no thread is left blocked in
// a read at exit.
#include "Stdio.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

struct TStandardInput::TSystem {
    TOnText onText;
    TOnEnd onEnd;
    loop::TWatch watch;

    void Read() {
        char buffer[4096];
        ssize_t n;
        do {
            n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            onText(std::string_view(buffer, static_cast<size_t>(n)));
            return;
        }
        watch.Reset(); // end of input (or a broken stdin): once
        onEnd();
    }
};

TStandardInput::TStandardInput(loop::IBoardLoop& loop, TOnText onText, TOnEnd onEnd)
    : m_System(std::make_unique<TSystem>()) {
    m_System->onText = std::move(onText);
    m_System->onEnd = std::move(onEnd);
    m_System->watch =
        loop.WatchReadable(STDIN_FILENO, [system = m_System.get()] { system->Read(); });
}

TStandardInput::~TStandardInput() = default;

void TStandardInput::Stop() {
    m_System->watch.Reset();
}

void WriteStandardOutput(std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // nobody reads the output any more
        done += static_cast<size_t>(n);
    }
}

void KeepRunningOnBrokenOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
