// Code page 1250 tables and conversions; see rtlCodePage.h.
#include "platform/rtl/rtlCodePage.h"

#include <array>

namespace qn {
namespace {

// Bytes 0x80..0xFF as UTF-16. Undefined bytes map to U+0081 and so on.
constexpr char16_t kHigh[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Upper/lower pairs above ASCII (lower, upper).
constexpr unsigned char kCasePairs[][2] = {
    {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
    {0xB3, 0xA3}, {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBE, 0xBC}, {0xBF, 0xAF},
};

// Accented letters and the plain letter they carry.
constexpr unsigned char kPlain[][2] = {
    {0x8A, 'S'}, {0x8C, 'S'}, {0x8D, 'T'}, {0x8E, 'Z'}, {0x8F, 'Z'},
    {0x9A, 's'}, {0x9C, 's'}, {0x9D, 't'}, {0x9E, 'z'}, {0x9F, 'z'},
    {0xA3, 'L'}, {0xA5, 'A'}, {0xAA, 'S'}, {0xAF, 'Z'}, {0xB3, 'l'},
    {0xB9, 'a'}, {0xBA, 's'}, {0xBC, 'L'}, {0xBE, 'l'}, {0xBF, 'z'},
    {0xC0, 'R'}, {0xC1, 'A'}, {0xC2, 'A'}, {0xC3, 'A'}, {0xC4, 'A'},
    {0xC5, 'L'}, {0xC6, 'C'}, {0xC7, 'C'}, {0xC8, 'C'}, {0xC9, 'E'},
    {0xCA, 'E'}, {0xCB, 'E'}, {0xCC, 'E'}, {0xCD, 'I'}, {0xCE, 'I'},
    {0xCF, 'D'}, {0xD0, 'D'}, {0xD1, 'N'}, {0xD2, 'N'}, {0xD3, 'O'},
    {0xD4, 'O'}, {0xD5, 'O'}, {0xD6, 'O'}, {0xD8, 'R'}, {0xD9, 'U'},
    {0xDA, 'U'}, {0xDB, 'U'}, {0xDC, 'U'}, {0xDD, 'Y'}, {0xDE, 'T'},
    {0xE0, 'r'}, {0xE1, 'a'}, {0xE2, 'a'}, {0xE3, 'a'}, {0xE4, 'a'},
    {0xE5, 'l'}, {0xE6, 'c'}, {0xE7, 'c'}, {0xE8, 'c'}, {0xE9, 'e'},
    {0xEA, 'e'}, {0xEB, 'e'}, {0xEC, 'e'}, {0xED, 'i'}, {0xEE, 'i'},
    {0xEF, 'd'}, {0xF0, 'd'}, {0xF1, 'n'}, {0xF2, 'n'}, {0xF3, 'o'},
    {0xF4, 'o'}, {0xF5, 'o'}, {0xF6, 'o'}, {0xF8, 'r'}, {0xF9, 'u'},
    {0xFA, 'u'}, {0xFB, 'u'}, {0xFC, 'u'}, {0xFD, 'y'}, {0xFE, 't'},
};

// Values of TTables::Class. A byte given neither keeps 0, which is how qnIsLetterChar tells that
// it is no letter.
enum : unsigned char { kUpper = 1, kLower = 2 };

// Four lookup tables indexed by byte value, so that a case or accent question costs one array
// access. The constructor first maps each byte to itself and then overwrites the letters; a byte
// that no later step touches, such as a digit, stays unchanged and has class 0.
struct TTables {
  std::array<unsigned char, 256> Upper{}, Lower{}, Plain{}, Class{};
  // Reverse map of U+0080..U+2122 is sparse: kept as a sorted scan of kHigh.
  TTables() {
    for (int i = 0; i < 256; ++i) Upper[i] = Lower[i] = Plain[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c) {
      Upper[c] = static_cast<unsigned char>(c - 32);
      Lower[c - 32] = static_cast<unsigned char>(c);
      Class[c] = kLower;
      Class[c - 32] = kUpper;
    }
    // Enters both directions at once: pair(0xE8, 0xC8) sets Upper[0xE8] to 0xC8 and Lower[0xC8] to
    // 0xE8, and classes both bytes.
    auto pair = [this](int lo, int up) {
      Upper[lo] = static_cast<unsigned char>(up);
      Lower[up] = static_cast<unsigned char>(lo);
      Class[lo] = kLower;
      Class[up] = kUpper;
    };
    for (auto& p : kCasePairs) pair(p[0], p[1]);
    // 0xC0..0xDE pair with 0xE0..0xFE, except the multiplication sign 0xD7
    // and the sharp s 0xDF, which has no capital.
    for (int up = 0xC0; up <= 0xDE; ++up)
      if (up != 0xD7) pair(up + 0x20, up);
    // Only the class is set, so Upper[0xDF] remains 0xDF: a lower-case letter that upper-casing
    // leaves alone.
    Class[0xDF] = kLower;
    // The plain letter keeps the case of the accented one: 0xC8 gives 'C', 0xE8 gives 'c'.
    for (auto& p : kPlain) Plain[p[0]] = p[1];
  }
};

// Built on the first call, which C++ makes thread-safe for a local static, and only read
// afterwards. Static initializers of other units can therefore use the case functions too.
const TTables& Tables() {
  static const TTables t;
  return t;
}

// Where char is signed, byte 0xE8 is -24: without this cast it would be a negative table index and
// would compare below ASCII.
unsigned char U(char c) { return static_cast<unsigned char>(c); }

// Has no four-byte form, so c must be below 0x10000; the largest value in kHigh is 0x2122. U+010D
// takes the two-byte branch: 0xC0 | 4 and 0x80 | 0x0D give C4 8D.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns 0xFFFFFFFF on a
// malformed sequence (overlong, surrogate, truncated, out of range).
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  // The lead byte is consumed before anything can fail, so a caller's loop advances even over
  // malformed input. i must be below s.size() on entry.
  const unsigned char b = U(s[i++]);
  if (b < 0x80) return b;
  int extra;
  char32_t c;
  char32_t min;
  if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; min = 0x10000; }
  else return 0xFFFFFFFF;
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, since it may begin the next character: E2 82 41 fails at
    // 41, and the next round reads 41 as 'A'.
    if (i >= s.size() || (U(s[i]) & 0xC0) != 0x80) return 0xFFFFFFFF;
    c = (c << 6) | (U(s[i++]) & 0x3F);
  }
  // min is the smallest value that needs this length, which catches overlong forms: C0 80 decodes
  // to 0, below 0x80. The error value lies above 0x10FFFF, so it cannot be confused with a decoded
  // character.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFFFFFF;
  return c;
}

}  // namespace

char16_t qnCp1250ToChar16(unsigned char c) { return c < 0x80 ? c : kHigh[c - 0x80]; }

// Searches kHigh for the code point; the position found is the byte less 0x80, so U+20AC at
// position 0 gives 0x80. The comparison uses the full 32 bits, so U+1010D is not taken for U+010D.
// U+0080 is not in the table and gives Missing.
char qnChar16ToCp1250(char32_t c, char Missing) {
  if (c < 0x80) return static_cast<char>(c);
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  return Missing;
}

// Answers what qnChar16ToCp1250 cannot: there a result equal to Missing may also be a genuine
// character, such as a real '?'.
bool qnCp1250Has(char32_t c) {
  if (c < 0x80) return true;
  for (char16_t h : kHigh)
    if (h == c) return true;
  return false;
}

std::string qnCp1250ToUtf8(std::string_view s) {
  std::string out;
  // An estimate for mostly ASCII text, not a bound: a byte such as 0x80 becomes three bytes, and
  // the string then grows by itself.
  out.reserve(s.size() + s.size() / 4);
  for (char c : s) AppendUtf8(out, qnCp1250ToChar16(U(c)));
  return out;
}

std::u16string qnCp1250ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char c : s) out += qnCp1250ToChar16(U(c));
  return out;
}

std::string qnUtf8ToCp1250(std::string_view s, char Missing) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (U(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    // One Missing stands for all the bytes DecodeUtf8 consumed, so the overlong pair C0 80 gives
    // one, not two.
    const char32_t c = DecodeUtf8(s, i);
    out += c == 0xFFFFFFFF ? Missing : qnChar16ToCp1250(c, Missing);
  }
  return out;
}

// Uses the same decoder as qnUtf8ToCp1250, so both agree on what is malformed. Empty text is
// valid.
bool qnIsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (U(s[i]) < 0x80) {
      ++i;
    } else if (DecodeUtf8(s, i) == 0xFFFFFFFF) {
      return false;
    }
  }
  return true;
}

std::string qnUtf16ToCp1250(std::u16string_view s, char Missing) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    // Either half of a pair may stand alone. D83D DE00 gives one Missing for both units, while a
    // lone D83D or DE00 gives one for itself and the unit after it is read normally.
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate pair is one character the code page cannot hold.
      if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
      out += Missing;
      continue;
    }
    out += qnChar16ToCp1250(c, Missing);
  }
  return out;
}

char qnUpperChar(char c) { return static_cast<char>(Tables().Upper[U(c)]); }
char qnLowerChar(char c) { return static_cast<char>(Tables().Lower[U(c)]); }
char qnPlainChar(char c) { return static_cast<char>(Tables().Plain[U(c)]); }
bool qnIsUpperChar(char c) { return Tables().Class[U(c)] == kUpper; }
bool qnIsLowerChar(char c) { return Tables().Class[U(c)] == kLower; }
bool qnIsLetterChar(char c) { return Tables().Class[U(c)] != 0; }

namespace {
// Replaces byte for byte, so the result has the length of s and positions found in one are valid
// in the other.
template <typename F>
std::string MapBytes(std::string_view s, F f) {
  std::string out(s);
  for (char& c : out) c = f(c);
  return out;
}
}  // namespace

std::string qnAnsiUpperCase(std::string_view s) { return MapBytes(s, qnUpperChar); }
std::string qnAnsiLowerCase(std::string_view s) { return MapBytes(s, qnLowerChar); }
std::string qnRemoveAccents(std::string_view s) { return MapBytes(s, qnPlainChar); }
std::string qnAsciiUpperCase(std::string_view s) {
  return MapBytes(s, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}
std::string qnAsciiLowerCase(std::string_view s) {
  return MapBytes(s, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

int qnAnsiCompareText(std::string_view a, std::string_view b) {
  // Letters sort by their plain form first, so that "č" stands beside "c";
  // the accented form decides only between otherwise equal texts.
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  // Remembers the first accent difference only. For "ča" and "cb" it becomes 1 at the first
  // letter, but the plain 'A' and 'B' at the second decide, and the result is -1.
  int tie = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ua = U(qnUpperChar(a[i])), ub = U(qnUpperChar(b[i]));
    // Plain forms are taken from the capitals, so letters of either case compare as 'A' to 'Z':
    // "a" sorts before "_" although its byte is larger.
    const unsigned char pa = U(qnPlainChar(static_cast<char>(ua))), pb = U(qnPlainChar(static_cast<char>(ub)));
    if (pa != pb) return pa < pb ? -1 : 1;
    if (tie == 0 && ua != ub) tie = ua < ub ? -1 : 1;
  }
  // Length outranks accents: "č" sorts before "ca", since the plain forms agree as far as the
  // shorter text goes.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return tie;
}

int qnAnsiCompareStr(std::string_view a, std::string_view b) {
  // Refines qnAnsiCompareText, so that a list sorted by one stays sorted
  // by the other wherever they differ only in case.
  if (int r = qnAnsiCompareText(a, b)) return r;
  // A zero from qnAnsiCompareText means equal lengths, so b[i] is in range, and equal capitals at
  // each position, so what is left to decide is case.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const bool la = qnIsLowerChar(a[i]), lb = qnIsLowerChar(b[i]);
    if (la != lb) return la ? -1 : 1;
    return U(a[i]) < U(b[i]) ? -1 : 1;
  }
  return 0;
}

// Accents count here: "č" matches "Č" but not "c". Case mapping keeps the length, so texts of
// different size can be refused at once.
bool qnAnsiSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (qnUpperChar(a[i]) != qnUpperChar(b[i])) return false;
  return true;
}

std::string qnAnsiReplaceText(std::string_view S, std::string_view OldPattern, std::string_view NewPattern) {
  std::string result;
  if (OldPattern.empty() || OldPattern.size() > S.size()) return std::string(S);
  result.reserve(S.size());
  // The last place where the pattern still fits. The early return above keeps this unsigned
  // subtraction from wrapping.
  const std::size_t last = S.size() - OldPattern.size();
  std::size_t i = 0;
  while (i <= last) {
    if (qnAnsiSameText(S.substr(i, OldPattern.size()), OldPattern)) {
      result += NewPattern;
      i += OldPattern.size();
    } else {
      result += S[i++];
    }
  }
  // Appends the tail too short for a match. Replacing "aa" in "aaa" leaves i at 2, past last, and
  // this adds the final "a"; when i equals S.size(), substr gives an empty view.
  result += S.substr(i);
  return result;
}

}  // namespace qn
