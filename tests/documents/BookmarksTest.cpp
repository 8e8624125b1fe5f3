// Bookmarks of elements, the document class in the registry, and its
// published properties.
#include <gtest/gtest.h>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

TEST(Bookmarks, RoundTrips) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/><c><d/></c></a>");
  // Zero stands for "no bookmark" in both directions: a null node gives 0, and 0 gives an empty
  // path.
  EXPECT_EQ(qnNodeBookmark(nullptr), 0u);
  EXPECT_EQ(d.BookmarkToNPath(0), "");
  // The path counts by position: "_1" is the root a and "_2" its second child, which is c.
  const TQnBookmark c = d.NPathToBookmark("_1_2");
  ASSERT_NE(c, 0u);
  EXPECT_EQ(d.NPathToBookmark("c"), c);  // any path form, same element, same id
  EXPECT_EQ(d.BookmarkToNPath(c), "_1_2");
  // The root has only two children, so a ninth cannot be found and the result is 0.
  EXPECT_EQ(d.NPathToBookmark("_1_9"), 0u);
  d.DocAccessBookmark(c);
  EXPECT_EQ(d.XNamePath(), "/a/c");
  EXPECT_EQ(d.XBookmark(), c);
  d.DocRelease();
  // The seek leaves its level on the stack, unlike a failed lookup by path, so DocReleaseAll has
  // to clear it below.
  EXPECT_TRUE(d.SeekBookmark(c));
  EXPECT_EQ(d.StackLevel(), 1);
  EXPECT_FALSE(d.SeekBookmark(0));
  d.DocReleaseAll();
  // Attributes and texts have no bookmarks.
  d.DocAccessPath("c/text() | b/@x");
  EXPECT_EQ(d.XBookmark(), 0u);
  d.DocRelease();
}

TEST(Bookmarks, StaleAfterTheElementIsFreed) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b><c/></b><e/></a>");
  const TQnBookmark b = d.NPathToBookmark("b");
  const TQnBookmark c = d.NPathToBookmark("b/c");
  // This open level on e keeps the stack above 0, so the subtree removed next stays allocated
  // until the last release.
  d.DocAccessPath("e");
  qnDomRemove(d.State(), qnBookmarkNode(b));
  // Removed but not yet freed: not pushed as part of this tree.
  d.DocAccessBookmark(c);
  // The access still pushed a level, only an empty one, so it needs its own DocRelease.
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  d.DocRelease();  // level 0: the removed subtree goes
  // Freeing b retires the ids of its whole subtree, so c goes stale although only b was removed.
  EXPECT_EQ(qnBookmarkNode(b), nullptr);
  EXPECT_EQ(qnBookmarkNode(c), nullptr);
  EXPECT_EQ(d.BookmarkToNPath(c), "");
  d.DocAccessBookmark(c);
  EXPECT_EQ(d.XCount(), 0);
  d.DocRelease();
  // A reload and the end of the document retire every id.
  const TQnBookmark e = d.NPathToBookmark("e");
  d.SetXmlString("<a><e/></a>");
  EXPECT_EQ(qnBookmarkNode(e), nullptr);
  // Counted after the reload has retired the ids of d, so that only the handles of the other
  // document can change the number.
  const size_t live = qnLiveHandleCount();
  TQnBookmark f;
  {
    TQnDocument other(qnNoOwner);
    other.SetXmlString("<x><y/></x>");
    f = other.NPathToBookmark("y");
    // Only y gets a handle, because it was bookmarked; its parent x adds none.
    EXPECT_EQ(qnLiveHandleCount(), live + 1);
    // A bookmark of another document's element is no element of this one.
    d.DocAccessBookmark(f);
    EXPECT_EQ(d.XCount(), 0);
    d.DocRelease();
  }
  EXPECT_EQ(qnBookmarkNode(f), nullptr);
  EXPECT_EQ(qnLiveHandleCount(), live);
}

TEST(Bookmarks, DocumentClassIsRegistered) {
  // Lookup ignores letter case and takes the class name without its leading T.
  for (const char* unit : {"QnDocument", "QNDOCUMENT", "qndocument"}) {
    const TQnScriptClass* c = FindScriptClass(unit);
    ASSERT_NE(c, nullptr) << unit;
    EXPECT_EQ(c->Class, TQnDocument::StaticClass());
  }
  EXPECT_STREQ(ScriptClassAt(0)->ClassName(), "TQnObject");
}

TEST(Bookmarks, PublishedProperties) {
  TQnDocument d(qnNoOwner);
  const TClassInfo* c = TQnDocument::StaticClass();
  qnSetStrProp(&d, *c->FindProp("XmlString"), "<a k='1'><b/></a>");
  // Reading back serialises the parsed tree, so the single quotes come out as double ones.
  EXPECT_EQ(qnGetStrProp(&d, *c->FindProp("XXmlString")), "<a k=\"1\"><b/></a>");
  EXPECT_EQ(qnGetOrdProp(&d, *c->FindProp("XCount")), 1);
  EXPECT_EQ(qnGetObjectProp(&d, *c->FindProp("ThisDocument")), &d);
  // The path is relative to the root element, so "b" selects /a/b.
  qnSetStrProp(&d, *c->FindProp("SelectedPath"), "b");
  EXPECT_EQ(qnGetStrProp(&d, *c->FindProp("SelectedNamePath")), "/a/b");
  EXPECT_EQ(qnGetOrdProp(&d, *c->FindProp("Selected")), 1);
  EXPECT_EQ(c->FindProp("OnError")->Kind, tkMethod);
  EXPECT_STREQ(c->FindProp("OnExternalEntity")->PropTypeName(), "TOnDocExternalEntity");
  EXPECT_FALSE(c->FindProp("XId")->Writable());
  EXPECT_NE(c->FindProp("AsyncMethod"), nullptr);
  EXPECT_EQ(qnGetObjectProp(&d, *c->FindProp("Labels")), d.Labels());
}

TEST(Bookmarks, OwnedDocumentsGoWithTheirOwner) {
  test::TRecorder r;
  auto* owner = new TComponent(nullptr);
  auto* d = new TQnDocument(owner);
  d->ConnectComponent(&r);
  // Deleting the owner deletes d, which reports code 0 to its listener with a null document.
  delete owner;
  EXPECT_EQ(r.Events, (std::vector<test::TEvent>{{0, "null"}}));
  // A document without an owner must be given qnNoOwner; a plain null raises.
  EXPECT_THROW(TQnDocument(nullptr), Exception);
}

TEST(Bookmarks, FreedListenersLeaveTheList) {
  TQnDocument d(qnNoOwner);
  auto* r = new test::TRecorder();
  test::TRecorder kept;
  d.ConnectComponent(r);
  d.ConnectComponent(&kept);
  // The freed listener must drop out of the list of d, or SetChanged would call a dangling
  // pointer.
  delete r;
  d.SetChanged(true);
  EXPECT_EQ(kept.Events.size(), 1u);
  // A listener that frees another one during the destroy report.
  static test::TRecorder* victim;
  victim = new test::TRecorder();
  test::TRecorder killer;
  // The lambda captures nothing and reaches victim because that is static; code 0 is the destroy
  // report.
  killer.OnCall = [](test::TRecorder&, TQnDocument*, uint8_t code) {
    if (code == 0) delete victim;
  };
  auto* doc = new TQnDocument(qnNoOwner);
  doc->ConnectComponent(victim);
  doc->ConnectComponent(&killer);
  delete doc;
  EXPECT_EQ(killer.Events, (std::vector<test::TEvent>{{0, "null"}}));
  d.DisconnectComponent(&kept);
}

}  // namespace
}  // namespace qn
