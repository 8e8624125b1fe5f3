// TParser: the tokenizer of form text (the text form of stored components).
//
// The parser reads its stream from the stream's position; the constructor
// reads the first token. Tokens:
//   toSymbol   an identifier (ASCII letters, digits, '_'; not starting with a
//              digit), or any other single character ('=', '.', '-', '{' ...)
//   toString   '...' parts with '' for a quote and #nnn decimal character
//              codes (0..255), joined when nothing stands between them
//              ('a'#13#10'b'); the result is code-page-1250 bytes. A string
//              may not run over the end of its line.
//   toInteger  decimal digits, with '-' right before them, or '$' and hex
//              digits
//   toFloat    decimal digits with a '.' and/or an exponent ('1.5', '2.',
//              '2e3', '-0.5E-2'), or digits followed by one of the type
//              letters s c d (any case) that the platform writes after float
//              values ('1.25s', '7c'); the letter is part of TokenString
//   toEOF      the end of the stream, or a #0 byte
// Blanks and control characters between tokens are skipped. SourceLine is
// the line of the current token, from 1 (CR LF, CR and LF each end a line);
// SourcePos is the stream offset of the current token's first byte.
//
// Errors raise EParserError (an EConvertError) "<text> on line <n>":
//   Error(Ident)           the text of message Ident (the pe... constants
//                          below); an unknown ident reads "Parser error <n>"
//   ErrorStr(Message)      the text as given
//   CheckToken(T)          toSymbol "Identifier expected", toString "String
//                          expected", toInteger and toFloat "Number
//                          expected", toEOF "End of file expected", any
//                          other character "'<c>' expected"
//   CheckTokenSymbol(S)    "<S> expected"
//   reading a token        "Invalid string constant" (string not closed on
//                          its line, '#' without digits, a code above 255),
//                          "Invalid integer number: $" ('$' without digits),
//                          "Invalid floating point number: <text>" (an
//                          exponent without digits)
//   HexToBinary            "Invalid binary value"
// TokenInt and TokenFloat raise EConvertError "'<text>' is not a valid
// integer value" / "... floating point value" for a token that is not such
// a number; TokenInt is 32-bit (the scripts' Integer): a decimal beyond it
// fails, and hex digits are a bit pattern ($FFFFFFFF is -1).
// TokenSymbolIs compares without regard to letter case.
//
// On destruction the stream is put back to the start of the current token,
// so that a reader that stops early leaves the rest unread. The stream is
// not owned. Main thread, like all objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/rtlClasses.h"

namespace qn {

class TStream;

QN_EXCEPTION_CLASS(EParserError, EConvertError);

inline constexpr char toEOF = 0;
inline constexpr char toSymbol = 1;
inline constexpr char toString = 2;
inline constexpr char toInteger = 3;
inline constexpr char toFloat = 4;

// The message identifiers Error(Ident) knows.
inline constexpr int peIdentifierExpected = 1;
inline constexpr int peStringExpected = 2;
inline constexpr int peNumberExpected = 3;
inline constexpr int peInvalidBinary = 4;
inline constexpr int peInvalidString = 5;

class TParser : public TObject {
  QN_CLASS(TParser, TObject)

 public:
  explicit TParser(TStream* Stream);
  ~TParser() override;

  // Reads the next token and answers its kind.
  char NextToken();
  char Token() const { return FToken; }
  int SourceLine() const { return FTokenLine; }
  int64_t SourcePos() const { return FTokenPos; }

  // The token's text: the decoded bytes of a string, the digits of a number
  // (without the float type letter), the symbol itself.
  std::string TokenString() const;
  int32_t TokenInt() const;
  long double TokenFloat() const;
  // The float type letter written after the value, upper case ('S', 'C',
  // 'D'); #0 when none.
  char FloatType() const { return FFloatType; }
  // A dotted name (Form1.Button1.Font): the current symbol and every
  // following '.' symbol pair, read; answers them joined.
  std::string TokenComponentIdent();
  bool TokenSymbolIs(std::string_view S) const;
  void CheckToken(char T);
  void CheckTokenSymbol(std::string_view S);
  [[noreturn]] void Error(int Ident);
  [[noreturn]] void ErrorStr(const std::string& Message);
  // Reads pairs of hex digits (blanks between pairs skipped) from the text
  // after the current token up to a '}', which becomes the current token,
  // and writes the bytes to Stream. Anything else before the '}' (or the
  // end) writes nothing and raises "Invalid binary value".
  void HexToBinary(TStream* Stream);

 private:
  int PeekByte(size_t Ahead = 0);
  int ReadByte();
  void SkipBlanks();
  void ReadString();
  void ReadNumber();

  // The stream is held by its handle id: a script may free the stream
  // before the parser, which must then neither read it nor seek it back.
  TStream* Stream() const;
  TQnHandle FStreamId;
  int64_t FOrigin;           // stream position where the parser started
  std::string FText;         // the bytes read so far
  size_t FPos = 0;           // read position in FText
  bool FAtEnd = false;       // the stream has no more bytes
  char FToken = toEOF;
  std::string FTokenText;
  char FFloatType = 0;
  int FLine = 1;             // line of FPos
  int FTokenLine = 1;
  int64_t FTokenPos = 0;
  size_t FTokenStart = 0;    // FText offset of the current token
};

}  // namespace qn
