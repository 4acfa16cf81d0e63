// The standard library's date and time routines (see syslib_dates.h).
#include "syslib_dates.h"

#include "syslib_args.h"
#include "syslib_format.h"

#include <cmath>

namespace pascal::sys {

namespace {

// A date-time counts days in a double, so milliseconds become days by dividing by this constant.
// It is an integer so that it can also serve as a template argument below.
constexpr int64_t kMsPerDay = 86400000;

void ReturnDate(VM& vm, double d) {
    vm.ReturnOutputArg(Value::DateTime(d));
}

fmt::TDateTimeParts Parts(const VM& vm, int i) {
    return fmt::DecodeDateTime(Real(vm, i));
}

int IntArg32(const VM& vm, int i) {
    // Clamping instead of a plain cast keeps a huge value huge: 4294967297 would wrap to 1 and
    // pass for a real month, while here it becomes INT32_MAX.
    return int(std::clamp<int64_t>(Int(vm, i), INT32_MIN, INT32_MAX));
}

// A date and a time of day as one date-time: before 1899-12-30 the time still
// counts forward from midnight, so it is subtracted from the negative day.
double Combine(double date, double time) {
    // Day -1 at 06:00 is -1 - 0.25 = -1.25, and TimeOfDay reads 0.25 back from it.
    return date < 0 ? date - time : date + time;
}

// The time of day of a date-time, from 0 up to (not including) 1.
double TimeOfDay(double value) {
    return std::fabs(value - std::trunc(value));
}

// Reading texts ------------------------------------------------------------------

// A cursor over a text being read.
class TScanner {
public:
    // The scanner keeps only a view, so the text must outlive it.
    explicit TScanner(std::u16string_view text) : m_Text(text) {}

    void SkipBlanks() {
        while (m_nAt < m_Text.size() && (m_Text[m_nAt] == u' ' || m_Text[m_nAt] == u'\t'))
            ++m_nAt;
    }
    bool AtEnd() const { return m_nAt == m_Text.size(); }
    size_t Where() const { return m_nAt; }
    // The scan functions leave the cursor wherever they failed, so a caller that wants to try
    // another reading saves Where() first and comes back here.
    void Rewind(size_t at) { m_nAt = at; }

    // 1 to maxDigits decimal digits; digits gives how many there were.
    bool Number(int maxDigits, int& value, int& digits) {
        value = 0;
        digits = 0;
        while (m_nAt < m_Text.size() && m_Text[m_nAt] >= u'0' && m_Text[m_nAt] <= u'9') {
            // A run of digits that is too long fails as a whole instead of being split. The limit
            // also keeps value far from overflow, since callers ask for four digits at most.
            if (++digits > maxDigits) return false;
            value = value * 10 + (m_Text[m_nAt++] - u'0');
        }
        return digits > 0;
    }
    bool Number(int maxDigits, int& value) {
        int digits = 0;
        return Number(maxDigits, value, digits);
    }
    bool Char(char16_t c) {
        if (m_nAt < m_Text.size() && m_Text[m_nAt] == c) {
            ++m_nAt;
            return true;
        }
        return false;
    }
    // A word in either case, not followed by a letter.
    bool Word(std::string_view word) {
        size_t n = word.size();
        // The cursor never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (m_Text.size() - m_nAt < n) return false;
        for (size_t k = 0; k < n; ++k) {
            char16_t c = m_Text[m_nAt + k];
            // Characters above 127 are refused before the cast, which would otherwise cut them
            // down to a byte that might match a letter.
            if (c > 127 || FoldAscii(static_cast<unsigned char>(c)) !=
                               FoldAscii(static_cast<unsigned char>(word[k])))
                return false;
        }
        size_t after = m_nAt + n;
        if (after < m_Text.size()) {
            char16_t c = m_Text[after];
            if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return false;
        }
        // The cursor moves only on a full match, so ScanTime can try one word after another from
        // the same place.
        m_nAt = after;
        return true;
    }

private:
    std::u16string_view m_Text;
    size_t m_nAt = 0;
};

int CurrentYear() {
    return fmt::DecodeDateTime(fmt::NowAsDateTime()).nYear;
}

// A year written with one or two digits lies within 50 years of this year.
int WindowedYear(int year) {
    // The window runs from 50 years back to 49 years ahead. With 2025 as the current year,
    // earliest is 1975 and the century added is 1900: 75 gives 1975, while 74 gives 1974, which is
    // too early and becomes 2074.
    int earliest = CurrentYear() - 50;
    year += earliest / 100 * 100;
    return year < earliest ? year + 100 : year;
}

// year-month-day or month-day (of this year), parts separated by '-' or '/'.
bool ScanDate(TScanner& scan, double& date) {
    int parts[3] = {0, 0, 0};
    int yearDigits = 0;
    if (!scan.Number(4, parts[0], yearDigits)) return false;
    int count = 1;
    while (count < 3 && (scan.Char(u'-') || scan.Char(u'/'))) {
        if (!scan.Number(4, parts[count])) return false;
        ++count;
    }
    // A lone number is not a date. This is also what lets ScanDateTime go on to read "10:30" or "5
    // pm" as a time.
    if (count == 1) return false;
    int year = CurrentYear(), month = parts[0], day = parts[1];
    if (count == 3) {
        // The count of digits decides, not the value: "0024" is taken as the year 24, while "24"
        // goes through the window.
        year = yearDigits <= 2 ? WindowedYear(parts[0]) : parts[0];
        month = parts[1];
        day = parts[2];
    }
    return fmt::TryEncodeDate(year, month, day, date);
}

// hours:minutes[:seconds[.fraction]] [AM|PM|A|P]; a bare hour only with AM or PM.
bool ScanTime(TScanner& scan, double& time) {
    int hour = 0, minute = 0, second = 0, milli = 0;
    if (!scan.Number(2, hour)) return false;
    bool minutes = scan.Char(u':');
    if (minutes && !scan.Number(2, minute)) return false;
    if (minutes && scan.Char(u':')) {
        if (!scan.Number(2, second)) return false;
        int digits = 0;
        if (scan.Char(u'.')) {
            if (!scan.Number(3, milli, digits)) return false;
            // Digits are scaled by their place: "5" becomes 50, then 500, and "05" becomes 50. A
            // fourth digit has already failed the scan.
            for (; digits < 3; ++digits)
                milli *= 10; // a fraction of a second: .5 is 500 ms
        }
    }
    size_t beforeBlanks = scan.Where();
    scan.SkipBlanks();
    bool pm = false, noon = false;
    if (scan.Word("am") || scan.Word("a")) {
        noon = true;
    } else if (scan.Word("pm") || scan.Word("p")) {
        noon = pm = true;
    } else {
        // Without an AM or PM word the blanks are given back, so the time ends right after its
        // last digit.
        scan.Rewind(beforeBlanks);
        if (!minutes) return false;
    }
    if (noon) {
        // This check must come before the conversion, because the remainder would turn a wrong
        // hour such as 13 PM into a valid 13.
        if (hour < 1 || hour > 12) return false;
        // 12 AM becomes 0, 12 PM becomes 12 and 1 PM becomes 13.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    return fmt::TryEncodeTime(hour, minute, second, milli, time);
}

// Turns a scan function into a TTryText that accepts blanks around the value but nothing else.
// When text is left over, v has already been written, so callers must go by the result and not by
// v.
template <bool (*Scan)(TScanner&, double&)> bool ScanWhole(std::u16string_view text, double& v) {
    TScanner scan(text);
    scan.SkipBlanks();
    if (!Scan(scan, v)) return false;
    scan.SkipBlanks();
    return scan.AtEnd();
}

// A date, a date and a time (blanks between), or a time alone.
bool ScanDateTime(TScanner& scan, double& value) {
    size_t start = scan.Where();
    double date = 0, time = 0;
    if (ScanDate(scan, date)) {
        size_t afterDate = scan.Where();
        scan.SkipBlanks();
        // At least one blank must separate date and time. If no time follows, the date still
        // counts and the cursor returns to its end, so in "2024-01-02 xyz" it is the leftover text
        // that makes ScanWhole refuse.
        if (scan.Where() == afterDate || !ScanTime(scan, time)) {
            scan.Rewind(afterDate);
            time = 0;
        }
    } else {
        scan.Rewind(start);
        if (!ScanTime(scan, time)) return false;
    }
    value = Combine(date, time);
    return true;
}

using TTryText = bool (*)(std::u16string_view, double&);

void StrTo(VM& vm, TTryText tryText, const char* what) {
    std::u16string text = Text(vm, 0);
    double value = 0;
    if (!tryText(text, value)) Fail(Quoted(text) + " is not a valid " + what);
    ReturnDate(vm, value);
}

// TryStrTo...(text, var value): the value is written only when the text is valid.
void TryStrTo(VM& vm, TTryText tryText) {
    double value = 0;
    bool ok = tryText(Text(vm, 0), value);
    if (ok) vm.SetInputArg(1, Value::DateTime(value));
    vm.ReturnOutputArg(Value(ok));
}

// Arithmetic -------------------------------------------------------------------

// d plus n (default 1) units of Ms milliseconds.
template <int64_t Ms> void IncBy(VM& vm) {
    int64_t n = Has(vm, 1) ? Int(vm, 1) : 1;
    // The count is converted to double before multiplying, so a large n cannot overflow an
    // integer. For 90 minutes the sum is 90 * 60000 / 86400000 = 0.0625 days.
    ReturnDate(vm, Real(vm, 0) + double(n) * double(Ms) / double(kMsPerDay));
}

// Whole units of Ms milliseconds between two date-times.
template <int64_t Ms> void UnitsBetween(VM& vm) {
    // The absolute value makes the order of the two arguments irrelevant.
    double span = std::fabs(Real(vm, 0) - Real(vm, 1)) * double(kMsPerDay);
    // Written as a negation so that NaN fails too. The limit lies just below the int64_t maximum,
    // which keeps llround within range.
    if (!(span < 9e18)) Fail("Invalid floating point operation");
    // Rounding to whole milliseconds comes before the division, because a difference of one hour
    // held in doubles may fall slightly short and would then count as 0 hours. A span of 1.25 days
    // is 108000000 ms, which gives 30 hours or 1 day.
    vm.ReturnOutputArg(Value(int64_t(std::llround(span)) / Ms));
}

// d moved by n months: the day stays, or becomes the month's last when the
// month is shorter; the time of day stays.
double AddMonths(double value, int64_t months) {
    fmt::TDateTimeParts p = fmt::DecodeDateTime(value);
    // Months are counted in one number with January as 0, so moving across a year needs no special
    // case: January 2023 is 24276, and one month more is 24277, which splits back into 2023 and
    // month 2.
    int64_t index = int64_t(p.nYear) * 12 + (p.nMonth - 1);
    // The overflow test has to come first, since it also stores the sum that the range tests read.
    // They keep the year within 1 to 9999; the loop below has no bound of its own and relies on
    // year and month being valid.
    if (__builtin_add_overflow(index, months, &index) || index < 12 || index >= 10000 * 12)
        Fail("Invalid argument to date encode");
    int year = int(index / 12), month = int(index % 12) + 1;
    double date = 0;
    int day = p.nDay;
    while (!fmt::TryEncodeDate(year, month, day, date))
        --day; // 31 March plus one month is 30 April
    return Combine(date, TimeOfDay(value));
}

} // namespace

bool TryTextToDate(std::u16string_view text, double& date) {
    return ScanWhole<ScanDate>(text, date);
}

bool TryTextToTime(std::u16string_view text, double& time) {
    return ScanWhole<ScanTime>(text, time);
}

bool TryTextToDateTime(std::u16string_view text, double& value) {
    return ScanWhole<ScanDateTime>(text, value);
}

void Now(VM& vm) {
    ReturnDate(vm, fmt::NowAsDateTime());
}
void Date(VM& vm) {
    // Now takes day and time from one clock reading. A script that calls Date and Time separately
    // reads the clock twice, and midnight may fall between the two.
    ReturnDate(vm, std::trunc(fmt::NowAsDateTime()));
}
void Time(VM& vm) {
    ReturnDate(vm, TimeOfDay(fmt::NowAsDateTime()));
}

void FormatDateTime(VM& vm) {
    ReturnUtf8(vm, fmt::FormatDateTime(vm.GetInputArgAsString(0), Real(vm, 1)));
}
void DateToStr(VM& vm) {
    ReturnUtf8(vm, fmt::FormatDateTime("ddddd", Real(vm, 0)));
}
void TimeToStr(VM& vm) {
    ReturnUtf8(vm, fmt::FormatDateTime("tt", Real(vm, 0)));
}
void DateTimeToStr(VM& vm) {
    ReturnUtf8(vm, fmt::FormatDateTime("c", Real(vm, 0)));
}

void StrToDate(VM& vm) {
    StrTo(vm, TryTextToDate, "date");
}
void StrToTime(VM& vm) {
    StrTo(vm, TryTextToTime, "time");
}
void StrToDateTime(VM& vm) {
    StrTo(vm, TryTextToDateTime, "date and time");
}
void TryStrToDate(VM& vm) {
    TryStrTo(vm, TryTextToDate);
}
void TryStrToTime(VM& vm) {
    TryStrTo(vm, TryTextToTime);
}
void TryStrToDateTime(VM& vm) {
    TryStrTo(vm, TryTextToDateTime);
}

void EncodeDate(VM& vm) {
    ReturnDate(vm, fmt::EncodeDate(IntArg32(vm, 0), IntArg32(vm, 1), IntArg32(vm, 2)));
}
void EncodeTime(VM& vm) {
    ReturnDate(vm,
               fmt::EncodeTime(IntArg32(vm, 0), IntArg32(vm, 1), IntArg32(vm, 2), IntArg32(vm, 3)));
}

void DecodeDate(VM& vm) {
    // All parts are decoded before the first argument is written, so the writes cannot disturb the
    // source value.
    fmt::TDateTimeParts p = Parts(vm, 0);
    vm.SetInputArg(1, Value(p.nYear));
    vm.SetInputArg(2, Value(p.nMonth));
    vm.SetInputArg(3, Value(p.nDay));
}
void DecodeTime(VM& vm) {
    fmt::TDateTimeParts p = Parts(vm, 0);
    vm.SetInputArg(1, Value(p.nHour));
    vm.SetInputArg(2, Value(p.nMinute));
    vm.SetInputArg(3, Value(p.nSecond));
    vm.SetInputArg(4, Value(p.nMilli));
}
void DecodeDateTime(VM& vm) {
    fmt::TDateTimeParts p = Parts(vm, 0);
    // The order here is the order of the output arguments 1 to 7.
    int parts[] = {p.nYear, p.nMonth, p.nDay, p.nHour, p.nMinute, p.nSecond, p.nMilli};
    for (int i = 0; i < 7; ++i)
        vm.SetInputArg(i + 1, Value(parts[i]));
}

void DateOf(VM& vm) {
    // Truncation toward zero matches how Combine stores early dates: -1.25 belongs to day -1,
    // where rounding down would give -2.
    ReturnDate(vm, std::trunc(Real(vm, 0)));
}
void TimeOf(VM& vm) {
    ReturnDate(vm, TimeOfDay(Real(vm, 0)));
}

void DayOfWeek(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nDayOfWeek));
}
void YearOf(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nYear));
}
void MonthOf(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nMonth));
}
void DayOf(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nDay));
}
void HourOf(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nHour));
}
void MinuteOf(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nMinute));
}
void SecondOf(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nSecond));
}
void MilliSecondOf(VM& vm) {
    vm.ReturnOutputArg(Value(Parts(vm, 0).nMilli));
}

void IncYear(VM& vm) {
    int64_t n = Has(vm, 1) ? Int(vm, 1) : 1;
    int64_t months;
    // The multiplication is checked here because AddMonths can only guard its own addition. Going
    // through months also settles leap days: 29 February 2024 plus one year is 28 February 2025.
    if (__builtin_mul_overflow(n, int64_t(12), &months)) Fail("Invalid argument to date encode");
    ReturnDate(vm, AddMonths(Real(vm, 0), months));
}
void IncMonth(VM& vm) {
    ReturnDate(vm, AddMonths(Real(vm, 0), Has(vm, 1) ? Int(vm, 1) : 1));
}
void IncWeek(VM& vm) {
    IncBy<7 * kMsPerDay>(vm);
}
void IncDay(VM& vm) {
    IncBy<kMsPerDay>(vm);
}
void IncHour(VM& vm) {
    IncBy<3600000>(vm);
}
void IncMinute(VM& vm) {
    IncBy<60000>(vm);
}
void IncSecond(VM& vm) {
    IncBy<1000>(vm);
}
void IncMilliSecond(VM& vm) {
    IncBy<1>(vm);
}

void DaysBetween(VM& vm) {
    // Counts full 24-hour spans, not calendar days: from 23:00 to 01:00 the next day is 0 days,
    // though HoursBetween gives 2.
    UnitsBetween<kMsPerDay>(vm);
}
void HoursBetween(VM& vm) {
    UnitsBetween<3600000>(vm);
}
void MinutesBetween(VM& vm) {
    UnitsBetween<60000>(vm);
}
void SecondsBetween(VM& vm) {
    UnitsBetween<1000>(vm);
}
void MilliSecondsBetween(VM& vm) {
    UnitsBetween<1>(vm);
}

} // namespace pascal::sys
