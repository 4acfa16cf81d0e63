// What the benchmarks that run TestPinvale share: starting a board (or a
// stand-in that greets as one does) and ending it as an operator does.
#pragma once

#include "LoopbackUdp.h"

#include <QProcess>

#include <cstdio>

namespace bench {

// Starts `program` with `args`, its log thrown away, and waits up to 5 s for
// the greeting at the host socket `host`. False when it does not start or
// greet; `bench` and `side` name it in the line on standard error.
inline bool StartBoard(QProcess& board, const QString& program, const QStringList& args, int host,
                       const char* bench, const char* side) {
    board.setStandardOutputFile(QProcess::nullDevice());
    board.start(program, args);
    if (!board.waitForStarted()) {
        std::fprintf(stderr, "%s: cannot start %s\n", bench, qPrintable(program));
        return false;
    }
    uint8_t buf[2048];
    bool greeted = false;
    while (!greeted && Receive(host, buf, sizeof buf, 5000) >= 4)
        greeted = buf[0] == 1;
    if (!greeted) std::fprintf(stderr, "%s: no greeting from %s\n", bench, side);
    return greeted;
}

// Ends a board as an operator does ("quit", then end of input); one that has
// not ended after `ms` is killed.
inline void QuitBoard(QProcess& board, int ms) {
    board.write("quit\n");
    board.closeWriteChannel();
    if (!board.waitForFinished(ms)) {
        board.kill();
        board.waitForFinished();
    }
}

} // namespace bench
