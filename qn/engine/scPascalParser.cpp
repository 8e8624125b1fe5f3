// The scanner: token delimiting, keyword lookup and line counting.
#include "qn/engine/scPascalParser.h"

#include "qn/engine/scUtils.h"

namespace qn {

namespace {

// A row of the keyword table. Text must be in capitals, because a scanned word is raised to
// capitals before it is compared with it.
struct TScKeyword {
  const char* Text;
  std::uint8_t Id;
};

// Sorted by text in byte order: the lookup is a binary search.
constexpr TScKeyword Keywords[] = {
    {"AND", CSTII_and},
    {"ARRAY", CSTII_array},
    {"AS", CSTII_as},
    {"BEGIN", CSTII_begin},
    {"BREAK", CSTII_break},
    {"CASE", CSTII_case},
    {"CHR", CSTII_chr},
    {"CLASS", CSTII_class},
    {"CONST", CSTII_const},
    {"CONSTRUCTOR", CSTII_constructor},
    {"CONTINUE", CSTII_continue},
    {"DESTRUCTOR", CSTII_destructor},
    {"DIV", CSTII_div},
    {"DO", CSTII_do},
    {"DOWNTO", CSTII_downto},
    {"ELSE", CSTII_else},
    {"END", CSTII_end},
    {"EXCEPT", CSTII_except},
    {"EXIT", CSTII_exit},
    {"EXPORT", CSTII_export},
    {"EXTERNAL", CSTII_external},
    {"FINALLY", CSTII_finally},
    {"FOR", CSTII_for},
    {"FORWARD", CSTII_forward},
    {"FUNCTION", CSTII_function},
    {"GOTO", CSTII_goto},
    {"IF", CSTII_if},
    {"IMPLEMENTATION", CSTII_implementation},
    {"IN", CSTII_in},
    {"INHERITED", CSTII_inherited},
    {"INTERFACE", CSTII_interface},
    {"IS", CSTII_is},
    {"LABEL", CSTII_label},
    {"MOD", CSTII_mod},
    {"NIL", CSTII_nil},
    {"NOT", CSTII_not},
    {"OF", CSTII_of},
    {"OR", CSTII_or},
    {"ORD", CSTII_ord},
    {"OUT", CSTII_out},
    {"OVERRIDE", CSTII_override},
    {"PRIVATE", CSTII_private},
    {"PROCEDURE", CSTII_procedure},
    {"PROGRAM", CSTII_program},
    {"PROPERTY", CSTII_property},
    {"PROTECTED", CSTII_protected},
    {"PUBLIC", CSTII_public},
    {"PUBLISHED", CSTII_published},
    {"RECORD", CSTII_record},
    {"REPEAT", CSTII_repeat},
    {"SET", CSTII_set},
    {"SHL", CSTII_shl},
    {"SHR", CSTII_shr},
    {"THEN", CSTII_then},
    {"TO", CSTII_to},
    {"TRY", CSTII_try},
    {"TYPE", CSTII_type},
    {"UNIT", CSTII_unit},
    {"UNTIL", CSTII_until},
    {"USES", CSTII_uses},
    {"VAR", CSTII_var},
    {"VIRTUAL", CSTII_virtual},
    {"WHILE", CSTII_while},
    {"WITH", CSTII_with},
    {"XOR", CSTII_xor},
};
// Adding or removing a keyword means changing this count too. The check does not cover the order
// of the rows, and a row out of order could make the search miss words.
static_assert(sizeof Keywords / sizeof Keywords[0] == 65);

// The longest keyword; a longer word is an identifier.
constexpr std::size_t MaxKeywordLength = 14;

// Changes the letters a to z alone, whatever the locale, so other bytes pass through as they are.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Keywords match in either case. For "goto" the search probes rows 32 (LABEL), 15 (ELSE), 23
// (FORWARD) and 27 (IMPLEMENTATION), then hits row 25 and returns CSTII_goto.
std::uint8_t KeywordOrIdentifier(std::string_view Word) {
  if (Word.size() > MaxKeywordLength) return CSTI_Identifier;
  char buffer[MaxKeywordLength];
  for (std::size_t i = 0; i < Word.size(); ++i) buffer[i] = UpperAscii(Word[i]);
  // The buffer has no terminating zero, so the view must carry the word's length.
  const std::string_view upper(buffer, Word.size());
  int low = 0;
  int high = static_cast<int>(sizeof Keywords / sizeof Keywords[0]) - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int order = upper.compare(Keywords[middle].Text);
    if (order == 0) return Keywords[middle].Id;
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return CSTI_Identifier;
}

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsBlank(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

}  // namespace

// The values must stand in the order of the mark's fields. The source text is not part of the
// mark, so a mark fits just the text it was taken from.
TScParserMark TScPascalParser::Mark() const {
  return {FLineStart, FRow, FTokenPos, FTokenLength, FTokenId, FToken, FRawToken, FErrorOwner, FOnScanError};
}

// Puts back the error handler along with the position. A look-ahead can therefore switch the
// handler off after Mark, as LookAheadFlags does, and get it back here.
void TScPascalParser::Reset(const TScParserMark& M) {
  FLineStart = M.LineStart;
  FRow = M.Row;
  FTokenPos = M.TokenPos;
  FTokenLength = M.TokenLength;
  FTokenId = M.TokenId;
  FToken = M.Token;
  FRawToken = M.RawToken;
  FErrorOwner = M.ErrorOwner;
  FOnScanError = M.OnScanError;
}

// Takes its own copy of the text and leaves the first token ready on return. The error handler is
// not touched, so it has to be set beforehand to hear of an error in that first token.
void TScPascalParser::LoadText(std::string_view Text) {
  FSourceText.assign(Text);
  FHasText = !FSourceText.empty();
  FTokenPos = 0;
  // NextToken first steps over the current token, so a zero length makes it start at position 0.
  FTokenLength = 0;
  FTokenId = CSTI_EOF;
  FLineStart = 0;
  FRow = 1;
  FToken.clear();
  FRawToken.clear();
  NextToken();
}

// Looks at positions From up to but not including To. CR, LF and the pair CR LF each count as one
// line break. With "a", CR, LF and a space, the range 1 to 4 adds one row and sets the line start
// to 3.
void TScPascalParser::CountLines(std::int32_t From, std::int32_t To) {
  for (std::int32_t i = From; i < To; ++i) {
    const char c = FSourceText[i];
    if (c == 13) {
      if (i + 1 < To && FSourceText[i + 1] == 10) ++i;
    } else if (c != 10) {
      continue;
    }
    ++FRow;
    FLineStart = i + 1;
  }
}

// Measures the token at FTokenPos without moving past it; NextToken does that. Row and line start
// do change here, through CountLines. After an error, Id and Length are not meaningful.
TScParserErrorKind TScPascalParser::ScanToken(std::uint8_t& Id, std::int32_t& Length) {
  const std::int32_t start = FTokenPos;
  std::int32_t p = start;
  const char c = At(p);
  Length = 1;
  switch (c) {
    case '\0':
      Id = CSTI_EOF;
      // With no length, further calls of NextToken stay at the end and keep giving EOF.
      Length = 0;
      return iNoError;
    case '$':
      ++p;
      while (IsHexDigit(At(p))) ++p;
      Id = CSTI_HexInt;
      Length = p - start;
      return iNoError;
    case '\'':
      ++p;
      for (;;) {
        const char s = At(p);
        if (s == '\'') break;
        // A string must close on its own line. A doubled quote gets no special treatment, so
        // 'it''s' gives two String tokens, 'it' and 's'.
        if (s == '\0' || s == 13 || s == 10) return iStringError;
        ++p;
      }
      Id = CSTI_String;
      // Here p is on the closing quote, so the quotes are part of the token.
      Length = p + 1 - start;
      return iNoError;
    case '#':
      ++p;
      if (At(p) == '$') {
        ++p;
        while (IsHexDigit(At(p))) ++p;
      } else {
        while (IsDigit(At(p))) ++p;
        // Refuses a letter or underscore straight after the decimal digits, as in #65a, instead of
        // starting a new token there.
        if (IsIdentStart(At(p))) return iCharError;
      }
      Id = CSTI_Char;
      Length = p - start;
      return iNoError;
    case '(':
      if (At(p + 1) != '*') {
        Id = CSTI_OpenRound;
        return iNoError;
      }
      // The search starts at the asterisk of the opening pair, so "(*)" is a
      // whole comment.
      ++p;
      for (;;) {
        if (At(p) == '\0') return iCommentError;
        if (At(p) == '*' && At(p + 1) == ')') break;
        ++p;
      }
      Id = CSTI_Comment;
      Length = p + 2 - start;
      // Lines are counted once the closing mark is found, so an unclosed comment is reported with
      // the row it starts in.
      CountLines(start, p);
      return iNoError;
    case '{':
      for (;;) {
        if (At(p) == '\0') return iCommentError;
        if (At(p) == '}') break;
        ++p;
      }
      Id = CSTI_Comment;
      Length = p + 1 - start;
      CountLines(start, p);
      return iNoError;
    case '/':
      if (At(p + 1) != '/') {
        Id = CSTI_Divide;
        return iNoError;
      }
      // A line comment ends at the line break or at the end of the text.
      while (At(p) != '\0' && At(p) != 13 && At(p) != 10) ++p;
      Id = CSTI_Comment;
      // The line break stays outside the comment and is counted with the blanks that follow.
      Length = p - start;
      return iNoError;
    case ':':
      Id = At(p + 1) == '=' ? CSTI_Assignment : CSTI_Colon;
      Length = Id == CSTI_Assignment ? 2 : 1;
      return iNoError;
    case '<':
      if (At(p + 1) == '=') {
        Id = CSTI_LessEqual;
        Length = 2;
      } else if (At(p + 1) == '>') {
        Id = CSTI_NotEqual;
        Length = 2;
      } else {
        Id = CSTI_Less;
      }
      return iNoError;
    case '>':
      Id = At(p + 1) == '=' ? CSTI_GreaterEqual : CSTI_Greater;
      Length = Id == CSTI_GreaterEqual ? 2 : 1;
      return iNoError;
    case '.':
      Id = At(p + 1) == '.' ? CSTI_TwoDots : CSTI_Period;
      Length = Id == CSTI_TwoDots ? 2 : 1;
      return iNoError;
    case '=': Id = CSTI_Equal; return iNoError;
    case ')': Id = CSTI_CloseRound; return iNoError;
    case '[': Id = CSTI_OpenBlock; return iNoError;
    case ']': Id = CSTI_CloseBlock; return iNoError;
    case ',': Id = CSTI_Comma; return iNoError;
    case ';': Id = CSTI_SemiColon; return iNoError;
    case '+': Id = CSTI_Plus; return iNoError;
    case '-': Id = CSTI_Minus; return iNoError;
    case '*': Id = CSTI_Multiply; return iNoError;
    case '@': Id = CSTI_AddressOf; return iNoError;
    case '^': Id = CSTI_Dereference; return iNoError;
    default:
      break;
  }
  if (IsIdentStart(c)) {
    while (IsIdentChar(At(p))) ++p;
    Length = p - start;
    // The word is cut from the source as written; just the keyword lookup ignores case.
    Id = KeywordOrIdentifier(std::string_view(FSourceText).substr(start, Length));
    return iNoError;
  }
  if (IsDigit(c)) {
    bool real = false;
    while (IsDigit(At(p))) ++p;
    // A point followed by another point belongs to a range: "1..5" gives Integer, TwoDots,
    // Integer. "3.14" is one Real of length 4, and "1." is a Real of length 2.
    if (At(p) == '.' && At(p + 1) != '.') {
      real = true;
      ++p;
      while (IsDigit(At(p))) ++p;
    }
    Id = real ? CSTI_Real : CSTI_Integer;
    Length = p - start;
    return iNoError;
  }
  if (IsBlank(c)) {
    while (IsBlank(At(p))) ++p;
    Id = CSTI_Whitespace;
    Length = p - start;
    CountLines(start, p);
    return iNoError;
  }
  // Reached by characters that start no token, such as "!" or a byte outside ASCII. Inside strings
  // and comments they are accepted.
  return iSyntaxError;
}

// Moves to the next token, passing over comments and blanks unless the caller asked for them.
void TScPascalParser::NextToken() {
  if (!FHasText) {
    FTokenLength = 0;
    FTokenPos = 0;
    FTokenId = CSTI_EOF;
    return;
  }
  for (;;) {
    FTokenPos += FTokenLength;
    std::uint8_t id = CSTI_EOF;
    std::int32_t length = 0;
    const TScParserErrorKind error = ScanToken(id, length);
    if (error != iNoError) {
      // The position stays at the start of the bad token. With length 0, another call scans the
      // same place and reports the error again.
      FTokenLength = 0;
      FTokenId = CSTI_EOF;
      FToken.clear();
      FRawToken.clear();
      // Called last, so the handler already sees an EOF token and the position of the error.
      if (FOnScanError) FOnScanError(FErrorOwner, this, error);
      return;
    }
    FTokenId = id;
    FTokenLength = length;
    // The length is already stored, so the next round steps over the skipped text.
    if ((id == CSTI_Comment && !ReturnComments) || (id == CSTI_Whitespace && !ReturnBlanks)) continue;
    switch (id) {
      case CSTI_Comment:
      case CSTI_Whitespace:
      case CSTI_Integer:
      case CSTI_Real:
      case CSTI_String:
      case CSTI_Char:
      case CSTI_HexInt:
        // Assigned in place, so that the strings keep their buffers.
        FRawToken.assign(FSourceText, FTokenPos, length);
        FToken = FRawToken;
        break;
      case CSTI_Identifier:
        FRawToken.assign(FSourceText, FTokenPos, length);
        FToken = FRawToken;
        // Names compare without regard to case through FToken, while FRawToken keeps the spelling
        // for messages.
        for (char& c : FToken) c = UpperAscii(c);
        break;
      default:
        // Keywords and symbols carry no text; callers tell them apart by the token id.
        FToken.clear();
        FRawToken.clear();
        break;
    }
    return;
  }
}

}  // namespace qn
