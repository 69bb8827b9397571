// TDateTime: days since 1899-12-30 as a double, the time of day as the fraction, local time.
//
// Encode/decode follow Delphi's rules (Trunc of the value gives the day, the absolute fraction the
// time, so negative values still carry a positive time of day). Encode* raise EConvertError on invalid
// fields; TryEncode* return false instead. Now() reads the injectable clock (platform/System.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace platform {

constexpr double kMSecsPerDay = 86400000.0;
constexpr int32_t kDateDelta = 693594;  // days between 0001-01-01 (day 1) and 1899-12-30

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);

struct DateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
};
// Splits a date-time into its fields; the time is rounded to the nearest millisecond as Delphi does.
// Values that are not numbers or lie outside 0001-01-01 .. 9999-12-31 give all-zero fields, and
// DayOfWeek, DayOfTheWeek and WeekOfTheYear give 0 for them.
DateParts DecodeDateTime(TDateTime dt);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);

// 1 = Sunday .. 7 = Saturday (Delphi DayOfWeek).
int DayOfWeek(TDateTime dt);
// 1 = Monday .. 7 = Sunday (ISO 8601).
int DayOfTheWeek(TDateTime dt);
// ISO 8601 week number, with the ISO year it belongs to.
int WeekOfTheYear(TDateTime dt, int& isoYear);
int WeekOfTheYear(TDateTime dt);
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Delphi FormatDateTime patterns: yyyy yy m mm mmm mmmm d dd ddd dddd h hh n nn s ss z zzz
// am/pm a/p, quoted text '...' and "...", the separators '/' and ':' (written as they stand) and
// c, ddddd, t, tt. Month and day names are English.
String FormatDateTime(std::u16string_view pattern, TDateTime dt);

// Local time <-> Unix time (seconds since 1970-01-01 UTC), through the system's time zone.
TDateTime UnixToLocalDateTime(int64_t unixSeconds, int32_t msec = 0);
int64_t LocalDateTimeToUnix(TDateTime dt);

}  // namespace platform
