// See rtlNumbers.h.
#include "platform/rtl/rtlNumbers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace qn {

namespace {

// Returns -1 for a character that is no hex digit, which ParseInteger turns into a failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes leading spaces, one optional sign, then decimal digits or a "$", "x" or "0x" prefix with
// hex digits. The whole text must be used up, so a trailing space fails. The sum is built in the
// unsigned type, where wrap-around is defined, and Value is written only on success.
template <class T>
bool ParseInteger(std::string_view S, T& Value) {
  using U = std::make_unsigned_t<T>;
  constexpr int Bits = std::numeric_limits<U>::digits;
  size_t i = 0, n = S.size();
  while (i < n && S[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
  bool hex = false;
  if (i < n && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Rejects an empty text, a lone sign and a prefix without digits.
  if (i == n) return false;
  U acc = 0;
  if (hex) {
    // A bit pattern of the target width: as many digits as fit.
    for (; i < n; ++i) {
      int d = HexDigit(S[i]);
      // If the top four bits are already in use, another shift would lose them. For 32 bits
      // "$FFFFFFFF" passes and gives -1, while a ninth significant digit fails; leading zeros cost
      // nothing.
      if (d < 0 || (acc >> (Bits - 4)) != 0) return false;
      acc = static_cast<U>((acc << 4) | static_cast<U>(d));
    }
  } else {
    // The negative range reaches one further, so "-2147483648" fits 32 bits while "2147483648"
    // does not.
    const U limit = negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1
                             : static_cast<U>(std::numeric_limits<T>::max());
    for (; i < n; ++i) {
      if (S[i] < '0' || S[i] > '9') return false;
      U d = static_cast<U>(S[i] - '0');
      // Tests before multiplying, so acc cannot wrap. With limit 2147483647 and acc 214748364, a
      // next digit 7 passes (2147483640 / 10 = 214748364) and 8 fails (2147483639 / 10 =
      // 214748363).
      if (acc > (limit - d) / 10) return false;
      acc = static_cast<U>(acc * 10 + d);
    }
  }
  // Negating in the unsigned type also handles the lowest value, whose magnitude has no positive
  // counterpart in T. Hex texts take the sign too: "-$1" gives -1.
  if (negative) acc = static_cast<U>(U(0) - acc);
  Value = static_cast<T>(acc);
  return true;
}

// The pieces of a real in the platform's text form.
struct TRealText {
  bool Negative = false;
  std::string_view IntDigits;
  std::string_view FracDigits;
  bool ExpNegative = false;
  std::string_view ExpDigits;
};

// Cuts the text into pieces without converting anything. The pieces are views into S, so S must
// outlive R, and R must come in fresh because absent parts are left untouched. Spaces are allowed
// at both ends, not inside.
bool ScanReal(std::string_view S, char DecimalMark, TRealText& R) {
  size_t i = 0, n = S.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && S[i] >= '0' && S[i] <= '9') ++i;
    return S.substr(start, i - start);
  };
  while (i < n && S[i] == ' ') ++i;
  if (i < n && (S[i] == '+' || S[i] == '-')) R.Negative = S[i++] == '-';
  R.IntDigits = digits();
  if (i < n && S[i] == DecimalMark) {
    ++i;
    R.FracDigits = digits();
  }
  // Digits on one side of the mark are enough: with a comma mark "5," and ",5" pass, "," fails.
  if (R.IntDigits.empty() && R.FracDigits.empty()) return false;
  if (i < n && (S[i] == 'E' || S[i] == 'e')) {
    ++i;
    if (i < n && (S[i] == '+' || S[i] == '-')) R.ExpNegative = S[i++] == '-';
    R.ExpDigits = digits();
    if (R.ExpDigits.empty()) return false;
  }
  while (i < n && S[i] == ' ') ++i;
  return i == n;
}

// The text std::from_chars reads: sign, digits, ".", digits, exponent.
std::string RealBuffer(const TRealText& R) {
  std::string b;
  b.reserve(R.IntDigits.size() + R.FracDigits.size() + R.ExpDigits.size() + 5);
  if (R.Negative) b += '-';
  // std::from_chars takes no leading plus and knows only "." as the mark, so the plus is dropped
  // and the caller's mark replaced: ",5" becomes "0.5".
  b += R.IntDigits.empty() ? std::string_view("0") : R.IntDigits;
  b += '.';
  b += R.FracDigits;
  if (!R.ExpDigits.empty()) {
    b += 'e';
    if (R.ExpNegative) b += '-';
    b += R.ExpDigits;
  }
  return b;
}

// The exponent as a number, held within +-1e9 so that sums cannot overflow.
long SaturatedExponent(const TRealText& R) {
  long e = 0;
  for (char c : R.ExpDigits) {
    e = e * 10 + (c - '0');
    if (e > 1000000000L) {
      e = 1000000000L;
      break;
    }
  }
  return R.ExpNegative ? -e : e;
}

// Decimal magnitude of a non-zero real (value in [10^(m-1), 10^m)), or
// LONG_MIN for zero. Tells an overflow from an underflow.
long DecimalMagnitude(const TRealText& R) {
  long m;
  size_t p = R.IntDigits.find_first_not_of('0');
  if (p != std::string_view::npos) {
    // Counts the integer digits from the first non-zero one: "0012" gives 2.
    m = static_cast<long>(R.IntDigits.size() - p);
  } else {
    size_t f = R.FracDigits.find_first_not_of('0');
    if (f == std::string_view::npos) return LONG_MIN;
    // Zeros right after the mark lower the magnitude: "0,005" gives -2, as 0.005 lies in [10^-3,
    // 10^-2).
    m = -static_cast<long>(f);
  }
  return m + SaturatedExponent(R);
}

// Scans the platform form, rewrites it for std::from_chars and converts straight to F, so the
// value is rounded once for its own type. Value stays untouched on failure.
template <class F>
bool TextToFloat(std::string_view S, F& Value, char DecimalMark) {
  TRealText r;
  if (!ScanReal(S, DecimalMark, r)) return false;
  std::string b = RealBuffer(r);
  F v{};
  auto res = std::from_chars(b.data(), b.data() + b.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small alike. "1E5000" has magnitude 5001 and fails;
    // "1E-5000" has -4999 and becomes a zero that keeps its sign.
    if (DecimalMagnitude(r) > 0) return false;
    Value = r.Negative ? -F(0) : F(0);
    return true;
  }
  if (res.ec != std::errc() || res.ptr != b.data() + b.size()) return false;
  Value = v;
  return true;
}

// ---- Writing ----------------------------------------------------------------

std::string SpecialText(const TQnFloatRec& R) {
  if (R.Kind == TQnFloatRec::fkNaN) return "NAN";
  return R.Negative ? "-INF" : "INF";
}

// Pads to MinDigits but does not cut: 5 with two digits gives "05", 123 gives "123". The sign is
// left to the caller.
std::string ExponentDigits(long E, int MinDigits) {
  std::string d = std::to_string(E < 0 ? -E : E);
  if (static_cast<int>(d.size()) < MinDigits) d.insert(0, MinDigits - d.size(), '0');
  return d;
}

// Positions outside the stored digits read as "0". This restores trailing zeros that
// qnFloatToDecimal stripped and supplies the zeros between the mark and the first digit, where
// Index is negative.
char DigitAt(const TQnFloatRec& R, long Index) {
  return Index >= 0 && Index < static_cast<long>(R.Digits.size()) ? R.Digits[Index] : '0';
}

// Writes the shortest text of the rounded digits. The 9999 decimals are more than a long double
// can ask for, so Precision alone sets where rounding happens.
std::string GeneralText(long double Value, int Precision, int Digits, const TQnFormatSettings& Fs) {
  TQnFloatRec r = qnFloatToDecimal(Value, Precision, 9999);
  if (r.Kind != TQnFloatRec::fkNumber) return SpecialText(r);
  if (r.Digits.empty()) return "0";
  std::string s = r.Negative ? "-" : "";
  // The same clamp as inside qnFloatToDecimal, so the test below uses the precision that the
  // digits were rounded to.
  Precision = std::clamp(Precision, 1, 21);
  // Exponent counts the digits before the mark. With Precision 15, 1E15 has Exponent 16 and takes
  // the exponent form; 0.00001 has -4 and is still written out, 0.000001 has -5 and becomes
  // "1E-6".
  if (r.Exponent > Precision || r.Exponent < -4) {
    s += r.Digits[0];
    if (r.Digits.size() > 1) {
      s += Fs.DecimalSeparator;
      s.append(r.Digits, 1);
    }
    s += 'E';
    // One digit stands before the mark here, while the record has its point before the first
    // digit, hence the minus one.
    long e = r.Exponent - 1;
    if (e < 0) s += '-';
    s += ExponentDigits(e, std::clamp(Digits, 0, 4));
  } else if (r.Exponent <= 0) {
    s += '0';
    s += Fs.DecimalSeparator;
    s.append(-r.Exponent, '0');
    s += r.Digits;
  } else {
    // DigitAt fills up with zeros: 1200 is held as "12" with Exponent 4.
    for (long i = 0; i < r.Exponent; ++i) s += DigitAt(r, i);
    if (static_cast<long>(r.Digits.size()) > r.Exponent) {
      s += Fs.DecimalSeparator;
      s.append(r.Digits, r.Exponent);
    }
  }
  return s;
}

// Unlike GeneralText this keeps trailing zeros and writes the exponent's sign in both cases: 1234
// with Precision 3 and Digits 2 gives "1.23E+03" with a "." mark.
std::string ExponentText(long double Value, int Precision, int Digits, const TQnFormatSettings& Fs) {
  Precision = std::clamp(Precision, 1, 21);
  TQnFloatRec r = qnFloatToDecimal(Value, Precision, 9999);
  if (r.Kind != TQnFloatRec::fkNumber) return SpecialText(r);
  std::string s = r.Negative ? "-" : "";
  s += DigitAt(r, 0);
  if (Precision > 1) {
    s += Fs.DecimalSeparator;
    for (int i = 1; i < Precision; ++i) s += DigitAt(r, i);
  }
  // Zero has no digits, and its exponent is written as 0.
  long e = r.Digits.empty() ? 0 : r.Exponent - 1;
  s += 'E';
  s += e < 0 ? '-' : '+';
  s += ExponentDigits(e, std::clamp(Digits, 0, 4));
  return s;
}

// The currency forms: "$" stands for the currency text, "1" for the number.
const char* const PositiveCurrencyForms[4] = {"$1", "1$", "$ 1", "1 $"};
// The position in the table is the NegCurrFormat number, so the order must not change.
const char* const NegativeCurrencyForms[16] = {"($1)", "-$1",  "$-1",  "$1-",   "(1$)",   "-1$",
                                               "1-$",  "1$-",  "-1 $", "-$ 1",  "1 $-",   "$ 1-",
                                               "$ -1", "1- $", "($ 1)", "(1 $)"};

// Serves the formats with a set number of decimals. The number is built first, without a sign, and
// the sign or the currency form is put around it at the end.
std::string FixedText(long double Value, TQnFloatFormat Format, int Precision, int Digits,
                      const TQnFormatSettings& Fs) {
  Precision = std::clamp(Precision, 1, 21);
  Digits = std::clamp(Digits, 0, 18);
  TQnFloatRec r = qnFloatToDecimal(Value, Precision, Digits);
  if (r.Kind != TQnFloatRec::fkNumber) return SpecialText(r);
  // More integer digits than Precision would have to be filled with zeros, so the general form
  // takes over, without currency text: 123456 with Precision 3 gives "1.23E5".
  if (r.Exponent > Precision) return GeneralText(Value, Precision, 0, Fs);
  std::string number;
  if (r.Exponent <= 0) {
    number = "0";
  } else {
    for (long p = r.Exponent; p >= 1; --p) {
      number += DigitAt(r, r.Exponent - p);
      // p is the digit's place counted from the units, so a mark follows places 4, 7 and so on:
      // 1234567 is split after the "1" and the "4". The p > 1 test keeps a mark from following the
      // units.
      if (Format != TQnFloatFormat::Fixed && p > 1 && (p - 1) % 3 == 0) number += Fs.ThousandSeparator;
    }
  }
  if (Digits > 0) {
    number += Fs.DecimalSeparator;
    // For 0.05 the record holds "5" with Exponent -1: index -1 reads as "0" and index 0 as "5",
    // giving "05".
    for (int k = 0; k < Digits; ++k) number += DigitAt(r, r.Exponent + k);
  }
  if (Format != TQnFloatFormat::Currency) return r.Negative ? "-" + number : number;
  // The clamps keep an out-of-range setting from reading past the tables. With the Czech values,
  // -1234.5 and two decimals use form 8, "-1 $": the number "1 234,50" between the minus and "
  // Kč".
  const char* form = r.Negative ? NegativeCurrencyForms[std::clamp(Fs.NegCurrFormat, 0, 15)]
                                : PositiveCurrencyForms[std::clamp(Fs.CurrencyFormat, 0, 3)];
  std::string s;
  for (const char* c = form; *c; ++c) {
    if (*c == '$') s += Fs.CurrencyString;
    else if (*c == '1') s += number;
    else s += *c;
  }
  return s;
}

// ---- Picture formatting -------------------------------------------------------

// What a picture section asks for.
struct TPicture {
  int DigitCount = 0;       // "0" and "#" placeholders
  int DecimalIndex = -1;    // placeholders before the decimal point
  int FirstDigit = INT_MAX; // index of the first "0": leading zeros from here on
  int LastDigit = 0;        // one past the last "0": trailing zeros up to here
  bool Thousands = false;
  bool Scientific = false;
};

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Index just past the quoted text that starts at I (an unclosed quote runs to the end).
size_t SkipQuoted(std::string_view S, size_t I) {
  size_t close = S.find(S[I], I + 1);
  return close == std::string_view::npos ? S.size() : close + 1;
}

bool IsExponentAt(std::string_view S, size_t I) {
  return (S[I] == 'E' || S[I] == 'e') && I + 1 < S.size() && (S[I + 1] == '+' || S[I + 1] == '-');
}

// Gathers the counts before any output, as ApplyPicture must know where the units stand when it
// meets the first placeholder. For "#,##0.00" it finds DigitCount 6, DecimalIndex 4, FirstDigit 3,
// LastDigit 6 and Thousands. Both functions must read quotes and exponents alike, or their
// placeholder indexes drift apart.
TPicture ScanPicture(std::string_view S) {
  TPicture p;
  size_t i = 0;
  while (i < S.size()) {
    char c = S[i];
    if (IsQuote(c)) {
      i = SkipQuoted(S, i);
      continue;
    }
    if (c == '#') {
      ++p.DigitCount;
    } else if (c == '0') {
      p.FirstDigit = std::min(p.FirstDigit, p.DigitCount);
      ++p.DigitCount;
      p.LastDigit = p.DigitCount;
    } else if (c == '.') {
      // The first point counts; later ones are ignored.
      if (p.DecimalIndex < 0) p.DecimalIndex = p.DigitCount;
    } else if (c == ',') {
      p.Thousands = true;
    } else if (IsExponentAt(S, i)) {
      // The zeros after the exponent sign are its digits, not placeholders.
      p.Scientific = true;
      i += 2;
      while (i < S.size() && S[i] == '0') ++i;
      continue;
    }
    ++i;
  }
  // Without a point all placeholders are integer ones.
  if (p.DecimalIndex < 0) p.DecimalIndex = p.DigitCount;
  return p;
}

// Gives one to three sections as views into Format; a ";" inside quotes does not split. Empty
// sections are kept, so that qnFormatFloat can see them and fall back to the first: "0;" gives "0"
// and an empty one.
std::vector<std::string_view> SplitSections(std::string_view Format) {
  std::vector<std::string_view> sections;
  size_t start = 0, i = 0;
  while (i < Format.size() && sections.size() < 2) {
    if (IsQuote(Format[i])) {
      i = SkipQuoted(Format, i);
      continue;
    }
    if (Format[i] == ';') {
      sections.push_back(Format.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  // The third section ends at the next ";" outside quotes, if any.
  std::string_view rest = Format.substr(std::min(start, Format.size()));
  for (i = 0; i < rest.size(); ++i) {
    if (IsQuote(rest[i])) {
      // One less than the end of the quoted text, because the loop's own increment follows.
      i = SkipQuoted(rest, i) - 1;
      continue;
    }
    if (rest[i] == ';') {
      rest = rest.substr(0, i);
      break;
    }
  }
  sections.push_back(rest);
  return sections;
}

// Walks the section once, replacing placeholders by digits and copying other text. Magnitude comes
// without a sign; Minus asks for a leading "-".
std::string ApplyPicture(std::string_view Section, long double Magnitude, bool Minus,
                         const TQnFormatSettings& Fs) {
  const TPicture pic = ScanPicture(Section);
  TQnFloatRec r;
  long intDigits, printedExp = 0;
  if (pic.Scientific) {
    r = qnFloatToDecimal(Magnitude, std::max(1, pic.DigitCount), 9999);
    // Every integer placeholder gets a digit, zero included.
    intDigits = pic.DecimalIndex;
    // The digits are shifted to fill the integer placeholders, and the exponent makes up for it:
    // 1234 in "0.00E+00" has Exponent 4 and DecimalIndex 1, so 3 is printed, as "1.23E+03". Zero
    // keeps exponent 0.
    if (!r.Digits.empty()) printedExp = r.Exponent - pic.DecimalIndex;
  } else {
    r = qnFloatToDecimal(Magnitude, 18, pic.DigitCount - pic.DecimalIndex);
    // More integer digits than the decimal conversion carries: general form.
    if (r.Exponent > 18) return GeneralText(Minus ? -Magnitude : Magnitude, 15, 0, Fs);
    // May be negative for small values: 0.05 gives -1, which puts a zero before its digit in the
    // decimals below.
    intDigits = r.Digits.empty() ? 0 : r.Exponent;
  }

  std::string out = Minus ? "-" : "";
  auto thousands = [&](long place) {
    if (pic.Thousands && place > 1 && (place - 1) % 3 == 0) out += Fs.ThousandSeparator;
  };
  int index = 0;  // placeholder index
  bool pointWritten = false;
  size_t i = 0;
  while (i < Section.size()) {
    char c = Section[i];
    if (IsQuote(c)) {
      size_t end = SkipQuoted(Section, i);
      // Leaves out the closing quote if there is one; the first test keeps an opening quote at the
      // very end from counting as its own closer.
      size_t textEnd = end > i + 1 && end <= Section.size() && Section[end - 1] == c ? end - 1 : end;
      out.append(Section.substr(i + 1, textEnd - (i + 1)));
      i = end;
      continue;
    }
    if (c == '0' || c == '#') {
      if (index == 0) {
        // Integer digits beyond the picture's placeholders go before the first one.
        for (long place = intDigits; place > pic.DecimalIndex; --place) {
          out += DigitAt(r, intDigits - place);
          thousands(place);
        }
      }
      long place = pic.DecimalIndex - index;  // 1: units, 0: first decimal, ...
      if (place >= 1) {
        if (place <= intDigits) {
          out += DigitAt(r, intDigits - place);
          // The number has no digit at this place. From the first "0" on a zero is written, so 42
          // in "0000" gives "0042"; a "#" before it writes nothing.
          thousands(place);
        } else if (index >= pic.FirstDigit) {
          out += '0';
          thousands(place);
        }
      } else {
        long digit = intDigits - place;
        // Trailing zeros appear up to the last "0" of the picture: 5 gives "5.0" in "0.0#" but "5"
        // in "0.##". The mark waits for the first decimal written, so it does not stand alone.
        if (digit < static_cast<long>(r.Digits.size()) || index < pic.LastDigit) {
          if (!pointWritten) {
            out += Fs.DecimalSeparator;
            pointWritten = true;
          }
          out += DigitAt(r, digit);
        }
      }
      ++index;
      ++i;
      continue;
    }
    // ScanPicture has already taken these into account; they print nothing where they stand.
    if (c == '.' || c == ',') {
      ++i;
      continue;
    }
    if (IsExponentAt(Section, i)) {
      out += c;
      // "E-" shows a sign for negative exponents only, "E+" for all.
      if (printedExp < 0) out += '-';
      else if (Section[i + 1] == '+') out += '+';
      i += 2;
      int zeros = 0;
      while (i < Section.size() && Section[i] == '0') {
        ++zeros;
        ++i;
      }
      out += ExponentDigits(printedExp, zeros);
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

bool qnTryStrToInt(std::string_view S, int32_t& Value) { return ParseInteger(S, Value); }
bool qnTryStrToInt64(std::string_view S, int64_t& Value) { return ParseInteger(S, Value); }

std::string qnIntToStr(int64_t Value) {
  // The longest result, "-9223372036854775808", has 20 characters, so the conversion cannot run
  // out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, res.ptr);
}

// Digits is a minimum width: 255 with 4 gives "00FF". A negative signed argument arrives widened
// to 64 bits, so -1 gives sixteen "F".
std::string qnIntToHex(uint64_t Value, int Digits) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  // The body runs at least once, so that zero gives "0".
  do {
    s.insert(s.begin(), hex[Value & 15]);
    Value >>= 4;
  } while (Value != 0);
  if (static_cast<int>(s.size()) < Digits) s.insert(0, Digits - s.size(), '0');
  return s;
}

bool qnTryTextToFloat(std::string_view S, long double& Value, char DecimalMark) {
  return TextToFloat(S, Value, DecimalMark);
}

bool qnTryTextToFloat(std::string_view S, double& Value, char DecimalMark) {
  return TextToFloat(S, Value, DecimalMark);
}

// Reads the amount as a whole number of ten-thousandths, working on the decimal digits so that no
// binary rounding enters. "12,34567" has the digits "1234567" and point 2 + 4 = 6, giving 123456
// and then 123457 after rounding.
bool qnTryTextToCurrency(std::string_view S, int64_t& Value, char DecimalMark) {
  TRealText r;
  if (!ScanReal(S, DecimalMark, r)) return false;
  std::string digits;
  digits.append(r.IntDigits);
  digits.append(r.FracDigits);
  // The decimal point of value x 10^4, counted in digits.
  long point = static_cast<long>(r.IntDigits.size()) + SaturatedExponent(r) + 4;
  size_t lead = digits.find_first_not_of('0');
  // All digits are zero, whatever the exponent says.
  if (lead == std::string::npos) {
    Value = 0;
    return true;
  }
  digits.erase(0, lead);
  point -= static_cast<long>(lead);
  // With leading zeros gone, point is the number of digits before rounding. int64_t holds at most
  // 19, and the test also bounds the loop below.
  if (point > 19) return false;
  unsigned __int128 acc = 0;
  for (long i = 0; i < point; ++i) {
    acc = acc * 10 + (i < static_cast<long>(digits.size()) ? static_cast<unsigned>(digits[i] - '0') : 0u);
  }
  // Round the rest: above a half up, an exact half to the even neighbour.
  if (point >= 0 && point < static_cast<long>(digits.size())) {
    char first = digits[point];
    bool restNonZero = digits.find_first_not_of('0', point + 1) != std::string::npos;
    if (first > '5' || (first == '5' && (restNonZero || (acc & 1) != 0))) ++acc;
  }
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + (r.Negative ? 1 : 0);
  if (acc > limit) return false;
  // Negated in 128 bits, because the magnitude of the lowest int64_t does not fit that type as a
  // positive number.
  Value = r.Negative ? static_cast<int64_t>(-static_cast<__int128>(acc)) : static_cast<int64_t>(acc);
  return true;
}

// The shared base of the writers here: the value is 0.Digits x 10^Exponent, so 1234.5 gives
// "12345" and 4. Digits carries no trailing zeros and is empty for zero, which callers test for.
// Rounding stops at Precision digits or Decimals places, whichever comes first.
TQnFloatRec qnFloatToDecimal(long double Value, int Precision, int Decimals) {
  TQnFloatRec r;
  if (std::isnan(Value)) {
    r.Kind = TQnFloatRec::fkNaN;
    return r;
  }
  if (std::isinf(Value)) {
    r.Kind = TQnFloatRec::fkInfinite;
    r.Negative = Value < 0;
    return r;
  }
  if (Value == 0) return r;
  Precision = std::clamp(Precision, 1, 21);
  // 18 correctly rounded digits (the platform's conversion holds no more),
  // then half-away rounding of that digit string at the asked place. Both
  // roundings count: a value whose 16th to 18th digits round up to "500"
  // gains a 15th digit.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, fabsl(Value), std::chars_format::scientific, 17);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  std::string digits;
  digits += text[0];
  // The text has the form "d.ddd...e+xx"; the point at index 1 is skipped.
  digits.append(text.substr(2, e - 2));
  int exp10 = 0;
  // std::from_chars rejects a leading plus, so it is stepped over; a minus is left for it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
  r.Exponent = exp10 + 1;
  r.Negative = Value < 0;
  // For 1234.567 with Precision 15 and two decimals this is 4 + 2 = 6: "123456" is kept and the 7
  // after it rounds up to "123457".
  long keep = std::min<long>(Precision, static_cast<long>(r.Exponent) + Decimals);
  // Below zero the value is too small to reach the last place even by rounding. At exactly zero it
  // still can: 0.007 with two decimals keeps no digit but rounds up to 0.01.
  if (keep < 0) return TQnFloatRec{};
  bool up = keep < static_cast<long>(digits.size()) && digits[keep] >= '5';
  digits.resize(std::min<size_t>(keep, digits.size()));
  if (up) {
    long i = keep - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      // The carry ran out at the front: 9.99 with one decimal keeps "99", which becomes "100" with
      // Exponent one higher, that is 10.
      digits.insert(digits.begin(), '1');
      ++r.Exponent;
    }
  }
  size_t last = digits.find_last_not_of('0');
  // Nothing is left after rounding, so a fresh record is returned and the sign and exponent set
  // above are dropped.
  if (last == std::string::npos) return TQnFloatRec{};
  digits.resize(last + 1);
  r.Digits = std::move(digits);
  return r;
}

std::string qnFloatToText(long double Value, TQnFloatFormat Format, int Precision, int Digits,
                          const TQnFormatSettings& Settings) {
  switch (Format) {
    case TQnFloatFormat::General:
      return GeneralText(Value, Precision, Digits, Settings);
    case TQnFloatFormat::Exponent:
      return ExponentText(Value, Precision, Digits, Settings);
    // Fixed, currency and the remaining formats share one writer, which tells them apart by
    // Format.
    default:
      return FixedText(Value, Format, Precision, Digits, Settings);
  }
}

std::string qnFloatToStr(long double Value, const TQnFormatSettings& Settings) {
  return GeneralText(Value, 15, 0, Settings);
}

std::string qnFormatFloat(std::string_view Format, long double Value, const TQnFormatSettings& Settings) {
  if (Format.empty() || !std::isfinite(Value)) return GeneralText(Value, 15, 0, Settings);
  const std::vector<std::string_view> sections = SplitSections(Format);
  // The section is chosen by the value as the general form sees it, so a
  // small negative value that the picture rounds to zero keeps its sign.
  const TQnFloatRec general = qnFloatToDecimal(Value, 15, 9999);
  // Section 0 is for positive values, 1 for negative ones, 2 for zero.
  size_t index = general.Digits.empty() ? 2 : (Value < 0 ? 1 : 0);
  std::string_view section = index < sections.size() ? sections[index] : std::string_view();
  bool minus = false;
  if (section.empty()) {
    section = sections[0];
    // A negative section of its own must supply its sign: -1.5 in "0.00;(0.00)" gives "(1.50)".
    // When the first section stands in, the minus is added: "-1.50".
    minus = index == 1;
  }
  // The first section may be empty too, as for a positive value in ";0".
  if (section.empty()) return GeneralText(Value, 15, 0, Settings);
  return ApplyPicture(section, fabsl(Value), minus, Settings);
}

}  // namespace qn
