// Lists: TList of pointers, TObjectList, and the string lists TStrings
// (abstract) and TStringList.
//
// Index errors raise EListError "List index out of bounds (<index>)".
// TStringList keeps the platform's rules:
//   - Sorted lists insert by binary search and refuse Insert, Put, Exchange
//     and Move with "Operation not allowed on sorted list"; Duplicates
//     decides what Add does with a string already there (dupIgnore: nothing,
//     answering its index; dupError: "String list does not allow
//     duplicates"; dupAccept: insert before the equal ones).
//   - Comparison ignores case by default, by the code-page-1250 tables
//     (qnAnsiCompareText); CaseSensitive switches to qnAnsiCompareStr.
//   - Text ends every line with CR LF; setting it splits at CR, LF or CR LF.
//   - CommaText quotes an item with " (doubling inner quotes) when it holds
//     a blank or control character, a comma or a quote; a list of one empty
//     item is written "". Reading splits at commas and at blanks outside
//     quotes. DelimitedText does the same with Delimiter and QuoteChar.
//   - Names and Values see "name=value" lines (NameValueSeparator); setting
//     a value to "" deletes its line.
//   - With OwnsObjects the list frees the objects of deleted lines.
// Sorting is a merge sort: stable, and safe with any comparison function.
// Change events (OnChanging, OnChange) fire around each change, or once
// around a BeginUpdate/EndUpdate bracket. Handlers may be scripts that do
// anything, so (all EListError):
//   - a handler that frees the list stops the change with "String list
//     freed by its change event";
//   - an OnChanging handler may read the list but not change it: its change
//     fails with "String list changed by its changing event";
//   - a handler that frees the list or stream that AddStrings, Assign or
//     LoadFromStream reads from stops the call with "The source of the
//     change was freed by its change event".
// The object of a line that is freed elsewhere reads as nil.
//
// Main thread, like all objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlClasses.h"

namespace qn {

class TStream;

enum TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };
using TListSortCompare = int (*)(void* Item1, void* Item2);

class TList : public TObject {
  QN_CLASS(TList, TObject)

 public:
  TList() = default;
  ~TList() override;

  int Count() const { return static_cast<int>(FList.size()); }
  // Grows with nil items or deletes from the end. "List count out of bounds".
  void SetCount(int NewCount);
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int NewCapacity);
  void* Items(int Index) const;
  void SetItems(int Index, void* Item);
  void* const* List() const { return FList.data(); }

  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  // Deletes the first occurrence; answers its index or -1.
  int Remove(void* Item);
  // Takes the first occurrence out without it being deleted (lnExtracted);
  // answers Item or nil when absent.
  void* Extract(void* Item);
  void Clear();
  int IndexOf(void* Item) const;
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }
  // Removes all nil items.
  void Pack();
  void Sort(TListSortCompare Compare);

 protected:
  // Told of each non-nil item that enters or leaves.
  virtual void Notify(void* Ptr, TListNotification Action);

 private:
  std::vector<void*> FList;
};

// A list of objects that frees deleted items when it owns them.
class TObjectList : public TList {
  QN_CLASS(TObjectList, TList)

 public:
  TObjectList() = default;
  explicit TObjectList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TObjectList() override;
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }
  TObject* Items(int Index) const { return static_cast<TObject*>(TList::Items(Index)); }
  int Add(TObject* Item) { return TList::Add(Item); }
  int IndexOf(TObject* Item) const { return TList::IndexOf(Item); }
  int Remove(TObject* Item) { return TList::Remove(Item); }

 protected:
  void Notify(void* Ptr, TListNotification Action) override;

 private:
  bool FOwnsObjects = true;
};

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };
QN_ENUM_INFO(TDuplicates, "dupIgnore", "dupAccept", "dupError");

class TStrings : public TPersistent {
  QN_CLASS(TStrings, TPersistent)

 public:
  // The storage a descendant provides.
  virtual int Count() const = 0;
  virtual std::string Get(int Index) const = 0;
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  virtual void Insert(int Index, const std::string& S) = 0;
  // The base keeps no objects: nil, and setting is ignored.
  virtual TObject* GetObject(int Index) const;
  virtual void PutObject(int Index, TObject* AObject);
  // The base deletes and inserts, keeping the object.
  virtual void Put(int Index, const std::string& S);

  virtual int Add(const std::string& S);
  virtual int AddObject(const std::string& S, TObject* AObject);
  void Append(const std::string& S) { Add(S); }
  virtual void AddStrings(TStrings* Strings);
  virtual void InsertObject(int Index, const std::string& S, TObject* AObject);
  // Copies the lines, objects and separators of another TStrings.
  void Assign(TPersistent* Source) override;
  // Same lines in the same order (case-sensitive); objects do not count.
  bool Equals(TStrings* Strings) const;
  virtual void Exchange(int Index1, int Index2);
  virtual void Move(int CurIndex, int NewIndex);
  virtual int IndexOf(std::string_view S) const;
  int IndexOfName(std::string_view Name) const;
  int IndexOfObject(TObject* AObject) const;

  std::string Strings(int Index) const { return Get(Index); }
  void SetStrings(int Index, const std::string& S) { Put(Index, S); }
  TObject* Objects(int Index) const { return GetObject(Index); }
  void SetObjects(int Index, TObject* AObject) { PutObject(Index, AObject); }

  // The text before the first separator; "" for a line without one.
  std::string Names(int Index) const;
  std::string Values(std::string_view Name) const;
  virtual void SetValues(std::string_view Name, std::string_view Value);
  // The text after the first separator; "" for a line without one or for a
  // negative index.
  std::string ValueFromIndex(int Index) const;
  void SetValueFromIndex(int Index, std::string_view Value);

  std::string Text() const;
  void SetText(std::string_view Value);
  std::string CommaText() const;
  void SetCommaText(std::string_view Value);
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view Value);
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char Value) { FDelimiter = Value; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char Value) { FQuoteChar = Value; }
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char Value) { FNameValueSeparator = Value; }

  void BeginUpdate();
  // An EndUpdate without BeginUpdate is ignored.
  void EndUpdate();

  // The stream's bytes from its position on become the text.
  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream);
  virtual void LoadFromFile(const std::string& FileName);
  virtual void SaveToFile(const std::string& FileName);

 protected:
  int UpdateCount() const { return FUpdateCount; }
  virtual void SetUpdateState(bool) {}
  // <0, 0, >0; the base ignores case (code page 1250).
  virtual int CompareStrings(std::string_view S1, std::string_view S2) const;
  // The line at Index for reading, valid until the list changes or Buffer
  // is used again: a list that keeps its lines as strings answers its own
  // without a copy; the base copies the line into Buffer. Index errors as
  // Get.
  virtual std::string_view Peek(int Index, std::string& Buffer) const;

 private:
  std::string JoinDelimited(char Delimiter, char Quote) const;
  void SplitDelimited(std::string_view Value, char Delimiter, char Quote);
  int FUpdateCount = 0;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
};

class TStringList;
using TStringListSortCompare = int (*)(TStringList* List, int Index1, int Index2);

class TStringList : public TStrings {
  QN_CLASS(TStringList, TStrings)

 public:
  TStringList() = default;
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FList.size()); }
  std::string Get(int Index) const override;
  void Put(int Index, const std::string& S) override;
  TObject* GetObject(int Index) const override;
  void PutObject(int Index, TObject* AObject) override;
  int Add(const std::string& S) override;
  int AddObject(const std::string& S, TObject* AObject) override;
  void Clear() override;
  void Delete(int Index) override;
  void Insert(int Index, const std::string& S) override;
  void InsertObject(int Index, const std::string& S, TObject* AObject) override;
  void Exchange(int Index1, int Index2) override;
  void Move(int CurIndex, int NewIndex) override;
  int IndexOf(std::string_view S) const override;
  void SetValues(std::string_view Name, std::string_view Value) override;

  // Binary search of a sorted list: true when found, Index the place of the
  // string (the first of equal ones under dupAccept) or where it would go.
  virtual bool Find(std::string_view S, int& Index) const;
  // Sorts an unsorted list; a sorted one is left as it is.
  virtual void Sort();
  void CustomSort(TStringListSortCompare Compare);
  // Compare(Index1, Index2) gets indexes into the list as it stood before
  // the sort began.
  template <class F>
  void CustomSortBy(F&& Compare) {
    SortBy([](void* Ctx, int A, int B) { return (*static_cast<F*>(Ctx))(A, B); }, &Compare);
  }

  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool Updating) override;
  int CompareStrings(std::string_view S1, std::string_view S2) const override;
  std::string_view Peek(int Index, std::string& Buffer) const override;
  virtual void Changing();
  virtual void Changed();

 private:
  // The object of a line is kept with its handle id: a script may free it
  // while the list holds it, and it then reads as nil (and is not freed
  // twice by an owning list).
  struct TStringItem {
    TStringItem() = default;
    TStringItem(std::string S, TObject* AObject);
    TObject* Object() const;
    void SetObject(TObject* AObject);
    std::string FString;
    TObject* FObject = nullptr;
    TQnHandle FObjectId = 0;
  };
  void CheckIndex(int Index) const;
  void CheckUnsorted() const;
  void Notify(const TNotifyEvent& Event, bool Before);
  void InsertItem(int Index, const std::string& S, TObject* AObject);
  void SortBy(int (*Compare)(void* Ctx, int Index1, int Index2), void* Ctx);
  std::vector<TStringItem> FList;
  TDuplicates FDuplicates = dupIgnore;
  bool FSorted = false;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  bool FInChanging = false;  // an OnChanging handler runs
};

}  // namespace qn
