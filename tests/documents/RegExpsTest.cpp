// Script regular expressions over documents: the object's match cycle,
// pattern extraction into a data document and rule-driven analysis.
#include <gtest/gtest.h>

#include <string>

#include "platform/regexpr/rxEngine.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "tests/documents/DocTestSupport.h"

using namespace qn;
using qn::test::ErrorOf;

namespace {

// A document from XML text, cursor on its document element.
std::unique_ptr<TQnDocument> Doc(const std::string& Xml) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(Xml);
  return d;
}

// The document element's XML.
std::string Xml(TQnDocument& D) {
  D.DocAccessRoot();
  std::string s = D.XXmlString();
  D.DocRelease();
  return s;
}

}  // namespace

TEST(RegExp, NewObjectModifiers) {
  TQnRegExp r(qnNoOwner);
  EXPECT_FALSE(r.ModifierI());
  EXPECT_FALSE(r.ModifierR());
  EXPECT_FALSE(r.ModifierS());
  EXPECT_TRUE(r.ModifierG());
  EXPECT_TRUE(r.ModifierM());
  EXPECT_FALSE(r.ModifierX());
  EXPECT_TRUE(r.EoF());
  EXPECT_EQ(r.Input(), "");
  EXPECT_EQ(r.MatchCount(), 0);
}

TEST(RegExp, InputForgetsTheMatchUntilTheExpressionIsSetAgain) {
  TQnRegExp r(qnNoOwner);
  r.SetInput("key: one\nkey: two");
  EXPECT_TRUE(r.EoF());
  r.SetExpression("^key: (\\w+)$");
  ASSERT_FALSE(r.EoF());
  EXPECT_EQ(r.Values("$1"), "one");
  EXPECT_EQ(r.MatchCount(), 1);
  r.Next();
  ASSERT_FALSE(r.EoF());
  EXPECT_EQ(r.Values("<$1>"), "<two>");
  r.Next();
  EXPECT_TRUE(r.EoF());
  EXPECT_EQ(r.Values("[$1]"), "[]");
  r.Next();
  EXPECT_TRUE(r.EoF());

  r.SetInput("key: three");
  EXPECT_TRUE(r.EoF()) << "the same expression is not searched again by itself";
  r.SetExpression("^key: (\\w+)$");
  EXPECT_EQ(r.Values("$1"), "three");

  r.SetInput(std::string("cut\0here", 8));
  EXPECT_EQ(r.Input(), "cut");
}

// A script may switch a modifier after the expression found its match: the
// match stays current (EoF false, its groups readable) and Next searches on
// with the new modifier.
TEST(RegExp, AModifierSetAfterTheExpressionKeepsTheMatch) {
  TQnRegExp r(qnNoOwner);
  r.SetInput("a1 B2 c3");
  r.SetExpression("[a-z](\\d)");
  r.SetModifierI(true);
  ASSERT_FALSE(r.EoF());
  EXPECT_EQ(r.MatchCount(), 1);
  EXPECT_EQ(r.Values("$1"), "1");
  r.Next();
  ASSERT_FALSE(r.EoF());
  EXPECT_EQ(r.Values("$0"), "B2");
}

TEST(RegExp, ErrorsOfTheEngine) {
  TQnRegExp r(qnNoOwner);
  EXPECT_EQ(ErrorOf([&] { r.SetExpression("a"); }).rfind("TRegExpr(exec): ", 0), 0u);
  r.SetInput("abc");
  EXPECT_EQ(ErrorOf([&] { r.SetExpression("a("); }).rfind("TRegExpr(comp): ", 0), 0u);
  EXPECT_TRUE(r.EoF());
}

TEST(RegExp, SubstituteAndSplit) {
  EXPECT_EQ(qnRegExpSusbtitute("a=1, b=2", "(\\w)=(\\d)", "$1 is $2"), "a is 1");
  EXPECT_EQ(qnRegExpSusbtitute("nothing", "\\d", "$0"), "");
  EXPECT_EQ(qnRegExpSusbtitute("x\nname: Eva\n", "^name: (.*)$", "$1"), "Eva");

  const struct {
    std::string S, Expression, Head, Rest;
  } cases[] = {
      {"a,b,c", ",", "a", "b,c"},
      {"a, b", ",\\s*", "a", "b"},
      {"no separator", ",", "no separator", ""},
      {"", ",", "", ""},
      {",lead", ",", "", "lead"},
      {"end,", ",", "end", ""},
  };
  for (const auto& c : cases) {
    std::string s = c.S;
    EXPECT_EQ(qnRegSplit(s, c.Expression), c.Head) << c.S;
    EXPECT_EQ(s, c.Rest) << c.S;
  }
  EXPECT_TRUE(RegExpMatch("a\nb", "a.b"));
  EXPECT_FALSE(RegExpMatch("ab", "^b"));
}

TEST(PatternExtraction, ElementsBecomeGroupsAndValues) {
  auto query = Doc(
      "<q><regexp name=\"osoba\"><pattern><jmeno>\\w+</jmeno>~<prijmeni>\\w+</prijmeni></pattern></regexp></q>");
  auto data = Doc("<data/>");
  TQnRegExp r(qnNoOwner);
  r.SetInput("Jan   Novak\nPetr Svoboda");
  query->DocAccessPath("regexp");
  r.Process(query.get(), data.get());
  query->DocRelease();
  EXPECT_EQ(Xml(*data),
            "<data><osoba><jmeno>Jan</jmeno><prijmeni>Novak</prijmeni></osoba>"
            "<osoba><jmeno>Petr</jmeno><prijmeni>Svoboda</prijmeni></osoba></data>");
  EXPECT_EQ(query->StackLevel(), 0);
  EXPECT_EQ(data->StackLevel(), 0);
  EXPECT_TRUE(r.ModifierX());
}

TEST(PatternExtraction, TextPatternsNamesAndTheDotQuery) {
  // A pattern of text alone is one group that writes the element's own text
  // (the serializer writes its line break as CR LF); "~" is a run of white
  // space, "\~" a tilde.
  auto query = Doc(
      "<q><regexp><pattern>a~b</pattern><pattern name=\"t\"><v>x\\~y</v></pattern></regexp>"
      "<regexp name=\".\"><pattern><k>\\d</k></pattern></regexp></q>");
  auto data = Doc("<data/>");
  TQnRegExp r(qnNoOwner);
  r.SetInput("a \t b, x~y, a\nb, 1 2 3");
  query->DocAccessPath("regexp[1]");
  r.Process(query.get(), data.get());
  query->DocRelease();
  EXPECT_EQ(Xml(*data), "<data><result>a \t b</result><result>a\r\nb</result><t><v>x~y</v></t></data>");

  // The query name ".": every match writes into the current element, the
  // last one wins.
  auto flat = Doc("<data/>");
  query->DocAccessPath("regexp[2]");
  r.Process(query.get(), flat.get());
  query->DocRelease();
  EXPECT_EQ(Xml(*flat), "<data><k>3</k></data>");
}

TEST(PatternExtraction, NamedLeavesFeedNestedQueries) {
  auto query = Doc(
      "<q><regexp name=\"radek\"><pattern><kod>\\w+</kod>:<cisla name=\"cislo\">[\\d,]+</cisla></pattern></regexp>"
      "<regexp name=\"cislo\"><pattern><n>\\d</n></pattern></regexp></q>");
  auto data = Doc("<data/>");
  TQnRegExp r(qnNoOwner);
  r.SetInput("A:1,2 B:3");
  query->DocAccessPath("regexp[@name='radek']");
  r.Process(query.get(), data.get());
  query->DocRelease();
  EXPECT_EQ(Xml(*data),
            "<data><radek><kod>A</kod><cisla><n>1</n></cisla><cisla><n>2</n></cisla></radek>"
            "<radek><kod>B</kod><cisla><n>3</n></cisla></radek></data>");
  EXPECT_EQ(query->StackLevel(), 0);
  EXPECT_EQ(data->StackLevel(), 0);
}

// A query that feeds a shorter text to itself nests as deep as the text
// allows; one that feeds itself the same text again would nest without end
// and raises instead.
TEST(PatternExtraction, AQueryNestedInItself) {
  auto shrinking = Doc("<q><regexp name=\"x\"><pattern>.<a name=\"x\">.*</a></pattern></regexp></q>");
  auto data = Doc("<data/>");
  TQnRegExp r(qnNoOwner);
  r.SetInput("abc");
  shrinking->DocAccessPath("regexp");
  r.Process(shrinking.get(), data.get());
  shrinking->DocRelease();
  EXPECT_EQ(Xml(*data), "<data><x><a><a/></a></x></data>");

  auto same = Doc("<q><regexp name=\"x\"><pattern><a name=\"x\">.*</a></pattern></regexp></q>");
  auto data2 = Doc("<data/>");
  same->DocAccessPath("regexp");
  EXPECT_EQ(ErrorOf([&] { r.Process(same.get(), data2.get()); }), "Pattern query x calls itself on the same text");
  EXPECT_EQ(same->StackLevel(), 1);
  same->DocRelease();
  EXPECT_EQ(data2->StackLevel(), 0);
}

TEST(PatternExtraction, FailuresLeaveTheCursorsBalanced) {
  auto query = Doc("<q><regexp name=\"x\"><pattern><a>(</a></pattern></regexp></q>");
  auto data = Doc("<data/>");
  TQnRegExp r(qnNoOwner);
  r.SetInput("text");
  query->DocAccessPath("regexp");
  EXPECT_EQ(ErrorOf([&] { r.Process(query.get(), data.get()); }).rfind("TRegExpr(comp): ", 0), 0u);
  EXPECT_EQ(query->StackLevel(), 1);
  query->DocRelease();
  EXPECT_EQ(data->StackLevel(), 0);
  EXPECT_EQ(ErrorOf([&] { r.Process(nullptr, data.get()); }), "DocAccessPath on nil");
}

namespace {

const char* const ReportRules =
    "<rules>"
    "<rule><head>:</head><line repeat=\"*\">\\r\\n</line></rule>"
    "<rule name=\"head\"/>"
    "<rule name=\"line\"><key>=</key></rule>"
    "<rule name=\"key\"/>"
    "</rules>";

struct TAnalysis {
  bool Result;
  std::string Tree;
  int RulesLevel, TreeLevel;
};

TAnalysis Analyze(const std::string& Rules, const std::string& Data) {
  auto rules = Doc(Rules);
  auto tree = Doc("<r/>");
  const bool ok = qnReAnalyze(rules.get(), tree.get(), Data);
  return {ok, Xml(*tree), rules->StackLevel(), tree->StackLevel()};
}

}  // namespace

TEST(ReAnalyze, CutsATextIntoATree) {
  const TAnalysis a = Analyze(ReportRules, "Report:a=1\nb=2\n");
  EXPECT_TRUE(a.Result);
  EXPECT_EQ(a.Tree,
            "<r><head>Report</head><line>a=1<key>a</key></line><line>b=2<key>b</key></line></r>");
  EXPECT_EQ(a.RulesLevel, 0);
  EXPECT_EQ(a.TreeLevel, 0);
}

TEST(ReAnalyze, Repetition) {
  const auto rules = [](const std::string& Repeat) {
    return "<rules><rule><f" + Repeat + ">;</f><g>!</g></rule><rule name=\"f\"/><rule name=\"g\"/></rules>";
  };
  const struct {
    std::string Repeat, Data;
    bool Result;
    std::string Tree;
  } cases[] = {
      {"", "a;b;!", true, "<r><f>a</f><g>b;</g></r>"},
      {"", "ab!", false, "<r/>"},
      {" repeat=\"*\"", "ab!", true, "<r><g>ab</g></r>"},
      {" repeat=\"*\"", "a;b;!", true, "<r><f>a</f><f>b</f><g></g></r>"},
      {" repeat=\"+\"", "a;b;c;!", true, "<r><f>a</f><f>b</f><f>c</f><g></g></r>"},
      {" repeat=\"+\"", "!", false, "<r/>"},
      {" repeat=\"3\"", "a;b;!", true, "<r><f>a</f><f>b</f><g></g></r>"},
      {" repeat=\"2\"", "a;b;c;!", true, "<r><f>a</f><f>b</f><g>c;</g></r>"},
      {" repeat=\"x\"", "a;b;!", true, "<r><f>a</f><g>b;</g></r>"},
      {" repeat=\"0\"", "no terminators at all", true, "<r/>"},
      {" repeat=\"-2\"", "", true, "<r/>"},
  };
  for (const auto& c : cases) {
    const TAnalysis a = Analyze(rules(c.Repeat), c.Data);
    EXPECT_EQ(a.Result, c.Result) << "repeat" << c.Repeat << " on " << c.Data;
    EXPECT_EQ(a.Tree, c.Tree) << "repeat" << c.Repeat << " on " << c.Data;
    EXPECT_EQ(a.RulesLevel + a.TreeLevel, 0);
  }
}

TEST(ReAnalyze, FailuresAndWhatStays) {
  // A field without a rule of its own fails the analysis; what was appended
  // before stays.
  const TAnalysis missing =
      Analyze("<rules><rule><a>,</a><b>;</b></rule><rule name=\"a\"/></rules>", "x,y;");
  EXPECT_FALSE(missing.Result);
  EXPECT_EQ(missing.Tree, "<r><a>x</a><b>y</b></r>");
  EXPECT_EQ(missing.RulesLevel + missing.TreeLevel, 0);
  // An empty terminator fails; so does a rules document without a rule.
  EXPECT_FALSE(Analyze("<rules><rule><a> </a></rule><rule name=\"a\"/></rules>", "x").Result);
  EXPECT_FALSE(Analyze("<rules><other/></rules>", "x").Result);
  // A rule without fields succeeds.
  EXPECT_TRUE(Analyze("<rules><rule/></rules>", "anything").Result);

  auto rules = Doc("<rules><rule><a>(</a></rule><rule name=\"a\"/></rules>");
  auto tree = Doc("<r/>");
  EXPECT_EQ(ErrorOf([&] { qnReAnalyze(rules.get(), tree.get(), "x"); }).rfind("TRegExpr(comp): ", 0), 0u);
  EXPECT_EQ(rules->StackLevel(), 0);
  EXPECT_EQ(tree->StackLevel(), 0);
}

TEST(ReAnalyze, TerminatorsIgnoreWhiteSpaceAndLinesEndInCrLf) {
  const std::string rules =
      "<rules><rule>\n"
      "  <block repeat=\"*\">\n"
      "     ^ END\n"
      "     \\r\\n\n"
      "  </block>\n"
      "</rule><rule name=\"block\"/></rules>";
  auto r = Doc(rules);
  auto tree = Doc("<r/>");
  ASSERT_TRUE(qnReAnalyze(r.get(), tree.get(), "one\ntwo\nEND\nthree\rEND\n"));
  tree->DocAccessPath("block");
  ASSERT_EQ(tree->XCount(), 2);
  EXPECT_EQ(tree->XText(), "one\r\ntwo\r\n");
  tree->Next();
  EXPECT_EQ(tree->XText(), "three\r\n");
  tree->DocRelease();
}

// A terminator that matches the empty text ends the repetition instead of
// finding itself again for ever.
TEST(ReAnalyze, AnEmptyTerminatorMatchEndsTheRepetition) {
  const TAnalysis a =
      Analyze("<rules><rule><f repeat=\"*\">x*</f><g>!</g></rule><rule name=\"f\"/><rule name=\"g\"/></rules>",
              "ab!");
  EXPECT_TRUE(a.Result);
  EXPECT_EQ(a.Tree, "<r><f></f><g>ab</g></r>");
}

// A rule that reaches itself again on the whole of its text (here through a
// terminator matching at the end) could only recurse for ever: it fails.
TEST(ReAnalyze, ARuleThatComesBackToItsOwnTextFails) {
  const TAnalysis direct =
      Analyze("<rules><rule><a>$</a></rule><rule name=\"a\"><a>$</a></rule></rules>", "text");
  EXPECT_FALSE(direct.Result);
  EXPECT_EQ(direct.RulesLevel + direct.TreeLevel, 0);
  const TAnalysis cycle = Analyze(
      "<rules><rule><a>$</a></rule><rule name=\"a\"><b>$</b></rule><rule name=\"b\"><a>$</a></rule></rules>",
      "x\ny");
  EXPECT_FALSE(cycle.Result);
  EXPECT_EQ(cycle.RulesLevel + cycle.TreeLevel, 0);
  // The same rule on a shorter text is ordinary recursion.
  const TAnalysis nested = Analyze(
      "<rules><rule><p>!</p></rule><rule name=\"p\"><p repeat=\"*\">x</p></rule></rules>", "aaxbx!");
  EXPECT_TRUE(nested.Result);
  EXPECT_EQ(nested.Tree, "<r><p>aaxbx<p>aa</p><p>b</p></p></r>");
}

TEST(RegExp, ScriptClassWithPublishedProperties) {
  const TQnScriptClass* c = FindScriptClass("qnregexp");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->ClassName(), "TQnRegExp");
  EXPECT_EQ(c->RequiredScriptClasses(), "QnDocument");
  const TClass info = TQnRegExp::StaticClass();
  std::string names;
  for (std::size_t i = 0; i < info->PropCount; ++i) names += std::string(info->Props[i].Name) + " ";
  EXPECT_EQ(names, "ModifierI ModifierR ModifierS ModifierG ModifierM ModifierX Expression Input EoF MatchCount ");

  // Through the published properties, as a script sets them.
  TQnRegExp r(qnNoOwner);
  qnSetStrProp(&r, info->Props[7], "x=1");
  qnSetStrProp(&r, info->Props[6], "x=(\\d)");
  EXPECT_EQ(qnGetOrdProp(&r, info->Props[8]), 0) << "EoF";
  EXPECT_EQ(qnGetOrdProp(&r, info->Props[9]), 1) << "MatchCount";
  EXPECT_EQ(ErrorOf([] { TQnRegExp nil(nullptr); }), "nil owned object TQnRegExp");
}
