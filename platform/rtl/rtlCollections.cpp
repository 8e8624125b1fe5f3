// Collections.
#include "platform/rtl/rtlCollections.h"

#include <algorithm>

namespace qn {

// Keeps the list of a collection and the back pointers of its items in step. Construction,
// destruction and SetCollection of an item all pass through InsertItem and RemoveItem, which
// change both sides and then notify. Deleting an item is therefore enough to take it off the list,
// and the loops that empty a collection rely on this. Notifications reach the virtual Update only
// while FUpdateCount is 0.
QN_DEFINE_CLASS(TCollectionItem);
QN_DEFINE_CLASS(TCollection);
QN_DEFINE_CLASS(TOwnedCollection);

// ---------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::TCollectionItem(TCollection* Collection) {
  if (Collection) Collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection) FCollection->RemoveItem(this);
}

// The class check comes before the item leaves its old collection, so a refusal changes nothing.
// Joining another collection gives the item a new ID.
void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  if (Value) Value->CheckItemClass(this);
  if (FCollection) FCollection->RemoveItem(this);
  if (Value) Value->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int Value) {
  const int cur = Index();
  if (cur >= 0 && cur != Value) {
    FCollection->MoveItem(cur, Value);
    // The whole list is reported because the move also shifts the Index of other items.
    Changed(true);
  }
}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const std::string&) { Changed(false); }

// A change inside a BeginUpdate bracket is not recorded; the closing EndUpdate reports the whole
// list instead.
void TCollectionItem::Changed(bool AllItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

// ---------------------------------------------------------------------------
// TCollection

TCollection::TCollection(TClass AItemClass)
    : FItemClass(AItemClass ? AItemClass : TCollectionItem::StaticClass()) {}

TCollection::~TCollection() {
  // Items leave one by one as they go; no notifications while the derived
  // parts are already gone.
  FUpdateCount = 1;
  while (!FItems.empty()) delete FItems.back();
}

TPersistent* TCollection::GetOwner() { return nullptr; }

// Nothing is added to the list here: the TCollectionItem constructor joins the collection it is
// given. The class check must come first, since static_cast checks nothing.
TCollectionItem* TCollection::MakeItem() {
  if (!FItemClass->InheritsFrom(TCollectionItem::StaticClass()))
    throw EComponentError(std::string("Cannot create an instance of ") + FItemClass->ClassName);
  return static_cast<TCollectionItem*>(FItemClass->CreateItem(this));
}

TCollectionItem* TCollection::Add() { return MakeItem(); }

// The item is made at the end and then moved. With three items, Insert(1) makes it at 3 and moves
// it to 1; Insert(3) needs no move.
TCollectionItem* TCollection::Insert(int Index) {
  if (Index < 0 || Index > Count()) qnRaiseListIndexError(Index);
  TCollectionItem* item = MakeItem();
  item->SetIndex(Index);
  return item;
}

void TCollection::Delete(int Index) { delete Items(Index); }

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) delete FItems.back();
  } catch (...) {
    // Without this the count would stay raised and silence later notifications.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

// An unmatched call is ignored, so the count cannot become negative.
void TCollection::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) Changed();
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == ID) return item;
  return nullptr;
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) qnRaiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TCollection::SetItems(int Index, TCollectionItem* Value) { Items(Index)->Assign(Value); }

void TCollection::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  if (!source) return TPersistent::Assign(Source);
  // Clear would otherwise delete the very items about to be copied.
  if (source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : source->FItems) Add()->Assign(item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::CheckItemClass(const TCollectionItem* Item) const {
  if (!Item->InheritsFrom(FItemClass)) throw EListError("Invalid property value");
}

// The links are set before Changed, so Update sees a complete entry. During construction of an
// item, though, its derived part does not exist yet.
void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  Item->FID = FNextID++;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  Item->FCollection = nullptr;
  Changed();
}

// NewIndex is the final place, counted after the removal: moving 0 to 2 in A B C D gives B C A D.
// Both indexes are checked before the list is touched.
void TCollection::MoveItem(int CurIndex, int NewIndex) {
  TCollectionItem* item = Items(CurIndex);
  if (NewIndex < 0 || NewIndex >= Count()) qnRaiseListIndexError(NewIndex);
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, item);
}

}  // namespace qn
