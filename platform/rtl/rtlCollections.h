// Collections: TCollection, a list of items of one class that it owns, its
// items (TCollectionItem), and TOwnedCollection, a collection that answers
// an owner.
//
// An item belongs to at most one collection: creating it with a collection
// joins it at the end, SetCollection moves it, deleting it leaves. The
// collection frees its items when it is cleared, deletes one, or goes.
// Each item gets an ID from its collection's counter (NextID), from 0 in
// the order items join; IDs are not reused and do not change when items
// move, while Index is the item's current place.
//
// Making items. A collection makes its items through its item class's
// descriptor: classes whose constructor takes the collection declare
// `using TQnItemContainer = TCollection;` (TCollectionItem does, and its
// subclasses inherit it) and QN_DEFINE_CLASS then records an item factory
// in the descriptor (TClassInfo::ItemFactory). That is the virtual
// constructor of the item class, in the descriptor like the component
// factory, so that a class reference is enough to make an item and script
// classes built at run time can supply their own.
//
// Notifications. Every change to the list or to an item's properties calls
// Update(Item) (nil: more than one item changed) unless a BeginUpdate
// bracket is open; EndUpdate of the outermost bracket calls Update(nil).
//
// Errors: an index out of range raises EListError "List index out of
// bounds (<index>)", and a failing Insert makes no item; SetCollection to a
// collection whose item class the item does not inherit from raises
// EListError "Invalid property value" (the item stays where it was). Trap:
// an item constructed directly in such a collection joins it all the same,
// since its class is not known while the base constructor runs; collections
// make their own items of the right class. An item
// class without item factory raises EComponentError; Assign of anything but
// a collection raises EConvertError "Cannot assign a <class> to a <class>".
// Assign of the collection itself changes nothing.
//
// Main thread, like all objects.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"

namespace qn {

class TCollection;

class TCollectionItem : public TPersistent {
  QN_CLASS(TCollectionItem, TPersistent)

 public:
  using TQnItemContainer = TCollection;

  // Joins Collection (when not nil) at its end.
  explicit TCollectionItem(TCollection* Collection);
  // Leaves the collection.
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Leaves the current collection and joins Value at its end (nil: none).
  virtual void SetCollection(TCollection* Value);
  int ID() const { return FID; }
  // The place in the collection; -1 without collection.
  int Index() const;
  // Moves the item to Value in its collection.
  virtual void SetIndex(int Value);
  // The base answers the class name.
  virtual std::string GetDisplayName() const;
  // The base only notifies the collection.
  virtual void SetDisplayName(const std::string& Value);
  std::string DisplayName() const { return GetDisplayName(); }

 protected:
  // Tells the collection that this item (AllItems: the whole list) changed.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

class TCollection : public TPersistent {
  QN_CLASS(TCollection, TPersistent)

 public:
  // AItemClass must inherit from TCollectionItem (nil: TCollectionItem).
  explicit TCollection(TClass AItemClass);
  ~TCollection() override;

  // The object that owns the collection; the base has none.
  virtual TPersistent* GetOwner();
  TPersistent* Owner() { return GetOwner(); }

  // A new item of the item class at the end.
  TCollectionItem* Add();
  // A new item of the item class at Index (0..Count).
  TCollectionItem* Insert(int Index);
  void Delete(int Index);
  void Clear();
  virtual void BeginUpdate();
  virtual void EndUpdate();
  // The item of that ID; nil when none.
  TCollectionItem* FindItemID(int ID) const;

  int Count() const { return static_cast<int>(FItems.size()); }
  TClass ItemClass() const { return FItemClass; }
  TCollectionItem* Items(int Index) const;
  // Assigns Value into the item at Index (the item stays, its content
  // changes).
  void SetItems(int Index, TCollectionItem* Value);

  // Another collection: the items are replaced by new items of this
  // collection's item class, each assigned from the source item in order.
  void Assign(TPersistent* Source) override;

 protected:
  // Item changed (nil: the list or several items).
  virtual void Update(TCollectionItem* Item);
  void Changed();
  int UpdateCount() const { return FUpdateCount; }

 private:
  friend class TCollectionItem;
  void CheckItemClass(const TCollectionItem* Item) const;
  void InsertItem(TCollectionItem* Item);
  void RemoveItem(TCollectionItem* Item);
  void MoveItem(int CurIndex, int NewIndex);
  TCollectionItem* MakeItem();

  TClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
};

class TOwnedCollection : public TCollection {
  QN_CLASS(TOwnedCollection, TCollection)

 public:
  TOwnedCollection(TPersistent* AOwner, TClass AItemClass)
      : TCollection(AItemClass), FOwner(AOwner) {}
  TPersistent* GetOwner() override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace qn
