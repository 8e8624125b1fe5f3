// Collections where they are ours alone: update notifications, failures
// that leave the collection as it was, Assign of itself, and items made
// through the item class's descriptor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/rtlCollections.h"

namespace qn {
namespace {

// An item with a payload, so that tests can tell whether an item's content was copied or moved
// along with it, and not just its ID.
class TValueItem : public TCollectionItem {
  QN_CLASS(TValueItem, TCollectionItem)

 public:
  explicit TValueItem(TCollection* Collection) : TCollectionItem(Collection) {}
  void Assign(TPersistent* Source) override {
    // A source of another class, or a null one, makes the cast yield null and goes to the
    // inherited Assign.
    if (auto* s = dynamic_cast<TValueItem*>(Source)) Value = s->Value;
    else TCollectionItem::Assign(Source);
  }
  int Value = 0;
};
QN_DEFINE_CLASS(TValueItem);

// An item class of its own that a TValueItem collection does not accept.
class TStrangerItem : public TCollectionItem {
  QN_CLASS(TStrangerItem, TCollectionItem)

 public:
  explicit TStrangerItem(TCollection* Collection) : TCollectionItem(Collection) {}
};
QN_DEFINE_CLASS(TStrangerItem);

// The pure virtual Run makes this class impossible to instantiate, so its descriptor has no
// ItemFactory and a collection of it fails on Add.
class TAbstractItem : public TCollectionItem {
  QN_CLASS(TAbstractItem, TCollectionItem)

 public:
  explicit TAbstractItem(TCollection* Collection) : TCollectionItem(Collection) {}
  virtual void Run() = 0;
};
QN_DEFINE_CLASS(TAbstractItem);

// Records every Update as "nil" or the item's ID.
class TWatchedCollection : public TCollection {
  QN_CLASS(TWatchedCollection, TCollection)

 public:
  TWatchedCollection() : TCollection(TValueItem::StaticClass()) {}
  std::vector<std::string> Log;

 protected:
  void Update(TCollectionItem* Item) override { Log.push_back(Item ? std::to_string(Item->ID()) : "nil"); }
};
QN_DEFINE_CLASS(TWatchedCollection);

// Gives "ID=Value" for each item in index order, so one comparison covers identity, order and
// content. The static_cast is unchecked: pass only collections whose items are TValueItem.
std::vector<std::string> Values(const TCollection& C) {
  std::vector<std::string> v;
  for (int i = 0; i < C.Count(); ++i)
    v.push_back(std::to_string(C.Items(i)->ID()) + "=" + std::to_string(static_cast<TValueItem*>(C.Items(i))->Value));
  return v;
}

using TLines = std::vector<std::string>;

TEST(Collections, UpdateIsCalledOncePerChangeOrOnceForABracket) {
  // All cases share this collection and run in order, each relying on the state the last one left.
  // By ID the contents go: add [0], insert [1,0], index [0,1], delete [1], bracket [2,3], clear
  // []. Reordering or adding a case changes what the later ones see.
  TWatchedCollection c;
  struct {
    const char* What;
    std::function<void()> Change;
    TLines Expected;
  } cases[] = {
      {"add", [&] { c.Add(); }, {"nil"}},
      {"insert moves the new item", [&] { c.Insert(0); }, {"nil", "nil"}},
      {"display name", [&] { c.Items(1)->SetDisplayName("x"); }, {"0"}},
      {"index", [&] { c.Items(1)->SetIndex(0); }, {"nil"}},
      {"same index", [&] { c.Items(1)->SetIndex(1); }, {}},
      {"delete", [&] { c.Delete(0); }, {"nil"}},
      {"bracket", [&] {
         // Brackets nest: the inner EndUpdate stays silent and only the outermost one notifies.
         // The two adds, the rename and the delete are reported as a single "nil", meaning the
         // whole collection rather than one item.
         c.BeginUpdate();
         c.Add();
         c.BeginUpdate();
         c.Add()->SetDisplayName("y");
         c.EndUpdate();
         c.Delete(0);
         c.EndUpdate();
       }, {"nil"}},
      {"end without begin", [&] { c.EndUpdate(); }, {}},
      {"clear", [&] { c.Clear(); }, {"nil"}},
      {"clear of nothing", [&] { c.Clear(); }, {}},
  };
  for (auto& k : cases) {
    // Cleared before every case so that the log holds just that case's notifications.
    c.Log.clear();
    k.Change();
    EXPECT_EQ(c.Log, k.Expected) << k.What;
  }
}

TEST(Collections, FailedCallsLeaveTheCollectionAsItWas) {
  TCollection c(TValueItem::StaticClass());
  TCollection strangers(TStrangerItem::StaticClass());
  static_cast<TValueItem*>(c.Add())->Value = 1;
  static_cast<TValueItem*>(c.Add())->Value = 2;
  // The snapshot includes IDs, so an item that was removed and made again would be noticed as well
  // as a moved or extra one.
  const TLines before = Values(c);
  EXPECT_THROW(c.Insert(-1), EListError);
  // With two items, 3 lies past the end even for a new item, while 2 is already out of range for
  // SetIndex and Delete below.
  EXPECT_THROW(c.Insert(3), EListError);
  EXPECT_THROW(c.Items(0)->SetIndex(2), EListError);
  EXPECT_THROW(c.Delete(2), EListError);
  EXPECT_EQ(Values(c), before) << "no stray item, no move";
  try {
    // The item class is checked before the item leaves its old collection, so a refusal changes
    // neither side.
    c.Items(0)->SetCollection(&strangers);
    ADD_FAILURE() << "joined a collection of another item class";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Invalid property value");
  }
  EXPECT_EQ(Values(c), before);
  EXPECT_EQ(strangers.Count(), 0);
  TCollectionItem* s = strangers.Add();
  // The same refusal in the other direction; the item must still name the collection that holds
  // it.
  EXPECT_THROW(s->SetCollection(&c), EListError);
  EXPECT_EQ(s->Collection(), &strangers);
  // The next ID was not used up by the failed inserts.
  EXPECT_EQ(c.Add()->ID(), 2);
}

TEST(Collections, AssignCopiesItemsAndKeepsItselfWhole) {
  TCollection a(TValueItem::StaticClass());
  for (int v : {7, 8, 9}) static_cast<TValueItem*>(a.Add())->Value = v;
  // Assign replaces the target's items, so a collection that did not recognise itself would empty
  // its own source before copying. The unchanged IDs show that the items were not remade.
  a.Assign(&a);
  EXPECT_EQ(Values(a), (TLines{"0=7", "1=8", "2=9"})) << "assigning itself changes nothing";
  TCollection b(TValueItem::StaticClass());
  // This item takes ID 0 and is gone after Assign. The ID counter does not restart, so the three
  // copies get 1, 2 and 3.
  b.Add();
  b.Assign(&a);
  EXPECT_EQ(Values(b), (TLines{"1=7", "2=8", "3=9"})) << "new items, new IDs";
  // Items of a class without Assign cannot be copied: the error is the
  // item's, and the target keeps what was assigned so far.
  TCollection plain(TCollectionItem::StaticClass());
  plain.Add();
  TCollection plain2(TCollectionItem::StaticClass());
  try {
    plain2.Assign(&plain);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TCollectionItem to a TCollectionItem");
  }
}

TEST(Collections, ItemsAreMadeThroughTheItemClassDescriptor) {
  TCollection c(TValueItem::StaticClass());
  // Passing the collection makes the new item join it, so the collection owns the item and the
  // test must not delete it.
  TObject* made = TValueItem::StaticClass()->CreateItem(&c);
  EXPECT_EQ(made->ClassType(), TValueItem::StaticClass());
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Items(0), made);
  // Without a collection the item belongs to nobody, and the caller has to free it.
  TObject* loose = TValueItem::StaticClass()->CreateItem(nullptr);
  EXPECT_EQ(static_cast<TCollectionItem*>(loose)->Collection(), nullptr);
  delete loose;
  // CreateItem takes a general object, so one that is not a collection has to be refused by a
  // checked cast.
  TObject notACollection;
  EXPECT_THROW(TValueItem::StaticClass()->CreateItem(&notACollection), EInvalidCast);
  EXPECT_EQ(TAbstractItem::StaticClass()->ItemFactory, nullptr);
  EXPECT_EQ(TCollection::StaticClass()->ItemFactory, nullptr);
  // Making a collection with an unusable item class succeeds; the error comes only when an item is
  // requested.
  TCollection abstract(TAbstractItem::StaticClass());
  EXPECT_THROW(abstract.Add(), EComponentError);
  TCollection objects(TObject::StaticClass());
  EXPECT_THROW(objects.Add(), EComponentError);
  // A null item class falls back to TCollectionItem.
  EXPECT_EQ(TCollection(nullptr).ItemClass(), TCollectionItem::StaticClass());
  // With no display name set, the item shows its class name.
  EXPECT_EQ(c.Items(0)->GetDisplayName(), "TValueItem");
}

TEST(Collections, ItemsGoWithTheirCollectionAndLeaveItWhenFreed) {
  auto* c = new TCollection(TValueItem::StaticClass());
  TCollectionItem* first = c->Add();
  c->Add();
  // Deleting an item directly also takes it out of its collection. The remaining item moves to
  // index 0 but keeps ID 1.
  delete first;
  EXPECT_EQ(c->Count(), 1);
  EXPECT_EQ(c->Items(0)->ID(), 1);
  auto* moved = new TValueItem(nullptr);
  EXPECT_EQ(moved->Index(), -1);
  // Joining appends the item and gives it the next unused ID, 2; the freed ID 0 is not handed out
  // again.
  moved->SetCollection(c);
  EXPECT_EQ(moved->Index(), 1);
  EXPECT_EQ(moved->ID(), 2);
  delete c;  // frees both; the sanitizer reports a leak or a double free
  TOwnedCollection owned(nullptr, TValueItem::StaticClass());
  EXPECT_EQ(owned.Owner(), nullptr);
}

// An owner freed before its collection (a script frees objects in any
// order) reads as nil.
TEST(Collections, AnOwnerFreedFirstReadsAsNil) {
  auto* owner = new TComponent(nullptr);
  // The collection is on the stack and outlives its owner, so a plain stored pointer would dangle
  // after the delete below.
  TOwnedCollection owned(owner, TValueItem::StaticClass());
  EXPECT_EQ(owned.Owner(), owner);
  delete owner;
  EXPECT_EQ(owned.Owner(), nullptr);
}

}  // namespace
}  // namespace qn
