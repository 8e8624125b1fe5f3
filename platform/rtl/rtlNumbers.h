// Numbers to text and back, in the platform's forms, without the C locale.
//
// Every reader and writer of numbers in the system stands on this unit: the
// common unit's converters, the document model and the script engine. They
// are built on std::from_chars and std::to_chars, so the process locale (C,
// C.UTF-8, or whatever Qt set) never changes a result. Separators come from a
// TQnFormatSettings record passed in; qnInvariantFormatSettings() gives "."
// and ",".
//
// Forms, as the original platform writes and reads them:
// - integers: blanks (spaces only) before, one optional sign, decimal digits
//   or hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing after.
//   Hexadecimal text is a bit pattern of the target width ($FFFFFFFF = -1).
// - reals: optional blanks, one sign, digits with at most one decimal mark,
//   an optional exponent "E" or "e" with sign and digits, optional blanks.
//   No "INF", "NAN" or hexadecimal reals.
// - decimal digits of a real are rounded half away from zero at the place the
//   format asks for (2.5 with no decimals is "3"), as the platform's decimal
//   conversion does. Like the platform, which reads a real as 18 decimal
//   digits before it rounds them, the digits are the value's first 18
//   significant ones (correctly rounded): 20854.09157282654996 has 15
//   digits "20854.0915728266", not "...265".
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/rtlLocale.h"

namespace qn {

// ---- Integers -------------------------------------------------------------

// False when S is not an integer of the form above or does not fit.
bool qnTryStrToInt(std::string_view S, int32_t& Value);
bool qnTryStrToInt64(std::string_view S, int64_t& Value);
std::string qnIntToStr(int64_t Value);
// Upper-case hexadecimal digits, at least Digits of them (zero padded).
std::string qnIntToHex(uint64_t Value, int Digits);

// ---- Reals: reading --------------------------------------------------------

// False for text not of the real form above, or out of the target's range
// (an underflow reads as zero). DecimalMark is the one decimal mark accepted.
bool qnTryTextToFloat(std::string_view S, long double& Value, char DecimalMark = '.');
bool qnTryTextToFloat(std::string_view S, double& Value, char DecimalMark = '.');
// The platform's currency: a fixed-point amount in ten-thousandths, read from
// the real form and rounded to 4 decimals (halves to even); false beyond the
// 64-bit range.
bool qnTryTextToCurrency(std::string_view S, int64_t& Value, char DecimalMark = '.');

// ---- Reals: decimal digits -------------------------------------------------

// A real as decimal digits: value = 0.Digits x 10^Exponent. Digits holds no
// trailing zeros and is empty for zero.
struct TQnFloatRec {
  enum TKind { fkNumber, fkInfinite, fkNaN };
  TKind Kind = fkNumber;
  bool Negative = false;
  int Exponent = 0;
  std::string Digits;
};

// At most Precision significant digits (1..21) and at most Decimals digits
// after the decimal point, rounded half away from zero. Negative is cleared
// when nothing is left after rounding.
TQnFloatRec qnFloatToDecimal(long double Value, int Precision, int Decimals);

// ---- Reals: writing --------------------------------------------------------

// The platform's standard float forms.
enum class TQnFloatFormat {
  General,   // shortest of fixed and exponent, Precision digits, no trailing zeros
  Exponent,  // d.ddd (Precision digits) E sign and at least Digits exponent digits
  Fixed,     // Digits decimals; exponent form when the integer part has more than Precision digits
  Number,    // Fixed with thousands separators
  Currency,  // Number with the currency text placed by the currency formats
};

// Infinite values write "INF" or "-INF", NaN "NAN".
std::string qnFloatToText(long double Value, TQnFloatFormat Format, int Precision, int Digits,
                          const TQnFormatSettings& Settings = qnInvariantFormatSettings());

// General form with 15 digits: what the platform's FloatToStr writes.
std::string qnFloatToStr(long double Value, const TQnFormatSettings& Settings = qnInvariantFormatSettings());

// Picture formatting (the platform's FormatFloat): "0" digit, "#" optional
// digit, "." decimal point, "," thousands separators, "E+" "E-" "e+" "e-"
// exponent, text in quotes copied, up to three sections separated by ";" for
// positive, negative and zero values. An empty picture writes the general
// form.
std::string qnFormatFloat(std::string_view Format, long double Value,
                          const TQnFormatSettings& Settings = qnInvariantFormatSettings());

}  // namespace qn
