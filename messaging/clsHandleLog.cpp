// clsHandleLog: the naming forms, the line layout, the banners and the
// cleanup. The design is in clsHandleLog.h; the platform in
// clsHandleLog_Platform.h.
#include "clsHandleLog.h"
#include "clsHandleLog_Platform.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>

using namespace clsHandleLog_Platform;

namespace {

constexpr char kSeparator = '\\';

// The writer's own failures and the text that goes with each number.
struct OwnError {
    int32_t number;
    const char* description;
};
constexpr OwnError kOwnErrors[] = {
#ifdef _WIN32
    {clsHandleLog_Error::kInvalidArgument, "Invalid procedure call or argument"},
    {clsHandleLog_Error::kOverflow, "Overflow"},
    {clsHandleLog_Error::kOutOfMemory, "Out of memory"},
#else
    {clsHandleLog_Error::kInvalidArgument, "The parameter is incorrect."},
    {clsHandleLog_Error::kOverflow, "Out of present range."},
    {clsHandleLog_Error::kOutOfMemory,
     "Not enough memory resources are available to complete this operation."},
#endif
};

[[noreturn]] void Fail(int32_t number, const std::string& where) {
    for (const OwnError& e : kOwnErrors)
        if (e.number == number) throw clsHandleLog_Error(number, e.description, where);
    throw clsHandleLog_Error(number, "Unknown error", where);
}

// Clock ---------------------------------------------------------------------

struct LocalTime {
    LocalDate date;
    int hour, minute, second;
    int64_t nanos; // fraction of the second
};

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const std::optional<std::tm> local =
        LocalCalendar(static_cast<std::time_t>(secs.time_since_epoch().count()));
    if (!local) Fail(clsHandleLog_Error::kOverflow, "local time");
    return LocalTime{{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday},
                     local->tm_hour,
                     local->tm_min,
                     local->tm_sec,
                     duration_cast<nanoseconds>(t - secs).count()};
}

// Forms ---------------------------------------------------------------------

// The dated forms, shared by the folder codes (form, "\") and the file codes
// (title, "_", form, ".Log"). Folder code 8 is User_FolderPath, file code 8
// User_FileName; folder code 7 and every code without a form give "".
struct DatedForm {
    int32_t code;
    std::string_view pattern;
};
constexpr DatedForm kDatedForms[] = {
    {1, "YYYYMM"},        {3, "YYYYMMDD"},        {4, "YYYYMMDD_hh"},
    {5, "YYYYMMDD_hhmm"}, {6, "YYYYMMDD_hhmmss"},
};
constexpr int32_t kUserCode = 8;
constexpr std::string_view kUserFileTitle = "USERFILE_";
constexpr std::string_view kUserFileForm = "YYYYMMDDhh";
constexpr std::string_view kFileExtension = ".Log";
constexpr std::string_view kTimeStampForm = "hh:mm:ss";

const std::string_view* FindDatedForm(int32_t code) {
    for (const DatedForm& form : kDatedForms)
        if (form.code == code) return &form.pattern;
    return nullptr;
}

// The parts a pattern is made of; anything else stands for itself.
struct DatePart {
    std::string_view token;
    int width;
    int (*value)(const LocalTime&);
};
constexpr DatePart kDateParts[] = {
    {"YYYY", 4, [](const LocalTime& t) { return t.date.year; }},
    {"YY", 2, [](const LocalTime& t) { return t.date.year % 100; }},
    {"MM", 2, [](const LocalTime& t) { return t.date.month; }},
    {"DD", 2, [](const LocalTime& t) { return t.date.day; }},
    {"hh", 2, [](const LocalTime& t) { return t.hour; }},
    {"mm", 2, [](const LocalTime& t) { return t.minute; }},
    {"ss", 2, [](const LocalTime& t) { return t.second; }},
};

void AppendPadded(std::string& out, int value, int width) {
    char digits[16];
    const int n =
        static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (n < width) out.append(static_cast<size_t>(width - n), '0');
    out.append(digits, static_cast<size_t>(n));
}

// Fills in a pattern such as "YYYYMMDD_hh" from the local time.
std::string FormatDate(std::string_view pattern, const LocalTime& t) {
    std::string out;
    while (!pattern.empty()) {
        const DatePart* part = nullptr;
        for (const DatePart& p : kDateParts)
            if (pattern.starts_with(p.token)) {
                part = &p;
                break;
            }
        if (part) {
            AppendPadded(out, part->value(t), part->width);
            pattern.remove_prefix(part->token.size());
        } else {
            out += pattern.front();
            pattern.remove_prefix(1);
        }
    }
    return out;
}

// Milliseconds of the fraction, rounded half to even. A fraction that rounds
// up to the next second stays at 999 rather than borrowing from a second that
// the time stamp does not show.
int Milliseconds(int64_t nanos) {
    int64_t ms = nanos / 1'000'000;
    const int64_t rest = nanos % 1'000'000;
    if (rest > 500'000 || (rest == 500'000 && ms % 2 == 1)) ++ms;
    return static_cast<int>(ms > 999 ? 999 : ms);
}

int64_t DayNumber(const LocalDate& d) {
    using namespace std::chrono;
    const year_month_day ymd{year(d.year), month(static_cast<unsigned>(d.month)),
                             day(static_cast<unsigned>(d.day))};
    return sys_days(ymd).time_since_epoch().count();
}

// The dates the writer can name: 1 January 100 to 31 December 9999, the range
// of an Automation date and of the four-digit year in its names.
const int64_t kFirstDay = DayNumber({100, 1, 1});
const int64_t kLastDay = DayNumber({9999, 12, 31});

// The cleanup's cut-off day, `saveDays` before `today`. A day outside the
// writer's dates is a failing step, as a date step that overflows is: the
// file at hand is skipped, never deleted.
int64_t CutOffDay(const LocalDate& today, int32_t saveDays) {
    const int64_t cutOff = DayNumber(today) - saveDays;
    if (cutOff < kFirstDay || cutOff > kLastDay)
        Fail(clsHandleLog_Error::kOverflow, "cut-off " + std::to_string(saveDays) + " days back");
    return cutOff;
}

// Depth x 3 blanks, computed in 32-bit signed arithmetic as the line layout
// demands: a triple outside that range overflows, a negative one is refused.
size_t IndentWidth(int32_t depth) {
    const int64_t width = int64_t{depth} * 3;
    if (width > INT32_MAX || width < INT32_MIN)
        Fail(clsHandleLog_Error::kOverflow, "Depth " + std::to_string(depth));
    if (width < 0) Fail(clsHandleLog_Error::kInvalidArgument, "Depth " + std::to_string(depth));
    return static_cast<size_t>(width);
}

const std::string kStartBanner = std::string(80, '=') + " Log Start";
const std::string kEndBanner = std::string(80, '=') + " Log End";
const std::string kSeparatorLine(100, '-');

std::string ColumnRuler() {
    std::string ruler;
    for (int i = 0; i < 10; ++i)
        ruler += "1234567890";
    return ruler;
}

} // namespace

clsHandleLog_Error::clsHandleLog_Error(int32_t number, std::string description,
                                       const std::string& where)
    : std::runtime_error(description + " (" + where + ")"), m_nNumber(number),
      m_sDescription(std::move(description)) {}

clsHandleLog::clsHandleLog(clsHandleLog_Clock clock) : m_Clock(std::move(clock)) {
    if (!m_Clock) m_Clock = [] { return std::chrono::system_clock::now(); };
}

// Operations -----------------------------------------------------------------

void clsHandleLog::LogStart(const std::string& InitFolderPath) {
    std::string root = InitFolderPath;
    if (root.find_first_not_of(' ') == std::string::npos) root = ModuleFolder() + "\\LOG\\";
    if (root.back() != kSeparator) root += kSeparator;
    if (m_Is_FolderMakeMethod == 0) m_Is_FolderMakeMethod = 1;
    if (m_Is_FileMakeMethod == 0) m_Is_FileMakeMethod = 3;
    m_Init_FolderPath = root;
    MakeFolders(m_Init_FolderPath);
    LogDelete();
    WriteLog(kStartBanner, 0);
}

void clsHandleLog::LogEnd(const std::string& /*InitFolderPath*/) {
    WriteLog(kEndBanner, 0);
}

void clsHandleLog::WriteLog(const std::string& Log, int32_t Depth) {
    std::string path = m_Init_FolderPath;
    path += MakeFolderName();
    path += MakeFileName();
    // Where a file that opens proves its folders exist, the prefix lookups
    // are needed only when the open fails; redone in order, they then end
    // the call with the same error as when made first.
    AppendFile file;
    if (!(kOpenedPathHasEveryFolder && file.TryOpen(path))) {
        MakeFolders(path);
        file.Open(path);
    }
    try {
        const size_t indent = IndentWidth(Depth);
        std::string line;
        if (m_Is_WriteTime) {
            line = MakeTimeStamp();
            line += ' ';
        }
        line.reserve(line.size() + indent + Log.size() + 2);
        line.append(indent, ' ');
        line += Log;
        line += "\r\n";
        file.WriteAndClose(line);
    } catch (const std::bad_alloc&) {
        Fail(clsHandleLog_Error::kOutOfMemory, path);
    }
}

void clsHandleLog::WriteLog_Special(int32_t Method, int32_t Depth) {
    if (Method == 1) WriteLog(ColumnRuler(), Depth);
    if (Method == 0 || Method == 1) WriteLog(kSeparatorLine, Depth);
}

// Names ----------------------------------------------------------------------

std::string clsHandleLog::MakeFolderName() const {
    if (const std::string_view* form = FindDatedForm(m_Is_FolderMakeMethod))
        return FormatDate(*form, ToLocalTime(m_Clock())) + kSeparator;
    if (m_Is_FolderMakeMethod == kUserCode) return m_User_FolderPath + kSeparator;
    return {};
}

std::string clsHandleLog::MakeFileName() const {
    if (const std::string_view* form = FindDatedForm(m_Is_FileMakeMethod)) {
        std::string name = m_User_FileNameTitle + '_' + FormatDate(*form, ToLocalTime(m_Clock()));
        name += kFileExtension;
        // An empty title leaves the date first; a title's own leading "_" goes too.
        if (name.front() == '_') name.erase(0, 1);
        return name;
    }
    if (m_Is_FileMakeMethod == kUserCode) {
        if (!m_User_FileName.empty()) return m_User_FileName;
        std::string name(kUserFileTitle);
        name += FormatDate(kUserFileForm, ToLocalTime(m_Clock()));
        name += kFileExtension;
        return name;
    }
    return {};
}

std::string clsHandleLog::MakeTimeStamp() const {
    const LocalTime now = ToLocalTime(m_Clock());
    std::string stamp = FormatDate(kTimeStampForm, now) + '.';
    AppendPadded(stamp, Milliseconds(now.nanos), 3);
    return stamp;
}

// Makes each missing folder whose path is a prefix of `path` ending in "\",
// shortest first; the part after the last "\" is never made into a folder.
void clsHandleLog::MakeFolders(const std::string& path) {
    const size_t length = path.size();
    for (size_t i = 0; i < length; ++i) {
        if (path[i] != kSeparator) continue;
        const std::string prefix = path.substr(0, i + 1);
        if (!FolderLookup(prefix)) CreateFolder(prefix);
    }
}

// Cleanup --------------------------------------------------------------------

void clsHandleLog::LogDelete() noexcept {
    try {
        if (std::optional<Folder> root = Folder::OpenRoot(m_Init_FolderPath)) LogDeleteTree(*root);
    } catch (...) {
        // The cleanup never fails; a step that cannot be done is left undone.
    }
}

void clsHandleLog::LogDeleteTree(const Folder& folder) const {
    LogDeleteFiles(folder);
    for (const Folder::Entry& entry : folder.List()) {
        if (!entry.isFolder) continue;
        try {
            if (std::optional<Folder> sub = folder.OpenSubFolder(entry.name)) LogDeleteTree(*sub);
        } catch (...) {}
    }
}

// A file goes when its creation day is before today minus LogSaveDays; the
// time of day plays no part. Whole dates are compared, so the cut-off holds
// across a change of century too.
void clsHandleLog::LogDeleteFiles(const Folder& folder) const {
    for (const Folder::Entry& entry : folder.List()) {
        if (entry.isFolder) continue;
        try {
            const std::optional<LocalDate> created = folder.DateCreated(entry.name);
            if (!created) continue;
            const int64_t cutOff = CutOffDay(ToLocalTime(m_Clock()).date, m_LogSaveDays);
            if (DayNumber(*created) < cutOff) folder.RemoveFile(entry.name);
        } catch (...) {}
    }
}
