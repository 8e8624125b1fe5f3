// The platform's locale values: one process-wide record.
//
// The system was written for Czech desktops and relies on the user's locale in
// a few places (the decimal mark of the number readers, the currency text,
// the short date form, day and month names). Linux processes here run under
// C or C.UTF-8 and Qt changes the process locale at will, so the values are
// not asked of the C library: they are one record holding the Czech values,
// readable by every thread.
//
// Texts in the record are code-page-1250 bytes. The record is set up on first
// use; qnSetFormatSettings replaces it and is meant for start-up and tests
// only (main thread, before worker threads read it).
#pragma once

#include <array>
#include <string>

namespace qn {

struct TQnFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  // Currency text and its placement: CurrencyFormat 0 "$1", 1 "1$", 2 "$ 1",
  // 3 "1 $"; NegCurrFormat 0..15 as the platform numbers its negative forms
  // (0 "($1)", 1 "-$1", ... 8 "-1 $", ... 15 "(1 $)").
  std::string CurrencyString;
  int CurrencyFormat = 0;
  int NegCurrFormat = 0;
  int CurrencyDecimals = 2;

  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Picture strings in the platform's date-time format language.
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  // Index 0 is Sunday, as the platform counts days of the week.
  std::array<std::string, 7> ShortDayNames;
  std::array<std::string, 7> LongDayNames;
  // Two-digit years read by the locale's date reader fall within this many
  // years before or after the current year (0: the current century).
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide record (Czech values unless replaced).
const TQnFormatSettings& qnFormatSettings();
// Replaces the process-wide record. Start-up and tests only.
void qnSetFormatSettings(const TQnFormatSettings& Settings);

// The Czech values of the platform's locale: decimal mark ",", thousands
// mark no-break space, currency "Kč" after the number, day.month.year.
TQnFormatSettings qnCzechFormatSettings();
// Locale-free values: "." decimal mark, "," thousands mark, English names,
// ISO-like date order; what script texts and stored values use.
const TQnFormatSettings& qnInvariantFormatSettings();

}  // namespace qn
