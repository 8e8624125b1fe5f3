// The process-wide record of the platform's locale values.
#include <gtest/gtest.h>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLocale.h"

using namespace qn;

TEST(Locale, TheProcessRecordHoldsTheCzechValues) {
  const TQnFormatSettings& s = qnFormatSettings();
  EXPECT_EQ(s.DecimalSeparator, ',');
  // The byte A0 is the no-break space in Windows-1250.
  EXPECT_EQ(s.ThousandSeparator, '\xA0');
  EXPECT_EQ(s.CurrencyString, qnUtf8ToCp1250("Kč"));
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.ShortDateFormat, "d.M.yyyy");
  EXPECT_EQ(s.LongTimeFormat, "H:mm:ss");
  // Month names count from 0 for January, so 2 is March. Day names start with Sunday, so 4 is
  // Thursday.
  EXPECT_EQ(s.LongMonthNames[2], qnUtf8ToCp1250("březen"));
  EXPECT_EQ(s.LongDayNames[0], qnUtf8ToCp1250("neděle"));
  EXPECT_EQ(s.ShortDayNames[4], qnUtf8ToCp1250("čt"));
}

TEST(Locale, ReplacingTheRecordKeepsEarlierReferencesValid) {
  // Holds a reference, not a copy: the check after the replacement reads the very record that was
  // replaced.
  const TQnFormatSettings& before = qnFormatSettings();
  TQnFormatSettings changed = qnCzechFormatSettings();
  changed.DecimalSeparator = '.';
  qnSetFormatSettings(changed);
  EXPECT_EQ(qnFormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(before.DecimalSeparator, ',');  // the old record is still alive
  // The record is shared by the whole process, so the Czech values must go back for the tests that
  // follow.
  qnSetFormatSettings(qnCzechFormatSettings());
  EXPECT_EQ(qnFormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(qnInvariantFormatSettings().DecimalSeparator, '.');
}
