// Structural editing: what each operation leaves in the tree and exactly
// what listeners hear, including nested matches, copies from the document
// itself and cursors that still hold removed nodes.
#include <gtest/gtest.h>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::W;
using test::kDecl;
using test::Body;

using test::TEvent;
using test::TListened;
using test::TRecorder;
using Events = std::vector<TEvent>;

TEST(Edit, XClearReportsEachChildAfterTheSelection) {
  TListened t("<a><b><c/>x<!--k--></b></a>");
  t.Doc.SelectPath("b/c");
  t.R.Events.clear();
  t.Doc.DocAccessPath("b");
  t.Doc.XClear();
  t.Doc.DocRelease();
  EXPECT_EQ(t.R.Events, (Events{{4, "null"}, {1, "c@_1_1_1"}, {1, "#text@_1_1_0"}, {1, "#comment@_1_1_0"}}));
  EXPECT_EQ(Body(t.Doc), "<a><b/></a>");
  // Without a current element nothing happens.
  t.Doc.DocAccessPath("");
  t.Doc.XClear();
  t.Doc.DocRelease();
  EXPECT_EQ(Body(t.Doc), "<a><b/></a>");
}

TEST(Edit, XDeleteReportsOnceOutsideABracket) {
  TListened t("<a><b><c/></b><d/></a>");
  t.Doc.SelectPath("b/c");
  t.R.Events.clear();
  t.Doc.DocAccessPath("b");
  t.Doc.XDelete();
  // The cursor still stands on the removed element and reads it safely.
  EXPECT_EQ(t.Doc.XId(), "b");
  t.Doc.DocRelease();
  EXPECT_EQ(t.R.Events, (Events{{1, "b@_1"}}));
  EXPECT_FALSE(t.Doc.Selected());
  EXPECT_FALSE(t.Doc.Changed());
  EXPECT_EQ(Body(t.Doc), "<a><d/></a>");

  // Inside a bracket it folds into the one code 6.
  t.R.Events.clear();
  t.Doc.BeginUpdate();
  t.Doc.DocAccessPath("d");
  t.Doc.XDelete();
  t.Doc.DocRelease();
  EXPECT_TRUE(t.R.Events.empty());
  t.Doc.EndUpdate();
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));

  // The document element stays, and the bracket is closed.
  t.R.Events.clear();
  try {
    t.Doc.XDelete();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot XDelete root element");
  }
  EXPECT_EQ(t.Doc.UpdateCount(), 0);
  EXPECT_TRUE(t.R.Events.empty());
  EXPECT_EQ(Body(t.Doc), "<a/>");
}

TEST(Edit, DeletePathSkipsMatchesInsideDeletedOnes) {
  TListened t("<a><x><x><x/></x></x><y><x>2</x></y><x/></a>");
  t.Doc.DeletePath("//x");
  EXPECT_EQ(t.Doc.StackLevel(), 0);
  EXPECT_EQ(Body(t.Doc), "<a><y/></a>");
  // Each removed element is reported once, after it left the tree.
  EXPECT_EQ(t.R.Events, (Events{{1, "x@_1"}, {1, "x@_1"}, {1, "x@_1"}}));
  // Attributes and texts are not deleted; the document element is skipped.
  t.R.Events.clear();
  t.Doc.SetXmlString("<a k='1'>t<b k='2'/></a>");
  t.R.Events.clear();
  t.Doc.DeletePath("//@k | //text() | /");
  EXPECT_EQ(Body(t.Doc), "<a k=\"1\">t<b k=\"2\"/></a>");
  EXPECT_TRUE(t.R.Events.empty());
  // A bad expression still releases its level.
  EXPECT_THROW(t.Doc.DeletePath("]["), Exception);
  EXPECT_EQ(t.Doc.StackLevel(), 0);
}

TEST(Edit, XCloneFromCopiesMixedContentInOneBracket) {
  TQnDocument source(qnNoOwner);
  source.SetXmlString(W("<s><q>ignored</q><p a='1'>text <i>č</i> tail<!--c--></p></s>"));
  source.DocAccessPath("p");
  TListened t("<a><b><old/></b></a>");
  t.Doc.DocAccessPath("b");
  t.Doc.XCloneFrom(&source);
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
  EXPECT_EQ(Body(t.Doc), W("<a><b>text <i>č</i> tail<!--c--></b></a>"));
  // The copies belong to this document: the source may go.
  source.DocRelease();
  source.Clear();
  EXPECT_EQ(Body(t.Doc), W("<a><b>text <i>č</i> tail<!--c--></b></a>"));
  // A source without current element empties the target.
  t.Doc.XCloneFrom(nullptr);
  EXPECT_EQ(Body(t.Doc), "<a><b/></a>");
  t.Doc.DocRelease();
}

TEST(Edit, CopiesFromTheDocumentItself) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c>1</c></b><d/></a>");
  d.DocAccessPath("b");
  d.XAddChild(&d);
  EXPECT_EQ(Body(d), "<a><b><c>1</c><b><c>1</c></b></b><d/></a>");
  d.XCloneFrom(&d);  // empties first: nothing is left to copy
  EXPECT_EQ(Body(d), "<a><b/><d/></a>");
  d.DocRelease();
  d.DocAccessPath("d");
  d.CloneFrom(&d);
  EXPECT_EQ(Body(d), "<d/>");
  EXPECT_EQ(d.StackLevel(), 1);
  EXPECT_EQ(d.XId(), "d");
  d.DocRelease();
}

TEST(Edit, XReplaceByInsertsCopiesThenDeletes) {
  TQnDocument source(qnNoOwner);
  source.SetXmlString("<s><n>1</n><n>2</n><n>3</n></s>");
  source.DocAccessPath("n");
  source.Next();  // from the second on
  TListened t("<a><b/><old/><c/></a>");
  t.Doc.DocAccessPath("old");
  t.Doc.XReplaceBy(&source);
  t.Doc.DocRelease();
  EXPECT_TRUE(source.EoF());
  source.DocRelease();
  EXPECT_EQ(Body(t.Doc), "<a><b/><n>2</n><n>3</n><c/></a>");
  EXPECT_EQ(t.R.Events, (Events{{2, "n@_1_2"}, {2, "n@_1_3"}, {1, "old@_1"}}));
  // On the document element nothing is inserted: the document keeps one
  // document element.
  source.DocAccessPath("n");
  EXPECT_THROW(t.Doc.XReplaceBy(&source), Exception);
  source.DocRelease();
  EXPECT_EQ(Body(t.Doc), "<a><b/><n>2</n><n>3</n><c/></a>");
}

TEST(Edit, XAddChildrenOneBracketPerChild) {
  TQnDocument source(qnNoOwner);
  source.SetXmlString("<s><n k='1'/>t<n k='2'><m/></n></s>");
  source.DocAccessPath("node()");
  TListened t("<a/>");
  t.Doc.XAddChildren(&source);
  source.DocRelease();
  // The text member has no current element and adds nothing.
  EXPECT_EQ(Body(t.Doc), "<a><n k=\"1\"/><n k=\"2\"><m/></n></a>");
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}, {6, "null"}}));
  t.R.Events.clear();
  t.Doc.XAddChild(nullptr);
  EXPECT_TRUE(t.R.Events.empty());
}

TEST(Edit, XCloneMakesADocumentOfTheElement) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString(W("<a xmlns:p='urn:p'><b x='1' p:y='2'><p:c>č</p:c>t</b></a>"));
  d.SetDocPath("file:a.xml");
  d.DocAccessPath("b");
  TComponent owner(nullptr);
  TQnDocument* n = d.XClone(&owner);
  d.DocRelease();
  EXPECT_EQ(n->Owner(), &owner);
  EXPECT_EQ(n->DocPath(), "");
  EXPECT_EQ(n->XmlString(), kDecl + W("<b xmlns:p=\"urn:p\" x=\"1\" p:y=\"2\"><p:c>č</p:c>t</b>"));
  // It reads back as a document of its own.
  TQnDocument again(qnNoOwner);
  again.SetXmlString(n->XmlString());
  EXPECT_EQ(again.Values("p:c"), W("č"));

  // Without a current element: the name at the cursor, no content.
  d.DocAccessPath("b/@x");
  TQnDocument* m = d.XClone(qnNoOwner);
  d.DocRelease();
  EXPECT_EQ(Body(*m), "<x/>");
  delete m;
}

TEST(Edit, CloneFromReplacesTheTree) {
  TQnDocument source(qnNoOwner);
  source.SetXmlString("<s><n k='1'><m/></n></s>");
  source.DocAccessPath("n");
  TListened t("<a><b/><c/></a>");
  t.Doc.SetDocPath("x.xml");
  t.Doc.SelectPath("c");
  t.R.Events.clear();
  // Saved cursors keep pointing at the old tree, which stays readable.
  t.Doc.DocAccessPath("b");
  t.Doc.DocAccessPath("/a/c");
  t.Doc.CloneFrom(&source);
  EXPECT_EQ(t.R.Events, (Events{{2, "n@_1"}}));
  EXPECT_EQ(Body(t.Doc), "<n k=\"1\"><m/></n>");
  EXPECT_EQ(t.Doc.DocPath(), "");
  EXPECT_FALSE(t.Doc.Selected());
  EXPECT_EQ(t.Doc.XId(), "n");
  EXPECT_EQ(t.Doc.StackLevel(), 2);
  EXPECT_EQ(t.Doc.XStack(), "_1;_1_1");
  t.Doc.DocRelease();
  EXPECT_EQ(t.Doc.XId(), "b");
  t.Doc.DocRelease();
  source.DocRelease();
  // A source without current element changes nothing.
  source.DocAccessPath("");
  EXPECT_THROW(t.Doc.CloneFrom(&source), Exception);
  EXPECT_THROW(t.Doc.CloneFrom(nullptr), Exception);
  source.DocRelease();
  EXPECT_EQ(Body(t.Doc), "<n k=\"1\"><m/></n>");
}

TEST(Edit, XSortOrdersChildElementsAsText) {
  struct TCase {
    const char* Xml;
    const char* Path;
    const char* Sorted;
  } cases[] = {
      {"<a><i usertime='9'/><i usertime='10'/><i usertime='2'/></a>", "@usertime",
       "<a><i usertime=\"10\"/><i usertime=\"2\"/><i usertime=\"9\"/></a>"},
      {"<a><i><a>2</a><b>x</b></i><i><a>1</a><b>z</b></i><i><a>2</a><b>a</b></i></a>", " a ; b ;",
       "<a><i><a>1</a><b>z</b></i><i><a>2</a><b>a</b></i><i><a>2</a><b>x</b></i></a>"},
      {"<a>t<i n='b'/><!--c--><i n='A'/><i n='a'/><i n='C'/></a>", "@n",
       "<a>t<!--c--><i n=\"A\"/><i n=\"a\"/><i n=\"b\"/><i n=\"C\"/></a>"},
      {"<a><i n='ch'/><i n='h'/><i n='i'/><i n='č'/><i n='d'/></a>", "@n",
       "<a><i n=\"č\"/><i n=\"d\"/><i n=\"h\"/><i n=\"ch\"/><i n=\"i\"/></a>"},
  };
  for (const auto& c : cases) {
    TListened t(W(c.Xml));
    t.Doc.XSort(c.Path);
    EXPECT_EQ(Body(t.Doc), W(c.Sorted)) << c.Xml;
    EXPECT_EQ(t.R.Events, (Events{{6, "null"}})) << c.Xml;
  }
}

TEST(Edit, XCompareFindsTheFirstDifference) {
  struct TCase {
    const char* A;
    const char* B;
    const char* Differs;  // NPath in A, empty when equal
  } cases[] = {
      {"<a x='1'><b>t</b><c/></a>", "<a x='1'><b>t</b><c/></a>", ""},
      {"<a x=' 1\t'><b> t\n</b><c/></a>", "<a x='1'><b>t</b><c/></a>", ""},
      {"<a><b/><c/></a>", "<a><b/></a>", "_1"},
      {"<a><b/></a>", "<a><b/><c/></a>", "_1"},
      {"<a><b y='1'/><c/></a>", "<a><b y='2'/><c/></a>", "_1_1"},
      {"<a><b/><c><d z='1'/></c></a>", "<a><b/><c><d/></c></a>", "_1_2_1"},
      {"<a><b/><c><d/></c></a>", "<a><b/><c><e/></c></a>", "_1_2_1"},
      {"<a><b>1</b></a>", "<a><b>2</b></a>", "_1_1"},
      {"<a>x<b/></a>", "<a>y<b/></a>", "_1"},
  };
  for (const auto& c : cases) {
    TQnDocument a(qnNoOwner), b(qnNoOwner);
    a.SetXmlString(c.A);
    b.SetXmlString(c.B);
    EXPECT_EQ(a.BookmarkToNPath(a.XCompare(&b)), c.Differs) << c.A << " / " << c.B;
  }
  TQnDocument a(qnNoOwner);
  EXPECT_EQ(a.BookmarkToNPath(a.XCompare(nullptr)), "_1");
}

TEST(Edit, StripMixedTextKeepsElementsAndLeafTexts) {
  TListened t("<r>lead<a>text<b>y</b><!--c-->tail</a><!--top--><c>z<![CDATA[w]]></c></r>");
  t.Doc.StripMixedText();
  EXPECT_EQ(Body(t.Doc), "<r><a><b>y</b></a><c>z<![CDATA[w]]></c></r>");
  EXPECT_EQ(t.R.Events, (Events{{6, "null"}}));
  EXPECT_EQ(t.Doc.SuppressCount(), 0);
}

}  // namespace
}  // namespace qn
