// Template operations: imports (elements and attributes, nested, from an
// archive folder, failing), "choose" against data, inflation with MINCNT,
// NEWCNT and NEWDEFAULT, deflation and restructuring. Inflated documents are
// counted again by xmllint from their serialised text.
#include <gtest/gtest.h>

#include <functional>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::Body;
using test::RunTool;
using test::TempPath;
using test::TListened;
using test::TTempLoader;
using test::WriteFile;

class Imports : public ::testing::Test {
 protected:
  TTempLoader Loader{"imports"};
};

TEST_F(Imports, ImportElementsFromTheSameArchiveFolder) {
  Loader.Put("archive/app/part.xml", "<root><item n='1'/><other/><item n='2'><import path='deep.xml'/></item></root>");
  Loader.Put("archive/app/deep.xml", "<d><leaf/></d>");
  Loader.Put("archive/app/main.xml", "<form><a/><import path='part.xml#/root/item'/><z/></form>");
  TQnDocument d(qnNoOwner);
  d.LoadFromURL("file:self.exe!app/main.xml", true);
  EXPECT_TRUE(d.XProcessImports());
  // The nested import was resolved against the imported document first.
  EXPECT_EQ(Body(d), "<form><a/><item n=\"1\"/><item n=\"2\"><leaf/></item><z/></form>");
  EXPECT_EQ(Loader.Urls, (std::vector<std::string>{"file:self.exe!app/main.xml", "file:self.exe!app/part.xml",
                                                   "file:self.exe!app/deep.xml"}));
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_FALSE(d.XProcessImports());
}

TEST_F(Imports, ResolveBesideTheFileWhicheverCallLoadedIt) {
  // A document loaded from a file path remembers it as a file URL: its
  // relative references never become paths of the content server.
  Loader.Put("app/forms/part.xml", "<p><x/></p>");
  Loader.Put("app/forms/main.xml", "<m><import path='part.xml'/></m>");
  const std::string path = (Loader.Root / "app" / "forms" / "main.xml").string();
  const std::string part = "file:" + (Loader.Root / "app" / "forms" / "part.xml").string();
  const struct {
    const char* Call;
    std::function<void(TQnDocument&)> Load;
    std::string DocPath;
  } cases[] = {
      {"LoadFromFile", [&](TQnDocument& d) { d.LoadFromFile(path); }, path},
      {"LoadFromURL", [&](TQnDocument& d) { d.LoadFromURL("file:" + path, false); }, "file:" + path},
  };
  for (const auto& c : cases) {
    Loader.Urls.clear();
    TQnDocument d(qnNoOwner);
    c.Load(d);
    EXPECT_EQ(d.DocPath(), c.DocPath) << c.Call;
    EXPECT_EQ(d.DocUri(), "file:" + path) << c.Call;
    EXPECT_TRUE(d.XProcessImports()) << c.Call;
    EXPECT_EQ(Body(d), "<m><x/></m>") << c.Call;
    ASSERT_FALSE(Loader.Urls.empty()) << c.Call;
    EXPECT_EQ(Loader.Urls.back(), part) << c.Call;
    // A path set by hand is a URL as it stands.
    d.SetDocPath("/forms/main.xml");
    EXPECT_EQ(d.DocUri(), "/forms/main.xml") << c.Call;
  }
}

TEST_F(Imports, ImportAttributesAsNodesAndAsText) {
  Loader.Put("d/codes.xml", "<codes><c>1</c><c>2</c></codes>");
  Loader.Put("d/note.txt", "<not parsed> & raw");
  Loader.Put("d/main.xml",
             "<m><list _import='codes.xml'><old/></list><text _import='note.txt' _import_as_text='1'/>"
             "<empty _import=''/></m>");
  TListened l("<x/>");
  l.Doc.LoadFromURL((Loader.Root / "d/main.xml").string(), true);
  l.R.Events.clear();
  EXPECT_TRUE(l.Doc.XProcessImports());
  EXPECT_EQ(Body(l.Doc),
            "<m><list _import=\"\"><old/><c>1</c><c>2</c></list>"
            "<text _import_as_text=\"1\" _import=\"\">&lt;not parsed&gt; &amp; raw</text><empty _import=\"\"/></m>");
  // One bracket, one report.
  EXPECT_EQ(l.R.Events, (std::vector<test::TEvent>{{6, "null"}}));
  // The attributes stay, empty: a second pass imports nothing.
  const int loads = Loader.Loads;
  EXPECT_FALSE(l.Doc.XProcessImports());
  EXPECT_EQ(Loader.Loads, loads);
}

TEST_F(Imports, FailuresRaiseAndKeepWhatWasDone) {
  Loader.Put("ok.xml", "<r><x/></r>");
  Loader.Put("main.xml", "<m><import path='ok.xml'/><import path='missing.xml'/></m>");
  TQnDocument d(qnNoOwner);
  d.LoadFromURL((Loader.Root / "main.xml").string(), true);
  EXPECT_THROW(d.XProcessImports(), Exception);
  EXPECT_EQ(Body(d), "<m><x/><import path=\"missing.xml\"/></m>");
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(d.UpdateCount(), 0);
  // A document that imports itself ends with an error, not a stack overflow.
  Loader.Put("loop.xml", "<l><import path='loop.xml'/></l>");
  TQnDocument loop(qnNoOwner);
  loop.LoadFromURL((Loader.Root / "loop.xml").string(), true);
  try {
    loop.XProcessImports();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Imports nested too deeply"), std::string::npos) << e.what();
  }
  EXPECT_EQ(loop.StackLevel(), 0);
}

TEST(Choose, StripsAgainstData) {
  TQnDocument data(qnNoOwner);
  data.SetXmlString("<data><kind>b</kind><n>5</n></data>");
  struct TCase {
    const char* Template;
    const char* Expected;
  } cases[] = {
      // the first passing "when" wins; its content goes to the parent's end
      {"<t><choose><when test=\"kind='b'\"><b1/></when><when test='n&gt;1'><b2/></when></choose><after/></t>",
       "<t><after/><b1/></t>"},
      {"<t><choose><when test=\"kind='x'\"><no/></when><when>text<yes/></when></choose></t>", "<t>text<yes/></t>"},
      {"<t><choose><when test=\"kind='x'\"><no/></when></choose><k/></t>", "<t><k/></t>"},
      {"<t><choose/></t>", "<t/>"},
      // nested and chosen "choose" are resolved in later passes
      {"<t><choose><when test='n'><choose><when test='kind'><in/></when></choose></when></choose></t>",
       "<t><in/></t>"},
  };
  for (const TCase& c : cases) {
    TQnDocument t(qnNoOwner);
    t.SetXmlString(c.Template);
    t.XStripByChoose(&data);
    EXPECT_EQ(Body(t), c.Expected) << c.Template;
    EXPECT_EQ(t.StackLevel(), 0);
  }
  TQnDocument root(qnNoOwner);
  root.SetXmlString("<choose><when><a/></when></choose>");
  EXPECT_THROW(root.XStripByChoose(&data), Exception);
  EXPECT_EQ(Body(root), "<choose><when><a/></when></choose>");
  EXPECT_EQ(root.StackLevel(), 0);
  // XCloneFromChoose copies first.
  TQnDocument src(qnNoOwner);
  src.SetXmlString("<s><p/><choose><when test='n=5'><five/></when></choose></s>");
  TQnDocument target(qnNoOwner);
  target.SetXmlString("<t><gone/></t>");
  target.XCloneFromChoose(&src, &data);
  EXPECT_EQ(Body(target), "<t><p/><five/></t>");
}

// Counts elements of a serialised document with xmllint.
std::string XmllintCount(TQnDocument& D, const std::string& XPath) {
  const std::string path = TempPath("inflated.xml").string();
  WriteFile(path, D.XmlString());
  std::string out;
  EXPECT_EQ(RunTool("xmllint --xpath 'count(" + XPath + ")' " + path, &out), 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Inflate, CopiesTheTemplateAsksFor) {
  TQnDocument tpl(qnNoOwner);
  tpl.SetXmlString(
      "<rec><item MINCNT='2' NEWCNT='4' NEWDEFAULT='concat(\"v\", /data/@id)' x='1'><sub MINCNT='1'/></item>"
      "<one/><bad MINCNT='x' NEWDEFAULT='((('>t</bad></rec>");
  TListened data("<data id='7'><item>kept</item></data>");
  data.R.Events.clear();
  data.Doc.XInflate(&tpl);
  // The existing item counts towards MINCNT; the copies lose the three
  // attributes; a NEWDEFAULT text replaces the copy's content, which the
  // inflation of the copy then completes; a bad one keeps the template text.
  EXPECT_EQ(Body(data.Doc),
            "<data id=\"7\"><item>kept<sub/></item>"
            "<item x=\"1\">v7<sub/></item><item x=\"1\">v7<sub/></item><item x=\"1\">v7<sub/></item>"
            "<item x=\"1\">v7<sub/></item><item x=\"1\">v7<sub/></item>"
            "<one/><bad>t</bad></data>");
  EXPECT_EQ(data.R.Events, (std::vector<test::TEvent>{{6, "null"}}));
  EXPECT_EQ(XmllintCount(data.Doc, "/data/item"), "6");
  EXPECT_EQ(XmllintCount(data.Doc, "/data/item/sub"), "6");
  // Into an empty target: MINCNT copies, then NEWCNT more.
  TQnDocument empty(qnNoOwner);
  empty.SetXmlString("<data/>");
  empty.XInflate2(&tpl);
  EXPECT_EQ(XmllintCount(empty, "/data/item"), "6");
  EXPECT_EQ(XmllintCount(empty, "/data/item[@MINCNT or @NEWCNT or @NEWDEFAULT]"), "0");
  empty.XInflate(nullptr);
}

TEST(Deflate, RemovesElementsWithoutText) {
  struct TCase {
    const char* Xml;
    const char* Expected;
  } cases[] = {
      {"<r><a x='1'/><b>t</b></r>", "<r><b>t</b></r>"},
      {"<r><a><b> \r\n\t</b><c><d/></c></a><e>0</e></r>", "<r><e>0</e></r>"},
      {"<r><a><b/>x</a></r>", "<r><a>x</a></r>"},
      {"<r/>", "<r/>"},
  };
  for (const TCase& c : cases) {
    TQnDocument d(qnNoOwner);
    d.SetXmlString(c.Xml);
    d.XDeflate();
    EXPECT_EQ(Body(d), c.Expected) << c.Xml;
  }
}

TEST(Restructuralize, FollowsTheTemplate) {
  struct TCase {
    const char* Target;
    const char* Template;
    const char* Expected;
  } cases[] = {
      // missing attributes are added, present ones stay
      {"<r a='1'/>", "<t a='x' b='2'/>", "<r a=\"1\" b=\"2\"/>"},
      // elements are put into the template's order, repeated ones follow one
      // template element, unknown ones stay at the end
      {"<r><c/><x/><a>1</a><b/><a>2</a></r>", "<t><a/><b/><c/></t>", "<r><a>1</a><a>2</a><b/><c/><x/></r>"},
      // template children the target lacks are added
      {"<r><a/></r>", "<t><a k='v'><s/></a><b><c/></b></t>", "<r><a k=\"v\"><s/></a><b><c/></b></r>"},
      {"<r/>", "<t><a/><a/></t>", "<r><a/><a/></r>"},
  };
  for (const TCase& c : cases) {
    TQnDocument d(qnNoOwner), t(qnNoOwner);
    d.SetXmlString(c.Target);
    t.SetXmlString(c.Template);
    d.XRestructuralizeBy(&t);
    EXPECT_EQ(Body(d), c.Expected) << c.Target;
  }
}

}  // namespace
}  // namespace qn
