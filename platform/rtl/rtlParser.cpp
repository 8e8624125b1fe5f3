// TParser.
#include "platform/rtl/rtlParser.h"

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "platform/rtl/rtlStreams.h"

namespace qn {

// Cuts form text into tokens on demand, one per NextToken call, the first of them from the
// constructor. PeekByte pulls the stream in chunks into FText, and everything else reads from
// there through FPos. NextToken picks the kind from the first character, and ReadString or
// ReadNumber then gathers FTokenText. Because chunks run ahead of the tokens, the stream's own
// position is of no use to others until the destructor seeks it back.
QN_DEFINE_CLASS(TParser);

namespace {

bool qnIsIdentStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool qnIsDigit(int c) { return c >= '0' && c <= '9'; }
bool qnIsIdentChar(int c) { return qnIsIdentStart(c) || qnIsDigit(c); }
bool qnIsHexDigit(int c) { return qnIsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// The caller must have checked c with qnIsHexDigit. Setting bit 0x20 lower-cases a letter: 'B'
// becomes 'b', 1 past 'a', which gives 11.
int qnHexValue(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool qnIsFloatTypeChar(int c) {
  switch (c) {
    case 's': case 'S': case 'c': case 'C': case 'd': case 'D':
      return true;
    default:
      return false;
  }
}

const char* qnParserMessage(int Ident) {
  switch (Ident) {
    case peIdentifierExpected: return "Identifier expected";
    case peStringExpected: return "String expected";
    case peNumberExpected: return "Number expected";
    case peInvalidBinary: return "Invalid binary value";
    case peInvalidString: return "Invalid string constant";
    default: return nullptr;
  }
}

constexpr int64_t kChunk = 4096;

}  // namespace

// FOrigin has to be taken before NextToken, whose first read moves the stream.
TParser::TParser(TStream* Stream) : FStreamId(Stream->Handle()), FOrigin(Stream->Position()) { NextToken(); }

TParser::~TParser() {
  // Leaves the unread rest, from the current token on, to the next reader.
  // A stream that cannot seek keeps its position, and a freed one is left
  // alone: a destructor must not fail.
  try {
    // With a start at 100 and the current token at offset 12, the stream goes back to 112, however
    // many chunks were read.
    if (TStream* stream = Stream()) stream->Seek(FOrigin + static_cast<int64_t>(FTokenStart), soBeginning);
  } catch (...) {
  }
}

TStream* TParser::Stream() const { return static_cast<TStream*>(qnObjectFromHandle(FStreamId)); }

// Reads until the byte Ahead of FPos is there, and answers -1 past the end. The cast to unsigned
// char keeps byte 0xFF at 255, apart from that -1.
int TParser::PeekByte(size_t Ahead) {
  while (FPos + Ahead >= FText.size() && !FAtEnd) {
    TStream* stream = Stream();
    if (!stream) throw EParserError("The stream of the parser was freed");
    char buf[kChunk];
    const int64_t n = stream->Read(buf, kChunk);
    // The end is remembered, so the stream is not asked again after an empty or failed read.
    if (n <= 0) FAtEnd = true;
    else FText.append(buf, static_cast<size_t>(n));
  }
  if (FPos + Ahead >= FText.size()) return -1;
  return static_cast<unsigned char>(FText[FPos + Ahead]);
}

int TParser::ReadByte() {
  const int c = PeekByte();
  if (c >= 0) ++FPos;
  return c;
}

void TParser::SkipBlanks() {
  // The test c > 0 stops at the end (-1) and at a #0 byte alike, leaving both for NextToken.
  for (int c = PeekByte(); c > 0 && c <= ' '; c = PeekByte()) {
    ++FPos;
    if (c == '\r') {
      ++FLine;
      if (PeekByte() == '\n') ++FPos;
    } else if (c == '\n') {
      ++FLine;
    }
  }
}

char TParser::NextToken() {
  SkipBlanks();
  FTokenStart = FPos;
  FTokenLine = FLine;
  FTokenPos = FOrigin + static_cast<int64_t>(FPos);
  FTokenText.clear();
  FFloatType = 0;
  const int c = PeekByte();
  if (c <= 0) {
    // The end, or a #0 byte: the text stops there and stays there.
    FToken = toEOF;
  } else if (qnIsIdentStart(c)) {
    while (qnIsIdentChar(PeekByte())) FTokenText += static_cast<char>(ReadByte());
    FToken = toSymbol;
  } else if (c == '\'' || c == '#') {
    ReadString();
  } else if (c == '$' || qnIsDigit(c) || (c == '-' && qnIsDigit(PeekByte(1)))) {
    // A '-' belongs to the number when a digit follows directly: "1-2" reads as 1 and then -2,
    // while "- 2" gives the symbol '-' first.
    ReadNumber();
  } else {
    ++FPos;
    // SkipBlanks has passed everything up to the space, so a character token cannot collide with
    // the kinds 0 to 4.
    FToken = static_cast<char>(c);
    FTokenText = FToken;
  }
  return FToken;
}

void TParser::ReadString() {
  FToken = toString;
  for (;;) {
    const int c = PeekByte();
    if (c == '\'') {
      ++FPos;
      for (;;) {
        const int d = ReadByte();
        if (d <= 0 || d == '\r' || d == '\n') Error(peInvalidString);
        if (d == '\'') {
          // A doubled quote stands for one quote, so 'it''s' yields it's; a single one closes this
          // part.
          if (PeekByte() != '\'') break;
          ++FPos;
        }
        FTokenText += static_cast<char>(d);
      }
    } else if (c == '#') {
      ++FPos;
      if (!qnIsDigit(PeekByte())) Error(peInvalidString);
      int code = 0;
      while (qnIsDigit(PeekByte())) {
        code = code * 10 + (ReadByte() - '0');
        // Testing after each digit also keeps code from overflowing, since it can reach at most
        // 2559 here.
        if (code > 255) Error(peInvalidString);
      }
      FTokenText += static_cast<char>(code);
    } else {
      break;
    }
  }
}

void TParser::ReadNumber() {
  FToken = toInteger;
  auto take = [this] { FTokenText += static_cast<char>(ReadByte()); };
  if (PeekByte() == '$') {
    take();
    if (!qnIsHexDigit(PeekByte())) ErrorStr("Invalid integer number: " + FTokenText);
    while (qnIsHexDigit(PeekByte())) take();
    // Returning here keeps $1D an integer: its D is a hex digit and not a float type letter.
    return;
  }
  if (PeekByte() == '-') take();
  while (qnIsDigit(PeekByte())) take();
  if (PeekByte() == '.') {
    FToken = toFloat;
    take();
    while (qnIsDigit(PeekByte())) take();
  }
  if (PeekByte() == 'e' || PeekByte() == 'E') {
    FToken = toFloat;
    take();
    if (PeekByte() == '+' || PeekByte() == '-') take();
    if (!qnIsDigit(PeekByte())) ErrorStr("Invalid floating point number: " + FTokenText);
    while (qnIsDigit(PeekByte())) take();
  }
  if (qnIsFloatTypeChar(PeekByte())) {
    FToken = toFloat;
    take();
    // The letter stays at the end of FTokenText, so TokenString shows it and TokenFloat has to cut
    // it off.
    FFloatType = qnUpperChar(FTokenText.back());
  }
}

std::string TParser::TokenString() const { return FTokenText; }

// Converts the text whatever the token's kind, so a quoted '12' is accepted too.
int32_t TParser::TokenInt() const {
  int32_t value = 0;
  if (!qnTryStrToInt(FTokenText, value))
    throw EConvertError("'" + FTokenText + "' is not a valid integer value");
  return value;
}

long double TParser::TokenFloat() const {
  std::string_view text = FTokenText;
  if (FFloatType) text.remove_suffix(1);
  long double value = 0;
  if (!qnTryTextToFloat(text, value))
    throw EConvertError("'" + FTokenText + "' is not a valid floating point value");
  return value;
}

// Extends the current token in place: FToken stays toSymbol and FTokenStart stays at the first
// name. No blanks are skipped, so a dot must follow the name directly.
std::string TParser::TokenComponentIdent() {
  CheckToken(toSymbol);
  while (PeekByte() == '.') {
    if (!qnIsIdentStart(PeekByte(1))) {
      ++FPos;
      Error(peIdentifierExpected);
    }
    FTokenText += static_cast<char>(ReadByte());
    while (qnIsIdentChar(PeekByte())) FTokenText += static_cast<char>(ReadByte());
  }
  return FTokenText;
}

bool TParser::TokenSymbolIs(std::string_view S) const {
  return FToken == toSymbol && qnAnsiSameText(S, FTokenText);
}

void TParser::CheckToken(char T) {
  if (FToken == T) return;
  // No case needs a break, because Error and ErrorStr do not return.
  switch (T) {
    case toSymbol:
      Error(peIdentifierExpected);
    case toString:
      Error(peStringExpected);
    case toInteger:
    case toFloat:
      Error(peNumberExpected);
    case toEOF:
      ErrorStr("End of file expected");
    default:
      ErrorStr(std::string("'") + T + "' expected");
  }
}

void TParser::CheckTokenSymbol(std::string_view S) {
  if (!TokenSymbolIs(S)) ErrorStr(std::string(S) + " expected");
}

void TParser::Error(int Ident) {
  const char* text = qnParserMessage(Ident);
  ErrorStr(text ? std::string(text) : "Parser error " + std::to_string(Ident));
}

void TParser::ErrorStr(const std::string& Message) {
  // FLine is where reading has got to, so a bad pair deep inside a binary block is reported on its
  // own line.
  throw EParserError(Message + " on line " + std::to_string(FLine));
}

// Bytes are collected first and written in one go, so a bad pair leaves the target untouched. "0A
// FF}" writes 10 and 255; "ABC}" fails because C has no partner. At the end of the text PeekByte
// gives -1, which is no hex digit, so the loop ends with the error.
void TParser::HexToBinary(TStream* Stream) {
  std::string bytes;
  for (SkipBlanks(); PeekByte() != '}'; SkipBlanks()) {
    const int hi = PeekByte();
    const int lo = PeekByte(1);
    if (!qnIsHexDigit(hi) || !qnIsHexDigit(lo)) Error(peInvalidBinary);
    bytes += static_cast<char>(qnHexValue(hi) * 16 + qnHexValue(lo));
    FPos += 2;
  }
  Stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  NextToken();
}

}  // namespace qn
