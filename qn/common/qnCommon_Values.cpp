// Value conversion of the common unit; see qnCommon_Values.h.
#include "qn/common/qnCommon_Values.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLocale.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Texts.h"

namespace qn {

namespace {

// Turns code-page-1250 texts into numbers, booleans, colours, shortcuts and enumeration indexes
// and back, and rounds doubles to a modulus. Readers mostly hand back the caller's default for
// text they cannot read, but colour parts and shortcut codes outside their range raise
// ERangeError. Fractional readers map decimal marks to the separator of qnFormatSettings, while
// qnDoubleToStr and qnFormatNumber turn commas back into points. Colours keep red in the low byte,
// and a set top bit marks a system colour that qnColorToRGB resolves by index. The rounding
// functions share the guard KeepUnrounded, which rests on the tolerance of qnSign.
constexpr double kEpsilon = 1e-10;
// The low byte beside this mark is the index into SystemColorValues; the tests for a system colour
// look at the top bit alone.
constexpr uint32_t kSystemColor = 0xFF000000u;

void RaiseRange() { throw ERangeError("Range check error"); }

std::string ReplaceChar(std::string S, char From, char To) {
  std::replace(S.begin(), S.end(), From, To);
  return S;
}

struct TColorName {
  const char* Name;
  uint32_t Value;
};

// Values hold blue in the high byte, so clRed is 0x0000FF. clDefault and clNone lack the top bit
// and therefore count as plain colours in qnColorToRGB.
const TColorName ColorNames[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clDefault", 0x20000000},
    {"clNone", 0x1FFFFFFF},
    {"clScrollBar", kSystemColor | 0},
    {"clBackground", kSystemColor | 1},
    {"clActiveCaption", kSystemColor | 2},
    {"clInactiveCaption", kSystemColor | 3},
    {"clMenu", kSystemColor | 4},
    {"clWindow", kSystemColor | 5},
    {"clWindowFrame", kSystemColor | 6},
    {"clMenuText", kSystemColor | 7},
    {"clWindowText", kSystemColor | 8},
    {"clCaptionText", kSystemColor | 9},
    {"clActiveBorder", kSystemColor | 10},
    {"clInactiveBorder", kSystemColor | 11},
    {"clAppWorkSpace", kSystemColor | 12},
    {"clHighlight", kSystemColor | 13},
    {"clHighlightText", kSystemColor | 14},
    {"clBtnFace", kSystemColor | 15},
    {"clBtnShadow", kSystemColor | 16},
    {"clGrayText", kSystemColor | 17},
    {"clBtnText", kSystemColor | 18},
    {"clInactiveCaptionText", kSystemColor | 19},
    {"clBtnHighlight", kSystemColor | 20},
    {"cl3DDkShadow", kSystemColor | 21},
    {"cl3DLight", kSystemColor | 22},
    {"clInfoText", kSystemColor | 23},
    {"clInfoBk", kSystemColor | 24},
    {"clHotLight", kSystemColor | 26},
    {"clGradientActiveCaption", kSystemColor | 27},
    {"clGradientInactiveCaption", kSystemColor | 28},
    {"clMenuHighlight", kSystemColor | 29},
    {"clMenuBar", kSystemColor | 30},
};

// The desktop's default values of the system colours, by index (blue in the
// high byte). Linux has no system palette of this kind; these are the values
// the original platform ships with.
const uint32_t SystemColorValues[31] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

// A colour name of the table or an integer; false when S is neither.
bool StringToColor(std::string_view S, uint32_t& Color) {
  // Names go first, then integers; Color stays untouched when both fail, so the caller can try
  // again with another spelling.
  for (const auto& c : ColorNames) {
    if (qnAnsiSameText(S, c.Name)) {
      Color = c.Value;
      return true;
    }
  }
  int32_t v;
  if (!qnTryStrToInt(S, v)) return false;
  // The cast lets a negative integer name a system colour: "-16777211" becomes 0xFF000005, which
  // is clWindow.
  Color = static_cast<uint32_t>(v);
  return true;
}

struct TKeyName {
  uint8_t Key;
  const char* Name;
};

const TKeyName KeyNames[] = {
    {0x08, "BkSp"}, {0x09, "Tab"},  {0x0D, "Enter"}, {0x1B, "Esc"},  {0x20, "Space"},
    {0x21, "PgUp"}, {0x22, "PgDn"}, {0x23, "End"},   {0x24, "Home"}, {0x25, "Left"},
    {0x26, "Up"},   {0x27, "Right"}, {0x28, "Down"}, {0x2D, "Ins"},  {0x2E, "Del"},
};

// The modifier bits lie above the low byte, so they combine with a key code by "or" and separate
// from it by a mask.
constexpr uint16_t scShift = 0x2000;
constexpr uint16_t scCtrl = 0x4000;
constexpr uint16_t scAlt = 0x8000;

// An empty result means that the code has no name. Both directions of the shortcut conversion rely
// on it: TextToShortCut skips such codes, and qnShortCutToText gives up on them.
std::string KeyName(uint8_t Key) {
  for (const auto& k : KeyNames) {
    if (k.Key == Key) return k.Name;
  }
  if ((Key >= '0' && Key <= '9') || (Key >= 'A' && Key <= 'Z')) return std::string(1, static_cast<char>(Key));
  if (Key >= 0x70 && Key <= 0x7B) return "F" + std::to_string(Key - 0x70 + 1);
  return "";
}

// Strips modifier prefixes in whatever order they come, then looks for the key whose KeyName
// equals the rest. "Ctrl+Shift+F5" collects 0x6000, finds F5 at 0x74 and gives 0x6074. An unknown
// key, or modifiers with no key, gives 0.
uint16_t TextToShortCut(std::string_view Text) {
  uint16_t shift = 0;
  for (;;) {
    if (qnStartsWith(Text, "Shift+")) {
      shift |= scShift;
      Text.remove_prefix(6);
    } else if (qnStartsWith(Text, "Ctrl+")) {
      shift |= scCtrl;
      Text.remove_prefix(5);
    } else if (qnStartsWith(Text, "Alt+")) {
      shift |= scAlt;
      Text.remove_prefix(4);
    } else {
      break;
    }
  }
  if (Text.empty()) return 0;
  for (int key = 1; key <= 255; ++key) {
    std::string name = KeyName(static_cast<uint8_t>(key));
    if (!name.empty() && qnAnsiSameText(Text, name)) return static_cast<uint16_t>(key | shift);
  }
  return 0;
}

// A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4. Taking the floor first keeps the
// difference non-negative, so -2.5 starts from -3, which is odd, and ends at -2.
double RoundHalfEven(double x) {
  double f = std::floor(x);
  double diff = x - f;
  if (diff < 0.5) return f;
  if (diff > 0.5) return f + 1;
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

// True when the value must be returned as it is. A modulus of 1e-10 or less counts as zero through
// qnSign, which also keeps the callers from dividing by zero.
bool KeepUnrounded(double d, double Modulus) {
  return std::isnan(d) || std::isnan(Modulus) || qnSign(Modulus) <= 0;
}

}  // namespace

// A quiet NaN with its sign bit set. It compares unequal even to itself, so test for it with
// qnIsNan, not with "==".
double qnNaN() { return std::bit_cast<double>(0xFFF8000000000000ull); }

int32_t qnToInteger(std::string_view S, int32_t Default) {
  int32_t v;
  return qnTryStrToInt(S, v) ? v : Default;
}

// Blanks and no-break spaces are dropped wherever they stand, and comma and point both become the
// decimal mark: "1 234,5" reads as 1234.5. Neither sign can therefore group thousands. "NaN" is
// accepted because qnDoubleToStr writes it.
double qnToDouble(std::string_view S, double Default) {
  if (qnAnsiSameText(S, "NaN")) return qnNaN();
  const char mark = qnFormatSettings().DecimalSeparator;
  std::string s;
  s.reserve(S.size());
  for (char c : S) {
    if (c == ' ' || c == '\xA0') continue;
    s += (c == ',' || c == '.') ? mark : c;
  }
  double v;
  return qnTryTextToFloat(s, v, mark) ? v : Default;
}

// Cuts from the first digit or "-" to the last digit and keeps just digits, signs and marks of
// that stretch: "cca -12,5 kg" leaves "-12.5".
double qnExtractDouble(std::string_view S, double Default) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t first = 0;
  while (first < S.size() && S[first] != '-' && !isDigit(S[first])) ++first;
  // With no digit or "-" in the text the whole of it goes on, so qnToDouble decides about what is
  // left.
  if (first == S.size()) first = 0;
  std::string_view rest = S.substr(first);
  size_t last = rest.size();
  while (last > 0 && !isDigit(rest[last - 1])) --last;
  if (last > 0) rest = rest.substr(0, last);
  std::string kept;
  for (char c : rest) {
    if (c == ',') kept += '.';
    else if (c == '+' || c == '-' || c == '.' || isDigit(c)) kept += c;
  }
  return qnToDouble(kept, Default);
}

// Drops everything but digits, signs and decimal marks, so units and grouping blanks do no harm:
// "1 234,50 EUR" leaves "1234,50".
double qnToCurrency(std::string_view S, double Default) {
  std::string s(S);
  for (char& c : s) {
    bool keep = c == '+' || c == ',' || c == '-' || c == '.' || (c >= '0' && c <= '9');
    if (!keep) c = ' ';
  }
  s = qnTrim(s);
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\xA0'; }), s.end());
  const char mark = qnFormatSettings().DecimalSeparator;
  s = ReplaceChar(ReplaceChar(std::move(s), ',', mark), '.', mark);
  int64_t amount;
  if (!qnTryTextToCurrency(s, amount, mark)) return Default;
  // The parsed amount counts ten-thousandths: 12345000 stands for 1234.5.
  return static_cast<double>(amount) / 10000.0;
}

// Changes a text only if it reads as a number with the current separator; words that merely
// contain a comma come back unchanged.
std::string qnNormalizeDecimal(std::string_view S) {
  if (S.find_first_of(",.") == std::string_view::npos) return std::string(S);
  double v;
  if (!qnTryTextToFloat(S, v, qnFormatSettings().DecimalSeparator)) return std::string(S);
  return ReplaceChar(std::string(S), ',', '.');
}

// Works modulo 2^32, so of more than eight digits the last eight count. A character that is no
// hexadecimal digit adds -1 in its place instead of failing: "1G" gives 16 - 1 = 15. Empty text
// gives 0.
int32_t qnHexToInt(std::string_view S) {
  static const std::string_view digits = "0123456789ABCDEF";
  uint32_t r = 0;
  for (char c : S) {
    size_t p = digits.find(qnUpperChar(c));
    int32_t d = p == std::string_view::npos ? -1 : static_cast<int32_t>(p);
    r = r * 16u + static_cast<uint32_t>(d);
  }
  return static_cast<int32_t>(r);
}

std::string qnFormatNumber(double t, std::string_view Format) {
  return ReplaceChar(qnFormatFloat(Format, t, qnFormatSettings()), ',', '.');
}

std::string qnDoubleToStr(double d) {
  if (std::isnan(d)) return "NaN";
  return ReplaceChar(qnFloatToStr(d, qnFormatSettings()), ',', '.');
}

std::string qnFormatByTemplate(double d, double Template) {
  // A zero template asks for no particular number of places, so the value is written in full.
  if (std::isnan(d) || std::isnan(Template) || Template == 0) return qnDoubleToStr(d);
  // The template's sign is no part of the picture: a "-" in it would be
  // written in front of every value.
  std::string picture = qnFloatToStr(std::fabs(Template), qnFormatSettings());
  // The picture takes a point as its decimal mark whatever the separator in force. Template 0.25
  // becomes "0.00", so 3.14159 is written with two places.
  for (char& c : picture) {
    if (qnIsDigitChar(c)) c = '0';
    else if (c == ',') c = '.';
  }
  return qnFormatNumber(d, picture);
}

// Formats with the current settings, their number of currency decimals included, and leaves the
// decimal mark as they write it, unlike qnDoubleToStr.
std::string qnCurrencyToStr(double d) {
  const TQnFormatSettings& fs = qnFormatSettings();
  return qnFloatToText(d, TQnFloatFormat::Currency, 18, fs.CurrencyDecimals, fs);
}

std::string qnBooleanToStr(bool b) { return b ? "1" : "0"; }

// Takes English and Czech words, case ignored. The text is not trimmed, so a word with blanks
// around it gives Default, as empty text does.
bool qnToBoolean(std::string_view S, bool Default) {
  for (const char* t : {"YES", "TRUE", "Y", "ANO", "A", "1"}) {
    if (qnAnsiSameText(S, t)) return true;
  }
  for (const char* f : {"NO", "FALSE", "N", "NE", "0"}) {
    if (qnAnsiSameText(S, f)) return false;
  }
  return Default;
}

uint32_t qnRgbColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

std::string qnColorToStr(uint32_t Value) {
  // A system colour has no components of its own; callers resolve it with qnColorToRGB first.
  if (Value & 0x80000000u) RaiseRange();
  return "#" + qnIntToHex(Value & 0xFF, 2) + qnIntToHex((Value >> 8) & 0xFF, 2) +
         qnIntToHex((Value >> 16) & 0xFF, 2);
}

// Tries "#RRGGBB", then "RGB(r,g,b)", then a colour name or integer.
uint32_t qnToColor(std::string_view S, uint32_t Default) {
  if (!S.empty() && S[0] == '#') {
    // The digits run red, green, blue, the reverse of the stored order: "#FF8000" becomes
    // 0x0080FF. This branch does not use Default.
    uint32_t v = static_cast<uint32_t>(qnHexToInt(S.substr(1)));
    return qnRgbColor(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
  }
  std::string t = qnTrim(S);
  if (t.empty()) return Default;
  if (qnAnsiUpperCase(t).rfind("RGB(", 0) == 0) {
    std::string rest = t.substr(4);
    int32_t parts[3];
    // A part that is no integer counts as 0, whereas an integer outside 0 to 255 raises
    // ERangeError below.
    parts[0] = qnToInteger(qnNextToken(rest, ','), 0);
    parts[1] = qnToInteger(qnNextToken(rest, ','), 0);
    parts[2] = qnToInteger(qnNextToken(rest, ')'), 0);
    for (int32_t p : parts) {
      if (p < 0 || p > 255) RaiseRange();
    }
    return qnRgbColor(static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
                      static_cast<uint8_t>(parts[2]));
  }
  uint32_t color;
  if (StringToColor(S, color)) return color;
  // Lets the prefix be left out: "Red" is found as "clRed".
  if (StringToColor("cl" + std::string(S), color)) return color;
  return Default;
}

uint32_t qnColorToRGB(uint32_t Color) {
  if ((Color & 0x80000000u) == 0) return Color;
  uint32_t index = Color & 0xFF;
  // The bound check covers indexes past the table, which come out as black.
  return index < std::size(SystemColorValues) ? SystemColorValues[index] : 0;
}

uint32_t qnLightColor(uint32_t Color) {
  uint32_t rgb = qnColorToRGB(Color);
  // Mixes one part of the colour with three parts of white (765 = 3 * 255): 0 becomes 191, 128
  // becomes 223 and 255 stays. The mask lets the caller pass the shifted colour without cutting it
  // down.
  auto light = [](uint32_t c) { return static_cast<uint8_t>(((c & 0xFF) + 765) / 4); };
  return qnRgbColor(light(rgb), light(rgb >> 8), light(rgb >> 16));
}

uint16_t qnToShortCut(std::string_view S) {
  if (qnAnsiSameText(S, "none")) return 0;
  // 65535 doubles as the mark for "not an integer", which sends the text on to TextToShortCut. Any
  // other integer in range is the code itself: "16450" is 0x4042, the same as "Ctrl+B".
  int32_t v = qnToInteger(S, 65535);
  if (v < 0 || v > 65535) RaiseRange();
  if (v != 65535) return static_cast<uint16_t>(v);
  return TextToShortCut(S);
}

// The modifiers come in a fixed order, and TextToShortCut reads the result back. A key without a
// name gives empty text even when modifiers are set.
std::string qnShortCutToText(uint16_t ShortCut) {
  std::string name = KeyName(static_cast<uint8_t>(ShortCut & 0xFF));
  if (name.empty()) return "";
  std::string s;
  if (ShortCut & scShift) s += "Shift+";
  if (ShortCut & scCtrl) s += "Ctrl+";
  if (ShortCut & scAlt) s += "Alt+";
  return s + name;
}

std::string qnEnumToStr(int Value, const char* const* Names, int Count) {
  return Value >= 0 && Value < Count ? Names[Value] : "";
}

// Returns the index of the first matching name, case ignored; Names must hold at least Count
// entries.
int qnStrToEnum(std::string_view S, const char* const* Names, int Count, int Default) {
  for (int i = 0; i < Count; ++i) {
    if (qnAnsiSameText(S, Names[i])) return i;
  }
  return Default;
}

std::string qnEnumToStr(int Value, const TEnumInfo& Type) { return qnEnumToStr(Value, Type.Names, Type.Count); }

int qnStrToEnum(std::string_view S, const TEnumInfo& Type, int Default) {
  return qnStrToEnum(S, Type.Names, Type.Count, Default);
}

// Reverses the byte order, so applying it twice restores the value.
int64_t qnSwap64(int64_t Value) {
  return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(Value)));
}

// Computed in double throughout: the quotient may lie far outside any
// integer type.
double qnTrunc(double d, double Modulus) {
  return KeepUnrounded(d, Modulus) ? d : Modulus * std::trunc(d / Modulus);
}

// Rounds towards minus infinity: -7 with modulus 5 gives -10, where qnTrunc gives -5.
double qnFloor(double d, double Modulus) {
  return KeepUnrounded(d, Modulus) ? d : Modulus * std::floor(d / Modulus);
}

double qnCeil(double d, double Modulus) {
  return KeepUnrounded(d, Modulus) ? d : Modulus * std::ceil(d / Modulus);
}

// Ties go to the even multiple: with modulus 5, 12.5 gives 10 and 17.5 gives 20.
double qnRound(double d, double Modulus) {
  return KeepUnrounded(d, Modulus) ? d : Modulus * RoundHalfEven(d / Modulus);
}

double qnRound5(double d, double Modulus) {
  if (KeepUnrounded(d, Modulus)) return d;
  // Scaling to tenths of the modulus and adding the tolerance lifts ties, and values that binary
  // storage leaves just under one, over the half. With modulus 0.01, 1.005 becomes about
  // 100.50000000001 and rounds to 1.01. Negative ties move up too: -12.5 with modulus 5 gives -10.
  return Modulus * RoundHalfEven((d / (Modulus / 10) + kEpsilon) / 10);
}

// Values within 1e-10 of zero, both ends included, have sign 0, which absorbs small rounding
// remainders.
int qnSign(double d) {
  if (d < -kEpsilon) return -1;
  if (d > kEpsilon) return 1;
  return 0;
}

bool qnZero(double d) { return std::fabs(d) < kEpsilon; }
bool qnIsNan(double d) { return std::isnan(d); }

namespace {

// An infinite result from a finite argument means overflow, as for qnExp(710), and raises; an
// infinite argument may pass its infinity on.
double CheckedResult(double Argument, double Result) {
  if (std::isinf(Result) && !std::isinf(Argument)) throw EOverflow("Floating point overflow");
  return Result;
}

// Raises before the logarithm is taken, since std::log would by default return NaN or minus
// infinity and carry on. The callers return NaN arguments before they get here.
void CheckLogArgument(double d) {
  if (d < 0) throw EInvalidOp("Invalid floating point operation");
  if (d == 0) throw EZeroDivide("Floating point division by zero");
}

}  // namespace

double qnExp(double d) { return std::isnan(d) ? d : CheckedResult(d, std::exp(d)); }

double qnLn(double d) {
  if (std::isnan(d)) return d;
  CheckLogArgument(d);
  return std::log(d);
}

double qnLog(double d) {
  if (std::isnan(d)) return d;
  CheckLogArgument(d);
  return std::log10(d);
}

double qnPower10(double d) { return std::isnan(d) ? d : CheckedResult(d, std::pow(10.0, d)); }

}  // namespace qn
