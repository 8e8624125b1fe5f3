// TParser.
#include "platform/rtl/rtlParser.h"

#include "platform/rtl/rtlStreams.h"

namespace qn {

QN_DEFINE_CLASS(TParser);

TParser::TParser(TStream* Stream) : FStream(Stream), FOrigin(Stream->Position()) { NextToken(); }

TParser::~TParser() = default;

char TParser::NextToken() {
  FToken = toEOF;
  return FToken;
}

std::string TParser::TokenString() const { return FTokenText; }
int32_t TParser::TokenInt() const { return 0; }
long double TParser::TokenFloat() const { return 0; }
std::string TParser::TokenComponentIdent() { return FTokenText; }
bool TParser::TokenSymbolIs(std::string_view) const { return false; }
void TParser::CheckToken(char) {}
void TParser::CheckTokenSymbol(std::string_view) {}
void TParser::Error(int) { throw EParserError("Parser error"); }
void TParser::ErrorStr(const std::string& Message) { throw EParserError(Message); }
void TParser::HexToBinary(TStream*) {}
int TParser::PeekByte(size_t) { return -1; }
int TParser::ReadByte() { return -1; }
void TParser::SkipBlanks() {}
void TParser::ReadString() {}
void TParser::ReadNumber() {}

}  // namespace qn
