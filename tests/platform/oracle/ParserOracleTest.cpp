// TParser against Free Pascal's: the texts of parser_cases.txt tokenized by
// both, and the same scenarios (checks, dotted names, hex data, the stream
// position left behind), printed alike and compared line by line.
//
// Left out of the shared table because the two differ knowingly (the unit
// tests hold them): SourcePos (ours is the token's first byte, Free Pascal's
// the byte after it), error texts (ours are "<text> on line <n>"), '#'
// without digits and #codes above 255 (errors here), #codes above 127 (Free
// Pascal makes the string a wide one; ours stays code-page-1250 bytes),
// integers beyond 32
// bits (TokenInt is the scripts' 32-bit Integer), hex data without its
// closing '}' (an error here), and the stream position left behind by a
// parser whose current token is a string.
#include <gtest/gtest.h>

#include "platform/rtl/rtlNumbers.h"
#include "platform/rtl/rtlParser.h"
#include "platform/rtl/rtlStreams.h"
#include "tests/platform/oracle/FpcRun.h"
#include "tests/platform/oracle/OracleCases.h"

namespace qn::test {
namespace {

class TOut {
 public:
  std::vector<std::string> Lines;
  void Line(const std::string& S) { Lines.push_back(S); }
  void Token(TParser& P) {
    std::string s = std::to_string(static_cast<unsigned char>(P.Token())) + " " + std::to_string(P.SourceLine()) +
                    " [" + OracleEsc(P.TokenString()) + "]";
    if (P.Token() == toInteger) s += " int=" + std::to_string(P.TokenInt());
    if (P.Token() == toFloat) s += " float=" + qnFloatToText(P.TokenFloat(), TQnFloatFormat::Fixed, 18, 6);
    Line(s);
  }
};

void Tokenize(TOut& Out, const std::string& Case) {
  Out.Line("== " + Case);
  TStringStream st(OracleUnescape(Case));
  try {
    TParser p(&st);
    for (int n = 0; p.Token() != toEOF && n < 100; ++n) {
      Out.Token(p);
      p.NextToken();
    }
    Out.Line("eof " + std::to_string(p.SourceLine()));
  } catch (const Exception& E) {
    Out.Line(std::string("error ") + E.ClassName());
  }
}

void Check(TOut& Out, TParser& P, int K) {
  try {
    switch (K) {
      case 0: P.CheckToken(toSymbol); break;
      case 1: P.CheckToken(toString); break;
      case 2: P.CheckToken(toInteger); break;
      case 3: P.CheckToken(toFloat); break;
      case 4: P.CheckToken('='); break;
      case 5: P.CheckTokenSymbol("Foo"); break;
      case 6: P.CheckTokenSymbol("x"); break;
    }
    Out.Line("check " + std::to_string(K) + " ok");
  } catch (const Exception& E) {
    Out.Line("check " + std::to_string(K) + " " + E.ClassName());
  }
}

// The Scenarios procedure of ParserOracle.pas, step by step.
void Scenarios(TOut& Out) {
  TStringStream* st = nullptr;
  TParser* p = nullptr;
  auto open = [&](const std::string& S) {
    st = new TStringStream(OracleUnescape(S));
    p = new TParser(st);
  };
  auto close = [&] {
    delete p;
    Out.Line("stream at " + std::to_string(st->Position()));
    delete st;
  };
  auto hex = [&](const std::string& S) {
    Out.Line("== hex " + S);
    open(S);
    TMemoryStream ms;
    try {
      while (p->Token() != '{') p->NextToken();
      p->HexToBinary(&ms);
      std::string bytes = "bytes";
      for (int64_t i = 0; i < ms.Size(); ++i) bytes += " " + std::to_string(static_cast<unsigned char>(ms.Memory()[i]));
      Out.Line(bytes);
      while (p->Token() != toEOF) {
        Out.Token(*p);
        p->NextToken();
      }
    } catch (const Exception& E) {
      Out.Line(std::string("error ") + E.ClassName() + " bytes " + std::to_string(ms.Size()));
    }
    delete p;
    delete st;
  };
  auto ident = [&](const std::string& S) {
    Out.Line("== ident " + S);
    open(S);
    try {
      const std::string name = p->TokenComponentIdent();
      Out.Line("[" + name + "]");
      Out.Token(*p);
      p->NextToken();
      Out.Token(*p);
    } catch (const Exception& E) {
      Out.Line(std::string("error ") + E.ClassName());
    }
    close();
  };

  Out.Line("== checks on an integer");
  open("\\n\\n  42 x");
  for (int i = 0; i <= 6; ++i) Check(Out, *p, i);
  p->NextToken();
  Out.Line("== checks on a symbol");
  for (int i = 0; i <= 6; ++i) Check(Out, *p, i);
  close();
  Out.Line("== checks on a string and a float");
  open("'s' 1.5 = foo");
  for (int t = 0; t < 4; ++t) {
    if (t) p->NextToken();
    for (int i = 0; i <= 6; ++i) Check(Out, *p, i);
  }
  close();
  Out.Line("== symbols");
  open("Form1 fOO");
  Out.Line(Bool(p->TokenSymbolIs("FORM1")) + " " + Bool(p->TokenSymbolIs("Form")) + " " +
           Bool(p->TokenSymbolIs("form1 ")));
  p->NextToken();
  Out.Line(Bool(p->TokenSymbolIs("foo")) + " " + Bool(p->TokenSymbolIs("Foo")));
  p->NextToken();
  Out.Line(Bool(p->TokenSymbolIs("")));
  close();
  ident("Form1.Button1.Font.Name = 'x'");
  ident("Form1 = 1");
  ident("a.b2._c.d");
  ident("a.1");
  ident("a. b");
  ident("a.");
  hex("Data = {\\r\\n  0102FF\\r\\n  ab cd\\r\\n}\\r\\nNext = 1");
  hex("{}");
  hex("{ 0G }");
  hex("{ 012 }");
  hex("{0 1}");
  Out.Line("== empty");
  open("");
  Out.Token(*p);
  Out.Line(std::to_string(p->SourceLine()));
  close();
  Out.Line("== stream positions");
  open("abc def");
  close();
  open("abc def");
  p->NextToken();
  close();
  open("abc def");
  p->NextToken();
  p->NextToken();
  close();
  st = new TStringStream("skip tail = 5");
  st->SetPosition(5);
  p = new TParser(st);
  while (p->Token() != toEOF) {
    Out.Token(*p);
    p->NextToken();
  }
  close();
}

TEST(ParserOracle, TokensAndScenariosMatchFreePascal) {
  const std::string cases = FixturePath("parser_cases.txt");
  const std::vector<std::string> expected = FpcRunLines("ParserOracle", {cases});
  ASSERT_FALSE(expected.empty());

  TOut out;
  for (const std::string& line : OracleCaseLines(cases)) Tokenize(out, line);
  Scenarios(out);
  ExpectSameLines(expected, out.Lines);
}

}  // namespace
}  // namespace qn::test
