// NPath in both directions at its edges, and the bookmark and stack views
// that use it.
#include <gtest/gtest.h>

#include "qn/documents/qnDocuments_Dom.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

TEST(PathForms, NPathSteps) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/><c><d/></c></a>");
  struct TCase {
    const char* Path;
    const char* Id;  // "" for the empty set
  } cases[] = {
      {"_1", "a"},          {"_1_", "a"},  // the text is used up after "1"
      {"_1_2_", "c"},       {"_1_2_1", "d"},
      {"_01_002", "c"},     {"_1_0000000002", "c"},  // leading zeros count for nothing
      {"_", ""},            {"__1", ""},
      {"_1__2", ""},        {"_1_0", ""},
      {"_1_3", ""},         {"_1_99999999999", ""},
  };
  for (const auto& c : cases) {
    d.DocAccessPath(c.Path);
    EXPECT_EQ(d.XCount(), *c.Id ? 1 : 0) << c.Path;
    EXPECT_EQ(d.XId(), c.Id) << c.Path;
    d.DocRelease();
  }
}

TEST(PathForms, NPathOfNodesThatAreNoElements) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b k='1'/>t<c/>u</a>");
  // A saved level on an attribute: an attribute has no siblings and no
  // parent node, so its NPath is "_0"; a text node counts the elements
  // before it.
  d.DocAccessPath("b/@k");
  d.DocAccessPath("/a/text()[2]");
  d.DocAccessPath("/a/text()[1]");
  d.DocAccessPath("");
  EXPECT_EQ(d.XStack(), "_1;_0;_1_2;_1_1");
  d.DocReleaseAll();
}

TEST(PathForms, BookmarkOfARemovedElementHasNoNPath) {
  TQnDocument d(qnNoOwner);
  d.SetXmlString("<a><b/><c/></a>");
  d.DocAccessPath("c");
  const TQnBookmark c = d.XBookmark();
  EXPECT_EQ(d.BookmarkToNPath(c), "_1_2");
  qnDomRemove(d.State(), d.CurrentNode());
  // Still held by this level, but its own positions would name b.
  EXPECT_EQ(d.XId(), "c");
  EXPECT_EQ(d.BookmarkToNPath(c), "");
  d.DocRelease();
  EXPECT_EQ(d.BookmarkToNPath(c), "");
}

}  // namespace
}  // namespace qn
