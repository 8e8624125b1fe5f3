// See rtlLists.h.
#include "platform/rtl/rtlLists.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <utility>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"

namespace qn {
namespace {

[[noreturn]] void RaiseListError(const char* Text, int64_t Value) {
  char buf[24];
  // The longest value, the lowest int64_t, takes 20 characters, so the conversion always fits the
  // buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  throw EListError(std::string(Text) + " (" + std::string(buf, r.ptr) + ")");
}

[[noreturn]] void RaiseDuplicate() { throw EListError("String list does not allow duplicates"); }

// Bottom-up merge sort. Unlike the standard sorts it never leaves the range,
// whatever the comparison answers, so a faulty comparison function can only
// give a strange order. Stable: equal items keep their order.
template <class T, class Less>
void MergeSort(std::vector<T>& v, Less less) {
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<T> tmp(n);
  // Each pass merges neighbouring sorted runs of width items into tmp and swaps the two. With n =
  // 5 the widths are 1, 2 and 4; at width 2 the pairs are [0,2) with [2,4), and [4,5) with an
  // empty run, because mid and hi are clamped to n.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // The right run gives its item only when that is strictly less; on a tie the left one goes
      // first, which keeps the sort stable.
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) tmp[k++] = std::move(v[i++]);
      while (j < hi) tmp[k++] = std::move(v[j++]);
    }
    v.swap(tmp);
  }
}

// Runs Body between BeginUpdate and EndUpdate, also when Body raises.
// Opening the bracket may run a change handler, which may free Source (what
// Body reads); the call then stops instead of reading freed memory.
template <class F>
void Updating(TStrings& S, F&& Body, const TObject* Source = nullptr) {
  // The id is taken while Source surely lives. Afterwards only the id can tell whether it was
  // freed; the pointer itself must not be followed.
  const TQnHandle source = Source ? Source->Handle() : 0;
  // Outside the try block: when opening the bracket raises, the update count was not raised yet,
  // so no EndUpdate may follow.
  S.BeginUpdate();
  try {
    if (Source && qnObjectFromHandle(source) != Source)
      throw EListError("The source of the change was freed by its change event");
    Body();
  } catch (...) {
    S.EndUpdate();
    throw;
  }
  S.EndUpdate();
}

std::string QuotedStr(std::string_view S, char Quote) {
  // Inner quotes are doubled: a"b becomes "a""b".
  std::string r(1, Quote);
  for (char c : S) {
    r += c;
    if (c == Quote) r += c;
  }
  r += Quote;
  return r;
}

// The quoted item at P (on the opening quote); P ends after the closing
// quote. Doubled quotes stand for one; an unclosed item runs to the end.
std::string ExtractQuoted(std::string_view V, size_t& P, char Quote) {
  std::string r;
  // For "a""b",c with P at 0 the result is a"b and P ends at 6, on the comma.
  ++P;
  while (P < V.size()) {
    if (V[P] == Quote) {
      if (P + 1 < V.size() && V[P + 1] == Quote) {
        r += Quote;
        P += 2;
        continue;
      }
      ++P;
      break;
    }
    r += V[P++];
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// TList

QN_DEFINE_CLASS(TList);

// During this destructor Notify is TList's own, so a descendant that acts on lnDeleted has to call
// Clear in its own destructor.
TList::~TList() { Clear(); }

void TList::SetCount(int NewCount) {
  if (NewCount < 0) RaiseListError("List count out of bounds", NewCount);
  // Growing tells Notify nothing, since the new items are nil. Shrinking deletes one by one from
  // the end, so each non-nil item is notified and the indexes still to come stay valid.
  if (NewCount > Count()) FList.resize(static_cast<size_t>(NewCount), nullptr);
  else
    for (int i = Count() - 1; i >= NewCount; --i) Delete(i);
}

void TList::SetCapacity(int NewCapacity) {
  if (NewCapacity < Count()) RaiseListError("List capacity out of bounds", NewCapacity);
  // reserve never shrinks, so a value between Count and the present capacity changes nothing.
  FList.reserve(static_cast<size_t>(NewCapacity));
}

void* TList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) qnRaiseListIndexError(Index);
  return FList[Index];
}

void TList::SetItems(int Index, void* Item) {
  if (Index < 0 || Index >= Count()) qnRaiseListIndexError(Index);
  void* old = FList[Index];
  // Without this an owning list would free the very object it goes on holding.
  if (old == Item) return;
  // The slot holds the new item before Notify hears of the old one, so a destructor run from there
  // no longer finds the old pointer here.
  FList[Index] = Item;
  if (old) Notify(old, lnDeleted);
  if (Item) Notify(Item, lnAdded);
}

int TList::Add(void* Item) {
  FList.push_back(Item);
  if (Item) Notify(Item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  if (Index < 0 || Index > Count()) qnRaiseListIndexError(Index);
  FList.insert(FList.begin() + Index, Item);
  if (Item) Notify(Item, lnAdded);
}

void TList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) qnRaiseListIndexError(Index);
  void* item = FList[Index];
  // Taken out before Notify, which may free the item: its destructor then sees a list without it.
  FList.erase(FList.begin() + Index);
  if (item) Notify(item, lnDeleted);
}

int TList::Remove(void* Item) {
  const int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}

void* TList::Extract(void* Item) {
  const int i = IndexOf(Item);
  if (i < 0) return nullptr;
  FList.erase(FList.begin() + i);
  // lnExtracted instead of lnDeleted is what keeps an owning list from freeing the item; it passes
  // to the caller.
  if (Item) Notify(Item, lnExtracted);
  return Item;
}

void TList::Clear() {
  SetCount(0);
  FList.shrink_to_fit();
}

int TList::IndexOf(void* Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TList::Exchange(int Index1, int Index2) {
  if (Index1 < 0 || Index1 >= Count()) qnRaiseListIndexError(Index1);
  if (Index2 < 0 || Index2 >= Count()) qnRaiseListIndexError(Index2);
  std::swap(FList[Index1], FList[Index2]);
}

void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  // Both indexes are checked before the list changes: NewIndex here, CurIndex by Items below.
  // NewIndex is the place in the finished list: moving 0 to 2 in a, b, c, d gives b, c, a, d. No
  // Notify runs, so an owned object survives the move.
  if (NewIndex < 0 || NewIndex >= Count()) qnRaiseListIndexError(NewIndex);
  void* item = Items(CurIndex);
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, item);
}

void TList::Pack() { std::erase(FList, nullptr); }

void TList::Sort(TListSortCompare Compare) {
  // Nil items reach Compare as well, so it must cope with them unless Pack ran before.
  MergeSort(FList, [&](void* a, void* b) { return Compare(a, b) < 0; });
}

void TList::Notify(void*, TListNotification) {}

QN_DEFINE_CLASS(TObjectList);

TObjectList::~TObjectList() { Clear(); }  // TList's destructor cannot reach Notify below

void TObjectList::Notify(void* Ptr, TListNotification Action) {
  // The cast is only right for pointers stored as TObject*. The inherited Insert and SetItems
  // accept any void*, so convert to TObject* before calling them.
  if (FOwnsObjects && Action == lnDeleted) delete static_cast<TObject*>(Ptr);
  TList::Notify(Ptr, Action);
}

// ---------------------------------------------------------------------------
// TStrings

QN_DEFINE_CLASS(TStrings);

TObject* TStrings::GetObject(int) const { return nullptr; }

void TStrings::PutObject(int, TObject*) {}

void TStrings::Put(int Index, const std::string& S) {
  // Read before the Delete, which drops the line together with its object.
  TObject* object = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, object);
}

int TStrings::Add(const std::string& S) {
  const int index = Count();
  Insert(index, S);
  return index;
}

int TStrings::AddObject(const std::string& S, TObject* AObject) {
  // Add decides the place, which need not be the end in a descendant, so the object goes to the
  // index it answered.
  const int index = Add(S);
  PutObject(index, AObject);
  return index;
}

void TStrings::AddStrings(TStrings* Strings) {
  // Strings must not be nil. When Assign calls this, its own bracket is already open, so the
  // nested one fires no events.
  Updating(*this, [&] {
    const int n = Strings->Count();  // once: the list may be this one
    for (int i = 0; i < n; ++i) AddObject(Strings->Get(i), Strings->GetObject(i));
  }, Strings);
}

void TStrings::InsertObject(int Index, const std::string& S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TStrings::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TStrings*>(Source);
  // Reached for a nil Source as well as for one of another class.
  if (!source) return TPersistent::Assign(Source);
  if (source == this) return;  // clearing first would lose everything
  Updating(*this, [&] {
    Clear();
    FDelimiter = source->FDelimiter;
    FQuoteChar = source->FQuoteChar;
    FNameValueSeparator = source->FNameValueSeparator;
    AddStrings(source);
  }, source);
}

bool TStrings::Equals(TStrings* Strings) const {
  const int n = Count();
  if (!Strings || n != Strings->Count()) return false;
  for (int i = 0; i < n; ++i)
    if (Get(i) != Strings->Get(i)) return false;
  return true;
}

void TStrings::Exchange(int Index1, int Index2) {
  Updating(*this, [&] {
    // Text and object of the first line are saved before Put overwrites it. Put keeps the object a
    // line has, so each object is then set separately.
    TObject* object = GetObject(Index1);
    std::string s = Get(Index1);
    Put(Index1, Get(Index2));
    PutObject(Index1, GetObject(Index2));
    Put(Index2, s);
    PutObject(Index2, object);
  });
}

void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  // Checked first: failing after the Delete would lose the line.
  if (NewIndex < 0 || NewIndex >= Count()) qnRaiseListIndexError(NewIndex);
  Updating(*this, [&] {
    std::string s = Get(CurIndex);
    TObject* object = GetObject(CurIndex);
    Delete(CurIndex);
    InsertObject(NewIndex, s, object);
  });
}

int TStrings::IndexOf(std::string_view S) const {
  const int n = Count();
  std::string buffer;
  for (int i = 0; i < n; ++i)
    if (CompareStrings(Peek(i, buffer), S) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(std::string_view Name) const {
  // Each line's name is compared where it stands: a look-up in a long list
  // copies nothing.
  const int n = Count();
  std::string buffer;
  for (int i = 0; i < n; ++i) {
    const std::string_view s = Peek(i, buffer);
    // Only the first separator counts: a=b=c has the name a and the value b=c. A line without a
    // separator matches no name, even when its whole text equals Name.
    const size_t p = s.find(FNameValueSeparator);
    if (p != std::string_view::npos && CompareStrings(s.substr(0, p), Name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(TObject* AObject) const {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

std::string TStrings::Names(int Index) const {
  std::string buffer;
  const std::string_view s = Peek(Index, buffer);
  const size_t p = s.find(FNameValueSeparator);
  return p == std::string_view::npos ? std::string() : std::string(s.substr(0, p));
}

std::string TStrings::Values(std::string_view Name) const {
  const int i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValues(std::string_view Name, std::string_view Value) {
  const int i = IndexOfName(Name);
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // Replacing goes through Put, so the line keeps its object.
  std::string line = std::string(Name) + FNameValueSeparator + std::string(Value);
  if (i < 0) Add(line);
  else Put(i, line);
}

std::string TStrings::ValueFromIndex(int Index) const {
  // Lets the -1 of a failed look-up be passed straight in; an index past the end still raises, in
  // Peek.
  if (Index < 0) return std::string();
  std::string buffer;
  const std::string_view s = Peek(Index, buffer);
  const size_t p = s.find(FNameValueSeparator);
  return p == std::string_view::npos ? std::string() : std::string(s.substr(p + 1));
}

void TStrings::SetValueFromIndex(int Index, std::string_view Value) {
  if (Value.empty()) {
    if (Index >= 0) Delete(Index);
    return;
  }
  // A negative index appends a line with an empty name, such as =5 for the value 5.
  if (Index < 0) Add(FNameValueSeparator + std::string(Value));
  else Put(Index, Names(Index) + FNameValueSeparator + std::string(Value));
}

std::string TStrings::Text() const {
  std::string r;
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    r += Get(i);
    r += "\r\n";
  }
  return r;
}

void TStrings::SetText(std::string_view Value) {
  Updating(*this, [&] {
    Clear();
    size_t p = 0;
    while (p < Value.size()) {
      // CR LF is taken as one line end, but LF CR as two. The text a CR LF CR LF b gives a, an
      // empty line and b; a line end at the very end adds no further line, so what Text writes
      // reads back with the same count.
      const size_t start = p;
      while (p < Value.size() && Value[p] != '\r' && Value[p] != '\n') ++p;
      Add(std::string(Value.substr(start, p - start)));
      if (p < Value.size() && Value[p] == '\r') ++p;
      if (p < Value.size() && Value[p] == '\n') ++p;
    }
  });
}

std::string TStrings::CommaText() const { return JoinDelimited(',', '"'); }

void TStrings::SetCommaText(std::string_view Value) { SplitDelimited(Value, ',', '"'); }

std::string TStrings::DelimitedText() const { return JoinDelimited(FDelimiter, FQuoteChar); }

void TStrings::SetDelimitedText(std::string_view Value) { SplitDelimited(Value, FDelimiter, FQuoteChar); }

std::string TStrings::JoinDelimited(char Delimiter, char Quote) const {
  const int n = Count();
  // Joined plainly, one empty item would give an empty text, which reads back as no items at all.
  // Two empty items need no quotes: they give a lone delimiter, which splits into two again.
  if (n == 1 && Get(0).empty()) return std::string(2, Quote);
  std::string r;
  for (int i = 0; i < n; ++i) {
    const std::string s = Get(i);
    // These are the characters at which SplitDelimited would cut the item or start a quoted one.
    const bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
      return qnIsBlankChar(c) || c == Quote || c == Delimiter;
    });
    if (i) r += Delimiter;
    r += quote ? QuotedStr(s, Quote) : s;
  }
  return r;
}

void TStrings::SplitDelimited(std::string_view Value, char Delimiter, char Quote) {
  Updating(*this, [&] {
    Clear();
    const size_t n = Value.size();
    size_t p = 0;
    // Blanks and control characters separate items too, unless quoted.
    auto skipBlanks = [&] {
      while (p < n && qnIsBlankChar(Value[p])) ++p;
    };
    skipBlanks();
    // P is never on a blank here, so an empty unquoted item means it stands on a delimiter, which
    // is skipped below; each round therefore moves on. With a comma and double quotes, the text a,
    // "b c", gives a, then b c, then an empty item.
    while (p < n) {
      std::string item;
      if (Value[p] == Quote) {
        item = ExtractQuoted(Value, p, Quote);
      } else {
        const size_t start = p;
        while (p < n && !qnIsBlankChar(Value[p]) && Value[p] != Delimiter) ++p;
        item = Value.substr(start, p - start);
      }
      Add(item);
      skipBlanks();
      if (p < n && Value[p] == Delimiter) {
        if (p + 1 == n) Add(std::string());  // a trailing delimiter ends with an empty item
        ++p;
        skipBlanks();
      }
    }
  });
}

void TStrings::BeginUpdate() {
  // Called before the count rises, because TStringList fires its events only while the count is 0.
  // If a handler raises, the count is still 0 and the bracket was never opened.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  if (FUpdateCount == 0) return;
  // Lowered first, so that Changed finds the count at 0 and fires, and so that the bracket is
  // closed even when the handler raises.
  if (--FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::LoadFromStream(TStream* Stream) {
  // The stream is read inside the bracket, after the check that the changing event has not freed
  // it.
  Updating(*this, [&] { SetText(Stream->ReadRest()); }, Stream);
}

void TStrings::SaveToStream(TStream* Stream) { Stream->WriteString(Text()); }

void TStrings::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  // Goes through the virtual LoadFromStream, so a descendant that overrides that one changes
  // loading from files too.
  LoadFromStream(&file);
}

void TStrings::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(&file);
}

int TStrings::CompareStrings(std::string_view S1, std::string_view S2) const {
  return qnAnsiCompareText(S1, S2);
}

std::string_view TStrings::Peek(int Index, std::string& Buffer) const {
  Buffer = Get(Index);
  return Buffer;
}

// ---------------------------------------------------------------------------
// TStringList

QN_DEFINE_CLASS(TStringList);

TStringList::TStringItem::TStringItem(std::string S, TObject* AObject) : FString(std::move(S)) {
  SetObject(AObject);
}

TObject* TStringList::TStringItem::Object() const {
  // The id guards against a reused address: if another object now lives at FObject, the old id
  // still reads as nil and so does the line.
  return FObject && qnObjectFromHandle(FObjectId) == FObject ? FObject : nullptr;
}

void TStringList::TStringItem::SetObject(TObject* AObject) {
  FObject = AObject;
  FObjectId = AObject ? AObject->Handle() : 0;
}

TStringList::~TStringList() {
  // The handlers go first, so that nothing done by the objects' destructors can call them for a
  // dying list.
  OnChange = nullptr;
  OnChanging = nullptr;
  std::vector<TStringItem> items;
  // Object destructors that look at the list find it empty. Each item checks its id just before
  // the delete, so an object held by two lines is freed once: the second line already reads nil.
  items.swap(FList);
  if (FOwnsObjects)
    for (auto& item : items) delete item.Object();
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) qnRaiseListIndexError(Index);
}

void TStringList::CheckUnsorted() const {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
}

void TStringList::Changing() {
  // Every change passes here before it touches the list, also inside an
  // update bracket; the change under way counts on its places staying.
  if (FInChanging) throw EListError("String list changed by its changing event");
  if (UpdateCount() == 0) Notify(OnChanging, true);
}

void TStringList::Changed() {
  if (UpdateCount() == 0) Notify(OnChange, false);
}

void TStringList::Notify(const TNotifyEvent& Event, bool Before) {
  if (!Event) return;
  // A handler may free the list (a script's handler can free its sender):
  // the change then stops with an exception rather than go on in freed
  // memory. A handler told of a change to come may not change the list.
  const TQnHandle self = Handle();
  // A copy, because the handler may assign another handler to the list, or free it, while it runs.
  const TNotifyEvent event = Event;
  // Set only for OnChanging. An OnChange handler may change the list again, which fires the events
  // anew.
  FInChanging = Before;
  try {
    event(this);
  } catch (...) {
    // The handler may have freed the list and then raised; writing the flag would then touch freed
    // memory.
    if (qnObjectFromHandle(self) == this) FInChanging = false;
    throw;
  }
  // Raising unwinds the callers, which would otherwise go on to use FList.
  if (qnObjectFromHandle(self) != this) throw EListError("String list freed by its change event");
  FInChanging = false;
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating) Changing();
  else Changed();
}

std::string TStringList::Get(int Index) const {
  CheckIndex(Index);
  return FList[Index].FString;
}

std::string_view TStringList::Peek(int Index, std::string&) const {
  CheckIndex(Index);
  return FList[Index].FString;
}

void TStringList::Put(int Index, const std::string& S) {
  // Both checks come before Changing, so a refused change fires no event.
  CheckUnsorted();
  CheckIndex(Index);
  Changing();
  FList[Index].FString = S;
  Changed();
}

TObject* TStringList::GetObject(int Index) const {
  CheckIndex(Index);
  return FList[Index].Object();
}

void TStringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index);
  TStringItem item{std::string(), AObject};  // before the handler may free it
  Changing();
  // Looked up after Changing: if the handler freed the old object, this is nil and the delete
  // below does nothing.
  TObject* old = FList[Index].Object();
  FList[Index].FObject = item.FObject;
  FList[Index].FObjectId = item.FObjectId;
  // The line already holds the new object when the old one is freed. Setting the same object again
  // must not free it.
  if (FOwnsObjects && old != AObject) delete old;
  Changed();
}

int TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

int TStringList::AddObject(const std::string& S, TObject* AObject) {
  int index = Count();
  // Find sets index to the sorted place; in an unsorted list it stays at the end and Duplicates
  // has no say. When dupIgnore answers the existing line, AObject is neither stored nor freed, so
  // it stays the caller's affair even with an owning list.
  if (FSorted && Find(S, index)) {
    if (FDuplicates == dupIgnore) return index;
    if (FDuplicates == dupError) RaiseDuplicate();
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::InsertItem(int Index, const std::string& S, TObject* AObject) {
  // Made first: the handler Changing runs may free the object.
  TStringItem item{S, AObject};
  Changing();
  // Index was worked out before Changing ran. It still fits because an OnChanging handler cannot
  // change the list.
  FList.insert(FList.begin() + Index, std::move(item));
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list fires no events.
  if (FList.empty()) return;
  Changing();
  std::vector<TStringItem> items;
  items.swap(FList);
  // Freed after the list is empty, so that their destructors see it so.
  if (FOwnsObjects)
    for (auto& item : items) delete item.Object();
  Changed();
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  Changing();
  TObject* object = FList[Index].Object();
  // The line leaves before its object is freed, so the object's destructor cannot find itself in
  // the list.
  FList.erase(FList.begin() + Index);
  if (FOwnsObjects) delete object;
  Changed();
}

void TStringList::Insert(int Index, const std::string& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const std::string& S, TObject* AObject) {
  CheckUnsorted();
  if (Index < 0 || Index > Count()) qnRaiseListIndexError(Index);
  InsertItem(Index, S, AObject);
}

void TStringList::Exchange(int Index1, int Index2) {
  CheckUnsorted();
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  // Whole items change places, so text, object and id stay together and nothing is freed.
  std::swap(FList[Index1], FList[Index2]);
  Changed();
}

void TStringList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  // Moved as a whole: deleting and inserting would free an owned object.
  CheckUnsorted();
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  Changing();
  TStringItem item = std::move(FList[CurIndex]);
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, std::move(item));
  Changed();
}

int TStringList::IndexOf(std::string_view S) const {
  // An unsorted list is searched line by line from the start; a sorted one by Find, where
  // CompareStrings decides what is equal.
  if (!FSorted) return TStrings::IndexOf(S);
  int index;
  return Find(S, index) ? index : -1;
}

void TStringList::SetValues(std::string_view Name, std::string_view Value) {
  if (!FSorted || Value.empty()) return TStrings::SetValues(Name, Value);
  // A sorted list cannot change a line in place: the new line takes the old
  // one's object to its own sorted place.
  const int old = IndexOfName(Name);
  const std::string line = std::string(Name) + NameValueSeparator() + std::string(Value);
  // Byte for byte the same line: no change and no events.
  if (old >= 0 && FList[old].FString == line) return;
  int at;
  const bool present = Find(line, at);
  // Raised before the old line is taken out, so a refusal leaves the list as it was. A match at
  // old is the line itself, as when a=x becomes a=X without case, and is no duplicate.
  if (present && at != old && FDuplicates == dupError) RaiseDuplicate();
  Updating(*this, [&] {
    TObject* object = nullptr;
    if (old >= 0) {
      object = FList[old].Object();
      // Erased directly, since Delete would free an owned object that the new line is to take
      // over.
      FList.erase(FList.begin() + old);
    }
    // Searched again, as the erase shifts places. In a=1, b=2, c=3, setting a to 9 first finds
    // place 1; without the old line it is 0, giving a=9, b=2, c=3. If an equal line is already
    // there and duplicates are not accepted, the old line just goes, and an owned object goes with
    // it unless the remaining line holds the same one.
    if (!Find(line, at) || FDuplicates == dupAccept) InsertItem(at, line, object);
    else if (FOwnsObjects && object != FList[at].Object()) delete object;
  });
}

bool TStringList::Find(std::string_view S, int& Index) const {
  bool found = false;
  // Counts on the lines being in CompareStrings order and does not check FSorted itself.
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    const int i = (lo + hi) / 2;
    const int c = CompareStrings(FList[i].FString, S);
    if (c < 0) {
      lo = i + 1;
    } else {
      hi = i - 1;
      if (c == 0) {
        found = true;
        // Ends the search at the first hit, since hi is now below lo. Under dupAccept it goes on
        // to the left: in a, b, b, c the string b is met at 1, then a at 0 sets lo to 1, the first
        // b. A missing bb ends with lo at 3, before c.
        if (FDuplicates != dupAccept) lo = i;
      }
    }
  }
  Index = lo;
  return found;
}

void TStringList::Sort() {
  SortBy([](void* Ctx, int A, int B) {
    auto* list = static_cast<TStringList*>(Ctx);
    return list->CompareStrings(list->FList[A].FString, list->FList[B].FString);
  }, this);
}

void TStringList::CustomSort(TStringListSortCompare Compare) {
  struct TContext {
    TStringList* List;
    // The context lives on the stack, which is enough because SortBy keeps Ctx only for the call.
    TStringListSortCompare Compare;
  } ctx{this, Compare};
  SortBy([](void* Ctx, int A, int B) {
    auto* c = static_cast<TContext*>(Ctx);
    return c->Compare(c->List, A, B);
  }, &ctx);
}

void TStringList::SortBy(int (*Compare)(void* Ctx, int Index1, int Index2), void* Ctx) {
  // A sorted list must keep its order for Find, so it is never reordered here; CustomSort on it
  // does nothing and fires no events.
  if (FSorted || Count() < 2) return;
  Changing();
  // Indexes are sorted and the items moved once at the end, so the
  // comparison always sees the list as it was, and an exception from it
  // leaves the list untouched.
  const size_t n = FList.size();
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  MergeSort(order, [&](int a, int b) { return Compare(Ctx, a, b) < 0; });
  // Compare may run code that adds or deletes lines; the indexes in order would then no longer
  // match FList.
  if (FList.size() != n) throw EListError("List changed while sorting");
  std::vector<TStringItem> sorted;
  sorted.reserve(n);
  // order holds old indexes in their new sequence: 2, 0, 1 puts the former third line first.
  for (int i : order) sorted.push_back(std::move(FList[i]));
  FList.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  // Sorts while FSorted is still false, because SortBy skips a sorted list. If a handler raises,
  // the list stays marked unsorted. Switching off leaves the lines in place.
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) return;
  FCaseSensitive = Value;
  // The order changes with the comparison; Sort alone skips a sorted list.
  if (FSorted) {
    // If the sort raises, the flag stays false, so Find is not used on lines still in the old
    // order.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

int TStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
  // Sorting, Find and the name look-ups all compare through here, so whatever alters its answers
  // has to re-sort a sorted list, as SetCaseSensitive does.
  return FCaseSensitive ? qnAnsiCompareStr(S1, S2) : qnAnsiCompareText(S1, S2);
}

}  // namespace qn
