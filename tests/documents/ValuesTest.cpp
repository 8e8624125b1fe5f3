// Value paths and typed values: resolution of every path form, reading and
// writing texts, typed conversions with their defaults, attributes, the
// IsSpecified write and the texts built from values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;
using test::Body;

using test::TEvent;
using test::TListened;
using test::TRecorder;
using Events = std::vector<TEvent>;

TEST(Values, ReadsByEveryPathForm) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(W("<a><b>1</b><c><d>č</d><d k='x'>2</d></c><e>x<!--k-->y<?p q?>z</e></a>"));
  struct TCase {
    const char* Path;
    const char* Text;
  } cases[] = {
      {"", "1č2xyz"},  {"b", "1"},           {" c / d ", "č"},      {"/a/b", "1"},        {"_1_2_2", "2"},
      {"_1_9", ""},    {"c/d[@k]", "2"},     {"c/d[2]", "2"},       {"c/*", "č"},         {"./b", "1"},
      {"e", "xyz"},    {"x/y", ""},          {"/b", ""},            {"c//d", "č"},        {"c/d/", "č"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.Values(c.Path), W(c.Text)) << c.Path;
  // Relative to the current element, which is also the base of XPaths.
  d.DocAccessPath("c");
  EXPECT_EQ(d.Values("d"), W("č"));
  EXPECT_EQ(d.Values("../b"), "1");
  d.DocRelease();
  // Without a current element the document element is the base.
  d.DocAccessPath("");
  EXPECT_EQ(d.Values("b"), "1");
  d.DocRelease();
  // A node that is not an element, and bad XPath.
  EXPECT_THROW(d.Values("c/d[2]/@k"), EInvalidCast);
  EXPECT_THROW(d.Values("c/d[@k"), EXPathError);
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(Body(d), W("<a><b>1</b><c><d>č</d><d k=\"x\">2</d></c><e>x<!--k-->y<?p q?>z</e></a>"));
}

TEST(Values, WritesCreateWhatIsMissing) {
  TQnDocument d(qnNoOwner);
  EXPECT_EQ(d.Values("a/b"), "");
  EXPECT_EQ(Body(d), "<dummy/>");
  d.SetValues("a/b", "x");
  EXPECT_EQ(d.Values("a/b"), "x");
  d.SetValues("a[1]/c/d", "y");  // an XPath: missing steps made one by one
  d.SetValues("/dummy/a/b", W("ř"));
  d.SetValues("a/b", "line1\r\nline2\r");
  EXPECT_EQ(d.Values("a/b"), "line1\nline2");
  EXPECT_EQ(Body(d), "<dummy><a><b>line1\r\nline2</b><c><d>y</d></c></a></dummy>");
  struct TCase {
    const char* Path;
    const char* Message;
  } errors[] = {
      {"a[2]", "Invalid character error in name \"a[2]\""},
      {"a", "Error writing to non-terminal node"},
      {"_1_5", "Cannot write to node _1_5"},
      {"/other/x", "Cannot write to node /other/x"},  // never a second document element
      {"a/*", "An ambiguous element path"},
      {"//none", "Cannot write to node //none"},
      {"a/1x", "Invalid character error in name \"1x\""},
  };
  for (const auto& e : errors) {
    try {
      d.SetValues(e.Path, "v");
      ADD_FAILURE() << e.Path;
    } catch (const Exception& x) {
      EXPECT_EQ(x.Message(), e.Message) << e.Path;
    }
  }
  EXPECT_EQ(Body(d), "<dummy><a><b>line1\r\nline2</b><c><d>y</d></c></a></dummy>");
}

TEST(Values, TextIsWrittenOnlyIntoTextOrCdata) {
  struct TCase {
    const char* Xml;
    const char* Value;
    const char* After;
  } cases[] = {
      {"<a>old</a>", "new", "<a>new</a>"},
      {"<a><![CDATA[old]]></a>", "x]]>y", "<a><![CDATA[x]]]]><![CDATA[>y]]></a>"},
      {"<a><!--note--></a>", "v", "<a>v</a>"},
      {"<a><?pi x?></a>", "v", "<a>v</a>"},
      {"<a>x<!--c-->y</a>", "v", "<a>v</a>"},
      {"<a/>", "", "<a></a>"},
  };
  for (const auto& c : cases) {
    TQnDocument d(qnNoOwner);
    d.SetXmlString(c.Xml);
    d.SetValues("", c.Value);
    EXPECT_EQ(Body(d), c.After) << c.Xml;
    // What was written reads back after a round trip through the text.
    TQnDocument again(qnNoOwner);
    again.SetXmlString(d.XmlString());
    EXPECT_EQ(again.Values(""), c.Value) << c.Xml;
  }
}

TEST(Values, WritingReportsOnlyTheDataChange) {
  TListened t("<a><b>x</b><c><!--k--></c><d><e/>t</d></a>");
  t.Doc.SetValues("b", "y");
  t.Doc.SetValues("b", "y");  // the same text: nothing
  t.Doc.SetValues("c", "z");
  EXPECT_EQ(t.R.Events, (Events{{3, "b@_1_1"}, {3, "c@_1_2"}}));
  // Inside the selected element: code 5.
  t.R.Events.clear();
  t.Doc.SelectPath("b");
  t.R.Events.clear();
  t.Doc.SetValues("b", "w");
  EXPECT_EQ(t.R.Events, (Events{{5, "b@_1_1"}}));
  // Child elements removed by a text write are news: one code 6 first.
  t.R.Events.clear();
  t.Doc.DocAccessPath("d");
  t.Doc.SetXText("plain");
  t.Doc.DocRelease();
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}, {3, "d@_1_3"}}));
  EXPECT_EQ(Body(t.Doc), "<a><b>w</b><c>z</c><d>plain</d></a>");
  // Three writes in a bracket: one code 6; inside an outer bracket nothing
  // until it closes.
  t.R.Events.clear();
  t.Doc.BeginUpdate();
  t.Doc.BeginUpdate();
  t.Doc.SetValues("b", "1");
  t.Doc.SetValues("c", "2");
  t.Doc.SetValues("n", "3");
  t.Doc.EndUpdate();
  EXPECT_TRUE(t.R.Events.empty());
  t.Doc.EndUpdate();
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
}

TEST(Values, XTextAndXValueWrites) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a k='1'><b>t</b><!--c--></a>");
  d.DocAccessPath("@k");
  d.SetXValue("2\r\n");
  d.DocRelease();
  d.DocAccessPath("comment()");
  d.SetXText("note");
  d.DocRelease();
  d.DocAccessPath("b/text()");
  d.SetXText("u");
  d.DocRelease();
  EXPECT_EQ(Body(d), "<a k=\"2&#xA;\"><b>u</b><!--note--></a>");
  d.DocAccessPath("x");
  try {
    d.SetXText("v");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot write node value");
  }
  d.DocRelease();
  d.DocAccessPath("/");
  EXPECT_THROW(d.SetXText("v"), Exception);
  d.DocRelease();
}

TEST(Values, TypedReads) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(W("<a><i>12</i><bad>x</bad><f>3,5</f><n>NaN</n><d>20240131</d><b>ano</b><e/></a>"));
  EXPECT_EQ(d.ValueT("i", "z"), "12");
  EXPECT_EQ(d.ValueT("e", "z"), "z");
  EXPECT_EQ(d.ValueI("i", 7), 12);
  EXPECT_EQ(d.ValueI("bad", 7), 7);
  EXPECT_EQ(d.ValueF("f", 0), 3.5);
  EXPECT_TRUE(std::isnan(d.ValueF("n", 1)));
  EXPECT_EQ(d.ValueF("missing", 2.5), 2.5);
  EXPECT_EQ(d.ValueD("d", 0), qnToDate("20240131", 0));
  EXPECT_EQ(d.ValueD("bad", 5), 5);
  EXPECT_TRUE(d.ValueB("b", false));
  EXPECT_FALSE(d.ValueB("e", false));
}

TEST(Values, TypedWrites) {
  TQnDocument d(qnNoOwner);
  d.SetValueT("t", "def", "");
  d.SetValueI("i", 5, 2147483647);
  d.SetValueI("j", 5, -3);
  d.SetValueD("d", 20000, 0);
  d.SetValueD("e", 1, 45000);
  d.SetValueB("b", true, false);
  EXPECT_EQ(d.Values("t"), "def");
  EXPECT_EQ(d.Values("i"), "5");
  EXPECT_EQ(d.Values("j"), "-3");
  EXPECT_EQ(d.Values("d"), qnDateToStr(20000));
  EXPECT_EQ(d.Values("e"), "20230315");
  EXPECT_EQ(d.Values("b"), "0");
  struct TCase {
    double Default;
    double Value;
    const char* Text;
  } floats[] = {
      {0.01, 3.14159, "3.14"}, {0, 2.5, "2.5"},      {1.23, 2, "2.00"},           {1, 2.5, "3"},
      {1, -2.5, "-3"},         {qnNaN(), 0.1, "0.1"}, {0, qnNaN(), "NaN"},         {0.5, qnNaN(), "NaN"},
      {0, 1.0 / 3, "0.333333333333333"},             {-1.5, 3.14159, "3.1"},      {12.345, 1e6, "1000000.000"},
  };
  for (const auto& c : floats) {
    d.SetValueF("f", c.Default, c.Value);
    EXPECT_EQ(d.Values("f"), c.Text) << c.Default << " " << c.Value;
  }
}

TEST(Values, Attributes) {
  TListened t("<a x='1'><b/></a>");
  EXPECT_EQ(t.Doc.Attrs("", "x"), "1");
  EXPECT_EQ(t.Doc.Attrs("", "y"), "");
  EXPECT_EQ(t.Doc.Attrs("nothing", "x"), "");
  t.Doc.SetAttrs("", "y", "v");
  t.Doc.SetAttrs("", "y", "v");
  EXPECT_EQ(t.R.Events, (Events{{3, "null"}}));
  t.R.Events.clear();
  // A changed attribute moves behind the others.
  t.Doc.SetAttrs("", "x", W("ž"));
  EXPECT_EQ(Body(t.Doc), W("<a y=\"v\" x=\"ž\"><b/></a>"));
  EXPECT_EQ(t.R.Events, (Events{{3, "null"}, {3, "null"}}));
  // An empty value stays as an empty attribute; a path is created.
  t.Doc.SetAttrs("b/c", "z", "");
  EXPECT_EQ(Body(t.Doc), W("<a y=\"v\" x=\"ž\"><b><c z=\"\"/></b></a>"));
  EXPECT_EQ(t.Doc.Attrs("b/c", "z"), "");
  EXPECT_THROW(t.Doc.SetAttrs("", "1z", "v"), EDomInvalidCharacterError);
  // XRemoveAttr takes a list.
  t.Doc.XRemoveAttr(" y ;; q ; x");
  EXPECT_EQ(Body(t.Doc), "<a><b><c z=\"\"/></b></a>");
}

// An attribute named as a namespace declaration the element makes changes
// that declaration: the text written declares it once and reads back.
TEST(Values, WritingADeclaredNamespaceChangesItsDeclaration) {
  const struct {
    const char* Text;
    const char* Name;
    const char* Expected;
  } cases[] = {
      {"<r xmlns:p='urn:x' p:k='1'><a/></r>", "xmlns:p", "<r xmlns:p=\"urn:y\" p:k=\"1\"><a/></r>"},
      {"<r xmlns='urn:x'><a/></r>", "xmlns", "<r xmlns=\"urn:y\"><a/></r>"},
      {"<r xmlns:q='urn:q'><a/></r>", "xmlns:p", "<r xmlns:q=\"urn:q\" xmlns:p=\"urn:y\"><a/></r>"},
  };
  for (const auto& c : cases) {
    TListened t(c.Text);
    t.Doc.SetAttrs("", c.Name, "urn:y");
    EXPECT_EQ(Body(t.Doc), c.Expected) << c.Text;
    EXPECT_EQ(t.R.Events, (Events{{3, "null"}})) << c.Text;
    TQnDocument back(qnNoOwner);
    EXPECT_NO_THROW(back.SetXmlString(t.Doc.XmlString())) << c.Text;
    EXPECT_EQ(Body(back), c.Expected) << c.Text;
  }
}

TEST(Values, IsSpecifiedWrite) {
  TListened t("<a><x><x/></x><y/><x>t</x></a>");
  t.Doc.SetIsSpecified("x", true);  // present: nothing
  EXPECT_TRUE(t.R.Events.empty());
  t.Doc.SetIsSpecified("//x", false);  // nested matches are skipped, not freed twice
  EXPECT_EQ(Body(t.Doc), "<a><y/></a>");
  EXPECT_EQ(t.R.Events, (Events{{1, "x@_1"}, {1, "x@_1"}}));
  t.Doc.SetIsSpecified("x", true);
  t.Doc.SetIsSpecified("x", true);
  EXPECT_EQ(Body(t.Doc), "<a><y/><x></x></a>");
  EXPECT_FALSE(t.Doc.IsSpecified("z"));
  EXPECT_TRUE(t.Doc.IsSpecified("x"));
  EXPECT_EQ(t.Doc.StackLevel(), 0);
}

TEST(Values, XSubstitute) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(W("<a><x>1</x><y>ž</y></a>"));
  struct TCase {
    const char* Template;
    const char* Result;
  } cases[] = {
      {"A$(x)B$(", "A1B$("}, {"$(x)$(y)", "1ž"},     {"none", "none"},      {"$()", "$()"},
      {"$(x", "$(x"},        {"$(z)-", "-"},         {"$(x[)", ""},         {"$(/a/y) $(_1_1)", "ž 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.XSubstitute(W(c.Template)), W(c.Result)) << c.Template;
}

TEST(Values, XCompile) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b>one</b><c><d>two</d><e/><f>three\nfour</f></c></a>");
  EXPECT_EQ(d.XCompile(), "one two three|four");
  d.DocAccessPath("c/d");
  EXPECT_EQ(d.XCompile(), "two");
  d.DocRelease();
  d.DocAccessPath("");
  EXPECT_EQ(d.XCompile(), "");
  d.DocRelease();
  // Long texts stop once enough is collected and are cut to 255.
  std::string xml = "<a>";
  for (int i = 0; i < 40; ++i) xml += "<i>" + std::string(40, static_cast<char>('a' + i % 26)) + "</i>";
  xml += "</a>";
  d.SetXmlString(xml);
  const std::string s = d.XCompile();
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.substr(s.size() - 3), "...");
  EXPECT_EQ(d.SuppressCount(), 0);
}

TEST(Values, ReadingMergesAdjacentTextsSilently) {
  TListened t("<a><b>x</b></a>");
  t.Doc.SelectPath("b");
  // Two texts side by side, as edits leave them.
  t.Doc.DocAccessPath("b");
  xmlNodePtr b = t.Doc.CurrentElement();
  qnDomAppendChild(t.Doc.State(), b, qnDomCreateText(t.Doc.State(), "y"));
  t.Doc.DocRelease();
  t.R.Events.clear();
  EXPECT_EQ(t.Doc.Values("b"), "xy");
  EXPECT_TRUE(t.R.Events.empty());
  EXPECT_EQ(b->children, b->last);
  t.Doc.SetValues("b", "z");
  EXPECT_EQ(t.R.Events, (Events{{5, "b@_1_1"}}));
}

// Many values written at once end as the same values written one by one:
// the same tree, the same first error (after which nothing more is
// written), the same reports to a listener.
TEST(Values, WritingManyIsWritingEachInTurn) {
  using TPairs = std::vector<std::pair<std::string, std::string>>;
  const std::string xml =
      "<r xmlns:p='urn:p'><a>1</a><b><c/></b><a>2</a><p:x>3</p:x><e><!--k-->t</e></r>";
  struct TCase {
    const char* At;  // the cursor's path, or none
    TPairs Values;
  } cases[] = {
      {nullptr, {{"a", "x"}, {"n", "1"}, {"n", "2"}, {" a ", "y"}, {"p:x", "z"}, {"e", "w"}, {"a", "l1\r\nl2"}}},
      {nullptr, {{"n/m", "1"}, {"n", "2"}}},  // a child made by a longer path is found again
      {nullptr, {{"/r/new", "1"}, {"new", "2"}}},
      {nullptr, {{"n", "1"}, {"n/m", "2"}, {"o", "3"}}},
      {nullptr, {{"a[2]", "q"}, {"a", "r"}, {"*", "s"}}},
      {nullptr, {{"_1_1", "np"}, {"z", "1"}, {"_1_9", "no"}, {"y", "2"}}},
      {nullptr, {{"ok", "1"}, {"b", "2"}, {"after", "3"}}},  // stops at the element with children
      {nullptr, {{"ok", "1"}, {"1x", "2"}, {"after", "3"}}},  // and at a name no element may have
      {nullptr, {{"", "whole"}, {"after", "3"}}},
      {nullptr, {{" ", "blank"}, {"after", "3"}}},
      {nullptr, {{"q:x", "unbound prefix"}, {"q:x", "again"}}},
      {"b", {{"c", "1"}, {"d", "2"}, {"d", "3"}, {"../s", "4"}, {"s", "5"}}},
      {"e", {{"f", "1"}, {"", "2"}}},
      {nullptr, {}},
  };
  for (const bool listened : {false, true}) {
    for (const auto& c : cases) {
      const std::string label = "case " + std::to_string(&c - cases) + (listened ? " (listened)" : "");
      TQnDocument each(qnNoOwner), many(qnNoOwner);
      TRecorder eachHeard, manyHeard;
      each.SetXmlString(xml);
      many.SetXmlString(xml);
      if (listened) {
        each.ConnectComponent(&eachHeard);
        many.ConnectComponent(&manyHeard);
      }
      if (c.At) {
        each.DocAccessPath(c.At);
        many.DocAccessPath(c.At);
      }
      const std::string eachError = test::ErrorOf([&] {
        for (const auto& [path, value] : c.Values) each.SetValues(path, value);
      });
      const std::string manyError = test::ErrorOf([&] { many.SetValuesEach(c.Values); });
      if (c.At) {
        each.DocRelease();
        many.DocRelease();
      }
      EXPECT_EQ(manyError, eachError) << label;
      EXPECT_EQ(Body(many), Body(each)) << label;
      EXPECT_EQ(manyHeard.Events, eachHeard.Events) << label;
      if (listened) {
        each.DisconnectComponent(&eachHeard);
        many.DisconnectComponent(&manyHeard);
      }
    }
  }
}

}  // namespace
}  // namespace qn
