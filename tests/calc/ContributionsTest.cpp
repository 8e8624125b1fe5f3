// The contributions builder: texts and documents made into its document,
// the "error-contribution" document of a text that does not parse, and the
// text built from records, whose attribute values stay values whatever they
// hold (read back by xmllint).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qn/calc/qnContributions.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/documents/qnDocuments.h"
#include "tests/calc/CalcTestSupport.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

using TRow = std::map<std::string, std::string>;

// Records held in memory, read forward as a dataset is.
class TRecords : public IQnContributionSource {
 public:
  // Takes the rows by value and moves them in, so the records stay valid for as long as this
  // object lives. Reading starts at the first row, and Next is what moves on.
  explicit TRecords(std::vector<std::map<std::string, std::string>> ARows) : FRows(std::move(ARows)) {}
  bool EoF() override { return FIndex >= FRows.size(); }
  std::string Values(const std::string& Name) override {
    // A field the record lacks reads as '', and the builder then writes no attribute for it.
    // Reading beyond the last record makes at() throw, so EoF has to be asked first.
    const auto it = FRows.at(FIndex).find(Name);
    return it == FRows[FIndex].end() ? std::string() : it->second;
  }
  void Next() override { ++FIndex; }

 private:
  std::vector<std::map<std::string, std::string>> FRows;
  std::size_t FIndex = 0;
};

// A source that fails at its second record.
class TFailingRecords : public IQnContributionSource {
 public:
  // Never reports an end, so the exception from Values is what stops the reading.
  bool EoF() override { return false; }
  std::string Values(const std::string&) override {
    // The first record reads well in every field, so the builder has begun its text when the
    // second one fails.
    if (FIndex > 0) throw Exception("connection lost");
    return "x";
  }
  void Next() override { ++FIndex; }

 private:
  int FIndex = 0;
};

std::string XPathOf(const std::string& Xml, const std::string& XPath) {
  // Every call overwrites the same file, which is fine as xmllint has finished reading it before
  // the call returns.
  const std::filesystem::path file = qnTestRoot() / "contributions.xml";
  qnStringToFile(file.string(), Xml);
  const TQnProcessResult r = qnTestRun({"xmllint", "--xpath", XPath, file.string()});
  EXPECT_EQ(r.ExitCode, 0) << XPath;
  // Drops the newline that xmllint puts after its answer, so that callers compare the bare value.
  return r.Output.empty() ? r.Output : r.Output.substr(0, r.Output.size() - 1);
}

TEST(Contributions, RecordsBecomeContributionElements) {
  TRecords records({
      {{"content", "<p>first</p>"}, {"topic", "t1"}, {"author", "Eva"}, {"conid", "1"}, {"validto", "20000101000000"}},
      {{"topic", "t2"}, {"conid", "2"}, {"validto", "29991231000000"}},
      {{"content", "plain"}, {"conid", "3"}, {"contype", "note"}, {"usertime", "20240131120000"}},
  });
  // The second argument serves as the present time. A validto of 2000 lies before it and marks the
  // first record obsolete, while 2999 does not. The second record has no content and is marked
  // deleted; the third has content and no validto and gets neither mark. Content goes in as
  // markup, so <p> stays an element.
  const std::string text = qnContributionsText(records, "20261213080000");
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n<contributions>\r\n"
            "<contribution topic=\"t1\" conid=\"1\" author=\"Eva\" validto=\"20000101000000\" obsolete=\"1\">"
            "<p>first</p></contribution>"
            "<contribution topic=\"t2\" conid=\"2\" validto=\"29991231000000\" deleted=\"1\"></contribution>"
            "<contribution contype=\"note\" conid=\"3\" usertime=\"20240131120000\">plain</contribution>"
            "\r\n</contributions>");
  TRecords none({});
  EXPECT_EQ(qnContributionsText(none, "x"),
            "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n<contributions>\r\n\r\n</contributions>");
}

TEST(Contributions, AttributeValuesStayValues) {
  // "&amp; stays text" has to come back with its five characters &amp; intact, so an ampersand is
  // escaped even where it already looks like an entity.
  const struct {
    const char* Topic;
  } cases[] = {{"say \"hi\""}, {"a < b & c > d"}, {"x\" deleted=\"1"}, {"&amp; stays text"}, {"'single'"}};
  for (const auto& c : cases) {
    TQnContributions contributions(qnNoOwner);
    TRecords records({TRow{{"content", "body"}, {"topic", c.Topic}, {"author", c.Topic}}});
    EXPECT_EQ(contributions.AddRecords(records), "") << c.Topic;
    const std::string xml = contributions.Document()->XmlString();
    EXPECT_EQ(XPathOf(xml, "string(/contributions/contribution/@topic)"), c.Topic);
    EXPECT_EQ(XPathOf(xml, "string(/contributions/contribution/@author)"), c.Topic);
    // With an unescaped quote, the topic x" deleted="1 would end early and bring in a third
    // attribute; a count of 2 rules that out.
    EXPECT_EQ(XPathOf(xml, "count(/contributions/contribution/@*)"), "2") << c.Topic;
    EXPECT_EQ(XPathOf(xml, "string(/contributions/contribution)"), "body");
  }
}

TEST(Contributions, TextThatDoesNotParseBecomesAnErrorContribution) {
  TQnContributions contributions(qnNoOwner);
  // Add answers the builder itself, whether the text parses or not, which is what lets calls be
  // chained.
  EXPECT_EQ(contributions.Add("<ok><a>1</a></ok>"), &contributions);
  EXPECT_EQ(contributions.Document()->Values("a"), "1");
  EXPECT_EQ(contributions.Add("<broken><a></broken>"), &contributions);
  // The reference is used again after AddRecords below, so the test relies on the builder
  // refilling the same document object.
  TQnDocument& d = *contributions.Document();
  EXPECT_EQ(d.XmlString().find("<error-contribution>") != std::string::npos, true) << d.XmlString();
  EXPECT_EQ(d.Values("text"), "<broken><a></broken>");
  EXPECT_NE(d.Values("message"), "");

  // Content that is not XML: the built text does not parse; the document
  // tells so and the answer stays '' (only a failure of the records is an
  // answer).
  TRecords records({TRow{{"content", "<unclosed>"}, {"topic", "t"}}});
  EXPECT_EQ(contributions.AddRecords(records), "");
  EXPECT_EQ(d.XId(), "error-contribution");
  EXPECT_NE(d.Values("message"), "");
  // The "text" value is the whole built text with its frame, not just the record's content, so the
  // content is searched for in it.
  EXPECT_NE(d.Values("text").find("<unclosed>"), std::string::npos);
}

TEST(Contributions, AFailingSourceLeavesTheDocumentAsItWas) {
  TQnContributions contributions(qnNoOwner);
  contributions.Add("<kept/>");
  TFailingRecords failing;
  // The message of the exception becomes the answer, and nothing of the first record, already
  // read, may reach the document.
  EXPECT_EQ(contributions.AddRecords(failing), "connection lost");
  EXPECT_NE(contributions.Document()->XmlString().find("<kept/>"), std::string::npos);
}

TEST(Contributions, AddDocumentTakesTheDocumentsText) {
  TQnContributions contributions(qnNoOwner);
  std::unique_ptr<TQnDocument> source(NewDocument("<contributions><contribution topic=\"a\">x</contribution>"
                                                  "</contributions>"));
  EXPECT_EQ(contributions.AddDocument(source.get()), "");
  EXPECT_EQ(contributions.Document()->Attrs("contribution", "topic"), "a");
  // A null document is answered with a message and does not raise.
  EXPECT_NE(contributions.AddDocument(nullptr), "");
}

TEST(Contributions, ScriptsChainAdd) {
  // The brackets make the empty answer of AddDocument visible in the output. The last line shows
  // that a failed parse still leaves a document to read, known by its root name.
  const TScriptResult r = RunText(
      "uses QnScript, QnDocument, QnContributions;\r\n"
      "var c: TQnContributions; d: TQnDocument;\r\n"
      "begin\r\n"
      "  c := TQnContributions.Create(Temporary);\r\n"
      "  WriteLn(c.Add('<contributions><contribution topic=\"t\"/></contributions>').Document.Attrs['contribution', "
      "'topic']);\r\n"
      "  d := TQnDocument.Create(Temporary);\r\n"
      "  d.XmlString := '<r><v>2</v></r>';\r\n"
      "  WriteLn('[' + c.AddDocument(d) + '] ' + c.Document.Values['v']);\r\n"
      "  WriteLn(c.Add('not xml').Document.XId);\r\n"
      "end.");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output, "t\r\n[] 2\r\nerror-contribution\r\n");
}

}  // namespace
