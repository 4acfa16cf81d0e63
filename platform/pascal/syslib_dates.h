// The standard library's date and time routines (rows of the routine table in
// syslib.cpp) and the reading of date and time texts.
//
// A date-time is a real: whole days since 1899-12-30, the fraction the time of
// day (for a date before 1899-12-30 the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 06:00). Texts are read in the forms DateToStr,
// TimeToStr and DateTimeToStr write: year-month-day (or with '/'), then
// hours:minutes[:seconds[.fraction]] with an optional AM or PM.
#pragma once

#include "host_api.h"

#include <string_view>

namespace pascal::sys {

// A whole text (blanks around allowed) as a date, a time of day, or a date
// with an optional time (or a time alone). False when it is none.
bool TryTextToDate(std::u16string_view text, double& date);
bool TryTextToTime(std::u16string_view text, double& time);
bool TryTextToDateTime(std::u16string_view text, double& value);

// Routines, by the names scripts call them.
void Now(TatVirtualMachine& vm);
void Date(TatVirtualMachine& vm);
void Time(TatVirtualMachine& vm);
void FormatDateTime(TatVirtualMachine& vm);
void DateToStr(TatVirtualMachine& vm);
void TimeToStr(TatVirtualMachine& vm);
void DateTimeToStr(TatVirtualMachine& vm);
void StrToDate(TatVirtualMachine& vm);
void StrToTime(TatVirtualMachine& vm);
void StrToDateTime(TatVirtualMachine& vm);
void TryStrToDate(TatVirtualMachine& vm);     // (text, var date): Boolean
void TryStrToTime(TatVirtualMachine& vm);     // (text, var time): Boolean
void TryStrToDateTime(TatVirtualMachine& vm); // (text, var value): Boolean
void EncodeDate(TatVirtualMachine& vm);
void EncodeTime(TatVirtualMachine& vm);
void DecodeDate(TatVirtualMachine& vm);     // (date, var year, month, day)
void DecodeTime(TatVirtualMachine& vm);     // (time, var hour, minute, second, millisecond)
void DecodeDateTime(TatVirtualMachine& vm); // (value, var year .. millisecond)
void DateOf(TatVirtualMachine& vm);
void TimeOf(TatVirtualMachine& vm);
void DayOfWeek(TatVirtualMachine& vm);
void YearOf(TatVirtualMachine& vm);
void MonthOf(TatVirtualMachine& vm);
void DayOf(TatVirtualMachine& vm);
void HourOf(TatVirtualMachine& vm);
void MinuteOf(TatVirtualMachine& vm);
void SecondOf(TatVirtualMachine& vm);
void MilliSecondOf(TatVirtualMachine& vm);
void IncYear(TatVirtualMachine& vm);
void IncMonth(TatVirtualMachine& vm);
void IncWeek(TatVirtualMachine& vm);
void IncDay(TatVirtualMachine& vm);
void IncHour(TatVirtualMachine& vm);
void IncMinute(TatVirtualMachine& vm);
void IncSecond(TatVirtualMachine& vm);
void IncMilliSecond(TatVirtualMachine& vm);
void DaysBetween(TatVirtualMachine& vm);
void HoursBetween(TatVirtualMachine& vm);
void MinutesBetween(TatVirtualMachine& vm);
void SecondsBetween(TatVirtualMachine& vm);
void MilliSecondsBetween(TatVirtualMachine& vm);

} // namespace pascal::sys
