// TParser where it is ours alone: error texts with their line numbers,
// SourcePos, 32-bit TokenInt, the string rules that are stricter than the
// reference run allows, and the stream it leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/rtl/rtlParser.h"
#include "platform/rtl/rtlStreams.h"

namespace qn {
namespace {

// Runs TParser over short in-memory texts and compares its tokens, positions and error messages
// with exact expected values. Errors are checked as text: a lambda runs under a catch for one
// exception class and yields the message, or a marker when nothing was thrown; an exception of an
// unrelated class passes through and fails the test. A parser holds its first token as soon as it
// is constructed, so the tests inspect before they call NextToken. Its destructor seeks the stream
// back to the current token, which is why a parser's scope ends before the stream position is
// checked.
template <class E>
std::string MessageOf(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no exception)";
}

// The message of the EParserError raised by reading all of Text.
std::string ReadAllError(const std::string& Text) {
  TStringStream st(Text);
  return MessageOf<EParserError>([&] {
    // Constructed inside the lambda, because the constructor reads the first token and may itself
    // raise the error.
    TParser p(&st);
    while (p.Token() != toEOF) p.NextToken();
  });
}

TEST(Parser, TokenizingErrorsNameTheirLine) {
  struct {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"a = 'open", "Invalid string constant on line 1"},
      {"a\r\nb = 'split\r\nline'", "Invalid string constant on line 2"},
      {"x\ny\nz = #", "Invalid string constant on line 3"},
      {"s = #300", "Invalid string constant on line 1"},
      {"s = 'a'#256", "Invalid string constant on line 1"},
      {"s = #$41", "Invalid string constant on line 1"},
      {"n = $", "Invalid integer number: $ on line 1"},
      {"\r\rf = 1.5e+", "Invalid floating point number: 1.5e+ on line 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAllError(c.Text), c.Message) << c.Text;
  EXPECT_EQ(ReadAllError("s = #255#0'x'"), "(no exception)");
}

TEST(Parser, CheckAndErrorMessages) {
  TStringStream st("\n\nname 42");
  TParser p(&st);
  struct {
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {[&] { p.CheckToken(toString); }, "String expected on line 3"},
      {[&] { p.CheckToken(toInteger); }, "Number expected on line 3"},
      {[&] { p.CheckToken(toFloat); }, "Number expected on line 3"},
      {[&] { p.CheckToken(toEOF); }, "End of file expected on line 3"},
      {[&] { p.CheckToken('='); }, "'=' expected on line 3"},
      {[&] { p.CheckTokenSymbol("object"); }, "object expected on line 3"},
      {[&] { p.Error(peInvalidBinary); }, "Invalid binary value on line 3"},
      {[&] { p.Error(999); }, "Parser error 999 on line 3"},
      {[&] { p.ErrorStr("Custom"); }, "Custom on line 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf<EParserError>(c.Call), c.Message);
  // The failed checks above have not advanced the parser: name is still the current token. Symbols
  // are compared without regard to case.
  p.CheckToken(toSymbol);
  p.CheckTokenSymbol("NAME");
  p.NextToken();
  EXPECT_EQ(MessageOf<EParserError>([&] { p.CheckToken(toSymbol); }), "Identifier expected on line 3");
  // EParserError is a conversion error, as the platform's is.
  EXPECT_EQ(MessageOf<EConvertError>([&] { p.CheckToken(toString); }), "String expected on line 3");
}

TEST(Parser, SourcePosIsTheFirstByteOfTheToken) {
  TStringStream st("ab  'x''y' 12\r\n  3.5s {");
  TParser p(&st);
  std::vector<int64_t> positions;
  for (; p.Token() != toEOF; p.NextToken()) positions.push_back(p.SourcePos());
  // At the end of the text SourcePos is the length, here 23.
  positions.push_back(p.SourcePos());
  // The string, doubled quote included, is one token over bytes 4 to 9. CR and LF count as two
  // bytes (13 and 14), so after two spaces 3.5s starts at 17.
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 4, 11, 17, 22, 23}));
  EXPECT_EQ(p.SourceLine(), 2);
}

TEST(Parser, NumbersAreReadAsTheScriptsSeeThem) {
  TStringStream st("2147483647 -2147483648 2147483648 $FFFFFFFF $7fffffff 1.25s 7C 1e3");
  TParser p(&st);
  EXPECT_EQ(p.TokenInt(), 2147483647);
  p.NextToken();
  EXPECT_EQ(p.TokenInt(), -2147483648LL);
  p.NextToken();
  // One above the 32-bit maximum. The token itself is read without an error; only asking for its
  // integer value raises.
  EXPECT_EQ(MessageOf<EConvertError>([&] { p.TokenInt(); }), "'2147483648' is not a valid integer value");
  p.NextToken();
  EXPECT_EQ(p.TokenInt(), -1) << "hex digits are a 32-bit pattern";
  p.NextToken();
  EXPECT_EQ(p.TokenInt(), 0x7fffffff);
  p.NextToken();
  EXPECT_EQ(p.Token(), toFloat);
  EXPECT_EQ(p.TokenString(), "1.25s");
  // The type letter is reported in upper case. TokenString keeps the suffix, TokenFloat leaves it
  // out.
  EXPECT_EQ(p.FloatType(), 'S');
  EXPECT_EQ(p.TokenFloat(), 1.25L);
  p.NextToken();
  // 7C has no decimal point, yet its suffix gives it a float type.
  EXPECT_EQ(p.FloatType(), 'C');
  EXPECT_EQ(p.TokenFloat(), 7.0L);
  p.NextToken();
  EXPECT_EQ(p.FloatType(), 0);
  EXPECT_EQ(p.TokenFloat(), 1000.0L);
  // The value 1000 is whole, but the text is in float notation, so TokenInt refuses it.
  EXPECT_EQ(MessageOf<EConvertError>([&] { p.TokenInt(); }), "'1e3' is not a valid integer value");
}

TEST(Parser, StringsAreCodePage1250Bytes) {
  TStringStream st("'\x8A\xE9'#154#0'''' next");
  TParser p(&st);
  EXPECT_EQ(p.Token(), toString);
  // Quoted parts and # codes that touch form one string: two quoted bytes, 154 (9A hex), a zero
  // byte, and one quote from ''''. The explicit length 5 keeps the zero byte from ending the
  // expected string.
  EXPECT_EQ(p.TokenString(), std::string("\x8A\xE9\x9A\0'", 5));
  p.NextToken();
  EXPECT_TRUE(p.TokenSymbolIs("NEXT"));
}

TEST(Parser, ANulByteEndsTheText) {
  TStringStream st(std::string("a\0b", 3));
  TParser p(&st);
  EXPECT_EQ(p.TokenString(), "a");
  EXPECT_EQ(p.NextToken(), toEOF);
  EXPECT_EQ(p.NextToken(), toEOF) << "the end stays the end";
}

TEST(Parser, DottedNamesMustContinueWithAnIdentifier) {
  // A string token cannot start a dotted name, and in the second text a digit follows the dot.
  TStringStream st("'s'.x");
  TParser p(&st);
  EXPECT_EQ(MessageOf<EParserError>([&] { p.TokenComponentIdent(); }), "Identifier expected on line 1");
  TStringStream st2("\nForm1.9");
  TParser p2(&st2);
  EXPECT_EQ(MessageOf<EParserError>([&] { p2.TokenComponentIdent(); }), "Identifier expected on line 2");
}

TEST(Parser, HexDataWithoutItsCloseIsAnErrorAndWritesNothing) {
  for (const char* text : {"{ 01", "{ 0102", "{ 01 02 x }", "{ 0"}) {
    TStringStream st(text);
    TParser p(&st);
    TMemoryStream out;
    EXPECT_EQ(MessageOf<EParserError>([&] { p.HexToBinary(&out); }), "Invalid binary value on line 1") << text;
    // In the third text two whole bytes precede the bad x, and still none of them reaches the
    // output.
    EXPECT_EQ(out.Size(), 0) << text;
  }
}

TEST(Parser, TheStreamIsLeftAtTheCurrentToken) {
  // A parser started in the middle of a stream that holds more than one
  // read chunk leaves the rest for the next reader.
  std::string text = "head ";
  for (int i = 0; i < 2000; ++i) text += "item" + std::to_string(i) + " = 'v' ";
  TStringStream st(text);
  // Skips "head ", so the parser starts at item0 and not at the start of the stream.
  st.SetPosition(5);
  {
    TParser p(&st);
    // Each item gives three tokens (name, equals sign, string), so 4500 steps lead from item0 to
    // item1500.
    for (int i = 0; i < 3 * 1500; ++i) p.NextToken();
    EXPECT_EQ(p.TokenString(), "item1500");
  }
  // Read after the parser's block has ended, since its destructor does the seek. The items before
  // item1500 take 21390 bytes, so the position is 21395, counted from the start of the stream.
  const int64_t at = st.Position();
  EXPECT_EQ(st.ReadString(8), "item1500");
  TStringStream st2("  'x''y' z");
  { TParser p(&st2); }
  EXPECT_EQ(st2.Position(), 2) << "a string token is given back whole";
  EXPECT_GT(at, 4096);
}

TEST(Parser, AStreamFreedFirstIsNeitherReadNorSeekedBack) {
  // Scripts free objects in any order. A stream longer than one read chunk
  // makes the parser go back to it for more.
  auto* st = new TStringStream(std::string(5000, 'a') + " b");
  auto* p = new TParser(st);
  EXPECT_EQ(p->Token(), toSymbol);
  delete st;
  EXPECT_EQ(MessageOf<EParserError>([&] { p->NextToken(); }), "The stream of the parser was freed");
  delete p;  // no seek on the freed stream (the sanitizers watch)
}

}  // namespace
}  // namespace qn
