// The script interface reference: the written XML read back with xmllint
// against what each unit registers (tests/support's qnRegisteredMembers),
// the HTML compared with xsltproc's transformation of the written XML by the
// same stylesheet, the articles merged, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/diagnostics/qnDumpObjects.h"
#include "qn/host/qnScripts.h"
#include "qn/host/qnStds.h"
#include "tests/support/ScriptUnits.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

std::string DumpTestRead(const fs::path& File) { return qnFileToString(qnUtf8ToCp1250(File.string())); }

// The answer scripts get from qnDumpReference.
bool DumpTestReference(const std::string& Path) { return StdHooks.DumpReference(Path); }

// An XPath literal of Text; false when Text holds both quote characters.
bool DumpTestLiteral(const std::string& Text, std::string& Literal) {
  // XPath 1.0 has no escape inside a literal, so the enclosing quote has to be the one the text
  // lacks: it's becomes "it's". Text with both is left to the caller.
  if (Text.find('\'') == std::string::npos) Literal = "'" + Text + "'";
  else if (Text.find('"') == std::string::npos) Literal = "\"" + Text + "\"";
  else return false;
  return true;
}

// Runs xmllint and strips the newlines at the end of its output. A failed run is recorded, but the
// output is still returned. xmllint also fails when an expression selects an empty node set, so
// use count() or string() where nothing may match.
std::string DumpTestXPath(const fs::path& File, const std::string& Expression) {
  const TQnProcessResult r = qnTestRun({"xmllint", "--xpath", Expression, File.string()});
  EXPECT_EQ(r.ExitCode, 0) << Expression;
  std::string out = r.Output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Every case starts with the two inputs of a dump, the articles and the stylesheet, next to Base.
// A successful dump adds Base.xml and Base.html beside them.
class ReferenceDump : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = qnTestRoot() / "tmp" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(Dir);
    Base = (Dir / "ref").string();
    const fs::path fixtures = fs::path(QN_FIXTURES) / "host" / "dump";
    fs::copy_file(fixtures / "reference-articles.xml", Base + "-articles.xml", fs::copy_options::overwrite_existing);
    fs::copy_file(fixtures / "reference.xsl", Base + ".xsl", fs::copy_options::overwrite_existing);
  }
  fs::path Dir;
  std::string Base;
};

TEST_F(ReferenceDump, EveryRegistrationOfTheUnitsAppearsOnce) {
  ASSERT_TRUE(DumpTestReference(Base));
  const fs::path xml = Base + ".xml";
  const std::string bytes = DumpTestRead(xml);
  const std::size_t declared = bytes.find("?>");
  ASSERT_NE(declared, std::string::npos);
  EXPECT_EQ(bytes.rfind("<?xml ", 0), 0u);
  EXPECT_NE(bytes.find("encoding=\"windows-1250\""), std::string::npos);
  const std::string instruction = "<?xml-stylesheet href=\"ref.xsl\" type=\"text/xsl\"?>";
  // Skips the two characters of "?>": the stylesheet instruction has to follow at once, with no
  // line break between, and end in CR LF.
  EXPECT_EQ(bytes.substr(declared + 2, instruction.size() + 2), instruction + "\r\n");
  EXPECT_FALSE(DumpTestXPath(xml, "string(/reference/datetime)").empty());

  // The units written: the three used and the ones they require.
  std::vector<std::string> units;
  // xmllint prints the attributes as name="QnDlg"; the loop skips the 6 characters of name=" and
  // reads up to the closing quote.
  const std::string names = DumpTestXPath(xml, "/reference/units/unit/@name");
  for (std::size_t at = names.find("name=\""); at != std::string::npos; at = names.find("name=\"", at)) {
    at += 6;
    const std::size_t end = names.find('"', at);
    units.push_back(names.substr(at, end - at));
  }
  for (const char* used : {"QnDlg", "QnDocument", "QnCalc", "QnScript", "QnCalendar"})
    EXPECT_NE(std::find(units.begin(), units.end(), used), units.end()) << used;

  for (const std::string& unit : units) {
    SCOPED_TRACE(unit);
    // One element per declared name; the last report of a name wins.
    std::map<std::string, std::string> expected;
    std::vector<std::string> order;
    for (const std::string& line : test::qnRegisteredMembers(unit)) {
      // The declaration runs to the last "|", so it may contain that sign itself.
      // "TQnDesktop|property|StatusBars|String String|RW" has its bars at 10, 19, 30 and 44, which
      // gives the member "StatusBars" and the declaration "String String".
      const std::size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
      const std::size_t d = line.rfind('|');
      const std::string cls = line.substr(0, a), kind = line.substr(a + 1, b - a - 1),
                        member = line.substr(b + 1, c - b - 1), decl = line.substr(c + 1, d - c - 1);
      std::string unitPath = "/reference/units/unit[@name='" + unit + "']";
      std::string path, dcl, test;
      // Properties and methods sit below their class; other kinds sit in a list named by the kind
      // plus "s", so a function is looked up under functions/function.
      if (kind == "property" || kind == "method") {
        path = unitPath + "/classes/class[@name='" + cls + "']/" + (kind == "property" ? "properties/" : "methods/") +
               kind + "[@name='" + member + "']";
      } else if (kind == "class") {
        path = unitPath + "/classes/class[@name='" + member + "']";
      } else {
        path = unitPath + "/" + kind + "s/" + kind + "[@name='" + member + "']";
      }
      // Builds the text expected in the XML: a class declared with "TObject" reads
      // "class(TObject)", and a property declared "String String" reads ": String", from its first
      // word.
      if (kind == "class") dcl = decl.empty() ? "class" : "class(" + decl + ")";
      else if (kind == "property") dcl = ": " + decl.substr(0, decl.find(' '));
      else dcl = decl;
      std::string literal;
      // With both kinds of quotes no literal can be written, so the element is just counted by
      // name. A property is compared by its tail, because index types may stand in front: for
      // "[String,String,String]: String" the tail starts at 30 - 8 + 1 = 23, the colon, since
      // XPath counts from 1.
      if (!DumpTestLiteral(qnCp1250ToUtf8(dcl), literal)) test = "count(" + path + ")";
      else if (kind == "property")
        test = "count(" + path + "[substring(dcl, string-length(dcl) - string-length(" + literal + ") + 1) = " +
               literal + "])";
      else test = "count(" + path + "[dcl = " + literal + "])";
      // order holds each path once, as first seen, and fixes the sequence in which the counts are
      // asked for and read back.
      if (!expected.count(path)) order.push_back(path);
      expected[path] = test;
    }
    // A unit without members would otherwise pass unchecked.
    ASSERT_FALSE(order.empty());
    // Asks for all counts of a unit in one xmllint run. The leading '' lets every part be added
    // with a comma in front, and the answer reads like "1,1,1,".
    std::string expression = "concat(''";
    for (const std::string& path : order) expression += ", " + expected[path] + ", ','";
    expression += ")";
    const std::string counts = DumpTestXPath(xml, expression);
    std::size_t at = 0;
    for (const std::string& path : order) {
      const std::size_t comma = counts.find(',', at);
      ASSERT_NE(comma, std::string::npos);
      EXPECT_EQ(counts.substr(at, comma - at), "1") << expected[path];
      at = comma + 1;
    }
  }

  // A class is one element: its declaration beside its properties and
  // methods, never a second element elsewhere.
  EXPECT_EQ(DumpTestXPath(xml, "count(//classs)"), "0");
  EXPECT_EQ(DumpTestXPath(xml, "count(//unit[@name='QnCalc']/classes/class[@name='TQnCalc'])"), "1");
  EXPECT_EQ(DumpTestXPath(xml, "count(//unit[@name='QnCalc']/classes/class[@name='TQnCalc'][dcl][properties])"), "1");

  // Properties read as their index types and type.
  EXPECT_EQ(DumpTestXPath(xml,
                    "string(//unit[@name='QnCalc']/classes/class[@name='TQnCalc']/properties/"
                    "property[@name='ValueS']/dcl)"),
            "[String,String,String]: String");
  EXPECT_EQ(DumpTestXPath(xml,
                    "string(//unit[@name='QnCalendar']/classes/class[@name='TQnCalendar']/properties/"
                    "property[@name='Count']/dcl)"),
            ": Integer");
  // The articles, merged whole.
  EXPECT_EQ(DumpTestXPath(xml, "string(/reference/articles/article[@id='intro']/title)"), "Úvod do skriptů");
  EXPECT_EQ(DumpTestXPath(xml, "count(/reference/articles/article)"), "2");
}

TEST_F(ReferenceDump, ThePageIsTheStylesheetsTransformationOfTheReference) {
  ASSERT_TRUE(DumpTestReference(Base));
  // xsltproc works from the same stylesheet and XML, so the page must match its output byte for
  // byte. The two searches at the end make sure that the match is not between two empty pages.
  const TQnProcessResult oracle = qnTestRun({"xsltproc", Base + ".xsl", Base + ".xml"});
  ASSERT_EQ(oracle.ExitCode, 0);
  const std::string html = DumpTestRead(Base + ".html");
  EXPECT_EQ(html, oracle.Output);
  EXPECT_NE(html.find(qnUtf8ToCp1250("Úvod do skriptů")), std::string::npos);
  EXPECT_NE(html.find("TQnCalc"), std::string::npos);
}

TEST_F(ReferenceDump, WithoutTheArticlesNothingIsWritten) {
  fs::remove(Base + "-articles.xml");
  EXPECT_FALSE(DumpTestReference(Base));
  EXPECT_FALSE(fs::exists(Base + ".xml"));
  EXPECT_FALSE(fs::exists(Base + ".html"));
  // The hook is unbound whatever the outcome.
  EXPECT_FALSE(static_cast<bool>(DumpHook));
}

// A stylesheet that is missing or does not parse fails the dump after the XML
// is written: the answer is false, the XML stays and no page appears.
TEST_F(ReferenceDump, AStylesheetThatFailsKeepsTheXmlAndWritesNoPage) {
  // The empty string stands for a missing stylesheet, the other for an unfinished tag that does
  // not parse.
  for (const char* stylesheet : {"", "<xsl:stylesheet"}) {
    SCOPED_TRACE(*stylesheet ? "broken" : "missing");
    // The XML of the first round would otherwise satisfy the check in the second.
    fs::remove(Base + ".xml");
    fs::remove(Base + ".xsl");
    if (*stylesheet) qnStringToFile(Base + ".xsl", stylesheet);
    EXPECT_FALSE(DumpTestReference(Base));
    EXPECT_EQ(DumpTestXPath(Base + ".xml", "count(/reference/units/unit[@name='QnDlg'])"), "1");
    EXPECT_FALSE(fs::exists(Base + ".html"));
    EXPECT_FALSE(static_cast<bool>(DumpHook));
  }
}

TEST_F(ReferenceDump, ScriptsAskThroughTheStandardLibrary) {
  std::string out;
  // The second base has no articles beside it, so the dump answers false there and the script sees
  // both outcomes.
  RunScriptText("uses QnStd;\r\nbegin\r\n  if qnDumpReference('" + Base + "') then WriteLn('yes');\r\n"
                "  if not qnDumpReference('" + Base + "-none') then WriteLn('no');\r\nend.",
                "", out);
  EXPECT_EQ(out, "yes\r\nno\r\n");
  EXPECT_TRUE(fs::exists(Base + ".html"));
}

}  // namespace
}  // namespace qn
