// The object and sheet stores on the template database's tables.
#include <gtest/gtest.h>

#include <memory>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDbObjects.h"
#include "tests/net/sql/SqlFixture.h"

namespace qn {
namespace {

// Holds one object store connected to the test's own database copy. Both overrides must call the
// SqlTest versions, which create and remove that copy.
class Objects : public SqlTest {
 protected:
  void SetUp() override {
    // The base goes first, because Attach needs the connection string that it builds.
    SqlTest::SetUp();
    store = std::make_unique<TQnDbObject>(qnNoOwner);
    Attach(*store);
  }
  void TearDown() override {
    // The store is freed before the base resets the connection pool and removes the file.
    store.reset();
    SqlTest::TearDown();
  }
  std::unique_ptr<TQnDbObject> store;
};

// Follows one object through insert, load and update, then checks the mapping between its text id
// and its numeric key.
TEST_F(Objects, InsertLoadAndUpdate) {
  // Quotes of both kinds in every value: nothing is spliced into SQL.
  const std::string id = "it's \"7\"";
  auto d = qnNewDoc("<doc><a x=\"1\">t &amp; u</a><b/></doc>");
  EXPECT_EQ(store->InsertDocument("person", id, d.get()), "");
  auto loaded = qnNewDoc("<x/>");
  EXPECT_EQ(store->LoadDocument("person", id, loaded.get()), "");
  // The stored root is not "doc": it takes the name of the object's class, "person", and gets the
  // attributes id and caption, the caption being class(id). The old content of the target
  // document, <x/>, is replaced.
  EXPECT_EQ(loaded->XmlString(),
            "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<person id=\"it's &quot;7&quot;\" "
            "caption=\"person(it's &quot;7&quot;)\"><a x=\"1\">t &amp; u</a><b/></person>");
  EXPECT_EQ(store->LoadDocument("person", "none", loaded.get()), "Object not found");

  auto e = qnNewDoc("<doc><c/></doc>");
  EXPECT_EQ(store->UpdateDocument("person", id, e.get()), "");
  EXPECT_EQ(store->LoadDocument("person", id, loaded.get()), "");
  // The update replaced the whole content; nothing of <a> or <b> is merged in.
  EXPECT_EQ(loaded->XXmlContentString(), "<c/>");

  // The text form is class(id), and the id may itself contain quotes and spaces.
  const int key = store->IdToObject("person(" + id + ")");
  EXPECT_GT(key, 0);
  EXPECT_EQ(store->ObjectToId(key), "person(" + id + ")");
  EXPECT_EQ(store->ObjectToId(key + 100), "");
  // 0 means no object. The four texts lack the brackets, the id, the class and everything.
  for (const char* bad : {"person", "person()", "(x)", ""}) EXPECT_EQ(store->IdToObject(bad), 0) << bad;
}

TEST_F(Objects, UpdateIsAllOrNothing) {
  auto d = qnNewDoc("<doc><a/></doc>");
  ASSERT_EQ(store->InsertDocument("k", "1", d.get()), "");
  // The insert of the new content fails on a rule of the table: the delete
  // before it is rolled back with it.
  Exec("alter table Obj add constraint obj_no_b check (ObjContent not like '%<b/>%')");
  auto e = qnNewDoc("<doc><b/></doc>");
  const std::string error = store->UpdateDocument("k", "1", e.get());
  // rfind with position 0 finds the text only at the very start, so this is a prefix test. What
  // follows the first line is left open.
  EXPECT_EQ(error.rfind("Error updating document \"k.1\"\r\n", 0), 0u) << error;
  auto loaded = qnNewDoc("<x/>");
  EXPECT_EQ(store->LoadDocument("k", "1", loaded.get()), "");
  // The content from before the failed update is still there, which proves the rollback.
  EXPECT_EQ(loaded->XXmlContentString(), "<a/>");
}

// Inserts one relation with just an object and one with every attribute, then reads the table rows
// directly to see which column each attribute went to.
TEST_F(Objects, Relations) {
  auto d = qnNewDoc("<doc/>");
  ASSERT_EQ(store->InsertDocument("p", "1", d.get()), "");
  ASSERT_EQ(store->InsertDocument("p", "2", d.get()), "");
  auto only = qnNewDoc("<likes object=\"p(1)\"/>");
  EXPECT_EQ(store->InsertRelation(only.get()), "");
  // Attributes map to columns by type: integer to RelIntValue, float to RelFloatValue, string to
  // RelStrValue, from and to to the two times, and the child elements to RelBlobValue.
  auto full = qnNewDoc(
      "<knows object=\"p(1)\" subject=\"p(2)\" integer=\"5\" float=\"2.5\" string=\"o'k\" from=\"20240102\" "
      "to=\"2024010212\"><n/></knows>");
  EXPECT_EQ(store->InsertRelation(full.get()), "");
  // No p(9) was inserted, so the reference cannot be resolved and the call reports it as text
  // instead of raising.
  auto unknown = qnNewDoc("<knows object=\"p(9)\"/>");
  const std::string error = store->InsertRelation(unknown.get());
  EXPECT_NE(error.find("Unknown object id \"p(9)\""), std::string::npos) << error;
  EXPECT_EQ(error.rfind("Error inserting relation \"insert into Rel(RelIdNo,RelClass,RelObject", 0), 0u) << error;

  TQnDataSet q(qnNoOwner);
  Attach(q);
  q.SetSql("select RelClass, RelObject, RelSubject, RelIntValue, RelFloatValue, RelStrValue, RelBlobValue, RelTime, "
           "RelToTime from Rel order by RelIdNo");
  // Rows come in the order of insertion, so "likes" is the first and Next moves to "knows".
  EXPECT_EQ(q.FieldText("RelClass"), "likes");
  EXPECT_EQ(q.FieldText("RelSubject"), "");
  q.Next();
  EXPECT_EQ(q.FieldText("RelIntValue"), "5");
  EXPECT_EQ(q.FieldText("RelFloatValue"), "2.5");
  EXPECT_EQ(q.FieldText("RelStrValue"), "o'k");
  EXPECT_EQ(q.FieldText("RelBlobValue"), "<n/>");
  // A date without a time is filled up with zeros: 20240102 becomes 20240102000000, and 2024010212
  // becomes noon, 20240102120000.
  EXPECT_EQ(q.FieldText("RelTime"), "20240102000000");
  EXPECT_EQ(q.FieldText("RelToTime"), "20240102120000");
  EXPECT_EQ(store->UpdateRelation(full.get()), "");
  // These two calls answer with a fixed text, and the difference in the first letter is part of
  // what is checked.
  EXPECT_EQ(store->DeleteDocument("p", "1"), "Not implemented");
  EXPECT_EQ(store->FindDocuments("p", "", d.get(), 0, 0), "not implemented");
}

// The same arrangement as Objects, for the sheet store: base first when setting up, store first
// when tearing down.
class Sheets : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    store = std::make_unique<TQnSheetObject>(qnNoOwner);
    Attach(*store);
  }
  void TearDown() override {
    store.reset();
    SqlTest::TearDown();
  }
  std::unique_ptr<TQnSheetObject> store;
};

// Checks how a page is split into one row per leaf value, and that ReadDocument puts it together
// again.
TEST_F(Sheets, LongValuesAndRepeatedLeaves) {
  // 64 characters are kept whole, also when the last is "…".
  const std::string s64 = std::string(63, 'a') + "\x85";
  // One character over the limit: 64 times "b" and a "c" make 65.
  const std::string s65 = std::string(64, 'b') + "c";
  auto d = qnNewDoc("<page><v>" + s64 + "</v><w>" + s65 + "</w><g><x>1</x><x> 2 </x></g></page>");
  // The result is the page number, positive on success. The time is a day number with a fraction,
  // so 46000.5 is noon.
  const int page = store->InsertDocument('A', "key1", 46000.5, d.get());
  ASSERT_GT(page, 0);

  TQnDataSet q(qnNoOwner);
  Attach(q);
  q.SetSql("select ShtValPath, ShtValValue, ShtValBlob from ShtValue order by ShtValIdNo");
  EXPECT_EQ(q.FieldText("ShtValValue"), s64);
  EXPECT_EQ(q.FieldText("ShtValBlob"), "");
  q.Next();
  // A longer value is cut to 63 characters plus the ellipsis, 64 in all, and the full text goes to
  // the blob column. A value that fits leaves the blob empty, as the row before shows.
  EXPECT_EQ(q.FieldText("ShtValValue"), std::string(63, 'b') + "\x85");
  EXPECT_EQ(q.FieldText("ShtValBlob"), s65);
  q.Next();
  // The path joins the element names below the root with a slash; the root "page" is not part of
  // it.
  EXPECT_EQ(q.FieldText("ShtValPath"), "g/x");
  q.Disconnect();

  // Step 0 asks for the page itself. The document has no owner, so the caller must free it.
  std::unique_ptr<TQnDocument> r(store->ReadDocument(page, 0, qnNoOwner));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Attrs("", "page"), std::to_string(page));
  EXPECT_EQ(r->Attrs("", "book"), "A");
  EXPECT_EQ(r->Attrs("", "time"), qnDateTimeToStrEx(3, 46000.5));
  // The long value returns whole from the blob, the two x leaves stay separate, and " 2 " has lost
  // its outer spaces.
  EXPECT_EQ(r->XXmlContentString(), "<v>" + s64 + "</v><w>" + s65 + "</w><g><x>1</x><x>2</x></g>");
}

// Book and time together identify a page, while the key does not: the second insert has another
// key, yet it returns the first page number.
TEST_F(Sheets, SameBookAndTimeReplaceThePage) {
  auto d = qnNewDoc("<one><a>1</a></one>");
  const int first = store->InsertDocument('B', "k1", 46000, d.get());
  auto e = qnNewDoc("<two><b>2</b></two>");
  EXPECT_EQ(store->InsertDocument('B', "k2", 46000, e.get()), first);
  std::unique_ptr<TQnDocument> r(store->ReadDocument(first, 0, qnNoOwner));
  ASSERT_NE(r, nullptr);
  // The search from position 5 skips the "<" of the XML declaration and finds the root's. Both
  // positions agree only if the root is now "two".
  EXPECT_EQ(r->XmlString().find("<two "), r->XmlString().find('<', 5));
  EXPECT_EQ(r->Attrs("", "key"), "k2");
  EXPECT_EQ(r->XXmlContentString(), "<b>2</b>");
}

// Uses three pages one day apart in book C, and a page in book D that must not show up among them.
TEST_F(Sheets, NeighboursListsAndHistory) {
  int pages[3];
  for (int i = 0; i < 3; ++i) {
    auto d = qnNewDoc("<p><n>" + std::to_string(i) + "</n></p>");
    pages[i] = store->InsertDocument('C', "key" + std::to_string(i), 46000 + i, d.get());
  }
  auto other = qnNewDoc("<q><n>x</n></q>");
  store->InsertDocument('D', "k", 46000, other.get());

  // Step -1 goes to the earlier page and 1 to the later one. At either end of the book the same
  // page is returned, not null.
  struct Case {
    int Page, Step, Expected;
  } cases[] = {{pages[0], -1, pages[0]}, {pages[0], 1, pages[1]}, {pages[2], 1, pages[2]}, {pages[2], -1, pages[1]}};
  for (const Case& c : cases) {
    std::unique_ptr<TQnDocument> r(store->ReadDocument(c.Page, c.Step, qnNoOwner));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Attrs("", "page"), std::to_string(c.Expected)) << c.Page << " " << c.Step;
  }
  EXPECT_EQ(store->ReadDocument(pages[2] + 100, 0, qnNoOwner), nullptr);
  std::unique_ptr<TQnDocument> last(store->ReadLastDocument('C', qnNoOwner));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Attrs("", "page"), std::to_string(pages[2]));

  std::unique_ptr<TQnDocument> none(store->ReadList(0, 0, 'C', "", 0, 0, qnNoOwner));
  EXPECT_EQ(none->XmlString().substr(none->XmlString().find("<sheet-list")), "<sheet-list/>");
  // Three keys match "key%", from key0 to key2; one page is skipped and two are returned.
  std::unique_ptr<TQnDocument> list(store->ReadList(2, 1, 'C', "key%", 0, 0, qnNoOwner));
  EXPECT_EQ(list->Count("p"), 2);
  EXPECT_EQ(list->Attrs("p[1]", "offset"), "1");
  EXPECT_EQ(list->Attrs("p[1]", "page"), std::to_string(pages[1]));

  // The start 46000.5 lies after page 0 at 46000, so only the values of pages 1 and 2 remain. They
  // are gathered under a single root.
  std::unique_ptr<TQnDocument> history(store->ReadHistory('C', "", 46000.5, 0, qnNoOwner));
  EXPECT_EQ(history->XXmlContentString(), "<p><n>1</n><n>2</n></p>");

  EXPECT_EQ(store->DeleteDocument(pages[0]), "");
  // The second delete finds no row and says so, where the first returned an empty text.
  EXPECT_EQ(store->DeleteDocument(pages[0]), "No page deleted");
  // Book, key and time are taken from the attributes of the root, and the child elements replace
  // the old values.
  auto u = qnNewDoc("<p book=\"C\" key=\"new\" time=\"20260101\"><m>z</m></p>");
  EXPECT_EQ(store->UpdateDocument(pages[1], u.get()), "");
  EXPECT_EQ(store->UpdateDocument(99999, u.get()), "No page updated");
  std::unique_ptr<TQnDocument> r(store->ReadDocument(pages[1], 0, qnNoOwner));
  EXPECT_EQ(r->Attrs("", "key"), "new");
  EXPECT_EQ(r->XXmlContentString(), "<m>z</m>");
}

}  // namespace
}  // namespace qn
