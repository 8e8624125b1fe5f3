// See rxEngine.h.
#include "platform/regexpr/rxEngine.h"

// Compiles one expression with PCRE2, runs it over a stored input and keeps the current match as
// offset pairs, from which groups and substitutions are cut later. Exec, ExecPos and ExecNext make
// sure through Compile that compiled code exists, then go through Search, which replaces the match
// state. Changing a modifier drops only the compiled code, while a new expression drops the match
// too. SubExpressions scans the expression text by itself, without PCRE2 or engine state. The
// width has to be defined before pcre2.h is included, because the header picks its types and
// function names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>

#include "platform/rtl/rtlCodePage.h"

namespace qn {
namespace {

// PCRE2's table layout: lower-case map, case-flip map, ten class bitmaps of
// 32 bytes, then one type-flag byte per character.
constexpr std::size_t LowerOffset = 0;
// The parts lie end to end: 256 + 256 = 512, plus 10 bitmaps of 32 bytes = 832, plus 256 type
// bytes = 1088, which is qnRegExprCharTablesSize.
constexpr std::size_t FlipOffset = 256;
constexpr std::size_t BitsOffset = 512;
constexpr std::size_t TypesOffset = 832;
// The order is PCRE2's: setBit uses the enumerator as the bitmap's index, so reordering would hand
// PCRE2 the wrong classes.
enum TBitClass { bcSpace, bcXDigit, bcDigit, bcUpper, bcLower, bcWord, bcGraph, bcPrint, bcPunct, bcCntrl };
enum : unsigned char { ctSpace = 0x01, ctLetter = 0x02, ctLowerLetter = 0x04, ctDigit = 0x08, ctWord = 0x10 };

// The table is a static because PCRE2 keeps the pointer instead of copying the bytes, so it has to
// outlive every compiled expression.
const std::array<unsigned char, qnRegExprCharTablesSize>& BuildTables() {
  static const std::array<unsigned char, qnRegExprCharTablesSize> tables = [] {
    std::array<unsigned char, qnRegExprCharTablesSize> t{};
    // For 'A' (65) in bcUpper: 512 + 32 * 3 + 65 / 8 = byte 616, and 65 % 8 = bit 1.
    auto setBit = [&t](TBitClass k, int c) { t[BitsOffset + 32 * k + c / 8] |= static_cast<unsigned char>(1u << (c % 8)); };
    for (int i = 0; i < 256; ++i) {
      // Where char is signed, c is negative from 128 up, so the range tests below use i.
      const char c = static_cast<char>(i);
      const bool upper = qnIsUpperChar(c);
      const bool lower = qnIsLowerChar(c);
      const bool letter = qnIsLetterChar(c);
      const bool digit = qnIsDigitChar(c);
      const bool space = (i >= 0x09 && i <= 0x0D) || i == ' ';
      // The five bytes the code page leaves undefined act as control codes.
      const bool cntrl = i < 32 || i == 127 || i == 0x81 || i == 0x83 || i == 0x88 || i == 0x90 || i == 0x98;
      const bool word = letter || digit || i == '_';
      const bool print = !cntrl;
      const bool graph = print && i != ' ' && i != 0xA0;
      t[LowerOffset + i] = static_cast<unsigned char>(upper ? qnLowerChar(c) : c);
      t[FlipOffset + i] = static_cast<unsigned char>(upper ? qnLowerChar(c) : lower ? qnUpperChar(c) : c);
      if (space) setBit(bcSpace, i);
      if (digit || (i >= 'A' && i <= 'F') || (i >= 'a' && i <= 'f')) setBit(bcXDigit, i);
      if (digit) setBit(bcDigit, i);
      if (upper) setBit(bcUpper, i);
      if (lower) setBit(bcLower, i);
      if (word) setBit(bcWord, i);
      if (graph) setBit(bcGraph, i);
      if (print) setBit(bcPrint, i);
      // The test is on letters and digits, not on word, so "_" is both a word character and
      // punctuation.
      if (graph && !letter && !digit) setBit(bcPunct, i);
      if (cntrl) setBit(bcCntrl, i);
      unsigned char type = 0;
      if (space) type |= ctSpace;
      if (letter) type |= ctLetter;
      if (lower) type |= ctLowerLetter;
      if (digit) type |= ctDigit;
      if (word) type |= ctWord;
      t[TypesOffset + i] = type;
    }
    return t;
  }();
  return tables;
}

std::string PcreMessage(int Code) {
  PCRE2_UCHAR buffer[256];
  // The result is the text's length without its terminator, or negative when there is no complete
  // text to return.
  const int n = pcre2_get_error_message(Code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(Code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

[[noreturn]] void RaiseExec(const std::string& Text) { throw ERegExpr("TRegExpr(exec): " + Text); }

}  // namespace

const unsigned char* qnRegExprCharTables() { return BuildTables().data(); }

TQnRegExprEngine::TQnRegExprEngine() = default;

TQnRegExprEngine::~TQnRegExprEngine() { Release(); }

// Both free functions accept null, so this may run at any time. A null FCode is what tells Compile
// to work again.
void TQnRegExprEngine::FreeCode() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(FMatchData));
  pcre2_code_free(static_cast<pcre2_code*>(FCode));
  FMatchData = nullptr;
  FCode = nullptr;
}

// The input and FHasInput stay, so a new expression can be run over the same text.
void TQnRegExprEngine::Release() {
  FreeCode();
  FMatched = false;
  FGroups.clear();
}

void TQnRegExprEngine::SetModifier(bool& M, bool V) {
  if (M == V) return;
  M = V;
  // The groups are offsets into the unchanged input: the current match stays
  // readable, and the next search goes on from it with the new modifiers.
  FreeCode();
}

void TQnRegExprEngine::SetExpression(std::string_view E) {
  FExpression.assign(E);
  Release();
}

void TQnRegExprEngine::Compile() {
  if (FCode) return;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // Without these tables PCRE2 would use its built-in ones and not know the code page's letters.
  pcre2_set_character_tables(context, qnRegExprCharTables());
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  pcre2_set_bsr(context, PCRE2_BSR_ANYCRLF);
  uint32_t options = 0;
  if (FModI) options |= PCRE2_CASELESS;
  if (FModS) options |= PCRE2_DOTALL;
  if (FModM) options |= PCRE2_MULTILINE;
  if (FModX) options |= PCRE2_EXTENDED;
  // PCRE2_UNGREEDY swaps the two forms: with g off "a+" is lazy and "a+?" is greedy.
  if (!FModG) options |= PCRE2_UNGREEDY;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FExpression.data()), FExpression.size(), options,
                                   &error, &offset, context);
  pcre2_compile_context_free(context);
  // FCode is still null when this raises, so the next search tries the compile again and raises
  // again.
  if (!code) {
    throw ERegExpr("TRegExpr(comp): " + PcreMessage(error) + " at offset " + std::to_string(offset));
  }
  FCode = code;
  // Sized from the pattern, so it has a pair for each group and has to be made anew with each
  // compile.
  FMatchData = pcre2_match_data_create_from_pattern(code, nullptr);
}

void TQnRegExprEngine::SetInput(std::string_view S) {
  FInput.assign(S);
  FHasInput = true;
  FMatched = false;
  FGroups.clear();
}

bool TQnRegExprEngine::Exec() { return ExecPos(0); }

bool TQnRegExprEngine::ExecPos(std::size_t Offset) {
  // An empty text is a valid input, hence the separate flag. The test precedes Compile, so a
  // missing input is reported before a bad expression.
  if (!FHasInput) RaiseExec("No input string specified");
  Compile();
  return Search(Offset, false);
}

bool TQnRegExprEngine::ExecNext() {
  if (!FMatched) return false;
  // SetModifier may have freed the code while the match stayed.
  Compile();
  // Both offsets are copied out first, because Search clears FGroups. With "a*" over "baa" the
  // matches are 0..0, then 1..3, then the empty one at 3, then none.
  const std::size_t start = FGroups[0];
  const std::size_t end = FGroups[1];
  if (end != start) return Search(end, false);
  // After an empty match: first a non-empty match at the same place, then
  // the search moves on by one character (a CR LF pair counts as one).
  if (Search(end, true)) return true;
  if (end >= FInput.size()) return false;
  std::size_t next = end + 1;
  if (FInput[end] == '\r' && next < FInput.size() && FInput[next] == '\n') ++next;
  return Search(next, false);
}

// The old match is dropped before anything can fail, so no match, an Offset past the end and an
// exception all leave the engine unmatched. Offset equal to the size is allowed, since an empty
// match can lie there.
bool TQnRegExprEngine::Search(std::size_t Offset, bool NotEmptyAtStart) {
  FMatched = false;
  FGroups.clear();
  if (Offset > FInput.size()) return false;
  auto* code = static_cast<pcre2_code*>(FCode);
  auto* data = static_cast<pcre2_match_data*>(FMatchData);
  // Together the flags accept only a non-empty match starting exactly at Offset; ExecNext does the
  // moving on.
  const uint32_t options = NotEmptyAtStart ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  // The whole input is passed along with Offset, not a cut-off tail, so "^" and lookbehind still
  // see the text before it.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(FInput.data()), FInput.size(), Offset, options,
                             data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) RaiseExec(PcreMessage(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  // rc is one more than the highest group that took part (0 would mean the
  // vector was too small, which a vector made from the pattern never is).
  const int pairs = rc > 0 ? rc : static_cast<int>(pcre2_get_ovector_count(data));
  // "(a)|(b)" over "a" gives rc 2 and four entries; over "b" it gives rc 3 and six, with group 1
  // as PCRE2_UNSET.
  FGroups.assign(ovector, ovector + 2 * pairs);
  FMatched = true;
  return true;
}

int TQnRegExprEngine::SubExprMatchCount() const {
  if (!FMatched) return -1;
  return static_cast<int>(FGroups.size() / 2) - 1;
}

std::size_t TQnRegExprEngine::MatchOffset(int I) const {
  // A group needs both its entries: with four of them, I = 1 reads 2 and 3, while I = 2 would need
  // index 5 and gets npos.
  if (!FMatched || I < 0 || static_cast<std::size_t>(I) * 2 + 1 >= FGroups.size()) return std::string::npos;
  const std::size_t start = FGroups[2 * I];
  return start == PCRE2_UNSET ? std::string::npos : start;
}

std::size_t TQnRegExprEngine::MatchLen(int I) const {
  const std::size_t start = MatchOffset(I);
  if (start == std::string::npos) return 0;
  return FGroups[2 * I + 1] - start;
}

std::string TQnRegExprEngine::Match(int I) const {
  const std::size_t start = MatchOffset(I);
  if (start == std::string::npos) return {};
  return FInput.substr(start, FGroups[2 * I + 1] - start);
}

// One pass from left to right; inserted group text is not scanned again. Only an input is
// required: without a match the groups are empty.
std::string TQnRegExprEngine::Substitute(std::string_view Template) const {
  if (!FHasInput) RaiseExec("No input string specified");
  std::string out;
  out.reserve(Template.size());
  for (std::size_t i = 0; i < Template.size(); ++i) {
    const char c = Template[i];
    if (c == '\\' && i + 1 < Template.size()) {
      out += Template[++i];
      continue;
    }
    // A "$" or "\" at the very end has nothing to act on and is copied as it is.
    if (c != '$' || i + 1 >= Template.size()) {
      out += c;
      continue;
    }
    const char d = Template[i + 1];
    if (d == '&') {
      out += Match(0);
      ++i;
    } else if (qnIsDigitChar(d)) {
      // Every digit that follows belongs to the number: "$12" is group 12.
      std::size_t j = i + 1;
      int group = 0;
      while (j < Template.size() && qnIsDigitChar(Template[j])) {
        // The number stops growing once it has six digits, so it cannot overflow, but the
        // remaining digits are still consumed.
        if (group < 100000) group = group * 10 + (Template[j] - '0');
        ++j;
      }
      out += Match(group);
      i = j - 1;
    } else if (d == '{') {
      std::size_t j = i + 2;
      int group = 0;
      while (j < Template.size() && qnIsDigitChar(Template[j])) {
        if (group < 100000) group = group * 10 + (Template[j] - '0');
        ++j;
      }
      // Without a digit and the closing brace only "$" is written and the rest follows as plain
      // text, so "${x}" comes out unchanged.
      if (j > i + 2 && j < Template.size() && Template[j] == '}') {
        out += Match(group);
        i = j;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> TQnRegExprEngine::SubExpressions(std::string_view Expr, bool Extended) {
  // One pass over the text: a stack of open parentheses, capturing ones with
  // their slot in the result. Escapes, \Q...\E, character classes and, in
  // extended syntax, "#" comments hold no parentheses.
  struct TOpen {
    std::size_t Body;  // offset after the opening "("
    long Slot;         // index in the result, -1 when not capturing
  };
  std::vector<std::string> result;
  std::vector<TOpen> open;
  const std::size_t n = Expr.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = Expr[i];
    if (c == '\\') {
      if (i + 1 < n && Expr[i + 1] == 'Q') {
        const std::size_t e = Expr.find("\\E", i + 2);
        // Lands on the "E", and the loop's own step goes past it.
        i = e == std::string_view::npos ? n : e + 1;
      } else {
        ++i;
      }
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < n && Expr[j] == '^') ++j;
      // A "]" that comes first in a class, also after "^", is a member and does not close it.
      if (j < n && Expr[j] == ']') ++j;
      for (; j < n && Expr[j] != ']'; ++j) {
        if (Expr[j] == '\\') {
          ++j;
        } else if (Expr[j] == '[' && j + 1 < n && (Expr[j + 1] == ':' || Expr[j + 1] == '.' || Expr[j + 1] == '=')) {
          // In "[[:alpha:]]" the search finds ":]" at 8, j moves to its "]" at 9, and the loop
          // goes on to the real end at 10.
          const std::size_t e = Expr.find(std::string{Expr[j + 1], ']'}, j + 2);
          if (e != std::string_view::npos) j = e + 1;
        }
      }
      i = j;
    } else if (c == '#' && Extended) {
      while (i < n && Expr[i] != '\n' && Expr[i] != '\r') ++i;
    } else if (c == '(') {
      TOpen o{i + 1, -1};
      const std::string_view rest = Expr.substr(i + 1);
      if (rest.starts_with("?#")) {
        // A comment holds no groups: skip to its end.
        const std::size_t e = Expr.find(')', i + 3);
        i = e == std::string_view::npos ? n : e;
        continue;
      }
      // "(?<" opens a named group unless "=" or "!" makes it a lookbehind. The text of a named
      // group includes its name part: "(?<y>a)" gives "?<y>a".
      const bool named = rest.starts_with("?P<") || rest.starts_with("?'") ||
                         (rest.starts_with("?<") && !rest.starts_with("?<=") && !rest.starts_with("?<!"));
      if ((!rest.starts_with("?") && !rest.starts_with("*")) || named) {
        // The slot is taken at the opening parenthesis, which gives PCRE2's numbering: "(a(b))"
        // yields "a(b)", then "b".
        o.Slot = static_cast<long>(result.size());
        result.emplace_back();
      }
      // Groups that do not capture are pushed too, so that their ")" does not close an outer one.
      open.push_back(o);
    } else if (c == ')') {
      if (open.empty()) continue;
      const TOpen o = open.back();
      open.pop_back();
      if (o.Slot >= 0) result[o.Slot] = std::string(Expr.substr(o.Body, i - o.Body));
    }
  }
  // Groups left open run to the end of the text.
  for (const TOpen& o : open) {
    if (o.Slot >= 0) result[o.Slot] = std::string(Expr.substr(o.Body));
  }
  return result;
}

bool qnRegExprMatches(std::string_view S, std::string_view Expression) {
  TQnRegExprEngine engine;
  engine.SetExpression(Expression);
  engine.SetInput(S);
  return engine.Exec();
}

}  // namespace qn
