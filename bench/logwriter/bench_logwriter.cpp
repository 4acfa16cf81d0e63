// Lines per second of clsHandleLog::WriteLog as the component uses it (root
// "D:\LOG\Tib\", monthly folder, daily file, time stamp, depth 0), against a
// baseline of plain open-append-close of the same line into the same folder.
// Rounds alternate between the two so that both see the same disk state; the
// median round of each is reported with the ratio (target: at least 0.6).
//
//   bench_logwriter [lines per round] [rounds]
#include "clsHandleLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kText = "[SEND] Subject: TEST.SUBJECT.REMOTE Message: ABCDEFGHIJKLMNOPQRSTUVWXYZ";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double WriterRound(clsHandleLog& log, int lines) {
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i)
        log.WriteLog(kText, 0);
    return lines / Seconds(start);
}

// The least any writer must do per line: open, append the finished line, close.
double BaselineRound(const std::string& path, const std::string& line, int lines) {
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::close(fd) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    return lines / Seconds(start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (lines <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_logwriter [lines per round] [rounds]\n");
        return 2;
    }

    std::string scratch = (fs::temp_directory_path() / "bench_logwriterXXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("VELMORA_DRIVE_ROOT", scratch.c_str(), 1);

    clsHandleLog log;
    log.LogSaveDays(30);
    log.LogStart("D:\\LOG\\Tib\\");
    // The baseline's file lies beside the writer's, in the month folder.
    std::string baselinePath;
    for (const auto& entry : fs::directory_iterator(scratch + "/D/LOG/Tib"))
        if (entry.is_directory()) baselinePath = (entry.path() / "baseline.Log").string();
    const std::string baselineLine = "14:05:07.045 " + kText + "\r\n";

    std::vector<double> writer, baseline;
    for (int r = 0; r < rounds; ++r) {
        writer.push_back(WriterRound(log, lines));
        baseline.push_back(BaselineRound(baselinePath, baselineLine, lines));
    }
    fs::remove_all(scratch);

    const double w = Median(writer), b = Median(baseline);
    std::printf("log writer: %d lines x %d rounds, median of each\n", lines, rounds);
    std::printf("  WriteLog (component settings)   %10.0f lines/s\n", w);
    std::printf("  baseline open-append-close      %10.0f lines/s\n", b);
    std::printf("  ratio                           %10.2f   (target >= 0.60: %s)\n", w / b,
                w / b >= 0.6 ? "met" : "NOT met");
    return 0;
}
