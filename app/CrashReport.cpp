#include "CrashReport.h"

#include "AppFiles.h"
#include "AppText.h"
#include "AppVersion.h"
#include "Utf8Path.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Every report begins with this, so the oldest can be found and dropped.
constexpr std::string_view kReportStart = "==== ";

// The local time now, "yyyy-MM-dd HH:mm:ss.zzz".
std::string LocalTimeText() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

} // namespace

TCrashReport::TCrashReport(const std::filesystem::path& programPath)
    : m_ProgramPath(std::filesystem::absolute(programPath).lexically_normal()),
      m_ReportPath(m_ProgramPath.parent_path() / "bugreport.txt") {
    End = [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    };
}

void TCrashReport::ReportAndEnd(const std::string& message, const std::string& where) {
    Append(message, where);
    const std::string text = ProgramName() + ": " + message + '\n' + WhereTheReportIs() + '\n';
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    End(1);
}

std::string TCrashReport::ProgramName() const {
    return os::Utf8Of(m_ProgramPath.stem());
}

std::string TCrashReport::WhereTheReportIs() const {
    const std::string file = os::Utf8Of(m_ReportPath);
    return m_bLastWritten ? "The report was added to " + file + "."
                          : "The report could not be written to " + file + ":\n\n" +
                                std::string(app::Trimmed(m_LastReport));
}

void TCrashReport::Report(const std::string& message, const std::string& where) {
    Append(message, where);
    switch (Ask ? Ask(message) : TChoice::Continue) {
    case TChoice::Continue:
        return;
    case TChoice::Restart:
        if (Restart) Restart();
        End(0);
        return;
    case TChoice::Close:
        End(1);
        return;
    }
}

// Appends one report, dropping the oldest ones while the file would be too
// long.
void TCrashReport::Append(const std::string& message, const std::string& where) {
    const std::string version = GetAppVersion(m_ProgramPath);
    std::string report = std::string(kReportStart) + LocalTimeText() + "\nmessage: " + message +
                         "\nwhere: " + where + "\nprogram: " + os::Utf8Of(m_ProgramPath) +
                         (version.empty() ? "" : " " + version) + "\n\n";
    if (static_cast<int64_t>(report.size()) > kMaxFileSize) {
        // One report alone too long: cut it, keep it a report.
        report.resize(kMaxFileSize - 5);
        report += "...\n\n";
    }
    m_LastReport = report;

    std::string text;
    app::ReadWholeFile(m_ReportPath, text);
    if (static_cast<int64_t>(text.size()) > 16 * kMaxFileSize) text.resize(16 * kMaxFileSize);
    text += report;
    const std::string nextStart = "\n" + std::string(kReportStart);
    while (static_cast<int64_t>(text.size()) > kMaxFileSize) {
        // The second report begins after the first "\n==== "; the new one is never dropped.
        const size_t next = text.find(nextStart);
        if (next == std::string::npos || next + 1 > text.size() - report.size()) {
            text = report;
            break;
        }
        text.erase(0, next + 1);
    }
    m_bLastWritten = app::ReplaceFile(m_ReportPath, text);
}
