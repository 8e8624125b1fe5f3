// Text utilities of the common unit; see qnCommon_Texts.h.
#include "qn/common/qnCommon_Texts.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Values.h"

namespace qn {

namespace {

constexpr char kNoBreakSpace = '\xA0';

// The Czech and Slovak letters with diacritics and their plain letters; every
// other byte maps to itself.
struct TUnCzechTable {
  char Map[256];
  constexpr TUnCzechTable() : Map() {
    for (int i = 0; i < 256; ++i) Map[i] = static_cast<char>(i);
    const unsigned char from[] = {0x8A, 0x8D, 0x8E, 0x9A, 0x9D, 0x9E, 0xBC, 0xBE, 0xC0, 0xC1, 0xC5,
                                  0xC8, 0xC9, 0xCC, 0xCD, 0xCF, 0xD2, 0xD3, 0xD8, 0xDA, 0xDD, 0xE0,
                                  0xE1, 0xE5, 0xE8, 0xE9, 0xEC, 0xED, 0xEF, 0xF2, 0xF3, 0xF8, 0xF9,
                                  0xFA, 0xFD};
    const char to[] = "STZstzLlRALCEEIDNORUYralceeidnoruuy";
    for (size_t i = 0; i < sizeof from; ++i) Map[from[i]] = to[i];
  }
};
constexpr TUnCzechTable UnCzechTable;

// Line breaks of every kind (CR LF, CR, LF) made CR LF.
std::string AdjustLineBreaks(std::string_view S) {
  std::string r;
  r.reserve(S.size() + S.size() / 8);
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '\n') {
      r += "\r\n";
    } else if (S[i] == '\r') {
      r += "\r\n";
      if (i + 1 < S.size() && S[i + 1] == '\n') ++i;
    } else {
      r += S[i];
    }
  }
  return r;
}

// Replaces every occurrence of From by To, scanning left to right.
std::string ReplaceAll(std::string_view S, std::string_view From, std::string_view To) {
  std::string r;
  size_t start = 0;
  for (size_t p; (p = S.find(From, start)) != std::string_view::npos; start = p + From.size()) {
    r.append(S.substr(start, p - start));
    r.append(To);
  }
  r.append(S.substr(start));
  return r;
}

// Replaces the first occurrence only; true when there was one.
bool ReplaceFirst(std::string& S, std::string_view From, std::string_view To) {
  size_t p = S.find(From);
  if (p == std::string::npos) return false;
  S.replace(p, From.size(), To);
  return true;
}

// Collapses doubled separators, except a pair at the very start.
std::string CollapseSeparators(std::string S, char Sep) {
  if (S.size() < 2) return S;
  std::string r(1, S[0]);
  for (size_t i = 1; i < S.size(); ++i) {
    if (S[i] == Sep && r.size() > 1 && r.back() == Sep) continue;
    r += S[i];
  }
  return r;
}

// Holds a list's update bracket open for the lifetime of the guard.
class TUpdateGuard {
 public:
  explicit TUpdateGuard(TStrings& List) : FList(List) { FList.BeginUpdate(); }
  ~TUpdateGuard() { FList.EndUpdate(); }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

 private:
  TStrings& FList;
};

}  // namespace

std::string qnLowerCase(std::string_view S) { return qnAnsiLowerCase(S); }
std::string qnUpperCase(std::string_view S) { return qnAnsiUpperCase(S); }

std::string qnEscapeMarkup(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (char c : S) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string qnTrim(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && qnIsBlankChar(S[b])) ++b;
  while (e > b && qnIsBlankChar(S[e - 1])) --e;
  return std::string(S.substr(b, e - b));
}

std::string qnTrimLeft(std::string_view S) {
  size_t b = 0;
  while (b < S.size() && qnIsBlankChar(S[b])) ++b;
  return std::string(S.substr(b));
}

std::string qnTrimRight(std::string_view S) {
  size_t e = S.size();
  while (e > 0 && qnIsBlankChar(S[e - 1])) --e;
  return std::string(S.substr(0, e));
}

bool qnSameText(std::string_view S1, std::string_view S2) { return qnAnsiSameText(S1, S2); }

bool qnStartsWith(std::string_view S, std::string_view Mask) {
  return qnAnsiSameText(S.substr(0, Mask.size()), Mask);
}

bool qnEndsWith(std::string_view S, std::string_view Mask) {
  return qnAnsiSameText(Mask.size() > S.size() ? S : S.substr(S.size() - Mask.size()), Mask);
}

std::string qnUnCzech(std::string_view S) {
  std::string r(S);
  for (char& c : r) c = UnCzechTable.Map[static_cast<unsigned char>(c)];
  return r;
}

std::string qnUnTag(std::string_view S) {
  std::string r;
  bool inside = false;
  for (char c : S) {
    if (c == '<') {
      if (!inside) r += ' ';
      inside = true;
    } else if (c == '>') {
      inside = false;
    } else if (!inside) {
      r += c;
    }
  }
  return r;
}

std::string qnNormalizeSpaces(std::string_view S) {
  std::string s = AdjustLineBreaks(qnTrim(S));
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 33 || c == kNoBreakSpace) c = ' ';
  }
  static const std::string_view patterns[][2] = {
      {"  ", " "}, {" ,", ","}, {",,", ","}, {" (", "("}, {"( ", "("}, {" )", ")"},
      {" ]", "]"}, {" [", "["}, {"[ ", "["}, {".;", ";"}, {" ;", ";"},
  };
  bool changed = true;
  while (changed) {
    changed = false;
    for (const auto& p : patterns) changed |= ReplaceFirst(s, p[0], p[1]);
    s = qnTrim(s);
    if (!s.empty() && s.back() == ',') {
      s.pop_back();
      changed = true;
    }
  }
  return s;
}

std::string qnAdjustSpaces(std::string_view S) {
  std::string r(S);
  bool ordinary = true;
  for (char& c : r) {
    if (c == '\n') {
      ordinary = false;
    } else if (c == ' ') {
      if (!ordinary) c = kNoBreakSpace;
      ordinary = false;
    } else {
      ordinary = true;
    }
  }
  return r;
}

std::string qnCrLfLineBreaks(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    const char c = S[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < S.size() && S[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string qnStringPreview(std::string_view S, int MaxLength) {
  std::string s = AdjustLineBreaks(qnTrim(S));
  long limit = MaxLength;
  if (MaxLength >= 1) {
    s = ReplaceAll(s, "\r\n", "|");
  } else {
    limit = -static_cast<long>(MaxLength);
  }
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  // One change per pass, the first rule that matches.
  for (;;) {
    size_t p;
    if ((p = s.find("||")) != std::string::npos) s.erase(p, 1);
    else if ((p = s.find("  ")) != std::string::npos) s.erase(p, 1);
    else if ((p = s.find("| ")) != std::string::npos) s.erase(p, 1);
    else if ((p = s.find(" |")) != std::string::npos) s.erase(p, 1);
    else if ((p = s.find("| |")) != std::string::npos) s.erase(p, 2);
    else break;
  }
  s = qnTrim(s);
  if (limit < static_cast<long>(s.size())) {
    return s.substr(0, static_cast<size_t>(std::max(0L, limit - 3))) + "...";
  }
  return s;
}

std::string qnMakeIdentifier(std::string_view S) {
  std::string s = qnUnCzech(S);
  for (char& c : s) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!keep) c = '_';
  }
  std::string r;
  for (char c : s) {
    if (c == '_' && !r.empty() && r.back() == '_') continue;
    r += c;
  }
  return qnTrim(r);
}

std::string qnNextToken(std::string& S, char Separator) {
  size_t p = S.find(Separator);
  std::string token = qnTrim(std::string_view(S).substr(0, p));
  if (p == std::string::npos) S.clear();
  else S.erase(0, p + 1);
  return token;
}

std::string qnSemicolonValue(std::string_view Name, std::string S) {
  for (;;) {
    std::string item = qnNextToken(S, ';');
    if (item.size() > Name.size() && item.compare(0, Name.size(), Name) == 0 && item[Name.size()] == '=') {
      return item.substr(Name.size() + 1);
    }
    if (S.empty()) return "";
  }
}

std::string qnUtf8ToAnsi(std::string_view S) { return qnUtf8ToCp1250(S, '?'); }

std::string qnSlashPath(std::string_view S) {
  std::string s(S);
  std::replace(s.begin(), s.end(), '\\', '/');
  return CollapseSeparators(std::move(s), '/');
}

std::string qnBackslashPath(std::string_view S) {
  std::string s(S);
  std::replace(s.begin(), s.end(), '/', '\\');
  return CollapseSeparators(std::move(s), '\\');
}

std::string qnStripCR(std::string_view S) {
  std::string r;
  r.reserve(S.size());
  for (char c : S) {
    if (c != '\r') r += c;
  }
  return r;
}

std::string qnIfEmpty(const std::string& S, const std::string& Default) { return S.empty() ? Default : S; }

std::string qnUrlDecode(std::string_view S) {
  std::string r;
  r.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '%' && i + 2 < S.size()) {
      r += static_cast<char>(qnHexToInt(S.substr(i + 1, 2)) & 0xFF);
      i += 2;
    } else if (S[i] == '+') {
      r += ' ';
    } else {
      r += S[i];
    }
  }
  return r;
}

namespace {

bool IsWordChar(char C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_';
}

// Where the next "db:" that begins a word stands, from From on.
size_t FindDbUrl(std::string_view Text, size_t From) {
  for (size_t at = Text.find(':', From); at != std::string_view::npos; at = Text.find(':', at + 1)) {
    if (at < 2 || at - 2 < From) continue;
    const size_t start = at - 2;
    if ((Text[start] | 0x20) != 'd' || (Text[start + 1] | 0x20) != 'b') continue;
    if (start > 0 && IsWordChar(Text[start - 1])) continue;
    return start;
  }
  return std::string_view::npos;
}

// Where the "=" of Item (a raw "name=value" of a query, up to its "&") stands
// as the loader reads the item, URL-decoded: its offset in Item and the offset
// of the value after it ("=" or "%3D" and so on), or npos for an item without
// one.
struct TQnItemEquals {
  size_t At = std::string_view::npos;
  size_t Value = std::string_view::npos;
};

TQnItemEquals FindItemEquals(std::string_view Item) {
  for (size_t p = 0; p < Item.size();) {
    if (Item[p] == '=') return {p, p + 1};
    if (Item[p] == '%' && p + 2 < Item.size()) {
      if ((qnHexToInt(Item.substr(p + 1, 2)) & 0xFF) == '=') return {p, p + 3};
      p += 3;
    } else {
      ++p;
    }
  }
  return {};
}

}  // namespace

std::string qnMaskDbPasswords(std::string_view Text) {
  constexpr auto npos = std::string_view::npos;
  std::string out;
  size_t copied = 0;
  // The text is read in stretches that follow one another, each from a "db:"
  // (or from where a password that ran past one ends) to the end of its line
  // or the next "db:", so that a text is read once however many it holds.
  // The loader reads a URL's parameters to the end of the line, so a "db:"
  // without a "?" of its own is text inside a parameter: the parameters read
  // before it go on in its stretch (`items`), as they do after a password
  // that ran past a "db:".
  size_t at = FindDbUrl(Text, 0), search = at + 3, items = npos;
  while (at != npos) {
    const size_t next = FindDbUrl(Text, search);
    const bool atUrl = search != at;
    // The parameters run to the end of the line or the next "db:" URL; a
    // double quote does not end them, since a query names its fields so.
    const size_t limit = next == npos ? Text.size() : next;
    size_t lineEnd = at, query = npos;
    for (; lineEnd < limit && Text[lineEnd] != '\r' && Text[lineEnd] != '\n'; ++lineEnd)
      if (Text[lineEnd] == '?' && query == npos) query = lineEnd;
    size_t item = atUrl && query != npos ? query + 1 : items;
    items = npos;
    size_t resume = npos;
    while (item != npos && item <= lineEnd) {
      size_t amp = item;
      while (amp < lineEnd && Text[amp] != '&') ++amp;
      const std::string_view raw = Text.substr(item, amp - item);
      const TQnItemEquals eq = FindItemEquals(raw);
      if (eq.At != npos && qnSameText(qnUrlDecode(raw.substr(0, eq.At)), "password")) {
        // The value ends at "&", a double quote, a line break or the end of
        // the text, even past a "db:" that it holds.
        const size_t valueEnd = std::min(Text.find_first_of("&\"\r\n", item + eq.Value), Text.size());
        out.append(Text.substr(copied, item - copied));
        out += raw[eq.At] == '=' ? raw.substr(0, eq.At) : std::string_view("password");
        out += "=***";
        copied = valueEnd;
        if (valueEnd > lineEnd) {
          resume = valueEnd;
          break;
        }
      }
      item = amp + 1;
    }
    if (resume != npos) {
      // A password ran past the next "db:": the URL's parameters go on where
      // it ends, unless that is the line's end.
      if (resume < Text.size() && Text[resume] != '\r' && Text[resume] != '\n') {
        at = search = items = resume;
        continue;
      }
      at = FindDbUrl(Text, resume);
    } else {
      if (item != npos && lineEnd == next) items = next;
      at = next;
    }
    search = at + 3;
  }
  if (copied == 0) return std::string(Text);
  out.append(Text.substr(copied));
  return out;
}

namespace {

// The entries of a name=value list by name, built once per expansion: a
// lookup costs the name's length, not the list's, so a request with many
// parameters that refer to many others stays linear. A list compares names
// without regard to case (code page 1250), so upper-cased names are equal
// exactly when the list's IndexOfName would match them; a string list told
// to tell case apart matches the very bytes. The first entry of a name wins,
// as with IndexOfName.
class TQnNameIndex {
 public:
  explicit TQnNameIndex(const TStrings& Values) {
    const auto* list = dynamic_cast<const TStringList*>(&Values);
    FExact = list && list->CaseSensitive();
    const int n = Values.Count();
    for (int i = 0; i < n; ++i) {
      const std::string s = Values.Get(i);
      const size_t p = s.find(Values.NameValueSeparator());
      if (p != std::string::npos) FByName.try_emplace(Key(std::string_view(s).substr(0, p)), i);
    }
  }

  int Find(const std::string& Name) const {
    const auto it = FByName.find(Key(Name));
    return it == FByName.end() ? -1 : it->second;
  }

 private:
  bool FExact = false;
  std::unordered_map<std::string, int> FByName;

  std::string Key(std::string_view Name) const { return FExact ? std::string(Name) : qnUpperCase(Name); }
};

}  // namespace

std::string qnExpandMacros(std::string_view S, const TStrings& Values, bool KeepUnknown) {
  const TQnNameIndex index(Values);
  // The text still to scan is kept reversed, so that putting a value in
  // front of it is an append and every character is handled once per time it
  // is inserted.
  std::string rev(S.rbegin(), S.rend());
  std::string result;
  int substitutions = 0;
  size_t growth = 0;
  // The names being expanded, innermost last, each with the length the
  // reversed rest had before its value went in: while the rest is longer,
  // part of that value is still unread. A reference to a name that is being
  // expanded stays as its text ("$(name)"), so a value that refers to itself,
  // directly or through others, is expanded once and ends there.
  struct TActive {
    int Index;
    size_t RestBefore;
  };
  std::vector<TActive> active;
  std::vector<int> depth;  // per entry: how often it stands in `active`
  while (!rev.empty()) {
    const size_t n = rev.size();
    if (n < 2 || rev[n - 1] != '$' || rev[n - 2] != '(') {
      result += rev.back();
      rev.pop_back();
      continue;
    }
    // Values read to their end are no longer being expanded: a reference
    // that starts where a value's text has been read entirely lies after it.
    while (!active.empty() && n <= active.back().RestBefore) {
      --depth[static_cast<size_t>(active.back().Index)];
      active.pop_back();
    }
    rev.resize(n - 2);
    // The name runs to the next ")", or to the end when there is none.
    const size_t close = rev.rfind(')');
    const size_t nameFrom = close == std::string::npos ? 0 : close + 1;
    const std::string name(rev.rbegin(), rev.rbegin() + static_cast<long>(rev.size() - nameFrom));
    rev.resize(close == std::string::npos ? 0 : close);
    const int i = index.Find(name);
    if (i < 0) {
      if (KeepUnknown) result += "$(" + name + ")";
      continue;
    }
    if (depth.size() <= static_cast<size_t>(i)) depth.resize(static_cast<size_t>(i) + 1, 0);
    if (depth[static_cast<size_t>(i)] > 0) {
      result += "$(" + name + ")";
      continue;
    }
    const std::string value = Values.ValueFromIndex(i);
    if (substitutions >= kQnMacroSubstitutionLimit || growth + value.size() > kQnMacroGrowthLimit) {
      // Enough: values that double through each other would exhaust memory.
      // The rest stays as written.
      result += "$(" + name + (close == std::string::npos ? "" : ")");
      result.append(rev.rbegin(), rev.rend());
      return result;
    }
    // The value is scanned again: it may hold references of its own.
    ++substitutions;
    growth += value.size();
    active.push_back({i, rev.size()});
    ++depth[static_cast<size_t>(i)];
    rev.append(value.rbegin(), value.rend());
  }
  return result;
}

void qnSemicolonListToStrings(std::string_view S, TStrings& List) {
  TUpdateGuard guard(List);
  List.Clear();
  std::string rest(S);
  while (!rest.empty()) {
    std::string item = qnNextToken(rest, ';');
    if (!item.empty()) List.Add(item);
  }
}

void qnSplitQuery(std::string_view S, TStrings& List) {
  TUpdateGuard guard(List);
  List.Clear();
  size_t start = 0;
  while (start <= S.size()) {
    size_t amp = S.find('&', start);
    if (amp == std::string_view::npos) amp = S.size();
    if (amp > start) List.Add(qnUrlDecode(S.substr(start, amp - start)));
    start = amp + 1;
  }
}

void qnOffsetToLineCol(std::string_view S, int Count, int& Line, int& Column) {
  if (Count < 0) throw ERangeError("Range check error");
  size_t n = std::min<size_t>(static_cast<size_t>(Count), S.size());
  Line = 1;
  Column = 1;
  for (size_t i = 0; i < n; ++i) {
    if (S[i] == '\n') {
      ++Line;
      Column = 1;
    } else {
      ++Column;
    }
  }
}

TQnPoint qnOffsetToPoint(std::string_view S, int Count) {
  TQnPoint p;
  qnOffsetToLineCol(S, Count, p.Y, p.X);
  return p;
}

int qnPointToOffset(std::string_view S, TQnPoint P) {
  int64_t k = static_cast<int64_t>(P.Y) - 1;
  int64_t base = 0;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '\n') --k;
    if (k < 0) {
      base = static_cast<int64_t>(i) + 1;
      break;
    }
  }
  int64_t shift = static_cast<int64_t>(P.X) - 1;
  if (shift < 0 && -shift >= base) return static_cast<int>(base);
  return static_cast<int>(base + shift);
}

}  // namespace qn
