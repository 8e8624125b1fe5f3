// Value conversion of the common unit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLocale.h"
#include "qn/common/qnCommon.h"

using namespace qn;

namespace {

// Runs the body under a locale whose decimal mark is "." instead of ",".
class DotLocale {
 public:
  // Starts from the Czech settings and swaps only the two marks, so the other settings stay the
  // same between the two runs of a test.
  DotLocale() {
    TQnFormatSettings s = qnCzechFormatSettings();
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    qnSetFormatSettings(s);
  }
  // Puts back the Czech settings, not the ones found at construction: the tests count on Czech
  // being in force outside this scope.
  ~DotLocale() { qnSetFormatSettings(qnCzechFormatSettings()); }
};

}  // namespace

TEST(ValueConversion, ToInteger) {
  // -1 is the default for refused text, such as a trailing blank, no digits, or 2147483648, one
  // past INT32_MAX. Leading blanks, a sign and the $ or 0x hex prefix are accepted, so "-$10" is
  // -16.
  struct { const char* s; int32_t expected; } cases[] = {
      {" 42", 42},   {"42 ", -1},       {"$FF", 255},        {"0xff", 255},  {"-$10", -16},
      {"2147483648", -1}, {"-2147483648", INT32_MIN}, {"", -1}, {"abc", -1}, {"+7", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(qnToInteger(c.s, -1), c.expected) << c.s;
}

TEST(ValueConversion, ToDoubleReadsCommaAndDotUnderEitherLocale) {
  // -9 marks refused text. Comma and dot each work alone as the decimal mark, but 1.234,5 with
  // both is refused. Blanks and the no-break space 0xA0 between digits are skipped. That literal
  // is split because a hex escape would otherwise take in the zeros after it.
  struct { const char* s; double expected; } cases[] = {
      {"1,5", 1.5},     {"1.5", 1.5},   {"1 234,5", 1234.5}, {"1234.5", 1234.5}, {"1.234,5", -9},
      {"", -9},         {"-2e3", -2000}, {" 7 ", 7},         {"1\xA0" "000", 1000}, {"x", -9},
      {"inf", -9},      {"1,", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(qnToDouble(c.s, -9), c.expected) << c.s;
  {
    DotLocale dot;
    for (const auto& c : cases) EXPECT_EQ(qnToDouble(c.s, -9), c.expected) << "dot locale: " << c.s;
  }
  EXPECT_TRUE(std::isnan(qnToDouble("nan", 0)));
  EXPECT_TRUE(std::isnan(qnToDouble("NaN", 0)));
  // NaN equals nothing, itself included, so the bits are compared: a quiet NaN with the sign bit
  // set, and parsed text must give the same pattern.
  EXPECT_EQ(std::bit_cast<uint64_t>(qnNaN()), 0xFFF8000000000000ull);
  EXPECT_EQ(std::bit_cast<uint64_t>(qnToDouble("NAN", 0)), 0xFFF8000000000000ull);
}

TEST(ValueConversion, ExtractDoubleAndCurrency) {
  // Digits separated by letters join into one number, so x5y6z gives 56. A minus between digits
  // spoils the number, and 12-34 gives the default.
  struct { const char* s; double expected; } extract[] = {
      {"teplota -3,5 st.", -3.5}, {"bez cisel", -9}, {"12-34", -9}, {"cena 1.250 Kc", 1.25},
      {"+5 kusu", 5}, {"x5y6z", 56},
  };
  for (const auto& c : extract) EXPECT_EQ(qnExtractDouble(c.s, -9), c.expected) << c.s;

  // Amounts keep four decimals: 12.34567 becomes 12.3457. Ties go to the even digit, 0.00005 to 0
  // and 0.00015 to 0.0002. A currency sign before or after the number is ignored, while a second
  // decimal mark makes the text invalid.
  struct { std::string s; double expected; } currency[] = {
      {qnUtf8ToCp1250("1 234,50 Kč"), 1234.5}, {"12.34567", 12.3457}, {"-0,5", -0.5}, {"", -9},
      {"abc", -9}, {"1,2,3", -9}, {"$ 99.99", 99.99}, {"0.00005", 0}, {"0.00015", 0.0002},
  };
  for (const auto& c : currency) EXPECT_DOUBLE_EQ(qnToCurrency(c.s, -9), c.expected) << c.s;
}

TEST(ValueConversion, NormalizeDecimalAndHexToInt) {
  EXPECT_EQ(qnNormalizeDecimal("1,5"), "1.5");
  EXPECT_EQ(qnNormalizeDecimal("1.5"), "1.5");  // not a number under the locale: unchanged
  // The comma stays, because the text around it is not a number.
  EXPECT_EQ(qnNormalizeDecimal("a,b"), "a,b");
  EXPECT_EQ(qnNormalizeDecimal("15"), "15");
  // A character that is no hex digit counts as -1 in its place: 1G is 1*16 - 1 = 15 and $1 is
  // -1*16 + 1 = -15. Only the low 32 bits remain, so 100000000 gives 0.
  struct { const char* s; int32_t v; } hex[] = {
      {"", 0}, {"ff", 255}, {"7FFFFFFF", INT32_MAX}, {"FFFFFFFF", -1}, {"100000000", 0},
      {"G", -1}, {"1G", 15}, {"$1", -15},
  };
  for (const auto& c : hex) EXPECT_EQ(qnHexToInt(c.s), c.v) << c.s;
}

TEST(ValueConversion, Formatters) {
  EXPECT_EQ(qnDoubleToStr(qnNaN()), "NaN");
  EXPECT_TRUE(std::isnan(qnToDouble(qnDoubleToStr(qnNaN()), 0)));
  // At most 15 significant digits are written, which hides the binary residue of 0.1 + 0.2. The
  // mark is a dot although the locale uses a comma, and 1e15, with 16 digits before the mark,
  // takes the exponent form.
  struct { double d; const char* s; } doubles[] = {
      {1.5, "1.5"}, {-0.25, "-0.25"}, {1e15, "1E15"}, {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"},
      {123456789, "123456789"}, {1e-7, "1E-7"},
      {20854.09157282654996, "20854.0915728266"},  // 18 digits "...265500" round up at 15
  };
  for (const auto& c : doubles) EXPECT_EQ(qnDoubleToStr(c.d), c.s) << c.d;
  // Locale thousands mark (a no-break space), "." as decimal mark.
  EXPECT_EQ(qnFormatNumber(1234567.891, "#,##0.00"), "1\xA0" "234\xA0" "567.89");
  // A tie goes up here, whereas qnRound takes 2.5 to 2.
  EXPECT_EQ(qnFormatNumber(2.5, "0"), "3");
  // The section after the semicolon formats negative values and replaces the minus sign.
  EXPECT_EQ(qnFormatNumber(-0.5, "0.00;(0.00)"), "(0.50)");
  EXPECT_EQ(qnCurrencyToStr(1234.5), qnUtf8ToCp1250("1\u00A0234,50 Kč"));
  EXPECT_EQ(qnCurrencyToStr(-0.126), qnUtf8ToCp1250("-0,13 Kč"));
  EXPECT_EQ(qnBooleanToStr(true), "1");
  EXPECT_EQ(qnBooleanToStr(false), "0");
}

TEST(ValueConversion, ToBoolean) {
  // 2 marks text that is neither true nor false. Letter case is ignored, but a blank at either end
  // makes the text unknown.
  struct { const char* s; int expected; } cases[] = {
      {"YES", 1}, {"true", 1}, {"y", 1}, {"ano", 1}, {"a", 1}, {"1", 1},
      {"no", 0},  {"False", 0}, {"n", 0}, {"ne", 0}, {"0", 0},
      {" yes", 2}, {"yes ", 2}, {"", 2}, {"2", 2}, {"ja", 2},
  };
  for (const auto& c : cases) {
    // Both defaults are tried, so that a recognised word can be told from a result that merely
    // echoes the default.
    EXPECT_EQ(qnToBoolean(c.s, true), c.expected == 2 ? true : c.expected == 1) << c.s;
    EXPECT_EQ(qnToBoolean(c.s, false), c.expected == 2 ? false : c.expected == 1) << c.s;
  }
  EXPECT_TRUE(qnToBoolean(qnUtf8ToCp1250("ANO"), false));
}

TEST(ValueConversion, Colours) {
  // Red is the lowest byte: 1 + 2*256 + 3*65536 = 0x030201. The text form has red first.
  EXPECT_EQ(qnRgbColor(1, 2, 3), 0x030201u);
  EXPECT_EQ(qnColorToStr(qnRgbColor(1, 2, 3)), "#010203");
  EXPECT_EQ(qnColorToStr(0x20FFFFFF), "#FFFFFF");
  // This is the value btnface has in the table below, a system colour rather than red, green and
  // blue parts, so it has no # form.
  EXPECT_THROW(qnColorToStr(0xFF00000F), ERangeError);
  // Bad digits after # count as -1, as in qnHexToInt: zz is -16 - 1 = -17, its low 24 bits are
  // FFFFEF, and swapping red and blue gives 0xEFFFFF. Empty rgb parts count as 0, and unknown
  // names give the default 7.
  struct { const char* s; uint32_t expected; } cases[] = {
      {"#FF0000", 0x0000FF},  {"#010203", 0x030201}, {"#zz", 0xEFFFFF},
      {"rgb(0,128,255)", 0xFF8000}, {" RGB( 1 , 2 , 3 ) ", 0x030201}, {"rgb(,,)", 0},
      {"Red", 0x0000FF},      {"clRed", 0x0000FF},   {"CLRED", 0x0000FF}, {"btnface", 0xFF00000F},
      {"clNone", 0x1FFFFFFF}, {"255", 255},          {"$FF00", 0xFF00},  {"nothing", 7},
      {"", 7},                {"   ", 7},            {"Red ", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(qnToColor(c.s, 7), c.expected) << c.s;
  EXPECT_THROW(qnToColor("rgb(256,0,0)", 0), ERangeError);
  EXPECT_THROW(qnToColor("rgb(0,-1,0)", 0), ERangeError);

  // Each channel moves three quarters of the way to 255, rounded down: 0 gives 765/4 = 191 (0xBF),
  // 4 gives (4 + 765)/4 = 192, and 255 stays.
  EXPECT_EQ(qnLightColor(0x000000), 0xBFBFBFu);
  EXPECT_EQ(qnLightColor(0xFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(qnLightColor(qnRgbColor(4, 8, 255)), qnRgbColor(192, 193, 255));
  EXPECT_EQ(qnLightColor(qnToColor("clWindowText", 0)), 0xBFBFBFu);  // black on this desktop
  EXPECT_EQ(qnColorToRGB(0xFF000005), 0xFFFFFFu);
}

TEST(ValueConversion, ShortCuts) {
  // The low byte is the key and the high byte the modifiers, Shift 0x20, Ctrl 0x40 and Alt 0x80,
  // so Shift+Ctrl+F5 is 0x6000 + 0x74. A decimal number is taken as the code itself; 65535 gives
  // 0, and 65536 no longer fits 16 bits and raises.
  struct { const char* s; uint16_t code; } cases[] = {
      {"Ctrl+S", 0x4053}, {"ctrl+s", 0x4053}, {"Shift+Ctrl+F5", 0x6074}, {"Alt+Del", 0x802E},
      {"0", 0},           {"none", 0},        {"NONE", 0},               {"4179", 4179},
      {"65534", 65534},   {"65535", 0},       {"Ctrl+", 0},              {"Foo", 0},
      {"Enter", 0x0D},    {"F12", 0x7B},      {"Space", 0x20},           {"Ctrl+Alt+Shift+1", 0xE031},
  };
  for (const auto& c : cases) EXPECT_EQ(qnToShortCut(c.s), c.code) << c.s;
  EXPECT_THROW(qnToShortCut("65536"), ERangeError);
  EXPECT_THROW(qnToShortCut("-1"), ERangeError);
  EXPECT_EQ(qnShortCutToText(0x6074), "Shift+Ctrl+F5");
  EXPECT_EQ(qnShortCutToText(0), "");
}

TEST(ValueConversion, EnumerationsAndSwap) {
  static const char* const names[] = {"alLeft", "alRight", "alClient"};
  EXPECT_EQ(qnEnumToStr(1, names, 3), "alRight");
  EXPECT_EQ(qnEnumToStr(3, names, 3), "");
  EXPECT_EQ(qnStrToEnum("ALCLIENT", names, 3, -1), 2);
  EXPECT_EQ(qnStrToEnum("alTop", names, 3, -1), -1);
  // The overloads taking a TEnumInfo keep the rules of the array form: letter case is ignored and
  // an unknown name returns the default.
  const TEnumInfo& dup = TQnEnumTraits<TDuplicates>::Info;
  EXPECT_EQ(qnEnumToStr(dupError, dup), "dupError");
  EXPECT_EQ(qnStrToEnum("DUPACCEPT", dup, -1), dupAccept);
  EXPECT_EQ(qnStrToEnum("dupNone", dup, 7), 7);
  EXPECT_EQ(qnSwap64(0x0102030405060708), 0x0807060504030201);
  EXPECT_EQ(qnSwap64(qnSwap64(-2)), -2);
}

TEST(ValueConversion, Rounding) {
  const double nan = qnNaN();
  // The second argument is the step: 17 by 5 goes to 15. On ties qnRound picks the even multiple
  // and qnRound5 takes 2.5 to 3. A step of 0 or -1 leaves the value as it is. The values beyond 32
  // bits would expose a detour through a 32-bit integer.
  struct { double (*f)(double, double); const char* name; double d, m, expected; } cases[] = {
      {qnRound, "Round", 2.5, 1, 2},     {qnRound, "Round", 3.5, 1, 4},   {qnRound5, "Round5", 2.5, 1, 3},
      {qnRound, "Round", 7, 0, 7},       {qnRound, "Round", -2.5, 1, -2}, {qnRound, "Round", 17, 5, 15},
      {qnRound, "Round", 1.26, 0.1, 1.3}, {qnRound5, "Round5", 0.125, 0.01, 0.13},
      {qnTrunc, "Trunc", -7.5, 2, -6},   {qnTrunc, "Trunc", 7.9, 2, 6},
      {qnFloor, "Floor", -7.5, 2, -8},   {qnCeil, "Ceil", 7.1, 2, 8},
      {qnFloor, "Floor", 5e9, 1, 5e9},   {qnCeil, "Ceil", 4294967296.5, 1, 4294967297.0},
      {qnFloor, "Floor", -3e10 - 0.5, 1, -3e10 - 1},
      {qnRound, "Round", 5, -1, 5},      {qnCeil, "Ceil", 1.5, 1e-11, 1.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.f(c.d, c.m), c.expected) << c.name << "(" << c.d << ", " << c.m << ")";
  EXPECT_TRUE(std::isnan(qnRound(nan, 1)));
  EXPECT_EQ(qnRound(3.7, nan), 3.7);
  EXPECT_EQ(qnSign(-1e-9), -1);
  // Tiny magnitudes count as zero: 1e-11 and -5e-11 do, 1e-9 does not.
  EXPECT_EQ(qnSign(1e-11), 0);
  EXPECT_EQ(qnSign(2), 1);
  EXPECT_TRUE(qnZero(-5e-11));
  EXPECT_FALSE(qnZero(1e-9));
  EXPECT_TRUE(qnIsNan(nan));
}

TEST(ValueConversion, MathFunctions) {
  EXPECT_DOUBLE_EQ(qnExp(1), std::exp(1.0));
  EXPECT_DOUBLE_EQ(qnLn(std::exp(2.0)), 2);
  EXPECT_DOUBLE_EQ(qnLog(1000), 3);
  EXPECT_DOUBLE_EQ(qnPower10(-2), 0.01);
  EXPECT_TRUE(std::isnan(qnExp(qnNaN())));
  EXPECT_TRUE(std::isnan(qnLn(qnNaN())));
  // A bad argument raises, where std::log would return NaN or infinity. NaN input passes through
  // quietly, and a result too small for a double becomes 0.
  EXPECT_THROW(qnLn(-1), EInvalidOp);
  EXPECT_THROW(qnLog(0), EZeroDivide);
  EXPECT_THROW(qnExp(1000), EOverflow);
  EXPECT_THROW(qnPower10(400), EOverflow);
  EXPECT_EQ(qnExp(-1000), 0);
}
