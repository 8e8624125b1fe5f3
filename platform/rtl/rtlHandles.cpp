// See rtlHandles.h.
#include "platform/rtl/rtlHandles.h"

#include <deque>
#include <mutex>
#include <vector>

#include "platform/rtl/rtlExceptions.h"

namespace qn {
namespace {

constexpr unsigned kIndexBits = 22;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;
// A freed slot waits until this many others are free before it is reused, so
// that one slot's generation advances slowly.
constexpr size_t kMinFreeBeforeReuse = 1024;

struct TSlot {
  void* Ptr = nullptr;
  uint32_t Generation = 0;
  TQnHandleKind Kind = TQnHandleKind::None;  // None: free
  // Why the thing went (qnNoteRetirement): kept while the slot is free.
  const char* Note = nullptr;
};

struct TTable {
  std::mutex Lock;
  std::vector<TSlot> Slots = std::vector<TSlot>(1);  // slot 0 never used: id 0 is nil
  std::deque<uint32_t> Free;
  size_t Live = 0;

  // The slot of a live id; nullptr for nil and stale ids. Lock held.
  TSlot* Find(TQnHandle Id) {
    const uint32_t index = Id & kIndexMask;
    if (index == 0 || index >= Slots.size()) return nullptr;
    TSlot& s = Slots[index];
    if (s.Kind == TQnHandleKind::None || s.Generation != Id >> kIndexBits) return nullptr;
    return &s;
  }
};

// Never destroyed: objects may retire their ids while the process ends.
TTable& Table() {
  static TTable* table = new TTable;
  return *table;
}

}  // namespace

TQnHandle qnRegisterHandle(void* Ptr, TQnHandleKind Kind) {
  if (!Ptr || Kind == TQnHandleKind::None) throw Exception("Invalid handle registration");
  TTable& t = Table();
  std::lock_guard guard(t.Lock);
  uint32_t index;
  if (!t.Free.empty() && (t.Free.size() >= kMinFreeBeforeReuse || t.Slots.size() > kIndexMask)) {
    index = t.Free.front();
    t.Free.pop_front();
  } else if (t.Slots.size() <= kIndexMask) {
    index = static_cast<uint32_t>(t.Slots.size());
    t.Slots.emplace_back();
  } else {
    throw Exception("Handle table full");
  }
  TSlot& s = t.Slots[index];
  s.Ptr = Ptr;
  s.Kind = Kind;
  s.Note = nullptr;
  ++t.Live;
  return (s.Generation << kIndexBits) | index;
}

void qnRetireHandle(TQnHandle Id) {
  TTable& t = Table();
  std::lock_guard guard(t.Lock);
  TSlot* s = t.Find(Id);
  if (!s) return;
  s->Ptr = nullptr;
  s->Kind = TQnHandleKind::None;
  s->Generation = (s->Generation + 1) & kGenerationMask;
  --t.Live;
  t.Free.push_back(Id & kIndexMask);
}

void qnNoteRetirement(TQnHandle Id, const char* Why) {
  TTable& t = Table();
  std::lock_guard guard(t.Lock);
  if (TSlot* s = t.Find(Id)) s->Note = Why;
}

const char* qnRetirementNote(TQnHandle Id) {
  const uint32_t index = Id & kIndexMask;
  TTable& t = Table();
  std::lock_guard guard(t.Lock);
  if (index == 0 || index >= t.Slots.size()) return nullptr;
  const TSlot& s = t.Slots[index];
  // Retiring advanced the slot's generation by one; a slot that served
  // another thing since forgot the note when it was taken again.
  if (s.Kind != TQnHandleKind::None || s.Generation != (((Id >> kIndexBits) + 1) & kGenerationMask)) return nullptr;
  return s.Note;
}

void* qnLookupHandle(TQnHandle Id, TQnHandleKind Kind) {
  if (Id == 0) return nullptr;
  TTable& t = Table();
  std::lock_guard guard(t.Lock);
  TSlot* s = t.Find(Id);
  return s && s->Kind == Kind ? s->Ptr : nullptr;
}

TQnHandleKind qnHandleKind(TQnHandle Id) {
  if (Id == 0) return TQnHandleKind::None;
  TTable& t = Table();
  std::lock_guard guard(t.Lock);
  TSlot* s = t.Find(Id);
  return s ? s->Kind : TQnHandleKind::None;
}

size_t qnLiveHandleCount() {
  TTable& t = Table();
  std::lock_guard guard(t.Lock);
  return t.Live;
}

}  // namespace qn
