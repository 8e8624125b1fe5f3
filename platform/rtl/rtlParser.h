// TParser: the tokenizer of form text (the text form of stored components).
//
// The parser reads its stream from the stream's position; the constructor
// reads the first token. Tokens:
//   toSymbol   an identifier (letters, digits, '_'; not starting with a digit)
//              or any other single character ('=', '.', '(', ...)
//   toString   '...' parts with '' for a quote, and #nnn (or #$hh) character
//              codes, joined without blanks between them ('a'#13#10'b');
//              the result is code-page-1250 bytes; a string may not run
//              over the end of its line
//   toInteger  decimal digits with an optional leading '-', or '$' and hex
//              digits
//   toFloat    digits with a '.' or an exponent ('1.5', '2e3', '-0.5E-2'),
//              optionally followed by one of the type letters 's' 'c' 'd'
//              that the platform writes after float values
//   toEOF      the end of the stream (also a #0 byte in the text)
// Blanks, control characters and line ends between tokens are skipped.
// SourceLine counts lines from 1 (CR LF, CR and LF each end a line);
// SourcePos is the stream offset of the current token's first byte.
//
// Errors raise EParserError (an EConvertError) with "<text> on line <n>",
// where n is the line of the current token:
//   Error(Ident)            the text of message Ident (the pe... constants
//                           below); an unknown ident reads "Parser error <n>"
//   ErrorStr(Message)       the text as given
//   CheckToken(toSymbol)    "Identifier expected"; toString "String
//                           expected"; toInteger, toFloat "Number expected";
//                           any other "'<c>' expected"
//   CheckTokenSymbol(S)     "<S> expected"
//   bad characters          "Invalid string constant" (unterminated string,
//                           #code above 255), "Invalid binary value"
//                           (HexToBinary)
//   TokenInt beyond 32 bits "Invalid integer value"; TokenFloat of a text
//                           that is no number raises EConvertError from the
//                           conversion.
// TokenSymbolIs compares without regard to letter case (ASCII and
// code-page-1250 letters).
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
inline constexpr int peInvalidInteger = 6;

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
  // The float type letter written after the value ('s', 'c', 'd'), upper
  // case; #0 when none.
  char FloatType() const { return FFloatType; }
  // A dotted name (Form1.Button1.Font): the current symbol and every
  // following '.' symbol pair, read; answers them joined.
  std::string TokenComponentIdent();
  bool TokenSymbolIs(std::string_view S) const;
  void CheckToken(char T);
  void CheckTokenSymbol(std::string_view S);
  [[noreturn]] void Error(int Ident);
  [[noreturn]] void ErrorStr(const std::string& Message);
  // Reads pairs of hex digits (blanks between them skipped) from the text
  // after the current token up to the next non-hex character, and writes the
  // bytes to Stream. The next NextToken reads on from there.
  void HexToBinary(TStream* Stream);

 private:
  int PeekByte(size_t Ahead = 0);
  int ReadByte();
  void SkipBlanks();
  void ReadString();
  void ReadNumber();

  TStream* FStream;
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
