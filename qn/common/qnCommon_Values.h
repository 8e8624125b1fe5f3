// Value conversion of the common unit: text to numbers, Booleans, colours and
// shortcuts and back, rounding to a modulus and a few math functions.
//
// The parsers never raise: each returns the caller's Default for text it
// cannot read. The formatters write "." as the decimal mark whatever the
// locale, so that what they write reads back. Where the locale matters (the
// decimal mark accepted, the currency text) the process-wide record of
// platform/rtl/rtlLocale.h is used. A missing number is NaN, the bit pattern
// 0xFFF8000000000000, written "NaN".
//
// Colours are 32-bit values, red in the low byte, then green and blue; named
// system colours have the top byte 0xFF and the system colour index below.
//
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

struct TEnumInfo;

// The NaN of the system (0xFFF8000000000000).
double qnNaN();

int32_t qnToInteger(std::string_view S, int32_t Default);
// "NaN" (any case) reads as NaN; "," and "." both count as the decimal mark,
// blanks and no-break spaces are ignored.
double qnToDouble(std::string_view S, double Default);
// The number inside a text, such as "-3,5" in "teplota -3,5 st.".
double qnExtractDouble(std::string_view S, double Default);
// An amount with 4 decimals read from text that may carry a currency text.
double qnToCurrency(std::string_view S, double Default);
// S with "," made "." when it reads as a number under the locale.
std::string qnNormalizeDecimal(std::string_view S);
// Hexadecimal digits, unchecked: any other character counts as -1; no
// overflow check (32-bit wrap).
int32_t qnHexToInt(std::string_view S);

// Picture formatting with "." as decimal mark and the locale's thousands mark.
std::string qnFormatNumber(double t, std::string_view Format);
// "NaN", or the general form (15 digits) with "." as decimal mark.
std::string qnDoubleToStr(double d);
// d with as many decimals as Template shows in its general form (0.01 gives
// two, 1 none, 0.5 one), rounded half away from zero, "." as decimal mark;
// the sign of Template plays no part. Template 0 or NaN gives qnDoubleToStr,
// and so does a NaN d ("NaN").
std::string qnFormatByTemplate(double d, double Template);
// The locale's currency form ("1 234,50 Kč").
std::string qnCurrencyToStr(double d);
std::string qnBooleanToStr(bool b);
// "YES", "TRUE", "Y", "ANO", "A", "1" / "NO", "FALSE", "N", "NE", "0", any
// case, untrimmed.
bool qnToBoolean(std::string_view S, bool Default);

uint32_t qnRgbColor(uint8_t r, uint8_t g, uint8_t b);
// "#RRGGBB"; a system colour (top bit set) raises ERangeError.
std::string qnColorToStr(uint32_t Value);
// "#RRGGBB", "RGB(r, g, b)", a colour name with or without "cl", or an
// integer. A component of "RGB(" outside 0..255 raises ERangeError.
uint32_t qnToColor(std::string_view S, uint32_t Default);
// A system colour's red-green-blue value (its default on this platform);
// other colours unchanged.
uint32_t qnColorToRGB(uint32_t Color);
// Every channel moved three quarters of the way to white.
uint32_t qnLightColor(uint32_t Color);
// "none" is 0, a number 0..65534 is the code, other text a shortcut text
// ("Ctrl+S"); a number outside 0..65535 raises ERangeError.
uint16_t qnToShortCut(std::string_view S);
// The shortcut text of a code ("Shift+Ctrl+F5"); empty for none.
std::string qnShortCutToText(uint16_t ShortCut);

// Enumerations by their value names (Names[0] is value 0). An unknown value
// gives the empty text; an unknown name (any case) gives Default.
std::string qnEnumToStr(int Value, const char* const* Names, int Count);
int qnStrToEnum(std::string_view S, const char* const* Names, int Count, int Default);
// The same by an enumeration's type information (QN_ENUM_INFO).
std::string qnEnumToStr(int Value, const TEnumInfo& Type);
int qnStrToEnum(std::string_view S, const TEnumInfo& Type, int Default);

int64_t qnSwap64(int64_t Value);

// Rounding to a multiple of Modulus. d is returned unchanged when d or
// Modulus is NaN or Modulus is not above 1e-10. qnRound rounds halves to the
// even neighbour, qnRound5 halves up.
double qnTrunc(double d, double Modulus);
double qnFloor(double d, double Modulus);
double qnRound(double d, double Modulus);
double qnRound5(double d, double Modulus);
double qnCeil(double d, double Modulus);

// -1 below -1e-10, 1 above 1e-10, else 0.
int qnSign(double d);
bool qnZero(double d);
bool qnIsNan(double d);
// NaN in, NaN out; outside the domain EInvalidOp or EZeroDivide, a result
// beyond the double range EOverflow.
double qnExp(double d);
double qnLn(double d);
double qnLog(double d);
double qnPower10(double d);

}  // namespace qn
