// The process-wide handle table: 32-bit ids for objects and other native
// things.
//
// Wherever a value of the system holds an object, a document node or an
// operating-system resource in 32 bits (object references in script values,
// bookmarks, handles in bytecode), it holds an id from this table, never a
// truncated pointer. An id is the slot index (low 22 bits, never 0) and the
// slot's generation (high 10 bits), so
//   - 0 is nil;
//   - retiring an id bumps its slot's generation: the old id reads as nil
//     from then on, even after the slot is reused;
//   - each id carries a kind tag, and a lookup names the kind it expects: an
//     id of another kind reads as nil.
// Freed slots are reused first in, first out, and only once many are free,
// so a slot comes back rarely and a stale id would have to survive about a
// million retirements before its generation repeats.
//
// Thread-safe: any thread may register, look up and retire. A lookup gives a
// plain pointer; keeping the thing alive while it is used is the caller's
// affair (objects live on the main thread).
//
// One registration gives one id: the table does not merge two registrations
// of one pointer. Owners that want one id per thing keep it (TObject does).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

using TQnHandle = uint32_t;

// What an id stands for. Add new kinds here, so that their numbers stay apart.
enum class TQnHandleKind : uint8_t {
  None = 0,     // answer for nil and stale ids
  Object = 1,   // a TObject (TObject::Handle)
  DomNode = 2,  // a node of a document tree
  Process = 3,  // a started process
  ScriptMethod = 4,  // the script engine's handler of a script procedure as an event
  Test = 255,   // free for the tests of this table
};

// Registers Ptr (not null) under Kind and returns its new id. Raises
// Exception when the table is full.
TQnHandle qnRegisterHandle(void* Ptr, TQnHandleKind Kind);
// Retires Id: it and every copy of it read as nil from now on. 0 and stale
// ids are ignored.
void qnRetireHandle(TQnHandle Id);
// Notes why the thing behind the live Id is about to go (Why: a text that
// lives as long as the process, such as a literal), for whoever meets the id
// once it is stale: qnRetirementNote tells it then.
void qnNoteRetirement(TQnHandle Id, const char* Why);
// The note given for a stale Id before it was retired; nullptr when none was
// given, for live ids, and once the slot served another thing.
const char* qnRetirementNote(TQnHandle Id);
// The pointer behind Id when Id is live and of kind Kind; nullptr otherwise.
void* qnLookupHandle(TQnHandle Id, TQnHandleKind Kind);
template <class T>
T* qnLookupHandleAs(TQnHandle Id, TQnHandleKind Kind) {
  return static_cast<T*>(qnLookupHandle(Id, Kind));
}
// The kind of a live id; None for 0 and stale ids.
TQnHandleKind qnHandleKind(TQnHandle Id);
// The number of live ids (for leak checks).
size_t qnLiveHandleCount();

}  // namespace qn
