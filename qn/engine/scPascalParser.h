// The scanner of the script dialect: a pull scanner that delimits tokens.
//
// The caller loads a text, reads the current token (code, text, place) and
// asks for the next one. Numbers, strings and character codes are only
// delimited here; their values are read by the compiler from the token text.
// Identifiers and keywords are ASCII only and case-insensitive; identifiers
// come back upper-cased in Token and as written in RawToken.
//
// Traps: a lexical error calls OnScanError once and makes the current token
// the end of the text; every later NextToken repeats that, so a caller that
// stops at the end of the text stops at the first error. TokenPos stays at
// the bad token so a message points at it. Strings and "//" comments never
// span lines; a "//" comment may end the text without a line break.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// Token codes: 0..30 lexical classes and symbols, 31..95 keywords.
enum TScPasToken : std::uint8_t {
  CSTI_EOF = 0,
  CSTI_Comment = 1,
  CSTI_Whitespace = 2,
  CSTI_Identifier = 3,
  CSTI_SemiColon = 4,
  CSTI_Comma = 5,
  CSTI_Period = 6,
  CSTI_Colon = 7,
  CSTI_OpenRound = 8,
  CSTI_CloseRound = 9,
  CSTI_OpenBlock = 10,
  CSTI_CloseBlock = 11,
  CSTI_Assignment = 12,
  CSTI_Equal = 13,
  CSTI_NotEqual = 14,
  CSTI_Greater = 15,
  CSTI_GreaterEqual = 16,
  CSTI_Less = 17,
  CSTI_LessEqual = 18,
  CSTI_Plus = 19,
  CSTI_Minus = 20,
  CSTI_Divide = 21,
  CSTI_Multiply = 22,
  CSTI_Integer = 23,
  CSTI_Real = 24,
  CSTI_String = 25,
  CSTI_Char = 26,
  CSTI_HexInt = 27,
  CSTI_AddressOf = 28,
  CSTI_Dereference = 29,
  CSTI_TwoDots = 30,
  CSTII_and = 31,
  CSTII_array = 32,
  CSTII_begin = 33,
  CSTII_case = 34,
  CSTII_const = 35,
  CSTII_div = 36,
  CSTII_do = 37,
  CSTII_downto = 38,
  CSTII_else = 39,
  CSTII_end = 40,
  CSTII_for = 41,
  CSTII_function = 42,
  CSTII_if = 43,
  CSTII_in = 44,
  CSTII_mod = 45,
  CSTII_not = 46,
  CSTII_of = 47,
  CSTII_or = 48,
  CSTII_procedure = 49,
  CSTII_program = 50,
  CSTII_repeat = 51,
  CSTII_record = 52,
  CSTII_set = 53,
  CSTII_shl = 54,
  CSTII_shr = 55,
  CSTII_then = 56,
  CSTII_to = 57,
  CSTII_type = 58,
  CSTII_until = 59,
  CSTII_uses = 60,
  CSTII_var = 61,
  CSTII_while = 62,
  CSTII_with = 63,
  CSTII_xor = 64,
  CSTII_exit = 65,
  CSTII_break = 66,
  CSTII_class = 67,
  CSTII_constructor = 68,
  CSTII_destructor = 69,
  CSTII_inherited = 70,
  CSTII_private = 71,
  CSTII_public = 72,
  CSTII_published = 73,
  CSTII_protected = 74,
  CSTII_property = 75,
  CSTII_virtual = 76,
  CSTII_override = 77,
  CSTII_as = 78,
  CSTII_is = 79,
  CSTII_unit = 80,
  CSTII_continue = 81,
  CSTII_try = 82,
  CSTII_except = 83,
  CSTII_finally = 84,
  CSTII_external = 85,
  CSTII_forward = 86,
  CSTII_export = 87,
  CSTII_label = 88,
  CSTII_goto = 89,
  CSTII_chr = 90,
  CSTII_ord = 91,
  CSTII_interface = 92,
  CSTII_implementation = 93,
  CSTII_out = 94,
  CSTII_nil = 95,
};

// Lexical error kinds handed to OnScanError.
enum TScParserErrorKind : std::uint8_t {
  iNoError = 0,
  iCommentError = 1,
  iStringError = 2,
  iCharError = 3,
  iSyntaxError = 4,
};

class TScPascalParser;
using TScParserErrorEvent = void (*)(void* Owner, TScPascalParser* Parser, TScParserErrorKind Kind);

// A place in the text with the token there and the error handler in force,
// for a look ahead that comes back (Mark, read on, Reset).
struct TScParserMark {
  std::int32_t LineStart = 0;
  std::int32_t Row = 1;
  std::int32_t TokenPos = 0;
  std::int32_t TokenLength = 0;
  std::uint8_t TokenId = 0;
  std::string Token;
  std::string RawToken;
  void* ErrorOwner = nullptr;
  TScParserErrorEvent OnScanError = nullptr;
};

class TScPascalParser {
 public:
  void LoadText(std::string_view Text);
  void NextToken();

  std::uint8_t TokenId() const { return FTokenId; }
  const std::string& Token() const { return FToken; }
  const std::string& RawToken() const { return FRawToken; }
  std::int32_t TokenPos() const { return FTokenPos; }
  std::int32_t Row() const { return FRow; }
  // 1-based column of the current token.
  std::int32_t TokenColumn() const { return FTokenPos - FLineStart + 1; }

  void SetOnScanError(void* Owner, TScParserErrorEvent Handler) {
    FErrorOwner = Owner;
    FOnScanError = Handler;
  }
  // The current place; Reset returns to it and restores its error handler.
  TScParserMark Mark() const;
  void Reset(const TScParserMark& M);
  bool ReturnComments = false;
  bool ReturnBlanks = false;

 private:
  // Scans the token at FTokenPos: its code and length, or an error kind.
  TScParserErrorKind ScanToken(std::uint8_t& Id, std::int32_t& Length);
  // The character at Pos; NUL outside the text.
  char At(std::int32_t Pos) const {
    return Pos >= 0 && static_cast<std::size_t>(Pos) < FSourceText.size() ? FSourceText[Pos] : '\0';
  }
  // Counts the line breaks in [From, To) into FRow and FLineStart.
  void CountLines(std::int32_t From, std::int32_t To);

  std::string FSourceText;
  bool FHasText = false;
  std::int32_t FLineStart = 0;
  std::int32_t FRow = 1;
  std::int32_t FTokenPos = 0;
  std::int32_t FTokenLength = 0;
  std::uint8_t FTokenId = CSTI_EOF;
  std::string FToken;
  std::string FRawToken;
  void* FErrorOwner = nullptr;
  TScParserErrorEvent FOnScanError = nullptr;
};

}  // namespace qn
