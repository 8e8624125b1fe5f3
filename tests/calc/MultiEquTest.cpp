// The name=value dictionary: setting and typed reading, the template form of
// ValueF (checked against Free Pascal's FormatFloat), files, copies to and
// from documents, and a script that uses every member.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocuments.h"
#include "tests/calc/CalcTestSupport.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/qnFpcGolden.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

// Builds dictionaries of "name=value" lines through Add, SetText and the typed setters, then reads
// them back by value, by position or as the whole Text, which shows names, values and order in one
// comparison. The first tests fix how names match and how an empty value removes an entry; the
// typed, file, document and script tests lean on those rules. Each dictionary is created without
// an owner, so the unique_ptr answered here is what frees it.
std::unique_ptr<TQnMultiEqu> NewMultiEqu() { return std::make_unique<TQnMultiEqu>(qnNoOwner); }

// The first "=" alone splits, so "a=1=2" has the value "1=2". Text without "=" adds nothing, an
// empty value removes the entry, and a known name is replaced in its old place with the new
// spelling. An empty name is kept, and spaces in a value are not trimmed.
TEST(MultiEqu, AddSetsTheTextAfterTheFirstEqualsSign) {
  const struct {
    std::vector<const char*> Adds;
    const char* Text;
  } cases[] = {
      {{"a=1=2"}, "a=1=2\r\n"},
      {{"a=1", "no equals sign"}, "a=1\r\n"},
      {{"a=1", "b=2", "a="}, "b=2\r\n"},
      {{"a=1", "b=2", "A=3"}, "A=3\r\nb=2\r\n"},
      {{"=x", "c=4"}, "=x\r\nc=4\r\n"},
      {{"a= spaced "}, "a= spaced \r\n"},
  };
  for (const auto& c : cases) {
    auto m = NewMultiEqu();
    for (const char* s : c.Adds) m->Add(s);
    EXPECT_EQ(m->Text(), c.Text) << c.Adds.front();
  }
}

TEST(MultiEqu, NamesMatchByTheCodePageCaseTable) {
  auto m = NewMultiEqu();
  m->Add(qnUtf8ToCp1250("ŘEKA=Vltava"));
  // Just the name is converted here; the value stays in the source's own bytes and must come back
  // unchanged.
  m->SetValueS(qnUtf8ToCp1250("žluťoučký"), "kůň");
  EXPECT_EQ(m->ValueS(qnUtf8ToCp1250("řeka")), "Vltava");
  EXPECT_EQ(m->ValueS(qnUtf8ToCp1250("ŽLUŤOUČKÝ")), "kůň");
  m->SetValueS(qnUtf8ToCp1250("Řeka"), "Labe");
  EXPECT_EQ(m->Count(), 2);
  // The entry keeps its place and takes the name as last written.
  EXPECT_EQ(m->Names(0), qnUtf8ToCp1250("Řeka"));
  EXPECT_EQ(m->ValueS(qnUtf8ToCp1250("ŘEKA")), "Labe");
  // With two entries the valid positions are 0 and 1, so 2 is the first one past the end.
  EXPECT_THROW(m->Names(2), EListError);
  EXPECT_THROW(m->Names(-1), EListError);
}

TEST(MultiEqu, TypedReadersAnswerTheirDefaults) {
  auto m = NewMultiEqu();
  // Each entry is read as an integer, a float and a text: "2,5" is no integer but a number with a
  // decimal comma. A missing name gives the default in all three, an unreadable number in the
  // numeric ones, while ValueT answers the stored "abc".
  m->SetText("n=12\r\nbad=abc\r\nf=2,5\r\nd=20240131\r\nt=text\r\n");
  const struct {
    const char* Name;
    int32_t Integer;
    double Float;
    const char* Text;
  } cases[] = {
      {"n", 12, 12, "12"},          {"missing", 7, 1.5, "x"}, {"bad", 7, 1.5, "abc"},
      {"f", 7, 2.5, "2,5"},         {"d", 20240131, 20240131, "20240131"}, {"t", 7, 1.5, "text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m->ValueI(c.Name, 7), c.Integer) << c.Name;
    EXPECT_EQ(m->ValueF(c.Name, 1.5), c.Float) << c.Name;
    EXPECT_EQ(m->ValueT(c.Name, "x"), c.Text) << c.Name;
  }
  EXPECT_EQ(m->ValueD("d", 7), 45322);
  EXPECT_EQ(m->ValueD("missing", 7), 7);
  EXPECT_EQ(m->ValueD("bad", 7), 7);
  // Setting an empty text leaves no entry behind, so the reader answers its fallback as for a
  // missing name.
  m->SetValueS("empty", "");
  EXPECT_EQ(m->ValueT("empty", "fallback"), "fallback");
}

TEST(MultiEqu, TypedWritersStoreTheirTextForms) {
  auto m = NewMultiEqu();
  // The middle argument does not reach the text here: 99 and "ignored" leave no trace. For
  // SetValueF it is the template of the decimals, and 0 there writes the digits the value needs.
  m->SetValueI("i", 99, -42);
  m->SetValueD("d", 0, 45322);
  m->SetValueT("t", "ignored", "value");
  m->SetValueF("f", 0, 0.1);
  EXPECT_EQ(m->Text(), "i=-42\r\nd=20240131\r\nt=value\r\nf=0.1\r\n");
  m->SetValueT("t", "", "");
  m->SetValueS("i", "");
  EXPECT_EQ(m->Text(), "d=20240131\r\nf=0.1\r\n");
}

// The value gets as many decimals as the template has: 0.001 turns 2 into "2.000", 0.25 gives two,
// 100 gives none. The template's sign does not matter, and 0 or NaN leaves the value's own digits.
// Halves round away from zero, 2.5 to "3" and -2.5 to "-3", but 2.675 gives "2.67" because its
// nearest double lies just below it.
TEST(MultiEqu, ValueFFollowsTheTemplatesDecimals) {
  const struct {
    double Template;
    double Value;
    const char* Stored;
  } cases[] = {
      {0, 0.1, "0.1"},           {0, 3.14159, "3.14159"},   {0.001, 2, "2.000"},     {0.01, 3.14159, "3.14"},
      {1, 3.14159, "3"},         {0.5, 3.14159, "3.1"},     {1, 2.5, "3"},           {0.01, 2.675, "2.67"},
      {1, -2.5, "-3"},           {0.01, -3.14159, "-3.14"}, {100, 1234.5, "1235"},   {0.25, 1.005, "1.00"},
      {0.001, 1e-7, "0.000"},    {-0.01, 3.14159, "3.14"},  {-1, 7.6, "8"},          {0, std::nan(""), "NaN"},
      {0.01, std::nan(""), "NaN"}, {std::nan(""), 1.25, "1.25"},
  };
  for (const auto& c : cases) {
    auto m = NewMultiEqu();
    m->SetValueF("x", c.Template, c.Value);
    EXPECT_EQ(m->ValueS("x"), c.Stored) << "template " << c.Template << " value " << c.Value;
  }
}

// The template form against Free Pascal: FloatToStr of the template with a
// decimal comma, digits made "0", then FormatFloat of the value.
TEST(MultiEqu, ValueFAgreesWithFreePascal) {
  const auto rows = qnFpcGoldenTable("TemplateValues.pas");
  // An empty table would let the loop pass without checking anything, so its size is required
  // first.
  ASSERT_GT(rows.size(), 100u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const double t = qnDoubleFromBits(row[0]);
    const double v = qnDoubleFromBits(row[1]);
    auto m = NewMultiEqu();
    m->SetValueF("x", t, v);
    EXPECT_EQ(m->ValueS("x"), row[2]) << "template " << t << " value " << v;
  }
}

TEST(MultiEqu, FilesAreCodePageLinesWrittenWithCrLf) {
  const std::filesystem::path dir = qnTestRoot() / "multiequ";
  std::filesystem::create_directories(dir);
  const std::string lf = (dir / "lf.txt").string();
  const std::string crlf = (dir / "crlf.txt").string();
  const std::string czech = qnUtf8ToCp1250("město=Plzeň");
  qnStringToFile(lf, "a=1\n" + czech + "\nb=x=y\n");
  qnStringToFile(crlf, "a=1\r\n" + czech + "\r\nb=x=y\r\n");
  for (const std::string& path : {lf, crlf}) {
    auto m = NewMultiEqu();
    // An entry from before the load shows that loading replaces the contents and does not add to
    // them.
    m->SetText("old=gone\r\n");
    m->LoadFromFile(path);
    EXPECT_EQ(m->Count(), 3) << path;
    EXPECT_EQ(m->ValueS(qnUtf8ToCp1250("MĚSTO")), qnUtf8ToCp1250("Plzeň")) << path;
    EXPECT_EQ(m->ValueS("b"), "x=y") << path;
    EXPECT_EQ(m->ValueS("old"), "") << path;
    const std::string out = (dir / "out.txt").string();
    m->SaveToFile(out);
    EXPECT_EQ(qnFileToString(out), "a=1\r\n" + czech + "\r\nb=x=y\r\n") << path;
  }
  auto m = NewMultiEqu();
  EXPECT_ANY_THROW(m->LoadFromFile((dir / "missing.txt").string()));
}

TEST(MultiEqu, CloneToXWritesTrimmedChildValues) {
  const struct {
    bool Unify;
    const char* Value;
    const char* Written;
  } cases[] = {
      {true, "1,5", "1.5"},   {true, "1,5 kg", "1,5 kg"}, {false, "1,5", "1,5"},
      {true, " 2,25 ", "2.25"}, {false, "  text  ", "text"}, {true, "-3,0", "-3.0"},
  };
  for (const auto& c : cases) {
    // The document already has v, which must be overwritten, and keep, which the dictionary does
    // not name and must stay.
    std::unique_ptr<TQnDocument> d(NewDocument("<root><v>old</v><keep>k</keep></root>"));
    auto m = NewMultiEqu();
    // Unifying turns a decimal comma into a point when the whole trimmed value is a number, so
    // "1,5 kg" stays as it is. "-3,0" becomes "-3.0" with its last zero kept.
    m->SetUnifyNumbers(c.Unify);
    m->SetValueS("v", c.Value);
    // An entry without a name has no element to go to; the count of three below is v, keep and
    // new.
    m->Add("=nameless");
    m->SetValueS("new", "n");
    m->CloneToX(d.get());
    EXPECT_EQ(d->Values("v"), c.Written) << c.Value;
    EXPECT_EQ(d->Values("keep"), "k");
    EXPECT_EQ(d->Values("new"), "n");
    EXPECT_EQ(d->Count("*"), 3);
  }
}

TEST(MultiEqu, CloneFromXTakesChildElementsInOrder) {
  std::unique_ptr<TQnDocument> d(
      NewDocument("<root><a>1</a><b>two</b><a>3</a><c/><b></b><d>x<i>y</i></d></root>"));
  auto m = NewMultiEqu();
  // The empty c element removes this entry, while z has no element and stays first. The second a
  // replaces the value 1 in place, the empty second b removes "two", and d takes its nested
  // element's text too, giving "xy".
  m->SetValueS("c", "was here");
  m->SetValueS("z", "kept");
  m->CloneFromX(d.get());
  EXPECT_EQ(m->Text(), "z=kept\r\na=3\r\nd=xy\r\n");
  // The document's cursor is where it was.
  EXPECT_EQ(d->StackLevel(), 0);
  EXPECT_ANY_THROW(m->CloneFromX(nullptr));
  EXPECT_ANY_THROW(m->CloneToX(nullptr));
}

// CloneFromX sets the entries as SetValueS of each child's name and text in
// turn would: names matched by the code page's case table, the first of
// equal names taken, an empty text removing that one, names with "=" (a
// namespace's address is part of the name) never matching a line, lines
// without a name or without "=" left alone.
TEST(MultiEqu, CloneFromXIsSettingEachChildInTurn) {
  const struct {
    const char* Text;
    const char* Xml;
  } cases[] = {
      {"", "<r><a>1</a><A>2</A><b/><a></a><a>3</a></r>"},
      {"a=1\r\nA=2\r\nnoeq\r\n=v\r\nb=x=y\r\n", "<r><a/><a>n</a><b>z</b><c>c</c><b/><b>again</b></r>"},
      {"urn:k=0\r\n", "<r><x xmlns='urn:k=v'>1</x><x xmlns='urn:k=v'/><y xmlns='urn:k'>2</y></r>"},
      {"", "<r><Řeka>Vltava</Řeka><řEKA>Labe</řEKA><ŘEKA/><řeka>Ohře</řeka></r>"},
      {"z=kept\r\n", "<r><a>l1\nl2</a><b>x<i>y</i></b></r>"},
      {"a=1\r\n", "<r/>"},
  };
  for (const auto& c : cases) {
    const std::string xml = qnUtf8ToCp1250(c.Xml);
    std::unique_ptr<TQnDocument> d(NewDocument(xml));
    auto expected = NewMultiEqu();
    expected->SetText(qnUtf8ToCp1250(c.Text));
    // The expected side walks the root's children by hand. In the first case a=1 becomes A=2, the
    // empty b changes nothing, the empty a removes A, and the last child leaves "a=3".
    d->DocAccessPath("/*/*");
    for (; !d->EoF(); d->Next()) expected->SetValueS(d->XId(), d->Values(""));
    d->DocRelease();
    auto m = NewMultiEqu();
    m->SetText(qnUtf8ToCp1250(c.Text));
    m->CloneFromX(d.get());
    EXPECT_EQ(m->Text(), expected->Text()) << c.Xml;
    EXPECT_EQ(m->Count(), expected->Count()) << c.Xml;
  }
}

TEST(MultiEqu, ScriptsUseEveryMember) {
  const TScriptResult r = RunText(
      "uses QnScript, QnDocument, QnMultiEqu;\r\n"
      "var m: TQnMultiEqu; d: TQnDocument; i: Integer;\r\n"
      "begin\r\n"
      "  m := TQnMultiEqu.Create(Temporary);\r\n"
      "  m.Add('a=1=2'); m.Add('junk');\r\n"
      "  m.ValueS['s'] := 'text';\r\n"
      "  m.ValueI['i', 0] := 42;\r\n"
      "  m.ValueF['f', 0.01] := 3.14159;\r\n"
      "  m.ValueD['d', 0] := 45322;\r\n"
      "  m.ValueT['t', 'x'] := 'tt';\r\n"
      "  WriteLn(IntToStr(m.Count) + ' ' + m.Names[0] + ' ' + m.ValueS['A']);\r\n"
      "  WriteLn(IntToStr(m.ValueI['i', 7] + m.ValueI['s', 7]) + ' ' + FloatToStr(m.ValueF['f', 0]));\r\n"
      "  WriteLn(IntToStr(m.ValueD['d', 0]) + ' ' + m.ValueT['t', 'x'] + ' ' + m.ValueT['none', 'dflt']);\r\n"
      "  m.UnifyNumbers := True;\r\n"
      "  m.ValueS['n'] := '1,5';\r\n"
      "  d := TQnDocument.Create(Temporary);\r\n"
      "  d.XmlString := '<r/>';\r\n"
      "  m.CloneToX(d);\r\n"
      "  WriteLn(d.Values['n'] + ' ' + d.Values['f']);\r\n"
      "  m.Clear;\r\n"
      "  m.CloneFromX(d);\r\n"
      "  WriteLn(IntToStr(m.Count) + ' ' + m.ValueS['s']);\r\n"
      "  m.Text := 'x=1' + #13#10 + 'y=2';\r\n"
      "  for i := 0 to m.Count - 1 do Write(m.Names[i]);\r\n"
      "  WriteLn('');\r\n"
      "end.");
  ASSERT_TRUE(r.Ok) << r.Error;
  // Six entries are counted because 'junk' has no "=". The sum is 42 plus the default 7, as 's'
  // holds no number, and f was stored as "3.14" by its template 0.01. With n added, seven entries
  // go through the document and back.
  EXPECT_EQ(r.Output,
            "6 a 1=2\r\n49 3.140000000000\r\n45322 tt dflt\r\n1.5 3.14\r\n7 text\r\nxy\r\n");
}

}  // namespace
