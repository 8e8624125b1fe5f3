// Fast documents (loaded once, values by "url#xpath", failures remembered),
// clearing every cache, and the way from a bookmark to its document.
#include <gtest/gtest.h>

#include <cmath>

#include "qn/documents/qnDocuments_Dom.h"
#include "qn/documents/qnXsls.h"
#include "tests/documents/DocTestSupport.h"

namespace qn {
namespace {

using test::TTempLoader;

class FastDocuments : public ::testing::Test {
 protected:
  TTempLoader Loader{"fast"};
  void SetUp() override {
    Loader.Put("x.xml", "<a><b>text of b</b><e/><n>12.7</n><m>-3.9</m><big>3e10</big><s>abc</s></a>");
  }
  void TearDown() override { qnClearAllCache(); }
};

TEST_F(FastDocuments, ValuesByPath) {
  struct TCase {
    const char* Url;
    const char* Expected;
  } strings[] = {
      {"x.xml#/a/b", "text of b"}, {"x.xml#/a/missing", "d"}, {"x.xml#/a/e", "d"},
      {" x.xml #b", "text of b"},  // trimmed URL, XPath at the document element
      {"x.xml", "text of b12.7-3.93e10abc"}, {"none.xml#/a/b", "d"},
  };
  for (const TCase& c : strings) EXPECT_EQ(qnFastDocumentString(c.Url, "d"), c.Expected) << c.Url;
  EXPECT_DOUBLE_EQ(qnFastDocumentDouble("x.xml#/a/n", 1), 12.7);
  EXPECT_DOUBLE_EQ(qnFastDocumentDouble("x.xml#/a/s", 1.5), 1.5);  // NaN
  EXPECT_DOUBLE_EQ(qnFastDocumentDouble("none.xml#/a/n", 2.5), 2.5);
  EXPECT_EQ(qnFastDocumentInteger("x.xml#/a/n", 0), 12);
  EXPECT_EQ(qnFastDocumentInteger("x.xml#/a/m", 0), -3);  // toward zero
  EXPECT_EQ(qnFastDocumentInteger("x.xml#/a/s", 7), 7);
  EXPECT_THROW(qnFastDocumentInteger("x.xml#/a/big", 0), ERangeError);
  // Two documents were asked for, each loaded once.
  EXPECT_EQ(Loader.Loads, 2);
  EXPECT_EQ(qnFastDocumentCount(), 2);
}

TEST_F(FastDocuments, LoadedOnceUntilCleared) {
  EXPECT_EQ(qnFastDocumentString("x.xml#/a/b", "d"), "text of b");
  EXPECT_EQ(qnFastDocumentString("X.XML#/a/b", "d"), "text of b");  // the URL ignores letter case
  EXPECT_EQ(Loader.Loads, 1);
  // A change on disk is not seen until the caches are cleared.
  Loader.Put("x.xml", "<a><b>new</b></a>");
  EXPECT_EQ(qnFastDocumentString("x.xml#/a/b", "d"), "text of b");
  qnClearAllCache();
  EXPECT_EQ(qnFastDocumentCount(), 0);
  EXPECT_EQ(qnFastDocumentString("x.xml#/a/b", "d"), "new");
  EXPECT_EQ(Loader.Loads, 2);
}

TEST_F(FastDocuments, FailureIsRememberedUntilCleared) {
  EXPECT_EQ(qnFastDocumentLoad("late.xml"), nullptr);
  EXPECT_EQ(qnFastDocumentString("late.xml#/a", "d"), "d");
  Loader.Put("late.xml", "<a>here</a>");
  EXPECT_EQ(qnFastDocumentString("late.xml#/a", "d"), "d");
  EXPECT_EQ(Loader.Loads, 1);
  qnClearAllCache();
  EXPECT_EQ(qnFastDocumentString("late.xml#/a", "d"), "here");
  // A text that does not parse is a failed load as well.
  Loader.Put("bad.xml", "<a>");
  EXPECT_EQ(qnFastDocumentLoad("bad.xml"), nullptr);
}

TEST_F(FastDocuments, EveryCallGivesAFreshCursor) {
  TQnDocument* d = qnFastDocumentLoad("x.xml#/a/*");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->StackLevel(), 1);
  EXPECT_EQ(d->XCount(), 6);
  d->Next();
  d->DocAccessPath("b");
  EXPECT_EQ(qnFastDocumentLoad("x.xml"), d);
  EXPECT_EQ(d->StackLevel(), 0);
  EXPECT_EQ(d->XNamePath(), "/a");
  // Values are read at the document element whatever the cursor held.
  d->DocAccessPath("e");
  EXPECT_EQ(qnFastDocumentString("x.xml#b", "d"), "text of b");
}

// The URL document cache is emptied through its hook, then the stylesheet
// cache, then the fast documents.
std::vector<std::string>* gClearLog = nullptr;

TEST_F(FastDocuments, ClearAllCacheEmptiesEveryCache) {
  std::vector<std::string> log;
  gClearLog = &log;
  qnDocuments::ClearUrlCache = [] {
    gClearLog->push_back("url cache, " + std::to_string(qnFastDocumentCount()) + " fast");
  };
  Loader.Put("s.xsl",
             "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
             "<xsl:template match='/'>ok</xsl:template></xsl:stylesheet>");
  qnXslCachedTransform("<a/>", "file:" + (Loader.Root / "s.xsl").string(), "");
  ASSERT_EQ(qnXslCacheCount(), 1);
  qnFastDocumentLoad("x.xml");
  qnClearAllCache();
  qnDocuments::ClearUrlCache = nullptr;
  EXPECT_EQ(log, std::vector<std::string>{"url cache, 1 fast"});
  EXPECT_EQ(qnXslCacheCount(), 0);
  EXPECT_EQ(qnFastDocumentCount(), 0);
}

TEST(BookmarkDocument, FindsTheDocumentOfAnElement) {
  EXPECT_EQ(qnBookmarkDocument(0), nullptr);
  EXPECT_EQ(qnBookmarkDocument(0xFFFFFFF0u), nullptr);
  auto* d = new TQnDocument(qnNoOwner);
  d->SetXmlString("<a><b><c/></b><e/></a>");
  const TQnBookmark c = d->NPathToBookmark("b/c");
  const TQnBookmark e = d->NPathToBookmark("e");
  EXPECT_EQ(qnBookmarkDocument(c), d);
  EXPECT_EQ(qnBookmarkDocument(d->NPathToBookmark("/a")), d);
  // A removed element has no document, even while it is still parked.
  d->DocAccessPath("e");
  d->DocAccessPath("/a/b");
  d->XDelete();
  EXPECT_EQ(qnBookmarkDocument(c), nullptr);
  EXPECT_EQ(qnBookmarkDocument(e), d);
  d->DocReleaseAll();
  EXPECT_EQ(qnBookmarkDocument(c), nullptr);
  delete d;
  EXPECT_EQ(qnBookmarkDocument(e), nullptr);
}

}  // namespace
}  // namespace qn
