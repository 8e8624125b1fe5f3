// The document categorizer as scripts use it: its registered members, rule
// sets loaded from documents the host hands over, and what Categorize writes
// into the data document.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlLocale.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Categorizer.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/ScriptUnits.h"
#include "tests/support/qnTestProcess.h"

using namespace qn;
using namespace qn::test;

namespace {

// Drives the categorizer from compiled scripts and compares the text they print. Categorize parses
// a rules and a data document, puts the rules cursor on the rule sets, hands both to
// RunWithDocuments and returns the outcome as a TCategorized. The common script prints the answer
// and then the data element, so one expected string covers the return value and the changes to the
// data. Tests that need another cursor position or other statements bring their own script.
TEST(CategorizerScriptClass, RegistersItsMethodsInOrder) {
  const std::vector<std::string> expected = {
      "TQnDocCategorizer|class|TQnDocCategorizer|TQnObject|",
      "|type|TAsyncMethod|procedure of object|",
      "TQnDocCategorizer|method|Breakpoint|procedure Breakpoint;|",
      "TQnDocCategorizer|method|LoadFromDoc|procedure LoadFromDoc(d: TQnDocument);|",
      "TQnDocCategorizer|method|Categorize|function Categorize(d: TQnDocument): Boolean;|",
  };
  // Whole lists are compared, so a member that is added, dropped, moved or declared differently
  // fails here.
  EXPECT_EQ(qnRegisteredMembers("QnDocCategorizer"), expected);
  EXPECT_EQ(TQnDocCategorizer::StaticClass()->PropCount, 0u) << "no published properties of its own";
}

// The script of every case: the rule sets of DocIn (positioned by the host
// on its "ruleset" elements) applied to DocOut; prints the result and the
// data document's element.
const char* const CategorizeScript =
    "uses QnScript, QnDocument, QnDocCategorizer;\r\n"
    "var DocIn, DocOut: TQnDocument; c: TQnDocCategorizer;\r\n"
    "begin\r\n"
    "  c := TQnDocCategorizer.Create(Temporary);\r\n"
    "  c.LoadFromDoc(DocIn);\r\n"
    "  if c.Categorize(DocOut) then WriteLn('true') else WriteLn('false');\r\n"
    "  WriteLn(DocOut.XXmlString);\r\n"
    "end.";

// What one run leaves behind, copied out of the documents before they go. Data that no rule set
// accepts is not an error: Ok stays true and the script prints false.
struct TCategorized {
  bool Ok;
  std::string Output;
  std::string Error;
  // True when the rules cursor stands past the last rule set, which shows that LoadFromDoc walked
  // over them to the end.
  bool RulesAtEnd;
};

// Runs Script with the rules document Rules (cursor on its "ruleset"
// elements) and the data document Data.
TCategorized Categorize(const std::string& Rules, const std::string& Data,
                        const std::string& Script = CategorizeScript) {
  TQnDocument rules(qnNoOwner);
  TQnDocument data(qnNoOwner);
  rules.SetXmlString(Rules);
  // LoadFromDoc reads from where the cursor stands. The root r is no rule set, so the cursor has
  // to enter its ruleset children first; for an empty r the selection is empty and nothing is
  // loaded.
  rules.DocAccessPath("ruleset");
  data.SetXmlString(Data);
  const TScriptResult r = RunWithDocuments(Script, &rules, &data);
  return {r.Ok, r.Output, r.Error, rules.EoF()};
}

// In the second case a is 2: the first rule set writes cat=X and then fails its test for 1; the
// next one passes its test for 2 and writes kind=two. Steps run in document order and nothing is
// undone, so cat stays although its rule set failed.
TEST(CategorizerScript, AppliesTheFirstRuleSetWhoseTestsPass) {
  const struct {
    const char* Name;
    const char* Rules;
    const char* Data;
    const char* Output;
  } cases[] = {
      {"test then assignment, blanks around the value",
       "<r><ruleset><match field=\"a\">1</match><set field=\"cat\">X</set></ruleset></r>", "<d><a> 1 </a></d>",
       "true\r\n<d><a> 1 </a><cat>X</cat></d>\r\n"},
      {"an assignment before a failing test stays; the next rule set passes",
       "<r><ruleset><set field=\"cat\">X</set><match field=\"a\">1</match></ruleset>"
       "<ruleset><match field=\"a\">2</match><set field=\"kind\">two</set></ruleset></r>",
       "<d><a>2</a></d>", "true\r\n<d><a>2</a><cat>X</cat><kind>two</kind></d>\r\n"},
      {"the number of an XPath expression",
       "<r><ruleset><set field=\"#score\">count(item)</set></ruleset></r>", "<d><item/><item/><item/></d>",
       "true\r\n<d><item/><item/><item/><score>3</score></d>\r\n"},
      {"tests compare case-sensitively; nothing passes",
       "<r><ruleset><match field=\"a\">abc</match><set field=\"cat\">X</set></ruleset></r>", "<d><a>ABC</a></d>",
       "false\r\n<d><a>ABC</a></d>\r\n"},
      {"a test without field fails its rule set",
       "<r><ruleset><match>1</match><set field=\"cat\">X</set></ruleset><ruleset><set field=\"cat\">Y</set></ruleset></r>",
       "<d/>", "true\r\n<d><cat>Y</cat></d>\r\n"},
      {"other children are ignored; a rule set of none passes",
       "<r><ruleset><note field=\"a\">9</note></ruleset></r>", "<d><a>1</a></d>", "true\r\n<d><a>1</a></d>\r\n"},
      {"paths below the current element and attributes' paths",
       "<r><ruleset><match field=\"p/q\">v</match><set field=\"p/r\">w</set></ruleset></r>",
       "<d><p><q>v</q></p></d>", "true\r\n<d><p><q>v</q><r>w</r></p></d>\r\n"},
      {"no rule sets", "<r/>", "<d><a>1</a></d>", "false\r\n<d><a>1</a></d>\r\n"},
  };
  for (const auto& c : cases) {
    const TCategorized r = Categorize(c.Rules, c.Data);
    ASSERT_TRUE(r.Ok) << c.Name << ": " << r.Error;
    EXPECT_EQ(r.Output, c.Output) << c.Name;
    // Holds without rule sets too, because an empty selection is at its end from the start.
    EXPECT_TRUE(r.RulesAtEnd) << c.Name;
  }
}

TEST(CategorizerScript, DataAtItsEndIsNotCategorized) {
  TQnDocument rules(qnNoOwner);
  TQnDocument data(qnNoOwner);
  // This rule set has no match and would pass on any element, so a false answer can only come from
  // the cursor's position.
  rules.SetXmlString("<r><ruleset><set field=\"cat\">X</set></ruleset></r>");
  rules.DocAccessPath("ruleset");
  data.SetXmlString("<d/>");
  data.DocAccessPath("nothing");
  const TScriptResult r = RunWithDocuments(
      "uses QnScript, QnDocument, QnDocCategorizer;\r\n"
      "var DocIn, DocOut: TQnDocument; c: TQnDocCategorizer;\r\n"
      "begin\r\n"
      "  c := TQnDocCategorizer.Create(Temporary);\r\n"
      "  c.LoadFromDoc(DocIn);\r\n"
      "  if not c.Categorize(DocOut) then WriteLn('false');\r\n"
      "end.",
      &rules, &data);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, "false\r\n");
  // Leaves the empty selection, so that XXmlString reads the root again and can show that no cat
  // was added.
  data.DocRelease();
  EXPECT_EQ(data.XXmlString(), "<d/>");
}

// Rule sets accumulate: a second rules document's sets come after the
// first's.
TEST(CategorizerScript, LoadingTwoRuleDocumentsKeepsBothInOrder) {
  // Here a is 2, so the set from DocIn fails its test for 1 and the one from more writes
  // second=yes. The document more needs no DocAccessPath: its root is itself a ruleset element,
  // and the cursor starts there.
  const TCategorized r = Categorize(
      "<r><ruleset><match field=\"a\">1</match><set field=\"first\">yes</set></ruleset></r>", "<d><a>2</a></d>",
      "uses QnScript, QnDocument, QnDocCategorizer;\r\n"
      "var DocIn, DocOut: TQnDocument; c: TQnDocCategorizer; more: TQnDocument;\r\n"
      "begin\r\n"
      "  c := TQnDocCategorizer.Create(Temporary);\r\n"
      "  more := TQnDocument.Create(Temporary);\r\n"
      "  more.XmlString := '<ruleset><match field=\"a\">2</match><set field=\"second\">yes</set></ruleset>';\r\n"
      "  c.LoadFromDoc(DocIn);\r\n"
      "  c.LoadFromDoc(more);\r\n"
      "  if c.Categorize(DocOut) then WriteLn('true');\r\n"
      "  WriteLn(DocOut.XXmlString);\r\n"
      "end.");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, "true\r\n<d><a>2</a><second>yes</second></d>\r\n");
}

// Numbers are stored with "." whatever the user's decimal mark: the value
// reads back as a number anywhere (xmllint), also under a decimal comma.
TEST(CategorizerScript, NumbersAreWrittenWithAPointUnderADecimalComma) {
  const TQnFormatSettings saved = qnFormatSettings();
  qnSetFormatSettings(qnCzechFormatSettings());
  struct TRestore {
    TQnFormatSettings Saved;
    // The settings are shared by the whole process; the destructor puts them back on each way out
    // of the test, also when an ASSERT returns early.
    ~TRestore() { qnSetFormatSettings(Saved); }
  } restore{saved};
  // Without a decimal comma in force the checks below would pass for the wrong reason.
  ASSERT_EQ(qnFloatToStr(1.5, qnFormatSettings()), "1,5") << "the user's conversion writes a comma";

  // Three items give 3 div 2 = 1.5, 1 div 3 is written with fifteen digits, and a text that is no
  // number is stored as NaN without an error.
  const TCategorized r = Categorize(
      "<r><ruleset><set field=\"#ratio\">count(item) div 2</set><set field=\"#tiny\">1 div 3</set>"
      "<set field=\"#none\">number('x')</set></ruleset></r>",
      "<d><item/><item/><item/></d>");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output,
            "true\r\n<d><item/><item/><item/><ratio>1.5</ratio><tiny>0.333333333333333</tiny><none>NaN</none></d>\r\n");
  const std::string xml = r.Output.substr(std::string("true\r\n").size());
  // Reading 1.5, xmllint prints 3; a stored 1,5 would be no XPath number and give NaN. The answer
  // line was cut off before, because the input must be XML alone.
  const TQnProcessResult check = qnTestRun({"xmllint", "--xpath", "number(/d/ratio) * 2", "-"}, xml);
  ASSERT_EQ(check.ExitCode, 0);
  EXPECT_EQ(check.Output, "3\n");
}

TEST(CategorizerScript, ErrorsReachTheScriptAndEarlierAssignmentsStay) {
  const struct {
    const char* Name;
    const char* Rules;
    const char* Message;
  } cases[] = {
      {"an XPath expression that does not compile",
       "<r><ruleset><set field=\"cat\">X</set><set field=\"#n\">count(</set></ruleset></r>", "XPath"},
      {"a value path that is not a name", "<r><ruleset><set field=\"cat\">X</set><set field=\"1a\">Y</set></ruleset></r>",
       ""},
  };
  for (const auto& c : cases) {
    const TCategorized r = Categorize(c.Rules, "<d/>",
                                      "uses QnScript, QnDocument, QnDocCategorizer;\r\n"
                                      "var DocIn, DocOut: TQnDocument; c: TQnDocCategorizer;\r\n"
                                      "begin\r\n"
                                      "  c := TQnDocCategorizer.Create(Temporary);\r\n"
                                      "  c.LoadFromDoc(DocIn);\r\n"
                                      "  try\r\n"
                                      "    c.Categorize(DocOut);\r\n"
                                      "    WriteLn('no error');\r\n"
                                      "  except\r\n"
                                      "    WriteLn('error: ' + ExceptionParam);\r\n"
                                      "  end;\r\n"
                                      "  WriteLn(DocOut.XXmlString);\r\n"
                                      "end.");
    // The script catches the exception itself, so the run as a whole succeeds and the message is
    // found in the output, not in r.Error.
    ASSERT_TRUE(r.Ok) << c.Name << ": " << r.Error;
    EXPECT_EQ(r.Output.rfind("error: ", 0), 0u) << c.Name << ": " << r.Output;
    EXPECT_NE(r.Output.find(c.Message), std::string::npos) << c.Name << ": " << r.Output;
    // The first assignment had already written cat=X when the second one failed, and the error
    // takes nothing back.
    EXPECT_NE(r.Output.find("<d><cat>X</cat></d>"), std::string::npos) << c.Name << ": " << r.Output;
  }
}

TEST(CategorizerScript, ANilDocumentFails) {
  // Each call gets a script of its own, because without a try block the first error ends the run.
  for (const char* call : {"c.LoadFromDoc(nil);", "c.Categorize(nil);"}) {
    const TScriptResult r = RunText(std::string("uses QnScript, QnDocument, QnDocCategorizer;\r\n"
                                                "var c: TQnDocCategorizer;\r\n"
                                                "begin\r\n"
                                                "  c := TQnDocCategorizer.Create(Temporary);\r\n  ") +
                                    call + "\r\nend.");
    EXPECT_FALSE(r.Ok) << call;
    EXPECT_NE(r.Error.find("on nil"), std::string::npos) << call << ": " << r.Error;
  }
}

}  // namespace
