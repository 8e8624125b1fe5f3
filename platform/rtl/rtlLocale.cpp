// See rtlLocale.h.
#include "platform/rtl/rtlLocale.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/rtlCodePage.h"

namespace qn {

namespace {

// Czech names are written here in UTF-8 and converted once.
std::string Cz(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

// Guards the current pointer and the retired list together. It is held while a record is created
// or swapped, not while a caller reads through the returned reference.
std::mutex SettingsLock;
// Replaced records are kept alive: a reader on another thread may still hold
// a reference to the old one. Replacements are rare (start-up, tests).
std::shared_ptr<const TQnFormatSettings>& CurrentSettings() {
  // Starts null, which qnFormatSettings takes as not yet set up.
  static std::shared_ptr<const TQnFormatSettings> current;
  return current;
}
std::vector<std::shared_ptr<const TQnFormatSettings>>& RetiredSettings() {
  static std::vector<std::shared_ptr<const TQnFormatSettings>> retired;
  return retired;
}

}  // namespace

TQnFormatSettings qnCzechFormatSettings() {
  TQnFormatSettings s;
  s.DecimalSeparator = ',';
  // The no-break space as one code-page-1250 byte; the field is a single char, and the UTF-8 form
  // would need two.
  s.ThousandSeparator = '\xA0';
  s.CurrencyString = Cz("Kč");
  // Forms 3 and 8 put the text last: "12,50 Kč" and "-12,50 Kč".
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  s.CurrencyDecimals = 2;
  s.DateSeparator = '.';
  s.TimeSeparator = ':';
  s.ShortDateFormat = "d.M.yyyy";
  s.LongDateFormat = "d. MMMM yyyy";
  s.ShortTimeFormat = "H:mm";
  s.LongTimeFormat = "H:mm:ss";
  s.TimeAMString = "dop.";
  s.TimePMString = "odp.";
  // These literals are UTF-8, so they must pass through Cz below before they enter the record.
  const char* shortMonths[12] = {"led", "úno", "bře", "dub", "kvě", "čvn",
                                 "čvc", "srp", "zář", "říj", "lis", "pro"};
  const char* longMonths[12] = {"leden",  "únor",  "březen", "duben", "květen",   "červen",
                                "červenec", "srpen", "září", "říjen", "listopad", "prosinec"};
  const char* shortDays[7] = {"ne", "po", "út", "st", "čt", "pá", "so"};
  const char* longDays[7] = {"neděle", "pondělí", "úterý", "středa", "čtvrtek", "pátek", "sobota"};
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = Cz(shortMonths[i]);
    s.LongMonthNames[i] = Cz(longMonths[i]);
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = Cz(shortDays[i]);
    s.LongDayNames[i] = Cz(longDays[i]);
  }
  s.TwoDigitYearCenturyWindow = 50;
  return s;
}

const TQnFormatSettings& qnInvariantFormatSettings() {
  // The lambda runs once, on the first call; the language makes other threads wait for it, so no
  // lock is taken here.
  static const TQnFormatSettings invariant = [] {
    TQnFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    // The generic currency sign in code page 1250.
    s.CurrencyString = "\xA4";
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.CurrencyDecimals = 2;
    s.DateSeparator = '/';
    s.TimeSeparator = ':';
    s.ShortDateFormat = "MM/dd/yyyy";
    s.LongDateFormat = "dddd, dd MMMM yyyy";
    s.ShortTimeFormat = "HH:mm";
    s.LongTimeFormat = "HH:mm:ss";
    s.TimeAMString = "AM";
    s.TimePMString = "PM";
    s.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    s.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    s.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    s.TwoDigitYearCenturyWindow = 50;
    return s;
  }();
  return invariant;
}

const TQnFormatSettings& qnFormatSettings() {
  std::lock_guard<std::mutex> guard(SettingsLock);
  auto& current = CurrentSettings();
  // Created under the lock so that two first callers cannot build two records. After an earlier
  // qnSetFormatSettings the pointer is set and the Czech values are not built.
  if (!current) current = std::make_shared<const TQnFormatSettings>(qnCzechFormatSettings());
  return *current;
}

void qnSetFormatSettings(const TQnFormatSettings& Settings) {
  std::lock_guard<std::mutex> guard(SettingsLock);
  auto& current = CurrentSettings();
  // The old record goes to the list before the pointer is overwritten; otherwise the assignment
  // below could free it under a reader, or free Settings itself when that refers to the current
  // record.
  if (current) RetiredSettings().push_back(current);
  current = std::make_shared<const TQnFormatSettings>(Settings);
}

}  // namespace qn
