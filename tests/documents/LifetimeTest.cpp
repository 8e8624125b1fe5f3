// Node lifetime: removed nodes stay readable while a saved cursor level may
// hold them, trees replaced under a deep stack leave nothing dangling, and
// label caches and cursor positions start afresh with a new tree. These
// tests mean most under AddressSanitizer, which the test build uses.
#include <gtest/gtest.h>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::NodeAt;

TEST(Lifetime, RemovedNodesStayReadableUntilLevelZero) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c>x</c></b><b><c>y</c></b></a>");
  TQnDocState& s = d.State();
  d.DocAccessPath("b/c");
  ASSERT_EQ(d.XCount(), 2);
  // Remove the parents of both members of the set.
  qnDomRemove(s, NodeAt(d, "/a/b[1]"));
  qnDomRemove(s, NodeAt(d, "/a/b[1]"));
  for (d.First(); !d.EoF(); d.Next()) {
    EXPECT_EQ(d.XId(), "c");
    EXPECT_FALSE(d.XText().empty());
    // Paths from a removed node stay inside its subtree.
    d.DocAccessPath("..");
    EXPECT_EQ(d.XId(), "b");
    d.DocRelease();
  }
  EXPECT_EQ(s.Parked.size(), 2u);
  d.DocRelease();
  EXPECT_TRUE(s.Parked.empty());
  d.DocAccessRoot();
  EXPECT_EQ(d.XXmlString(), "<a/>");
  d.DocRelease();
}

TEST(Lifetime, EditScopeKeepsRemovedNodesAtLevelZero) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/><c/></a>");
  TQnDocState& s = d.State();
  {
    TQnEditScope scope(s);
    xmlNodePtr b = NodeAt(d, "b");  // DocRelease to level 0 inside the scope
    xmlNodePtr c = NodeAt(d, "c");
    qnDomRemove(s, b);
    qnDomRemove(s, c);
    d.DocAccessPath("");
    d.DocRelease();
    // Moved back in reverse order: the parked nodes are taken back.
    qnDomAppendChild(s, xmlDocGetRootElement(d.Dom()), c);
    qnDomAppendChild(s, xmlDocGetRootElement(d.Dom()), b);
    EXPECT_TRUE(s.Parked.empty());
  }
  EXPECT_EQ(d.XXmlString(), "<a><c/><b/></a>");
  {
    TQnEditScope scope(s);
    qnDomRemove(s, NodeAt(d, "c"));
    EXPECT_EQ(s.Parked.size(), 1u);
  }
  EXPECT_TRUE(s.Parked.empty());
}

TEST(Lifetime, RemovingAPartOfAParkedTreeIsSilent) {
  test::TRecorder r;
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c/></b></a>");
  d.ConnectComponent(&r);
  TQnDocState& s = d.State();
  d.DocAccessPath("b");
  xmlNodePtr b = d.CurrentNode();
  xmlNodePtr c = NodeAt(d, "/a/b/c");
  qnDomRemove(s, b);
  r.Events.clear();
  qnDomRemove(s, c);  // not in the tree: nothing happens
  qnDomSetAttribute(s, c, "k", "v");
  EXPECT_TRUE(r.Events.empty());
  // Moving a node out of a parked subtree into the tree reports the insert.
  qnDomAppendChild(s, xmlDocGetRootElement(d.Dom()), c);
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{2, "c@_1_1"}}));
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<a><c k=\"v\"/></a>");
  d.DisconnectComponent(&r);
}

TEST(Lifetime, ReloadUnderADeepStack) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c/></b></a>");
  d.SelectPath("b/c");
  d.DocAccessPath("b");
  d.DocAccessPath("c");
  d.DocAccessPath("");
  d.SetXmlString("<n><m/></n>");
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(d.XId(), "n");
  EXPECT_FALSE(d.Selected());
  EXPECT_EQ(d.XStack(), "");
}

TEST(Lifetime, FailedReloadUnderADeepStack) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/></a>");
  d.DocAccessPath("b");
  EXPECT_THROW(d.SetXmlString("<broken"), EDomParseError);
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(d.XCount(), 0);
  EXPECT_EQ(d.XId(), "");
  EXPECT_EQ(d.XStack(), "");
}

TEST(Lifetime, CursorPositionStartsAfreshWithANewTree) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a/>");
  EXPECT_FALSE(d.Next());  // level-0 index now past the document element
  EXPECT_TRUE(d.EoF());
  d.SetXmlString("<b/>");
  EXPECT_FALSE(d.EoF());
  EXPECT_EQ(d.XId(), "b");
  d.Next();
  d.Clear();
  EXPECT_EQ(d.XId(), "dummy");
}

TEST(Lifetime, LabelCachesStartAfreshWithANewTree) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b>old</b></a>");
  d.Labels()->Add("l=b");
  d.DocAccessLabel("l");
  EXPECT_EQ(d.XText(), "old");
  d.DocRelease();
  d.SetXmlString("<a><x/><b>new</b></a>");
  d.DocAccessLabel("l");
  EXPECT_EQ(d.XText(), "new");
  EXPECT_EQ(d.XNPath(), "_1_2");
  d.DocRelease();
  // A removal drops the cache too.
  qnDomRemove(d.State(), NodeAt(d, "b"));
  d.DocAccessLabel("l");
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
}

TEST(Lifetime, ReplacedDocumentElementUnderTheLevelZeroCursor) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<old><x/></old>");
  TQnDocState& s = d.State();
  d.DocAccessRoot();  // saves the level-0 set {old}
  xmlNodePtr old = xmlDocGetRootElement(d.Dom());
  qnDomRemove(s, old);
  xmlNodePtr fresh = qnDomCreateElement(s, "new", nullptr);
  qnDomAppendChild(s, reinterpret_cast<xmlNodePtr>(d.Dom()), fresh);
  d.DocRelease();  // back at level 0, whose set still names the old element
  EXPECT_EQ(d.XId(), "old");
  EXPECT_EQ(s.Parked.size(), 1u);
  d.DocReleaseAll();
  EXPECT_EQ(d.XId(), "new");
  EXPECT_TRUE(s.Parked.empty());
}

TEST(Lifetime, AttributesInSetsSurviveTheirRemoval) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a k='1' l='2'/>");
  d.DocAccessPath("@*");
  ASSERT_EQ(d.XCount(), 2);
  xmlNodePtr k = d.CurrentNode();
  qnDomRemoveAttribute(d.State(), reinterpret_cast<xmlAttrPtr>(k));
  EXPECT_EQ(d.XValue(), "1");
  d.DocRelease();
  EXPECT_EQ(d.XXmlString(), "<a l=\"2\"/>");
}

TEST(Lifetime, ManyDocumentsFreeTheirTrees) {
  const size_t before = qnLiveDomCount();
  {
    std::vector<std::unique_ptr<TQnDocument>> docs;
    for (int i = 0; i < 50; ++i) {
      docs.push_back(std::make_unique<TQnDocument>(qnNoOwner));
      docs.back()->SetXmlString("<a><b/></a>");
    }
    EXPECT_EQ(qnLiveDomCount(), before + 50);
  }
  EXPECT_EQ(qnLiveDomCount(), before);
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST(Lifetime, DocumentOutlivingTheUnitLosesItsTree) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/></a>");
  d.DocAccessPath("b");
  const TQnBookmark b = d.NPathToBookmark("/a/b");
  qnDocumentsUnit.Finalize();
  EXPECT_FALSE(d.HasDom());
  EXPECT_EQ(d.StackLevel(), 0);
  EXPECT_EQ(qnBookmarkNode(b), nullptr);
  EXPECT_EQ(qnLiveDomCount(), 0u);
  qnDocumentsUnit.Initialize();
  d.Clear();
  EXPECT_EQ(d.XId(), "dummy");
}

}  // namespace
}  // namespace qn
