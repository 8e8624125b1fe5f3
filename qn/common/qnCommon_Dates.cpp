// Dates, times and ages of the common unit; see qnCommon_Dates.h.
#include "qn/common/qnCommon_Dates.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <iterator>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLocale.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"

namespace qn {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Day numbers of 1 January 1970 and of the first and last days of years 1..9999.
constexpr int64_t kUnixEpochDay = 25569;
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

// Null means the system clock. It is atomic, so qnSetClock can replace it while another thread
// asks for the time.
std::atomic<TQnClock> Clock{nullptr};

// Days since 1 January 1970 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Eras are blocks of 400 years. The -399 makes the division round down for negative years too.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * k + 2) / 5 is the number of days before month k counted from March: 31 for April (k =
  // 1), 61 for May (k = 2).
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970. That
  // January day gives era 4 and day 135080 of it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // Rounds down for negative day counts, so doe stays within 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days passed so far are taken out before dividing by 365; otherwise the last days of a
  // leap cycle would land in the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months 10 and 11 counted from March are January and February, which belong to the next
  // calendar year; hence the one added to y below.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// A date-time split into its day number and the milliseconds of its day;
// a time that rounds up to a whole day moves one day away from day 0 (before
// day 0 the day number counts down while the time still counts forward).
struct TStamp {
  int64_t Day = 0;
  int64_t MSec = 0;
};

TStamp SplitDateTime(double t) {
  TStamp s;
  if (!std::isfinite(t) || std::fabs(t) > 1e9) {
    // A day past the calendar makes DecodeDay give zeros. It also keeps NaN and huge values away
    // from the integer conversion below.
    s.Day = kMaxDay + 1;  // no date of the calendar
    return s;
  }
  double whole = std::trunc(t);
  s.Day = static_cast<int64_t>(whole);
  // The fraction counts forward even before day 0: -1.25 is day -1 at 6:00, not day -2 at 18:00.
  // Code that joins a date and a time must follow the same rule.
  s.MSec = std::llround(std::fabs(t - whole) * kMSecsPerDay);
  // 1.9999999999 rounds to 86400000 ms, so it becomes day 2 at midnight rather than day 1 at
  // 24:00.
  if (s.MSec >= kMSecsPerDay) {
    s.MSec -= kMSecsPerDay;
    s.Day += t < 0 ? -1 : 1;
  }
  return s;
}

void DecodeDay(int64_t Day, int& y, int& m, int& d) {
  if (Day < kMinDay || Day > kMaxDay) {
    // All zeros stand for "no date"; month 0 must not be used as an index into month names.
    y = m = d = 0;
    return;
  }
  CivilFromDays(Day - kUnixEpochDay, y, m, d);
}

std::string Padded(int64_t Value, int Digits) {
  // The padding applies to the digits alone and the sign goes in front: -5 with two digits is
  // "-05".
  std::string s = std::to_string(Value < 0 ? -Value : Value);
  if (static_cast<int>(s.size()) < Digits) s.insert(0, Digits - s.size(), '0');
  return Value < 0 ? "-" + s : s;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameTextAt(std::string_view S, size_t I, std::string_view What) {
  return S.size() - I >= What.size() && qnAnsiSameText(S.substr(I, What.size()), What);
}

// The platform's date-time formatter.
class TDateTimeFormatter {
 public:
  // The settings are kept by reference and must outlive the formatter.
  TDateTimeFormatter(double t, const TQnFormatSettings& Fs) : FFs(Fs) {
    TStamp s = SplitDateTime(t);
    DecodeDay(s.Day, FYear, FMonth, FDay);
    // Day 0 is a Saturday, so 6 is added: day 1 gives 0, Sunday. The inner remainder is made
    // non-negative first, for days before day 0.
    FDayOfWeek = static_cast<int>(((s.Day % 7 + 7) % 7 + 6) % 7);  // 0 Sunday
    FHour = static_cast<int>(s.MSec / 3600000);
    FMin = static_cast<int>(s.MSec / 60000 % 60);
    FSec = static_cast<int>(s.MSec / 1000 % 60);
    FMSec = static_cast<int>(s.MSec % 1000);
  }

  std::string Format(std::string_view F) {
    Append(F, 0);
    // The text is moved out, so a formatter serves for one call.
    return std::move(FOut);
  }

 private:
  const TQnFormatSettings& FFs;
  int FYear, FMonth, FDay, FDayOfWeek, FHour, FMin, FSec, FMSec;
  std::string FOut;

  static size_t RunLength(std::string_view F, size_t I) {
    size_t n = 1;
    while (I + n < F.size() && Upper(F[I + n]) == Upper(F[I])) ++n;
    return n;
  }

  // An am/pm mark after this hour, before the next hour: 12-hour clock. (So
  // is one written earlier in the same picture.)
  static bool TwelveHour(std::string_view F, size_t I) {
    while (I < F.size()) {
      char c = F[I];
      if (c == '"' || c == '\'') {
        // Quoted text is skipped, so an "a/p" or an "h" inside quotes does not affect the clock;
        // an unclosed quote runs to the end.
        size_t close = F.find(c, I + 1);
        I = close == std::string_view::npos ? F.size() : close + 1;
        continue;
      }
      if (Upper(c) == 'H') return false;
      if (Upper(c) == 'A' &&
          (SameTextAt(F, I, "am/pm") || SameTextAt(F, I, "a/p") || SameTextAt(F, I, "ampm"))) {
        return true;
      }
      ++I;
    }
    return false;
  }

  // Level counts nested locale pictures. Nesting stops at 2, so a locale format that refers to
  // itself cannot recurse without end. The two flags below belong to one level and start afresh in
  // a nested picture.
  void Append(std::string_view F, int Level) {
    char last = ' ';
    bool twelveHour = false;  // an am/pm mark has been written
    size_t i = 0;
    while (i < F.size()) {
      char c = F[i];
      char token = Upper(c);
      if (IsLetter(c)) {
        // An "m" whose preceding letter is an hour means minutes, whatever separators stand
        // between: "hh:mm". Afterwards last is N, so a further "m" is the month again.
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
      }
      size_t n;
      switch (token) {
        case 'Y':
          n = RunLength(F, i);
          // One or two letters give 26 for 2026, three or more the full four digits.
          FOut += n <= 2 ? Padded(FYear % 100, 2) : Padded(FYear, 4);
          i += n;
          break;
        case 'G':
          i += RunLength(F, i);  // era names: none in this calendar
          break;
        case 'E':
          i += RunLength(F, i);
          FOut += std::to_string(FYear);
          break;
        case 'M':
          n = RunLength(F, i);
          // One or two letters write the number, three the short name, more the long name. With no
          // date the month is 0 and the name is left out.
          if (n <= 2) FOut += Padded(FMonth, static_cast<int>(n));
          else if (FMonth >= 1) FOut += (n == 3 ? FFs.ShortMonthNames : FFs.LongMonthNames)[FMonth - 1];
          i += n;
          break;
        case 'D':
          n = RunLength(F, i);
          // Three and four letters write the day's name, five the locale's short date and six or
          // more its long date.
          if (n <= 2) FOut += Padded(FDay, static_cast<int>(n));
          else if (n == 3) FOut += FFs.ShortDayNames[FDayOfWeek];
          else if (n == 4) FOut += FFs.LongDayNames[FDayOfWeek];
          else if (Level < 2) Append(n == 5 ? FFs.ShortDateFormat : FFs.LongDateFormat, Level + 1);
          i += n;
          break;
        case 'H': {
          n = RunLength(F, i);
          int hour = FHour;
          // The mark counts whether it stands before or after the hour. Hour 0 then shows as 12
          // and hour 13 as 1.
          if (twelveHour || TwelveHour(F, i + n)) {
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          FOut += Padded(hour, n >= 2 ? 2 : 1);
          i += n;
          break;
        }
        case 'N':
          n = RunLength(F, i);
          FOut += Padded(FMin, n >= 2 ? 2 : 1);
          i += n;
          break;
        case 'S':
          n = RunLength(F, i);
          FOut += Padded(FSec, n >= 2 ? 2 : 1);
          i += n;
          break;
        case 'Z':
          n = RunLength(F, i);
          // The run sets only the least number of digits: 7 ms gives "7", "07" or "007", while 123
          // ms is written whole even for "z".
          FOut += Padded(FMSec, n >= 3 ? 3 : static_cast<int>(n));
          i += n;
          break;
        case 'T':
          n = RunLength(F, i);
          // A single "t" stands for the short time, a longer run for the long one.
          if (Level < 2) Append(n == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat, Level + 1);
          i += n;
          break;
        case 'C':
          i += RunLength(F, i);
          if (Level < 2) {
            Append(FFs.ShortDateFormat, Level + 1);
            // At exact midnight only the date is written; milliseconds alone do not bring the time
            // back.
            if (FHour != 0 || FMin != 0 || FSec != 0) {
              FOut += ' ';
              Append(FFs.LongTimeFormat, Level + 1);
            }
          }
          break;
        case 'A':
          if (SameTextAt(F, i, "am/pm")) {
            // These letters are copied from the picture, so their case is kept: "AM/PM" at 15:00
            // gives "PM", "am/pm" gives "pm". The "ampm" form below takes the locale's marks
            // instead.
            FOut.append(F.substr(FHour >= 12 ? i + 3 : i, 2));
            i += 5;
            twelveHour = true;
          } else if (SameTextAt(F, i, "a/p")) {
            FOut += F[FHour >= 12 ? i + 2 : i];
            i += 3;
            twelveHour = true;
          } else if (SameTextAt(F, i, "ampm")) {
            FOut += FHour >= 12 ? FFs.TimePMString : FFs.TimeAMString;
            i += 4;
            twelveHour = true;
          } else {
            FOut += c;
            ++i;
          }
          break;
        case '/':
          FOut += FFs.DateSeparator;
          ++i;
          break;
        case ':':
          FOut += FFs.TimeSeparator;
          ++i;
          break;
        case '"':
        case '\'': {
          size_t close = F.find(c, i + 1);
          // Without a closing quote the rest of the picture is literal text.
          if (close == std::string_view::npos) close = F.size();
          FOut.append(F.substr(i + 1, close - i - 1));
          i = close + 1;
          break;
        }
        default:
          FOut += c;
          ++i;
      }
    }
  }
};

// ---- The locale's reader ----

class TDateTimeScanner {
 public:
  // Both the text and the settings are only referred to, so they must outlive the scanner.
  TDateTimeScanner(std::string_view S, const TQnFormatSettings& Fs) : FS(S), FFs(Fs) {}

  // Reads a date, a date with a time, or a time alone, and the whole text must be used up. Value
  // is written only on success.
  bool DateTime(double& Value) {
    double date = 0, time = 0;
    size_t start = FPos;
    if (Date(date)) {
      Blanks();
      if (AtEnd()) {
        Value = date;
        return true;
      }
      if (!Time(time)) return false;
      Blanks();
      if (!AtEnd()) return false;
      // Before day 0 the time is subtracted, matching SplitDateTime: day -1 at 6:00 is -1.25.
      Value = date < 0 ? date - time : date + time;
      return true;
    }
    // Date may have consumed a number before failing, so the time is read from the start again.
    FPos = start;
    if (!Time(time)) return false;
    Blanks();
    if (!AtEnd()) return false;
    Value = time;
    return true;
  }

 private:
  std::string_view FS;
  const TQnFormatSettings& FFs;
  size_t FPos = 0;

  bool AtEnd() const { return FPos >= FS.size(); }
  void Blanks() {
    while (FPos < FS.size() && FS[FPos] == ' ') ++FPos;
  }
  bool Char(char C) {
    // Blanks before the character are accepted, so "9. 3. 2026" reads like "9.3.2026". They stay
    // consumed even when the character does not match.
    Blanks();
    if (FPos < FS.size() && FS[FPos] == C) {
      ++FPos;
      return true;
    }
    return false;
  }
  bool Number(int& Value, int& Digits) {
    Blanks();
    size_t start = FPos;
    int64_t v = 0;
    // Nine digits always fit an int. A tenth stays unread and has to be matched by whatever is
    // read next.
    while (FPos < FS.size() && FS[FPos] >= '0' && FS[FPos] <= '9' && FPos - start < 9) {
      v = v * 10 + (FS[FPos] - '0');
      ++FPos;
    }
    Digits = static_cast<int>(FPos - start);
    Value = static_cast<int>(v);
    return Digits > 0;
  }
  bool Text(std::string_view What) {
    Blanks();
    // An empty mark would match anywhere, so a locale without am/pm texts must not get a hit here.
    if (!What.empty() && SameTextAt(FS, FPos, What)) {
      FPos += What.size();
      return true;
    }
    return false;
  }
  // 0 for am, 12 for pm, -1 when no mark follows.
  int AmPm() {
    if (Text(FFs.TimeAMString) || Text("AM")) return 0;
    if (Text(FFs.TimePMString) || Text("PM")) return 12;
    return -1;
  }

  // The order of day, month and year in the short date form.
  std::string Order() const {
    std::string order;
    for (char c : FFs.ShortDateFormat) {
      char u = Upper(c);
      // Only the first appearance of a letter counts: "d.m.yyyy" gives "DMY". A format that lacks
      // one of the three falls back to that order.
      if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    return order.size() == 3 ? order : "DMY";
  }

  bool Date(double& Value) {
    int n1, n2, n3 = 0, l1, l2, l3 = 0;
    if (!Number(n1, l1) || !Char(FFs.DateSeparator) || !Number(n2, l2)) return false;
    const std::string order = Order();
    int year, month, day, yearDigits;
    int thisYear, thisMonth, thisDay;
    // Today supplies a missing year and the century of a two-digit one.
    qnDecodeDate(qnToday(), thisYear, thisMonth, thisDay);
    if (Char(FFs.DateSeparator)) {
      if (!Number(n3, l3)) {
        // A trailing separator after day and month ("9.3.").
        n3 = -1;
      }
    } else {
      n3 = -1;
    }
    // Only two numbers were given, so the year is the current one; yearDigits of 4 keeps it out of
    // the century rule below.
    if (n3 < 0) {
      year = thisYear;
      yearDigits = 4;
      if (order == "MDY" || order == "YMD") {
        month = n1;
        day = n2;
      } else {
        day = n1;
        month = n2;
      }
    } else {
      int v[3] = {n1, n2, n3}, l[3] = {l1, l2, l3};
      int yi = static_cast<int>(order.find('Y')), mi = static_cast<int>(order.find('M')),
          di = static_cast<int>(order.find('D'));
      // Each value is picked by the place of its letter in the order: with "DMY" the year is the
      // third number.
      year = v[yi];
      yearDigits = l[yi];
      month = v[mi];
      day = v[di];
    }
    // In 2026 with a window of 50 the base is 1976: 76 becomes 1976, while 75 would be 1975 and
    // moves to 2075. With a window of 0 the current century is kept.
    if (yearDigits <= 2) {
      int window = FFs.TwoDigitYearCenturyWindow;
      int base = thisYear - window;
      year += base / 100 * 100;
      if (window > 0 && year < base) year += 100;
    }
    // One separator after the year is allowed and skipped, as in "9.3.2026."; its absence is no
    // error.
    Char(FFs.DateSeparator);
    return qnTryEncodeDate(year, month, day, Value);
  }

  bool Time(double& Value) {
    // The mark may stand before the hour or after the time; the second attempt is made only when
    // the first found none.
    int pm = AmPm();
    int hour, min = 0, sec = 0, msec = 0, digits;
    // Hour and minutes are both required, so a lone number is not a time.
    if (!Number(hour, digits) || !Char(FFs.TimeSeparator) || !Number(min, digits)) return false;
    if (Char(FFs.TimeSeparator)) {
      if (!Number(sec, digits)) return false;
      if (Char(FFs.DecimalSeparator) || Char('.')) {
        if (!Number(msec, digits)) return false;
      }
    }
    if (pm < 0) pm = AmPm();
    if (pm >= 0) {
      if (hour < 1 || hour > 12) return false;
      // 12 am becomes 0, 12 pm becomes 12 and 3 pm becomes 15.
      hour = hour % 12 + pm;
    }
    return qnTryEncodeTime(hour, min, sec, msec, Value);
  }
};

double SystemClock() { return qnSystemNow(); }

// Every digit made "?": the text form of "no date".
std::string Unknown(std::string S) {
  // Only digits change, so the separators still show the shape of the date.
  for (char& c : S) {
    if (c >= '0' && c <= '9') c = '?';
  }
  return S;
}

bool EndsWithText(const std::string& S, std::string_view Tail) {
  return S.size() >= Tail.size() && qnAnsiSameText(std::string_view(S).substr(S.size() - Tail.size()), Tail);
}

// A part of qnToDate's "yyyymmdd" form: a number, or "*"s standing for the
// same part of Fallback.
bool DatePart(std::string_view Text, int Fallback, int& Value) {
  int32_t v;
  // A mixture such as "2*" is neither a number nor stars alone, and fails.
  if (qnTryStrToInt(Text, v)) {
    Value = v;
    return true;
  }
  if (Text.find_first_not_of('*') != std::string_view::npos) return false;
  Value = Fallback;
  return true;
}

}  // namespace

// ---- The platform's calendar ----

bool qnIsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int qnDaysInMonth(int Year, int Month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero for a month outside 1..12 leaves no valid day in it.
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && qnIsLeapYear(Year) ? 29 : days[Month - 1];
}

bool qnTryEncodeDate(int Year, int Month, int Day, double& Date) {
  // On failure Date keeps its value; callers that ignore the result have to set it beforehand.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > qnDaysInMonth(Year, Month)) {
    return false;
  }
  Date = static_cast<double>(DaysFromCivil(Year, Month, Day) + kUnixEpochDay);
  return true;
}

bool qnTryEncodeTime(int Hour, int Min, int Sec, int MSec, double& Time) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) {
    return false;
  }
  // The result is a fraction of a day below 1: 6:00 gives 0.25.
  Time = static_cast<double>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / kMSecsPerDay;
  return true;
}

double qnEncodeDate(int Year, int Month, int Day) {
  double d;
  if (!qnTryEncodeDate(Year, Month, Day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

double qnEncodeTime(int Hour, int Min, int Sec, int MSec) {
  double t;
  if (!qnTryEncodeTime(Hour, Min, Sec, MSec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

void qnDecodeDate(double Date, int& Year, int& Month, int& Day) {
  DecodeDay(SplitDateTime(Date).Day, Year, Month, Day);
}

void qnDecodeTime(double Time, int& Hour, int& Min, int& Sec, int& MSec) {
  int64_t ms = SplitDateTime(Time).MSec;
  Hour = static_cast<int>(ms / 3600000);
  Min = static_cast<int>(ms / 60000 % 60);
  Sec = static_cast<int>(ms / 1000 % 60);
  MSec = static_cast<int>(ms % 1000);
}

int qnDayOfWeek(double Date) {
  int64_t day = SplitDateTime(Date).Day;
  // Counts from 1 for Sunday to 7 for Saturday, one more than the formatter's own index.
  return static_cast<int>(((day % 7 + 7) % 7 + 6) % 7) + 1;
}

std::string qnFormatDateTime(double t, std::string_view Format) {
  // An empty picture writes the locale's date and time, as "c" does.
  return TDateTimeFormatter(t, qnFormatSettings()).Format(Format.empty() ? "c" : Format);
}

bool qnTryStrToDateTime(std::string_view S, double& Value) {
  return TDateTimeScanner(S, qnFormatSettings()).DateTime(Value);
}

// ---- The clock ----

void qnSetClock(TQnClock C) { Clock.store(C); }

double qnSystemNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  double date = 0, time = 0;
  qnTryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second can be reported as 60, which the encoder refuses; as 59 the time is kept instead
  // of dropping to midnight.
  qnTryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000), time);
  return date + time;
}

double qnNow() {
  TQnClock c = Clock.load();
  // The pointer is loaded once, so a change made between the test and the call cannot lead to a
  // null call.
  return c ? c() : SystemClock();
}

int32_t qnToday() { return static_cast<int32_t>(std::floor(qnNow())); }

double qnTime() {
  double now = qnNow();
  return now - std::floor(now);
}

uint32_t qnTickCount() {
  timespec ts;
  // This clock goes on while the machine sleeps and ignores changes of the system time. Cut to 32
  // bits it wraps after about 49.7 days, so compare two readings by their unsigned difference.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
  return static_cast<uint32_t>(ms);
}

int64_t qnUnixMs(double t) {
  // Rounded, not truncated: 1 s after the epoch is 86400999.99999... as
  // computed from the date-time double, and must not read as 86400999.
  double ms = std::round((t - kUnixEpochDay) * kMSecsPerDay);
  // Written with a negation so that NaN fails as well; converting a value outside the range would
  // be undefined.
  if (!(ms >= -9.2233720368547758e18 && ms < 9.2233720368547758e18)) {
    throw EInvalidOp("Invalid floating point operation");
  }
  return static_cast<int64_t>(ms);
}

std::string qnUnixTime() {
  int64_t ms = qnUnixMs(qnNow());
  // The epoch itself and moments before it give an empty text.
  return ms > 0 ? std::to_string(ms) : "";
}

// ---- Text forms ----

std::string qnDateTimeToStrEx(int Mode, double t) {
  std::string s;
  switch (Mode) {
    case 1:
      s = qnFormatDateTime(t, "dd.mm.yyyy, hh:nn:ss");
      // Zero seconds go first, and only then can midnight end in ", 00:00": "09.03.2026, 00:00:00"
      // shrinks to "09.03.2026". The order of the two tests matters.
      if (EndsWithText(s, ":00")) s.resize(s.size() - 3);
      if (EndsWithText(s, ", 00:00")) s.resize(s.size() - 7);
      break;
    case 2:
      s = qnFormatDateTime(t, "yyyymmdd");
      break;
    case 3:
      s = qnFormatDateTime(t, "yyyymmddhhnnss");
      break;
    case 4:
      s = qnFormatDateTime(t, "yyyymmddhhnnsszzz");
      break;
    default:
      s = qnFormatDateTime(t, "c");
  }
  return t == 0 ? Unknown(std::move(s)) : s;
}

std::string qnDateToStr(double t) { return qnDateTimeToStrEx(2, t); }

std::string qnTimeToStr(double t) {
  // A negative duration is its magnitude with a sign in front.
  if (t < 0) return "-" + qnTimeToStr(-t);
  double hours = std::trunc(t * 24);
  // Hours beyond the 32-bit range raise, and so does NaN, since its comparison is false.
  if (!(hours <= 2147483647.0)) throw ERangeError("Range check error");
  // Counted in whole milliseconds, so that a time a hair short of a full hour
  // cannot show the hour it rounds to as minutes.
  int64_t ms = std::llround(t * kMSecsPerDay);
  // Hours are not cut at 24: 1.5 days gives "36:00".
  int64_t h = ms / 3600000;
  int64_t min = ms / 60000 % 60;
  int64_t sec = ms / 1000 % 60;
  std::string s = std::to_string(h) + ":" + Padded(min, 2) + ":" + Padded(sec, 2);
  if (h < 10) s.insert(0, "0");
  if (s.size() >= 3 && s.compare(s.size() - 3, 3, ":00") == 0) s.resize(s.size() - 3);
  return s;
}

int32_t qnToDate(std::string_view d, int32_t Default) {
  int thisYear, thisMonth, thisDay;
  const int32_t today = qnToday();
  qnDecodeDate(today, thisYear, thisMonth, thisDay);
  int year, month, day;
  const bool dotted = d.find('.') != std::string_view::npos;
  // Text with separators is read as day, month, year; a dot takes precedence over a slash. Other
  // text must be in the "yyyymmdd" form.
  if (dotted || d.find('/') != std::string_view::npos) {
    std::string rest(d);
    const char sep = dotted ? '.' : '/';
    day = qnToInteger(qnNextToken(rest, sep), -1);
    month = qnToInteger(qnNextToken(rest, sep), -1);
    year = qnToInteger(qnNextToken(rest, sep), -1);
    // -1 marks a part that was not read. The day is settled before the year is filled in, because
    // it depends on it: with no year either it is today's, otherwise the first of the month.
    if (year == -1 && day == -1) day = thisDay;
    else if (day == -1) day = 1;
    if (year == -1) year = thisYear;
    if (month == -1) month = thisMonth;
  } else {
    if (d.size() < 8) return Default;
    // The whole text is checked, although only the first eight characters are used.
    for (char c : d) {
      if (!(c >= '0' && c <= '9') && c != '*') return Default;
    }
    int fy, fm, fd;
    // Stars copy from Default, or from today when Default is 0: "202603**" keeps that date's day.
    qnDecodeDate(Default != 0 ? Default : today, fy, fm, fd);
    if (!DatePart(d.substr(0, 4), fy, year) || !DatePart(d.substr(4, 2), fm, month) ||
        !DatePart(d.substr(6, 2), fd, day)) {
      return Default;
    }
  }
  // Two-digit years reach two years ahead: in 2026, 28 is 2028 but 29 is 1929.
  if (year >= 0 && year <= 99) year = 2000 + year > thisYear + 2 ? 1900 + year : 2000 + year;
  if (year == 0 || month == 0 || day == 0) return Default;
  double date;
  if (!qnTryEncodeDate(year, month, day, date)) return Default;
  return static_cast<int32_t>(date);
}

double qnToTime(std::string_view d, double Default) {
  int hours, minutes, seconds;
  if (d.find(':') != std::string_view::npos) {
    std::string rest(d);
    hours = qnToInteger(qnNextToken(rest, ':'), 0);
    minutes = qnToInteger(qnNextToken(rest, ':'), 0);
    seconds = qnToInteger(qnNextToken(rest, ':'), 0);
  } else {
    if (d.size() <= 1) return Default;
    for (char c : d) {
      if (!(c >= '0' && c <= '9') && c != '*') return Default;
    }
    // A short text has no minutes or seconds: the parts it lacks read as
    // empty, that is 0, instead of being cut past its end.
    auto part = [d](size_t From) { return From < d.size() ? d.substr(From, 2) : std::string_view(); };
    // Pairs are read from the left: "0830" is 8 hours, 30 minutes and 0 seconds.
    hours = qnToInteger(part(0), 0);
    minutes = qnToInteger(part(2), 0);
    seconds = qnToInteger(part(4), 0);
  }
  double time;
  if (hours < 0 || !qnTryEncodeTime(hours % 24, minutes, seconds, 0, time)) return Default;
  // Hours from 24 up become whole days by integer division: "25:30" is 1:30 plus one day, 1.0625.
  return time + hours / 24;
}

double qnStrToDateTimeEx(std::string_view S, int Mode, double Default) {
  if (Mode < 2 || Mode > 4) {
    double v;
    // Modes outside 2..4 leave the text to the locale's reader.
    return qnTryStrToDateTime(S, v) ? v : Default;
  }
  // The digits in order, yyyymmddhhnnsszzz. A run of digits that something
  // else follows must end where a part ends ("2026-03-09 08:30"):
  // "15.1.2024" is no such form, and read as one it gave 4 February 1512.
  std::string digits;
  bool misplaced = false;
  for (size_t i = 0; i < S.size(); ++i) {
    const char c = S[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      continue;
    }
    // Runs are checked when a non-digit follows, so the last one may end anywhere. For "15.1.2024"
    // the first run ends after 2 digits, which is no part end, and Default is returned.
    if (i > 0 && S[i - 1] >= '0' && S[i - 1] <= '9') {
      static constexpr size_t kPartEnds[] = {4, 6, 8, 10, 12, 14, 17};
      misplaced = misplaced || std::find(std::begin(kPartEnds), std::end(kPartEnds), digits.size()) ==
                                   std::end(kPartEnds);
    }
  }
  if (misplaced) return Default;
  auto part = [&](size_t From, size_t Count) {
    // Absent parts read as 0. That makes a short date fail, but gives a missing time midnight.
    return From < digits.size() ? qnToInteger(std::string_view(digits).substr(From, Count), 0) : 0;
  };
  double date, time = 0;
  if (!qnTryEncodeDate(part(0, 4), part(4, 2), part(6, 2), date)) return Default;
  // Mode 2 ignores any time digits, and mode 3 the milliseconds.
  if (Mode >= 3 && !qnTryEncodeTime(part(8, 2), part(10, 2), part(12, 2), Mode == 4 ? part(14, 3) : 0, time)) {
    return Default;
  }
  return date < 0 ? date - time : date + time;
}

// ---- Calendar arithmetic ----

int32_t qnYear(int32_t Value) {
  int y, m, d;
  // A day outside years 1..9999 gives 0; the month and day functions below do the same.
  DecodeDay(Value, y, m, d);
  return y;
}

int32_t qnMonth(int32_t Value) {
  int y, m, d;
  DecodeDay(Value, y, m, d);
  return m;
}

int32_t qnDay(int32_t Value) {
  int y, m, d;
  DecodeDay(Value, y, m, d);
  return d;
}

int32_t qnYearOf(int32_t d) { return qnYear(d); }
int32_t qnMonthOf(int32_t d) { return qnMonth(d); }

int32_t qnSetDate(int32_t Value, int32_t dy, int32_t dm, int32_t dd) {
  int y, m, d;
  DecodeDay(Value, y, m, d);
  // Only positive arguments replace a part; zero or less keeps the one from Value.
  if (dy > 0) y = dy;
  if (dm > 0) m = dm;
  if (dd > 0) d = dd;
  if (y > 65535 || m > 65535 || d > 65535) throw ERangeError("Range check error");
  if (m == 0) m = 1;
  // The month has to be within 1..12 before the days are looked up, or the limit would be 0.
  if (m > 12) m = 12;
  if (d == 0) d = 1;
  const int last = qnDaysInMonth(y, m);
  // 31 January with the month set to 2 becomes the last day of February.
  if (d > last) d = last;
  double date;
  // When Value has no calendar date and no year is given, the year stays 0, encoding fails and
  // Value comes back unchanged.
  return qnTryEncodeDate(y, m, d, date) ? static_cast<int32_t>(date) : Value;
}

int32_t qnMoveDate(int32_t Value, int32_t dy, int32_t dm, int32_t dd) {
  int y, m, d;
  DecodeDay(Value, y, m, d);
  // Sums are 64-bit, so extreme arguments cannot overflow before the range check.
  int64_t month = static_cast<int64_t>(m) + dm;
  int64_t year = static_cast<int64_t>(y) + dy;
  while (month > 12) {
    month -= 12;
    ++year;
  }
  // January minus one month gives month 0, which becomes December of the year before.
  while (month < 1) {
    month += 12;
    --year;
  }
  if (year < 1 || year > 9999) throw EConvertError("Invalid argument to date encode");
  const int last = qnDaysInMonth(static_cast<int>(year), static_cast<int>(month));
  // The day is cut to the new month first and dd is added last: 31 January 2026 plus one month and
  // one day is 28 February plus 1, 1 March.
  if (d > last) d = last;
  return static_cast<int32_t>(qnEncodeDate(static_cast<int>(year), static_cast<int>(month), d)) + dd;
}

// Positive when d1 is the later day; the month and year differences below have the same sign rule.
int32_t qnDaysBetween(int32_t d1, int32_t d2) { return d1 - d2; }

int32_t qnMonthsBetween(int32_t d1, int32_t d2) {
  // Days of the month play no part: from 31 January to 1 February is one month.
  return (qnYear(d1) - qnYear(d2)) * 12 + qnMonth(d1) - qnMonth(d2);
}

int32_t qnYearsBetween(int32_t d1, int32_t d2) { return qnYear(d1) - qnYear(d2); }

int32_t qnAge(int32_t d1, int32_t d2) {
  if (d1 == 0) d1 = qnToday();
  int y1, m1, day1, y2, m2, day2;
  DecodeDay(d1, y1, m1, day1);
  DecodeDay(d2, y2, m2, day2);
  int32_t age = y1 - y2;
  // One year less until the birthday is reached. For someone born on 29 February that is 1 March
  // in a common year.
  if (m1 < m2 || (m1 == m2 && day1 < day2)) --age;
  return age;
}

std::string qnDaysToAge(int32_t d) {
  if (d == 0) return "dnes";
  std::string s;
  // Held in 64 bits, so that the lowest 32-bit value can be negated.
  int64_t days = d;
  if (days < 0) {
    s = "-";
    days = -days;
  }
  bool unit = false;
  // Average lengths are used, 365.25 days to a year and 30.4375 to a month. 400 days are 1 year
  // with 35 left, then 1 month: "1r1m".
  int64_t y = static_cast<int64_t>(days / 365.25);
  if (y > 0) {
    s += std::to_string(y) + "r";
    // Beyond three years the smaller units are dropped.
    if (y > 3) return s;
    days -= static_cast<int64_t>(y * 365.25);
    unit = true;
  }
  int64_t m = static_cast<int64_t>(days / 30.4375);
  if (m > 0) {
    s += std::to_string(m) + "m";
    // Months end the text when they exceed three or follow years. Otherwise days are added: 45
    // gives "1m15d", while 370 has no full month left and gives "1r5d".
    if (m > 3 || unit) return s;
    days -= static_cast<int64_t>(m * 30.4375);
  }
  if (days > 0) s += std::to_string(days) + "d";
  return s;
}

}  // namespace qn
