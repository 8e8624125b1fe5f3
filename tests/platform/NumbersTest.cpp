// Numbers to text and back: the platform's forms without the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLocale.h"
#include "platform/rtl/rtlNumbers.h"
#include "tests/support/qnFpcGolden.h"

using namespace qn;

namespace {

// When ok is false the value is a filler and is not compared.
struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

}  // namespace

TEST(Numbers, IntegersReadInThePlatformsForms) {
  // Blanks may lead, but a tab or a trailing blank fails. Hex digits fill the 32 bits as a
  // pattern, so $FFFFFFFF is -1 and $80000000 the lowest value, and only a ninth significant digit
  // overflows. Decimal text is held to the signed range.
  const IntCase cases[] = {
      {"42", true, 42},           {" 42", true, 42},          {"   -7", true, -7},
      {"42 ", false, 0},          {"\t42", false, 0},         {"", false, 0},
      {" ", false, 0},            {"+", false, 0},            {"-", false, 0},
      {"+5", true, 5},            {"--5", false, 0},          {"- 5", false, 0},
      {"$FF", true, 255},         {"0xff", true, 255},        {"0XfF", true, 255},
      {"xA", true, 10},           {"XA", true, 10},           {"-$10", true, -16},
      {"$", false, 0},            {"0x", false, 0},           {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN}, {"$100000000", false, 0}, {"$G", false, 0},
      {"2147483647", true, INT32_MAX}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
      {"-2147483649", false, 0},  {"0012", true, 12},         {"1.0", false, 0},
      {"1e3", false, 0},          {"99999999999999999999", false, 0}, {"0", true, 0},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a call that reports success without storing a number is caught.
    int32_t v = 12345;
    EXPECT_EQ(qnTryStrToInt(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
  }
  int64_t w = 0;
  EXPECT_TRUE(qnTryStrToInt64("-9223372036854775808", w));
  EXPECT_EQ(w, INT64_MIN);
  EXPECT_FALSE(qnTryStrToInt64("9223372036854775808", w));
  // The hex rule holds for 64 bits too: sixteen F digits set every bit, which is -1.
  EXPECT_TRUE(qnTryStrToInt64("$FFFFFFFFFFFFFFFF", w));
  EXPECT_EQ(w, -1);
  EXPECT_EQ(qnIntToStr(INT64_MIN), "-9223372036854775808");
  // The second argument is the least number of digits: shorter numbers get leading zeros, and zero
  // still gives one digit when none are asked for.
  EXPECT_EQ(qnIntToHex(0xABC, 8), "00000ABC");
  EXPECT_EQ(qnIntToHex(0, 0), "0");
}

TEST(Numbers, RealsReadInThePlatformsFormOnly) {
  // A digit is needed on at least one side of the point, and after an e. Too large a number fails,
  // but one too small for a double, such as 1e-400, is read as 0. A zero stays zero however large
  // its exponent.
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},   {" 1.5 ", true, 1.5}, {"-1.5", true, -1.5}, {"+.5", true, 0.5},
      {"5.", true, 5},      {"1e3", true, 1000},  {"1E-3", true, 0.001}, {"2.5e+2", true, 250},
      {".", false, 0},      {"", false, 0},       {"e5", false, 0},     {"1e", false, 0},
      {"1e+", false, 0},    {"1,5", false, 0},    {"1.2.3", false, 0},  {"inf", false, 0},
      {"nan", false, 0},    {"INF", false, 0},    {"0x1p3", false, 0},  {"1 000", false, 0},
      {"1e400", false, 0},  {"-1e400", false, 0}, {"1e-400", true, 0},  {"1e-310", true, 1e-310},
      {"0e999999999999", true, 0}, {"00000000000000000000001", true, 1},
      {"0.1", true, 0.1},   {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
  };
  for (const auto& c : cases) {
    double v = -77;
    EXPECT_EQ(qnTryTextToFloat(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
  }
  double v = 0;
  // The separator passed in replaces the point and does not add to it, so 1.25 fails below.
  EXPECT_TRUE(qnTryTextToFloat("1,25", v, ','));
  EXPECT_EQ(v, 1.25);
  EXPECT_FALSE(qnTryTextToFloat("1.25", v, ','));
  long double ld = 0;
  EXPECT_TRUE(qnTryTextToFloat("1e400", ld));  // within the extended range
  EXPECT_GT(ld, 1e300L);
  EXPECT_FALSE(qnTryTextToFloat("1e5000", ld));
}

// The process locale must not matter: Qt sets it from the environment.
TEST(Numbers, TheCLocaleDoesNotChangeResults) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale may overwrite the string that the returned pointer
  // refers to.
  std::string saved = old ? old : "C";
  // Both locales write a decimal comma, which is what could disturb the results. Where neither is
  // installed, the checks run with a decimal point.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8")) {
    std::setlocale(LC_NUMERIC, "C.UTF-8");
  }
  double v = 0;
  EXPECT_TRUE(qnTryTextToFloat("2.75", v));
  EXPECT_EQ(v, 2.75);
  EXPECT_EQ(qnFloatToStr(2.75), "2.75");
  EXPECT_EQ(qnFormatFloat("0.000", 2.75), "2.750");
  // The locale belongs to the process and would otherwise stay changed for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Numbers, CurrencyIsReadExactlyAndRoundedToFourDecimalsHalvesToEven) {
  // Values are counted in ten-thousandths, so 1.5 is 15000. The text 0.00015 is 1.5 units and
  // 0.00025 is 2.5, and both go to the even 2, while 0.000250001 lies above the half and gives 3.
  // Going through a double would blur such halves, as most decimal fractions have no exact double.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"1.5", true, 15000},         {"-1.5", true, -15000},      {"0.00005", true, 0},
      {"0.00015", true, 2},         {"0.000151", true, 2},       {"0.00025", true, 2},
      {"0.000250001", true, 3},     {"-0.00015", true, -2},      {"1e-5", true, 0},
      {"1.23e2", true, 1230000},    {"922337203685477.5807", true, INT64_MAX},
      {"922337203685477.5808", false, 0}, {"-922337203685477.5808", true, INT64_MIN},
      {"1e15", false, 0},           {"abc", false, 0},           {"0", true, 0},
      {"0.99999", true, 10000},
  };
  for (const auto& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(qnTryTextToCurrency(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Numbers, DecimalDigitsRoundHalfAwayFromZero) {
  // The digits stand after an implied point and the exponent shifts it: 13 with exponent 0 is
  // 0.13. So 999.96 at one decimal rounds to 1000, kept as the digit 1 with exponent 4 and no
  // trailing zeros. With 9999 decimals only the precision limits the digits. A value that rounds
  // to nothing has no digits and loses its sign.
  struct Case {
    double value;
    int precision, decimals;
    const char* digits;
    int exponent;
    bool negative;
  } cases[] = {
      {2.5, 15, 0, "3", 1, false},     {-2.5, 15, 0, "3", 1, true},  {0.125, 15, 2, "13", 0, false},
      {0.4, 15, 0, "", 0, false},      {0.6, 15, 0, "1", 1, false},  {-0.004, 15, 2, "", 0, false},
      {999.96, 15, 1, "1", 4, false},  {123.456, 4, 9999, "1235", 3, false},
      {0.001234, 15, 9999, "1234", -2, false}, {0, 15, 2, "", 0, false},
  };
  for (const auto& c : cases) {
    TQnFloatRec r = qnFloatToDecimal(c.value, c.precision, c.decimals);
    EXPECT_EQ(r.Digits, c.digits) << c.value;
    EXPECT_EQ(r.Exponent, c.exponent) << c.value;
    EXPECT_EQ(r.Negative, c.negative) << c.value;
  }
  EXPECT_EQ(qnFloatToDecimal(NAN, 15, 0).Kind, TQnFloatRec::fkNaN);
  EXPECT_EQ(qnFloatToDecimal(-INFINITY, 15, 0).Kind, TQnFloatRec::fkInfinite);
}

TEST(Numbers, StandardFloatForms) {
  const TQnFormatSettings& inv = qnInvariantFormatSettings();
  // In the exponent form, precision counts the digits of the mantissa and digits is the least
  // width of the exponent: 4 and 2 turn -0.5 into -5.000E-01. In the fixed, number and currency
  // forms digits counts the decimals. A number too large for the precision, such as 1e20 at 15,
  // falls back to the general form.
  struct Case {
    long double value;
    TQnFloatFormat format;
    int precision, digits;
    const char* text;
  } cases[] = {
      {1234.5, TQnFloatFormat::Exponent, 15, 3, "1.23450000000000E+003"},
      {-0.5, TQnFloatFormat::Exponent, 4, 2, "-5.000E-01"},
      {0, TQnFloatFormat::Exponent, 3, 0, "0.00E+0"},
      {1234.5, TQnFloatFormat::Fixed, 15, 2, "1234.50"},
      {-0.001, TQnFloatFormat::Fixed, 15, 2, "0.00"},
      {1e20, TQnFloatFormat::Fixed, 15, 2, "1E20"},
      {1234567.5, TQnFloatFormat::Number, 15, 2, "1,234,567.50"},
      {123.5, TQnFloatFormat::Number, 15, 0, "124"},
      {-1234.5, TQnFloatFormat::Currency, 15, 2, "(\xA4" "1,234.50)"},
      {1.5e-7, TQnFloatFormat::General, 15, 2, "1.5E-07"},
      {2.5, TQnFloatFormat::Fixed, 15, 12, "2.500000000000"},
      {INFINITY, TQnFloatFormat::Fixed, 15, 2, "INF"},
      {-INFINITY, TQnFloatFormat::General, 15, 0, "-INF"},
      {NAN, TQnFloatFormat::Number, 15, 2, "NAN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnFloatToText(c.value, c.format, c.precision, c.digits, inv), c.text) << static_cast<double>(c.value);
  }
  // Czech values: decimal comma, no-break space between thousands, "Kč" after.
  const TQnFormatSettings cz = qnCzechFormatSettings();
  EXPECT_EQ(qnFloatToText(1234.5, TQnFloatFormat::Currency, 18, 2, cz), qnUtf8ToCp1250("1\u00A0234,50 Kč"));
  EXPECT_EQ(qnFloatToText(-5, TQnFloatFormat::Currency, 18, 2, cz), qnUtf8ToCp1250("-5,00 Kč"));
  EXPECT_EQ(qnFloatToStr(-0.25, cz), "-0,25");
  // Negative zero is written without its sign.
  EXPECT_EQ(qnFloatToStr(-0.0), "0");
}

TEST(Numbers, PicturesTheGoldenTableDoesNotCover) {
  // Semicolons part the sections for positive, negative and zero values, but not inside quotes:
  // the picture with a;b in quotes has two sections, so -2 takes the second and gives (2), with no
  // minus sign of its own. The digits after E+ set the least width of the exponent.
  struct Case {
    const char* picture;
    double value;
    const char* text;
  } cases[] = {
      // An empty section for negative values means the positive one with a sign.
      {"0.0;;\"zero\"", -5, "-5.0"},
      {"0.0;;\"zero\"", 0, "zero"},
      {"0;", -3, "-3"},
      {";", 1.5, "1.5"},
      {"abc", 5, "abc"},
      {"'q'0'", 5, "q5"},
      {"\"a;b\"0;(0)", -2, "(2)"},
      {"0.00", NAN, "NAN"},
      {"0", -0.0, "0"},
      {"0.00E+00", 1e300, "1.00E+300"},
      {"0.0000E+0000", 1.5e-300, "1.5000E-0300"},
      {"#.##E+0", 0, "0E+0"},
      // Up to 18 integer digits come from the exact value; beyond, the general form.
      {"0", 123456789012345678.0, "123456789012345680"},
      {"0", 1e19, "1E19"},
      // Optional decimals of a value that rounds to zero stay empty.
      {"#.##", 0.000123, ""},
      {"0.###", 0.000123, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnFormatFloat(c.picture, c.value), c.text) << c.picture << " " << c.value;
  }
}

TEST(Numbers, FormatFloatAndFloatToStrAgreeWithFreePascal) {
  auto rows = qnFpcGoldenTable("FormatFloat.pas");
  // The loop below would pass on an empty table without checking anything, so the number of rows
  // is checked first.
  ASSERT_GT(rows.size(), 450u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    // The first column holds the bits of the double, so the value is exact and does not depend on
    // the number reader tested above.
    double v = qnDoubleFromBits(row[0]);
    // The second column is either a picture or the word FloatToStr, which picks the other routine;
    // the third is the text expected.
    std::string ours = row[1] == "FloatToStr" ? qnFloatToStr(v) : qnFormatFloat(row[1], v);
    EXPECT_EQ(ours, row[2]) << "picture [" << row[1] << "] value " << v;
  }
}
