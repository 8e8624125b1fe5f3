// Collections against Free Pascal's: CollectionsOracle.pas and the same
// steps here print the collections after each step (indexes, IDs, display
// names, values) and the errors met, compared line by line.
//
// Left out because we differ knowingly (the unit tests hold them): the
// Update notifications (Free Pascal adds notices of its own; the reference
// program prints them, the comparison skips those lines), Insert at an
// index out of range (Free Pascal leaves the new item at the end; here no
// item is made), an item joining a collection of another item class (an
// error here, silently no collection there), Assign of the collection to
// itself (it empties the collection there) and the texts of errors.
#include <gtest/gtest.h>

#include "platform/rtl/rtlCollections.h"
#include "tests/platform/oracle/FpcRun.h"

namespace qn::test {
namespace {

class TNamedItem : public TCollectionItem {
  QN_CLASS(TNamedItem, TCollectionItem)

 public:
  explicit TNamedItem(TCollection* Collection) : TCollectionItem(Collection) {}
  std::string GetDisplayName() const override { return FName.empty() ? TCollectionItem::GetDisplayName() : FName; }
  void SetDisplayName(const std::string& Value) override {
    FName = Value;
    TCollectionItem::SetDisplayName(Value);
  }
  void Assign(TPersistent* Source) override {
    if (auto* s = dynamic_cast<TNamedItem*>(Source)) {
      FName = s->FName;
      FValue = s->FValue;
    } else {
      TCollectionItem::Assign(Source);
    }
  }
  int Value() const { return FValue; }
  void SetValue(int V) { FValue = V; }

 private:
  std::string FName;
  int FValue = 0;
};
QN_DEFINE_CLASS(TNamedItem);

class TLoggedCollection : public TCollection {
  QN_CLASS(TLoggedCollection, TCollection)

 public:
  using TCollection::TCollection;
};
QN_DEFINE_CLASS(TLoggedCollection);

class TOther : public TPersistent {
  QN_CLASS(TOther, TPersistent)
};
QN_DEFINE_CLASS(TOther);

TEST(CollectionsOracle, StepsMatchFreePascal) {
  std::vector<std::string> expected;
  for (const std::string& line : FpcRunLines("CollectionsOracle"))
    if (line.rfind("  update", 0) != 0) expected.push_back(line);
  ASSERT_FALSE(expected.empty());

  std::vector<std::string> out;
  auto line = [&](const std::string& S) { out.push_back(S); };
  auto dump = [&](const std::string& What, TCollection* C) {
    std::string s = What + ": count " + std::to_string(C->Count());
    for (int i = 0; i < C->Count(); ++i) {
      TCollectionItem* it = C->Items(i);
      s += " [" + std::to_string(it->Index()) + " id" + std::to_string(it->ID()) + " " + it->DisplayName() + " " +
           std::to_string(static_cast<TNamedItem*>(it)->Value()) + "]";
    }
    line(s);
  };
  auto named = [](TCollectionItem* Item, const std::string& Name, int Value) {
    Item->SetDisplayName(Name);
    static_cast<TNamedItem*>(Item)->SetValue(Value);
  };
  auto step = [&](const std::string& What, TCollection* C, int K) {
    try {
      switch (K) {
        case 2: C->Items(C->Count()); break;
        case 3: C->Delete(C->Count()); break;
        case 4: C->Items(0)->SetIndex(C->Count()); break;
        case 5: C->Items(0)->SetIndex(-1); break;
        case 6: C->Assign(nullptr); break;
        case 7: C->Delete(-1); break;
      }
      line(What + " ok");
    } catch (const Exception& E) {
      line(What + " " + E.ClassName());
    }
  };

  auto* c = new TLoggedCollection(TNamedItem::StaticClass());
  line(std::string("item class ") + c->ItemClass()->ClassName + " owner nil " + Bool(c->Owner() == nullptr));
  line("add");
  named(c->Add(), "a", 1);
  named(c->Add(), "b", 2);
  named(c->Add(), "c", 3);
  dump("three", c);
  line("insert 1");
  named(c->Insert(1), "x", 9);
  dump("inserted", c);
  line("insert at end");
  named(c->Insert(c->Count()), "e", 5);
  dump("at end", c);
  line("delete 0");
  c->Delete(0);
  dump("deleted", c);
  line("index 2 to 0");
  c->Items(2)->SetIndex(0);
  dump("moved", c);
  line("index 0 to 3");
  c->Items(0)->SetIndex(3);
  dump("moved", c);
  line("same index");
  c->Items(1)->SetIndex(1);
  dump("unmoved", c);
  line("find 2 " + Bool(c->FindItemID(2)) + " find 0 " + Bool(c->FindItemID(0)) + " find 9 " +
       Bool(c->FindItemID(9)));
  if (c->FindItemID(3))
    line("id 3 is " + c->FindItemID(3)->DisplayName() + " at " + std::to_string(c->FindItemID(3)->Index()));
  line("display name set");
  c->Items(0)->SetDisplayName("renamed");
  dump("renamed", c);
  line("collection nil");
  TCollectionItem* it = c->Items(1);
  it->SetCollection(nullptr);
  line("left " + std::to_string(it->Index()) + " " + Bool(it->Collection() == nullptr));
  dump("without", c);
  auto* c2 = new TLoggedCollection(TNamedItem::StaticClass());
  named(c2->Add(), "p", 100);
  line("collection c2");
  it->SetCollection(c2);
  dump("c2", c2);
  dump("c", c);
  line("collection back");
  it->SetCollection(c);
  dump("c back", c);
  dump("c2", c2);
  line("items set");
  c->SetItems(0, c2->Items(0));
  dump("set", c);
  line("free item");
  delete c->Items(1);
  dump("freed", c);
  line("create item");
  it = new TNamedItem(c);
  named(it, "made", 7);
  dump("made", c);
  line("update bracket");
  c->BeginUpdate();
  named(c->Add(), "u1", 11);
  c->BeginUpdate();
  c->Delete(0);
  c->EndUpdate();
  named(c->Add(), "u2", 12);
  c->EndUpdate();
  dump("bracket", c);
  line("assign c to c2");
  c2->Assign(c);
  dump("c2", c2);
  line("assign again");
  c2->Assign(c);
  dump("c2", c2);
  line("clear");
  c->Clear();
  dump("cleared", c);
  named(c->Add(), "after", 0);
  dump("after clear", c);
  line("clear empty");
  c2->Clear();
  c2->Clear();
  for (int k = 2; k <= 7; ++k) step("error " + std::to_string(k), c, k);
  dump("after errors", c);
  auto* other = new TOther;
  try {
    c->Assign(other);
  } catch (const Exception& E) {
    line(std::string("assign other ") + E.ClassName());
  }
  delete other;
  auto* o = new TOwnedCollection(c, TNamedItem::StaticClass());
  line("owned owner " + Bool(o->Owner() == c) + " " + o->Owner()->ClassName() + " item " +
       o->ItemClass()->ClassName);
  named(o->Add(), "o", 1);
  dump("owned", o);
  delete o;
  auto* base = new TCollection(TCollectionItem::StaticClass());
  const std::string first = base->Add()->DisplayName();
  const int id = base->Add()->ID();
  line("base add " + first + " " + std::to_string(id) + " " + std::to_string(base->Count()));
  delete base;
  line("free");
  delete c2;
  delete c;
  line("end");

  ExpectSameLines(expected, out);
}

}  // namespace
}  // namespace qn::test
