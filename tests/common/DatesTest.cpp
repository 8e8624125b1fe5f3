// Dates, times and ages of the common unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLocale.h"
#include "qn/common/qnCommon.h"
#include "tests/support/qnFpcGolden.h"

using namespace qn;

namespace {

// Checks the date functions on a clock the tests own: gNow is the shared state, TestClock hands it
// out, and the fixture installs it before each test and takes it away afterwards. Expected values
// come from Python, from a Free Pascal table and from cases written by hand with Date and
// DateTime. A test moves to another day by assigning gNow. One that changes the format settings
// relies on TearDown to set the Czech ones again.
double gNow = 0;
double TestClock() { return gNow; }

double Date(int y, int m, int d) { return qnEncodeDate(y, m, d); }
// The time is added as a fraction of a day, so 12:00 adds 0.5. This fits days from 30 December
// 1899 on; below day 0 the fraction counts away from zero.
double DateTime(int y, int m, int d, int h, int n, int s = 0, int z = 0) {
  return qnEncodeDate(y, m, d) + qnEncodeTime(h, n, s, z);
}

// Every test here runs on 9 March 2026, 10:20:30, unless it sets another day.
class DatesAndTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = DateTime(2026, 3, 9, 10, 20, 30);
    qnSetClock(TestClock);
  }
  // The clock and the format settings outlive a test, so both are put back here, also after a
  // failed assertion.
  void TearDown() override {
    qnSetClock(nullptr);
    qnSetFormatSettings(qnCzechFormatSettings());
  }
};

}  // namespace

TEST_F(DatesAndTimes, DayNumbersAgreeWithPython) {
  // Python prints a date every 89 days from 1 January of year 1, with its distance from 30
  // December 1899, which is day 0. The range holds about 3.65 million days, so some 41000 rows
  // come out, and the count at the end can ask for more than 40000.
  FILE* p = popen(
      "/usr/bin/python3 -c \"import datetime\n"
      "base = datetime.date(1899, 12, 30)\n"
      "d = datetime.date(1, 1, 1)\n"
      "while d.year < 9999:\n"
      "  print(d.year, d.month, d.day, (d - base).days)\n"
      "  d += datetime.timedelta(days=89)\n"
      "print(9999, 12, 31, (datetime.date(9999, 12, 31) - base).days)\"",
      "r");
  ASSERT_NE(p, nullptr);
  int y, m, d, n, count = 0;
  while (fscanf(p, "%d %d %d %d", &y, &m, &d, &n) == 4) {
    EXPECT_EQ(qnEncodeDate(y, m, d), n) << y << "-" << m << "-" << d;
    int yy, mm, dd;
    qnDecodeDate(n, yy, mm, dd);
    EXPECT_TRUE(yy == y && mm == m && dd == d) << n;
    ++count;
  }
  // The exit status shows a Python that failed midway, which the reading loop alone would take for
  // the end of the rows.
  ASSERT_EQ(pclose(p), 0);
  EXPECT_GT(count, 40000);
}

TEST_F(DatesAndTimes, CalendarAndFormattingAgreeWithFreePascal) {
  // Free Pascal's names are English; the forms are set to the Czech ones.
  TQnFormatSettings s = qnCzechFormatSettings();
  const TQnFormatSettings& en = qnInvariantFormatSettings();
  s.ShortMonthNames = en.ShortMonthNames;
  s.LongMonthNames = en.LongMonthNames;
  s.ShortDayNames = en.ShortDayNames;
  s.LongDayNames = en.LongDayNames;
  qnSetFormatSettings(s);
  auto rows = qnFpcGoldenTable("Dates.pas");
  ASSERT_GT(rows.size(), 200u);
  for (const auto& row : rows) {
    // Rows come in two kinds. An "E" row has a date as year-month-day and its day number or
    // "invalid"; the others have the bits of a date-time, a picture and the text expected for it.
    if (row[0] == "E") {
      ASSERT_EQ(row.size(), 3u);
      int y = 0, m = 0, d = 0;
      std::sscanf(row[1].c_str(), "%d-%d-%d", &y, &m, &d);
      double date;
      if (row[2] == "invalid") {
        EXPECT_FALSE(qnTryEncodeDate(y, m, d, date)) << row[1];
      } else {
        ASSERT_TRUE(qnTryEncodeDate(y, m, d, date)) << row[1];
        EXPECT_EQ(std::to_string(static_cast<long>(date)), row[2]) << row[1];
      }
    } else {
      ASSERT_EQ(row.size(), 4u);
      double t = qnDoubleFromBits(row[1]);
      EXPECT_EQ(qnFormatDateTime(t, row[2]), row[3]) << "picture [" << row[2] << "] at " << t;
    }
  }
}

TEST_F(DatesAndTimes, FormatDateTimeWithTheCzechLocale) {
  const double t = DateTime(2026, 3, 9, 14, 5, 7, 9);
  struct { const char *format, *utf8; } cases[] = {
      {"ddd dddd", "po pondělí"},
      {"mmm mmmm", "bře březen"},
      {"dddddd", "9. březen 2026"},
      {"c", "9.3.2026 14:05:07"},
      {"h m", "14 5"},          // minutes: the last letter token was an hour
      {"hh dd mm", "14 09 03"}, // months: a day came between
      {"h:mm ampm", "2:05 odp."},
      {"ampm h:mm", "odp. 2:05"},  // a mark written before the hour counts too
      {"yy/mm/dd", "26.03.09"},
      {"zz", "09"},
      {"'unclosed", "unclosed"},
      {"", "9.3.2026 14:05:07"},  // an empty picture is "c"
  };
  for (const auto& c : cases) EXPECT_EQ(qnFormatDateTime(t, c.format), qnUtf8ToCp1250(c.utf8)) << c.format;
  // A time that rounds up to midnight belongs to the next day; before day 0
  // that day is the one before.
  EXPECT_EQ(qnFormatDateTime(Date(2026, 3, 9) + 0.99999999999, "d.m. hh:nn"), "10.3. 00:00");
  // Day -1 is 29 December 1899. This value has the whole part -1 and a time just short of
  // midnight, so rounding carries it on to -2, which is 28 December.
  EXPECT_EQ(qnFormatDateTime(-1.99999999999, "d.m.yyyy hh:nn"), "28.12.1899 00:00");
  EXPECT_EQ(qnFormatDateTime(-0.99999999999, "d.m.yyyy hh:nn"), "29.12.1899 00:00");
}

TEST_F(DatesAndTimes, TextFormsOfDateTimes) {
  // Mode 1 leaves out a time of midnight and seconds of 0. Modes 2, 3 and 4 give 8, 14 and 17
  // digits: the date, then the time, then the milliseconds. The other modes here use the locale's
  // form. A date-time of 0 means no date and gives question marks in the shape of the form.
  struct { int mode; double t; const char* text; } cases[] = {
      {1, DateTime(2026, 3, 9, 8, 30), "09.03.2026, 08:30"},
      {1, DateTime(2026, 3, 9, 8, 30, 15), "09.03.2026, 08:30:15"},
      {1, Date(2026, 3, 9), "09.03.2026"},
      {1, DateTime(2026, 3, 9, 0, 0, 30), "09.03.2026, 00:00:30"},
      {2, DateTime(2026, 3, 9, 8, 30), "20260309"},
      {3, DateTime(2026, 3, 9, 8, 30, 1), "20260309083001"},
      {4, DateTime(2026, 3, 9, 8, 30, 1, 42), "20260309083001042"},
      {0, DateTime(2026, 3, 9, 8, 30), "9.3.2026 8:30:00"},
      {7, Date(2026, 3, 9), "9.3.2026"},
      {2, 0, "????????"},
      {1, 0, "??.??.????"},
      {4, 0, "?????????????????"},
      {9, 0, "??.??.????"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnDateTimeToStrEx(c.mode, c.t), c.text) << c.mode << " " << c.t;
  EXPECT_EQ(qnDateToStr(DateTime(1999, 12, 31, 23, 0)), "19991231");
  EXPECT_EQ(qnDateToStr(0), "????????");
}

TEST_F(DatesAndTimes, DurationsInHours) {
  // Hours run on past a day, so 1.5 is "36:00", and seconds show when they are not 0. The sign
  // stands before the whole text. The value a hair short of 3 hours misses them by about 0.00001 s
  // and must round up, not fall to 02:59:59.
  struct { double t; const char* text; } cases[] = {
      {0.25, "06:00"},
      {1.5, "36:00"},
      {qnEncodeTime(6, 15, 30, 0), "06:15:30"},
      {0, "00:00"},
      {10.0 / 24, "10:00"},
      {-0.25, "-06:00"},                          // not "0-6:00"
      {-(1.5 + 1.0 / 86400), "-36:00:01"},
      {3.0 / 24 - 0.0000000001, "03:00"},         // a hair short of 3 hours
      {100, "2400:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnTimeToStr(c.t), c.text) << c.t;
  EXPECT_THROW(qnTimeToStr(1e9), ERangeError);
  EXPECT_THROW(qnTimeToStr(-1e9), ERangeError);
}

TEST_F(DatesAndTimes, ToDate) {
  const int32_t def = 12345;
  // With separators the missing parts come from the clock, so "5.3." is in 2026. In the compact
  // form, stars take their part from the default, or from today when it is 0: "202603**" with 17
  // January 2000 gives the 17th. A part with stars and digits mixed, as in "20**0309", is refused,
  // and a day that does not exist gives the default instead of the month's end.
  struct { std::string text; int32_t def; double expected; } cases[] = {
      {"5.3.", def, Date(2026, 3, 5)},
      {".", def, Date(2026, 3, 9)},
      {"9.3.2026", def, Date(2026, 3, 9)},
      {"20260309", def, Date(2026, 3, 9)},
      {"2026030912", def, Date(2026, 3, 9)},      // further characters ignored
      {"****0309", 0, Date(2026, 3, 9)},
      {"****0309", static_cast<int32_t>(Date(2011, 1, 1)), Date(2011, 3, 9)},
      {"2026****", 0, Date(2026, 3, 9)},
      {"202603**", static_cast<int32_t>(Date(2000, 1, 17)), Date(2026, 3, 17)},
      {"2026 03 09", def, def},
      {"20**0309", def, def},
      {"2026039", def, def},
      {"31.4.2026", def, def},
      {"1.13.2026", def, def},
      {"0.3.2026", def, def},
      {"-5.3.2026", def, def},
      {"x.3.2026", def, Date(2026, 3, 1)},        // an unreadable day counts as missing
      {"..2025", def, Date(2025, 3, 1)},
      {"9/3/2026", def, Date(2026, 3, 9)},
      {"9/3", def, Date(2026, 3, 9)},
      {"1.1.28", def, Date(2028, 1, 1)},
      {"1.1.29", def, Date(1929, 1, 1)},
      {"1.1.0", def, Date(2000, 1, 1)},
      {"29.2.2025", def, def},
      {"", def, def},
  };
  for (const auto& c : cases) EXPECT_EQ(qnToDate(c.text, c.def), c.expected) << '"' << c.text << '"';
  // "Today" follows the clock.
  gNow = DateTime(2030, 12, 31, 23, 59);
  EXPECT_EQ(qnToDate(".", def), Date(2030, 12, 31));
  // Two-digit years reach two years past the clock's: in 2026, 28 is 2028 and 29 is 1929, and in
  // 2030 the limit moves to 32.
  EXPECT_EQ(qnToDate("1.1.32", def), Date(2032, 1, 1));
  EXPECT_EQ(qnToDate("1.1.33", def), Date(1933, 1, 1));
}

TEST_F(DatesAndTimes, ToTime) {
  const double def = -1;
  // Hours may pass 24 and then add whole days, so "25:30" is one day and 1:30, but minutes and
  // seconds must stay below 60. Without a colon the digits are taken in pairs: "12345" is
  // 12:34:05. A lone "8" is refused, while "8:" is eight o'clock.
  struct { const char* text; double expected; } cases[] = {
      {"25:30", 1 + qnEncodeTime(1, 30, 0, 0)},
      {"0830", qnEncodeTime(8, 30, 0, 0)},
      {"083015", qnEncodeTime(8, 30, 15, 0)},
      {"08**", qnEncodeTime(8, 0, 0, 0)},
      {"8:75", def},
      {"8:30:60", def},
      {"-1:00", def},
      {"8", def},
      {"8a30", def},
      {"8:", qnEncodeTime(8, 0, 0, 0)},
      {"48:00:01", 2 + qnEncodeTime(0, 0, 1, 0)},
      {" 7 : 5 ", qnEncodeTime(7, 5, 0, 0)},
      {"0860", def},
      // Two to five characters: the parts the text lacks are 0.
      {"12", qnEncodeTime(12, 0, 0, 0)},
      {"123", qnEncodeTime(12, 3, 0, 0)},
      {"**", 0},
      {"12*", qnEncodeTime(12, 0, 0, 0)},
      {"12345", qnEncodeTime(12, 34, 5, 0)},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(qnToTime(c.text, def), c.expected) << c.text;
}

TEST_F(DatesAndTimes, StrToDateTimeExReadsBackWhatTheFormsWrite) {
  const double t = DateTime(2026, 3, 9, 8, 30, 1, 42);
  // Mode 2 loses the time and mode 3 the milliseconds, so the round trip is compared as text and
  // not with t itself.
  for (int mode : {2, 3, 4}) {
    double back = qnStrToDateTimeEx(qnDateTimeToStrEx(mode, t), mode, -1);
    EXPECT_EQ(qnDateTimeToStrEx(mode, back), qnDateTimeToStrEx(mode, t)) << mode;
  }
  EXPECT_EQ(qnStrToDateTimeEx("2026-03-09", 2, -1), Date(2026, 3, 9));
  EXPECT_EQ(qnStrToDateTimeEx("2026-03-09 08:30:01", 3, -1), DateTime(2026, 3, 9, 8, 30, 1));
  EXPECT_EQ(qnStrToDateTimeEx("20260309", 3, -1), Date(2026, 3, 9));  // missing time parts are 0
  EXPECT_EQ(qnStrToDateTimeEx("????????", 2, -1), -1);
  EXPECT_EQ(qnStrToDateTimeEx("20260230", 2, -1), -1);
  EXPECT_EQ(qnStrToDateTimeEx("20260309256000", 3, -1), -1);
  // The compact form may have its parts set apart; digits that do not end
  // where a part ends are another form (a date of the locale read as this
  // one gave 4 February 1512 for 15 January 2024), and give Default.
  struct { const char* text; double expected; } compact[] = {
      {"20240115", Date(2024, 1, 15)},
      {"2024-01-15", Date(2024, 1, 15)},
      {"2024.01.15 ", Date(2024, 1, 15)},
      {"2024-01-15 08:30:05.250", DateTime(2024, 1, 15, 8, 30, 5, 250)},
      {"20240115083005250", DateTime(2024, 1, 15, 8, 30, 5, 250)},
      {"2024-01-15T08:30", DateTime(2024, 1, 15, 8, 30)},
      {"20240115 0830", DateTime(2024, 1, 15, 8, 30)},
      {"15.1.2024", -1},
      {"1.5.2024", -1},
      {"15.01.2024", -1},
      {"15.1.24", -1},
      {"15.1.2024 8:30", -1},
      {"2024-1-15", -1},
      {"2024-01-15 8:30", -1},
      {"8:30", -1},
      {"", -1},
  };
  // "2024-01-15 8:30" leaves the digits 830 after the date, which end inside the minutes.
  // "15.01.2024" does have eight digits, but in this order they would be year 1501, month 20.
  for (const auto& c : compact) EXPECT_EQ(qnStrToDateTimeEx(c.text, 4, -1), c.expected) << c.text;
  // The locale's date is the other readers' form.
  EXPECT_EQ(qnToDate("15.1.2024", -1), Date(2024, 1, 15));
  EXPECT_EQ(qnStrToDateTimeEx("15.1.2024 8:30", 0, -1), DateTime(2024, 1, 15, 8, 30));
  // Other modes read the locale's form.
  struct { const char* text; double expected; } locale[] = {
      {"9.3.2026 8:30:00", DateTime(2026, 3, 9, 8, 30)},
      {"9.3.2026", Date(2026, 3, 9)},
      {"9. 3. 2026", Date(2026, 3, 9)},
      {"9.3.", Date(2026, 3, 9)},
      {"9.3", Date(2026, 3, 9)},
      {"9.3.26", Date(2026, 3, 9)},
      {"9.3.80", Date(1980, 3, 9)},
      {"8:30", qnEncodeTime(8, 30, 0, 0)},
      {"9.3.2026 2:05 odp.", DateTime(2026, 3, 9, 14, 5)},
      {"9.3.2026 8:30:00,250", DateTime(2026, 3, 9, 8, 30, 0, 250)},
      {"31.4.2026", -1},
      {"9.3.2026 x", -1},
      {"2026-03-09", -1},
      {"", -1},
  };
  // A missing year comes from the clock, a time alone has no day part, and "odp." moves 2:05 to
  // 14:05. Text left over at the end gives the default.
  for (const auto& c : locale) EXPECT_DOUBLE_EQ(qnStrToDateTimeEx(c.text, 0, -1), c.expected) << c.text;
}

TEST_F(DatesAndTimes, CalendarArithmetic) {
  const int32_t d = static_cast<int32_t>(Date(2026, 3, 9));
  EXPECT_EQ(qnYear(d), 2026);
  EXPECT_EQ(qnMonth(d), 3);
  EXPECT_EQ(qnDay(d), 9);
  EXPECT_EQ(qnYearOf(d), 2026);
  EXPECT_EQ(qnMonthOf(d), 3);
  EXPECT_EQ(qnYear(3000000), 0);
  // Outside the calendar, and not a number at all: no date, not day 0.
  for (double t : {1e10, -1e10, HUGE_VAL, qnNaN()}) {
    int yy = -1, mm = -1, dd = -1;
    qnDecodeDate(t, yy, mm, dd);
    EXPECT_TRUE(yy == 0 && mm == 0 && dd == 0) << t << ": " << yy << "-" << mm << "-" << dd;
  }

  // A part of 0 keeps the date's own. A day or month too large is brought down to the last valid
  // one, so 31 February becomes the 28th, but year 10000 leaves the whole date as it was. The far
  // larger numbers below throw instead.
  struct { int32_t y, m, dd; double expected; } set[] = {
      {0, 0, 0, Date(2026, 3, 9)},   {2020, 0, 0, Date(2020, 3, 9)}, {0, 2, 31, Date(2026, 2, 28)},
      {0, 13, 0, Date(2026, 12, 9)}, {2024, 2, 30, Date(2024, 2, 29)}, {10000, 0, 0, static_cast<double>(d)},
  };
  for (const auto& c : set) EXPECT_EQ(qnSetDate(d, c.y, c.m, c.dd), c.expected) << c.y << " " << c.m << " " << c.dd;
  EXPECT_THROW(qnSetDate(d, 65536, 0, 0), ERangeError);
  EXPECT_THROW(qnSetDate(d, 0, 0, 70000), ERangeError);

  const int32_t jan31 = static_cast<int32_t>(Date(2026, 1, 31));
  const int32_t mar31 = static_cast<int32_t>(Date(2024, 3, 31));
  EXPECT_EQ(qnMoveDate(jan31, 0, 1, 0), Date(2026, 2, 28));
  EXPECT_EQ(qnMoveDate(mar31, 0, -1, 0), Date(2024, 2, 29));
  // Years and months move first, the day is then cut to the month's length, and days are added
  // last. Here 31 January 2027 goes back 13 months to 31 December 2025; in the next case 25 months
  // reach 29 February 2028 and one day more gives 1 March.
  EXPECT_EQ(qnMoveDate(jan31, 1, -13, 0), Date(2025, 12, 31));
  EXPECT_EQ(qnMoveDate(jan31, 0, 25, 1), Date(2028, 3, 1));
  EXPECT_EQ(qnMoveDate(jan31, 0, 0, -31), Date(2025, 12, 31));
  EXPECT_THROW(qnMoveDate(jan31, 8000, 0, 0), EConvertError);

  EXPECT_EQ(qnDaysBetween(d, jan31), 37);
  // Months and years are differences of calendar numbers, not of time passed: 31 January to 9
  // March counts 2 although it is 37 days, and the years from 31 December 2000 count 26.
  EXPECT_EQ(qnMonthsBetween(d, jan31), 2);
  EXPECT_EQ(qnMonthsBetween(jan31, static_cast<int32_t>(Date(2025, 12, 1))), 1);
  EXPECT_EQ(qnYearsBetween(d, static_cast<int32_t>(Date(2000, 12, 31))), 26);
}

TEST_F(DatesAndTimes, Ages) {
  const int32_t born = static_cast<int32_t>(Date(2000, 2, 29));
  // A birthday on 29 February is reached on 1 March in a common year.
  EXPECT_EQ(qnAge(static_cast<int32_t>(Date(2001, 2, 28)), born), 0);
  EXPECT_EQ(qnAge(static_cast<int32_t>(Date(2001, 3, 1)), born), 1);
  EXPECT_EQ(qnAge(static_cast<int32_t>(Date(2004, 2, 29)), born), 4);
  EXPECT_EQ(qnAge(0, static_cast<int32_t>(Date(1990, 3, 9))), 36);  // today, by the clock
  EXPECT_EQ(qnAge(0, static_cast<int32_t>(Date(1990, 3, 10))), 35);

  // The letters stand for years, months and days. A year is a little longer than 365 days, so 365
  // still gives "11m" and 366 gives "1r1d", while 1461, four years with their leap day, comes out
  // even. 400 shows the two largest units and no days.
  struct { int32_t days; const char* text; } cases[] = {
      {0, "dnes"},    {400, "1r1m"},   {20, "20d"},     {73, "2m13d"},  {4383, "12r"},
      {914, "2r6m"},  {740, "2r10d"},  {-20, "-20d"},   {152, "4m"},     {31, "1m1d"},
      {1461, "4r"},   {366, "1r1d"},   {365, "11m"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnDaysToAge(c.days), c.text) << c.days;
}

TEST_F(DatesAndTimes, ClockAndUnixTime) {
  EXPECT_EQ(qnNow(), gNow);
  EXPECT_EQ(qnToday(), static_cast<int32_t>(Date(2026, 3, 9)));
  EXPECT_NEAR(qnTime(), qnEncodeTime(10, 20, 30, 0), 1e-9);
  EXPECT_EQ(qnUnixMs(Date(1970, 1, 1)), 0);
  EXPECT_EQ(qnUnixMs(DateTime(1970, 1, 2, 0, 0, 1)), 86401000);
  EXPECT_EQ(qnUnixMs(Date(1969, 12, 31)), -86400000);
  // Date-times hold milliseconds inexactly: the nearest millisecond counts.
  for (int ms = 0; ms < 1000; ms += 7) {
    // Cutting the fraction off instead of rounding would give ms - 1 for values stored slightly
    // too low; the step of 7 spreads the check over the whole second.
    EXPECT_EQ(qnUnixMs(DateTime(2026, 3, 9, 8, 30, 0, ms)) % 1000, ms);
  }
  EXPECT_THROW(qnUnixMs(qnNaN()), EInvalidOp);
  EXPECT_EQ(qnUnixTime(), std::to_string(qnUnixMs(gNow)));
  // A moment before 1970 gives an empty text here, although qnUnixMs itself answers negative
  // numbers.
  gNow = Date(1960, 1, 1);
  EXPECT_EQ(qnUnixTime(), "");
  // The system clock again: a local time near the system's own.
  qnSetClock(nullptr);
  const double now = qnNow();
  // The limit is one hour, written as a part of a day.
  EXPECT_LT(std::fabs(now - qnSystemNow()), 1.0 / 24);
  EXPECT_GT(now, Date(2020, 1, 1));
  const uint32_t t1 = qnTickCount();
  EXPECT_GE(qnTickCount() - t1, 0u);
}
