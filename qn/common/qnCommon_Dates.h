// Dates, times and ages of the common unit.
//
// A date-time is the platform's double: the integer part counts days from 30
// December 1899 (day 0), the fraction is the time of day, all in local time.
// A date alone is an integer day number; day 0 stands for "no date" in the
// text forms. Before day 0 the fraction still counts forward from midnight
// (-1.25 is 29 December 1899, 6:00), as the platform has it.
//
// Everything that depends on "now" reads one clock, which tests replace with
// qnSetClock. The readers never raise: every failure returns the caller's
// Default. Texts are code page 1250; names and separators of the locale come
// from platform/rtl/rtlLocale.h. All functions may be called from any thread;
// qnSetClock belongs to start-up and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// ---- The platform's calendar ------------------------------------------------

// Years 1..9999; false for an invalid date or time.
bool qnTryEncodeDate(int Year, int Month, int Day, double& Date);
bool qnTryEncodeTime(int Hour, int Min, int Sec, int MSec, double& Time);
// Raise EConvertError "Invalid argument to date encode" / "... time encode".
double qnEncodeDate(int Year, int Month, int Day);
double qnEncodeTime(int Hour, int Min, int Sec, int MSec);
// All parts 0 outside years 1..9999.
void qnDecodeDate(double Date, int& Year, int& Month, int& Day);
// The time of day rounded to the millisecond (a time that rounds to midnight
// gives 0:00:00.000).
void qnDecodeTime(double Time, int& Hour, int& Min, int& Sec, int& MSec);
// 1 for Sunday to 7 for Saturday.
int qnDayOfWeek(double Date);
bool qnIsLeapYear(int Year);
int qnDaysInMonth(int Year, int Month);

// The platform's date-time formatting (FormatDateTime) with the locale's
// names and separators: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes
// right after an hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c, am/pm a/p
// ampm, "/" and ":" as the locale's separators, text in quotes copied. An
// empty Format is "c".
std::string qnFormatDateTime(double t, std::string_view Format);
// The locale's date and time reader: the short date's day-month-year order
// with its separator, then optionally a time "h:mm[:ss[.zzz]]" with an
// optional am/pm mark; or a time alone. False for anything else.
bool qnTryStrToDateTime(std::string_view S, double& Value);

// ---- The clock ---------------------------------------------------------------

using TQnClock = double (*)();
// Replaces the clock that qnNow, qnToday and qnTime read; nullptr restores
// the system clock.
void qnSetClock(TQnClock Clock);
// The system's local date and time, whatever clock is set.
double qnSystemNow();

double qnNow();
int32_t qnToday();
double qnTime();
// Milliseconds since the system started, wrapping at 2^32.
uint32_t qnTickCount();
// Milliseconds from 1 January 1970 0:00 to t, both taken as local times,
// to the nearest millisecond.
// NaN or a value beyond the 64-bit range raises EInvalidOp.
int64_t qnUnixMs(double t);
// qnUnixMs of now in decimal; empty when not positive.
std::string qnUnixTime();

// ---- Text forms --------------------------------------------------------------

// Mode 1 "dd.mm.yyyy, hh:nn:ss" without zero seconds or a midnight time,
// 2 "yyyymmdd", 3 "yyyymmddhhnnss", 4 "yyyymmddhhnnsszzz", other modes the
// locale's short date and long time. Exactly 0 gives the form with every
// digit replaced by "?".
std::string qnDateTimeToStrEx(int Mode, double t);
// qnDateTimeToStrEx(2, t).
std::string qnDateToStr(double t);
// A duration in hours and minutes ("06:00", "36:00", "06:15:30"; negative
// durations "-06:00"). Hours beyond the 32-bit range raise ERangeError.
std::string qnTimeToStr(double t);
// A day number from "d.m.yyyy" (parts may be missing), "d/m/yyyy" or
// "yyyymmdd" (with "*" parts taken from Default or today).
int32_t qnToDate(std::string_view d, int32_t Default);
// A time from "h:m:s" (hours may exceed a day) or "hhmmss".
double qnToTime(std::string_view d, double Default);
// Reads back what qnDateTimeToStrEx writes in modes 2 to 4 (non-digits are
// ignored, but a run of digits that something else follows must end where a
// part of the form ends, else Default); other modes read the locale's form.
double qnStrToDateTimeEx(std::string_view S, int Mode, double Default);

// ---- Calendar arithmetic -------------------------------------------------------

int32_t qnYear(int32_t Value);
int32_t qnMonth(int32_t Value);
int32_t qnDay(int32_t Value);
int32_t qnYearOf(int32_t d);
int32_t qnMonthOf(int32_t d);
// Parts above 0 replace those of Value, clamped into the month; Value when
// the date cannot be made. A part above 65535 raises ERangeError.
int32_t qnSetDate(int32_t Value, int32_t dy, int32_t dm, int32_t dd);
// Years and months moved (the day clamped into the new month), then days
// added. A year outside 1..9999 raises EConvertError.
int32_t qnMoveDate(int32_t Value, int32_t dy, int32_t dm, int32_t dd);
int32_t qnDaysBetween(int32_t d1, int32_t d2);
int32_t qnMonthsBetween(int32_t d1, int32_t d2);
int32_t qnYearsBetween(int32_t d1, int32_t d2);
// Completed years at d1 (today when 0) of a person born on d2.
int32_t qnAge(int32_t d1, int32_t d2);
// A short Czech age ("dnes", "12r", "2r5m", "2m14d", "20d").
std::string qnDaysToAge(int32_t d);

}  // namespace qn
