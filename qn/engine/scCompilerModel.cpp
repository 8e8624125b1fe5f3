// Helpers of the compile-time model: set sizes, value nodes and blocks.
#include "qn/engine/scCompilerModel.h"

#include "qn/engine/scBytecode.h"
#include "qn/engine/scPascalParser.h"
#include "qn/engine/scValues.h"

namespace qn {

// Supplies the out-of-line parts of the compiler's model: reading ordinal constants, sizing sets,
// managing value nodes, finding procedures by name and comparing variables. Most of it only reads
// the model, but freeing a temporary also shortens its procedure's variable list and appends to
// its code. Name lookups share an index that catches up with the procedure list before each
// search. Blocks take their procedure from the enclosing block and free their with-entries in a
// fixed order.
bool IsIntegerBase(std::uint8_t Base) { return (Base >= btU8 && Base <= btS32) || Base == btS64; }
bool IsRealBase(std::uint8_t Base) { return Base >= btSingle && Base <= btExtended; }
bool IsNumericBase(std::uint8_t Base) { return IsIntegerBase(Base) || IsRealBase(Base); }

namespace {

template <class TNo>
bool ConstOrdinal(const TScConstValue<TNo>& V, std::int64_t& Out) {
  // The base code picks the union member, so the same bits can give different results: a byte of
  // FF reads as 255 for btU8 but -1 for btS8. Out stays untouched when the result is false.
  switch (V.BaseType) {
    case btU8:
    case btChar: Out = V.Num.U8; return true;
    case btS8: Out = V.Num.S8; return true;
    case btU16:
    case btWideChar: Out = V.Num.U16; return true;
    case btS16: Out = V.Num.S16; return true;
    case btU32:
    case btEnum: Out = V.Num.U32; return true;
    case btS32: Out = V.Num.S32; return true;
    case btS64: Out = V.Num.S64; return true;
    default: return false;
  }
}

}  // namespace

bool ScConstOrdinal(const TScTypeConst& Value, std::int64_t& Out) { return ConstOrdinal(Value, Out); }
bool ScConstOrdinal(const TScUsedConst& Value, std::int64_t& Out) { return ConstOrdinal(Value, Out); }

std::uint32_t SetBitSize(const TScSetType* Set) {
  const TScType* element = Set->SetElementType;
  if (!element) return 0;
  if (element->BaseType == btU8 || element->BaseType == btChar) return 256;
  // HighValue is the last ordinal, not the count: elements 0..2 need 3 bits.
  if (element->BaseType == btEnum) return static_cast<const TScEnumType*>(element)->HighValue + 1;
  return 0;
}

// Rounds up to whole bytes: 3 bits take 1 byte, 9 take 2, 256 take 32, and 0 stays 0.
std::uint32_t SetByteSize(const TScSetType* Set) { return (SetBitSize(Set) + 7) / 8; }

// Each field is allocated separately, so the returned pointer survives later growth of the vector.
TScRecordFieldTypeDef* TScRecordType::AddRecVal() {
  RecordFields.push_back(std::make_unique<TScRecordFieldTypeDef>());
  return RecordFields.back().get();
}

// Defined here because the owned ProcVars are deleted, which needs the complete TScProcVar; the
// header only forward-declares it before this class.
TScInternalProcedure::~TScInternalProcedure() = default;

void TScValue::SetPosition(const TScPascalParser& Scanner) {
  SourcePos = Scanner.TokenPos();
  Row = Scanner.Row();
  Col = Scanner.TokenColumn();
}

void TScValueVar::RemoveRecItem(std::uint32_t Index) {
  if (Index < RecItems.size()) RecItems.erase(RecItems.begin() + Index);
}

TScValueAllocatedStackVar::~TScValueAllocatedStackVar() {
  if (!Proc) return;
  const std::uint32_t count = Proc->ProcVars.Count();
  if (count > 0) {
    // The last entry goes, whatever this node's VarNo is. Remove does not delete, so the entry is
    // deleted first.
    delete Proc->ProcVars.ItemAt(count - 1);
    Proc->ProcVars.Remove(count - 1);
  }
  Proc->Code += static_cast<char>(CM_PO);
}

TScValueReplace::~TScValueReplace() {
  if (FreeOldValue) delete OldValue;
  if (FreeNewValue) delete NewValue;
}

void ScWrapValue(std::unique_ptr<TScValue>& Slot, std::unique_ptr<TScValue> New) {
  auto wrapper = std::make_unique<TScValueReplace>();
  wrapper->SourcePos = Slot->SourcePos;
  wrapper->Row = Slot->Row;
  wrapper->Col = Slot->Col;
  wrapper->PreReplaced = 1;
  wrapper->FreeOldValue = 1;
  wrapper->FreeNewValue = 1;
  // The position must be read before this release empties Slot; the final assignment then has no
  // old node to destroy.
  wrapper->OldValue = Slot.release();
  wrapper->NewValue = New.release();
  Slot = std::move(wrapper);
}

void TScProcNameIndex::Reset() {
  FIndexed = 0;
  FInternal.clear();
  FExternal.clear();
}

void TScProcNameIndex::CatchUp(const TScTypedList<TScProcedure>& Procs) {
  if (Procs.Count() < FIndexed) Reset();
  for (; FIndexed < Procs.Count(); ++FIndexed) {
    // Numbers are appended in ascending order, which lets Find stop early.
    if (const TScInternalProcedure* internal = AsInternal(Procs.ItemAt(FIndexed)))
      FInternal[internal->NameHash].push_back(FIndexed);
    else
      FExternal.push_back(FIndexed);
  }
}

std::int32_t TScProcNameIndex::Find(const TScTypedList<TScProcedure>& Procs, std::string_view Name,
                                    std::uint32_t Hash) {
  CatchUp(Procs);
  std::int32_t found = -1;
  if (auto bucket = FInternal.find(Hash); bucket != FInternal.end()) {
    for (const std::uint32_t i : bucket->second) {
      // Different names may share a hash, so the name decides.
      if (AsInternal(Procs.ItemAt(i))->Name == Name) {
        found = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  for (const std::uint32_t i : FExternal) {
    // With a script procedure found at 7, a host routine at 3 can still win, but one at 9 ends the
    // search.
    if (found >= 0 && i > static_cast<std::uint32_t>(found)) break;
    const TScRegProc* reg = static_cast<const TScExternalProcedure*>(Procs.ItemAt(i))->RegProc;
    if (reg && reg->NameHash == Hash && reg->Name == Name) return static_cast<std::int32_t>(i);
  }
  return found;
}

TScInternalProcedure* TScProcNameIndex::FindForwarded(const TScTypedList<TScProcedure>& Procs, std::string_view Name,
                                                      std::uint32_t Hash) {
  CatchUp(Procs);
  auto bucket = FInternal.find(Hash);
  if (bucket == FInternal.end()) return nullptr;
  for (const std::uint32_t i : bucket->second) {
    TScInternalProcedure* proc = AsInternal(Procs.ItemAt(i));
    // Forwarded is read at lookup time, not indexed, so later changes to it need no reindexing.
    if (proc->Forwarded && proc->Name == Name) return proc;
  }
  return nullptr;
}

TScParameter* TScParameters::Add() {
  Items.push_back(std::make_unique<TScParameter>());
  return Items.back().get();
}

namespace {

bool VarNumber(const TScValue* V, std::uint32_t& No) {
  if (auto g = ScNodeAs<TScValueGlobalVar>(V)) No = g->VarNo;
  else if (auto l = ScNodeAs<TScValueLocalVar>(V)) No = l->VarNo;
  else if (auto p = ScNodeAs<TScValueParamVar>(V)) No = p->VarNo;
  else return false;
  return true;
}

bool SubItemsDiffer(const TScSubItem* A, const TScSubItem* B) {
  if (A->Kind != B->Kind) return true;
  if (auto na = ScNodeAs<TScSubNumber>(A)) return na->SubNo != static_cast<const TScSubNumber*>(B)->SubNo;
  // Index expressions match only if they are the same node; two separately built but equal ones
  // count as different.
  if (auto va = ScNodeAs<TScSubValue>(A))
    return va->SubValue.get() != static_cast<const TScSubValue*>(B)->SubValue.get();
  return false;
}

}  // namespace

bool SameVariable(const TScValue* A, const TScValue* B) {
  if (!A || !B || A->Kind != B->Kind) return false;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  // Numbers are comparable only because the kinds already match: global 2 and local 2 are
  // different variables.
  if (!VarNumber(A, a) || !VarNumber(B, b) || a != b) return false;
  const auto* va = static_cast<const TScValueVar*>(A);
  const auto* vb = static_cast<const TScValueVar*>(B);
  if (va->RecItemCount() != vb->RecItemCount()) return false;
  for (std::uint32_t i = 0; i < va->RecItemCount(); ++i)
    if (SubItemsDiffer(va->RecItemAt(i), vb->RecItemAt(i))) return false;
  return true;
}

// A nested block inherits the procedure but starts with its own empty WithList and a BlockKind of
// 0.
TScBlockInfo::TScBlockInfo(TScBlockInfo* Owner) : Owner(Owner) {
  if (Owner) {
    ProcNo = Owner->ProcNo;
    Proc = Owner->Proc;
  }
}

// Entries may hold temporaries that emit pops when destroyed, so the vector is emptied explicitly
// from the back.
void TScBlockInfo::Clear() {
  while (!WithList.empty()) WithList.pop_back();
}

}  // namespace qn
