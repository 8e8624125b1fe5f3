// The code generator: the block compiler with the block kinds that end it,
// the emission of instructions and inline constants, temporaries, operands,
// the preparation of values that cannot be written as one operand, the
// assignment writer and forward jumps.
//
// Code is appended only; the only rewrites are the patches of forward-jump
// offsets, written first as a placeholder.
//
// Temporaries live on the value stack in strict last-in, first-out order,
// mirrored by the procedure's variable list: a temporary is pushed when it
// is made and popped when its node is destroyed. Every writer releases what
// it prepared right after its instruction, in the reverse order of
// preparation, and does so by name (ReleaseOperand, reset of the owning
// pointer) rather than by leaving it to the order in which C++ happens to
// destroy a tree: the pops are part of the code.
#include <cstring>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// Fills the four offset bytes of a forward jump until JumpPatch overwrites them; the code here
// never tests for this value.
constexpr std::uint32_t JumpPlaceholder = 0x12345678;
// Locals count up from this base and parameters count down from the next one, while globals use
// their plain number, so one 32-bit number tells the three apart. Local 0 is 0x60000001 and local
// 2 is 0x60000003; parameter 0 is 0x5FFFFFFF and parameter 1 is 0x5FFFFFFE. 0x60000000 belongs to
// neither range.
constexpr std::uint32_t LocalOperandBase = 0x60000001;
constexpr std::uint32_t ParamOperandBase = 0x5FFFFFFF;
constexpr std::uint32_t NoOperand = 0xFFFFFFFF;

// A variable without selections, whose number says everything about it. An index has to have this
// form before EmitOperand can write it into an indexed operand.
bool IsPlainVariable(const TScValue* V) {
  const auto* var = ScNodeAs<TScValueVar>(V);
  return var && var->RecItemCount() == 0 && TScPascalCompiler::OperandNumber(V) != NoOperand;
}

}  // namespace

// ---------------------------------------------------------------------------
// Emission.

void TScPascalCompiler::EmitByte(std::uint8_t Value) { FProc->Code += static_cast<char>(Value); }

// Takes four bytes; a negative value keeps its bit pattern. JumpPatch counts on this width when it
// steps back from the end of a jump.
void TScPascalCompiler::EmitInt32(std::int32_t Value) { ScPutLong(FProc->Code, static_cast<std::uint32_t>(Value)); }

// Copies memory as it lies, so a multi-byte value passed here goes out in the host's byte order.
void TScPascalCompiler::EmitBytes(const void* Bytes, std::size_t Count) {
  FProc->Code.append(static_cast<const char*>(Bytes), Count);
}

// Writes the used type number and then the bare value. Only the string kinds carry a length, so a
// reader has to take the size of every other value from the type, and the bytes written here must
// agree with it.
void TScPascalCompiler::EmitConstant(const TScUsedConst& Value) {
  EmitInt32(ScNo(Value.TypeNo));
  const TScConstNum& n = Value.Num;
  switch (Value.BaseType) {
    // Signed, unsigned and character kinds of one width share a case because only the bit pattern
    // is written; the type number in front keeps them apart.
    case btU8:
    case btS8:
    case btChar: EmitBytes(&n.U8, 1); break;
    case btU16:
    case btS16:
    case btWideChar: EmitBytes(&n.U16, 2); break;
    case btU32:
    case btS32:
    case btProcPtr: EmitInt32(n.S32); break;
    case btSingle: EmitBytes(&n.Single, 4); break;
    case btDouble: EmitBytes(&n.Double, 8); break;
    case btS64: EmitBytes(&n.S64, 8); break;
    // The ten significant bytes of the x87 format, little-endian.
    case btExtended: EmitBytes(&n.Ext, 10); break;
    // The byte count precedes the text: "abc" takes 4 bytes for the type, 4 for the count 3 and 3
    // for the characters, 11 in all. An empty string is just the type and a zero count.
    case btString:
    case btPChar:
      EmitInt32(static_cast<std::int32_t>(Value.Str.size()));
      EmitBytes(Value.Str.data(), Value.Str.size());
      break;
    // The count is in code units, not bytes: two units give the count 2 followed by 4 bytes. Each
    // unit is split by hand, low byte first, whatever the host's order.
    case btWideString:
      EmitInt32(static_cast<std::int32_t>(Value.WStr.size()));
      for (char16_t c : Value.WStr) {
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)};
        EmitBytes(bytes, 2);
      }
      break;
    // The bit map has no length in front, so Str must already have the exact size the set type
    // calls for.
    case btSet: EmitBytes(Value.Str.data(), Value.Str.size()); break;
    case btEnum: {
      // An enumeration is written as the unsigned type its values fit in.
      const auto* type = dynamic_cast<const TScEnumType*>(UsedTypeAt(Value.TypeNo));
      // HighValue 255 gives 256 values and one byte, 256 gives 257 values and two bytes, and 65536
      // gives four. Widening before the addition keeps the largest value from wrapping to 0. A
      // type that is no enumeration type object is written as one byte.
      const std::uint64_t count = type ? static_cast<std::uint64_t>(type->HighValue) + 1 : 256;
      if (count <= 256) EmitBytes(&n.U8, 1);
      else if (count <= 65536) EmitBytes(&n.U16, 2);
      else EmitInt32(n.S32);
      break;
    }
    // Any other base type leaves its type number with no value bytes after it.
    default: break;
  }
}

// Records the scanner's current token for the body being compiled. Without a filter every position
// is recorded; with one, the host can drop it.
void TScPascalCompiler::EmitDebugPosition() {
  if (!PositionFilter || PositionFilter(this, Scanner.TokenPos())) WriteDebugPosition(FProcNo, FProc);
}

// As above, but the procedure is taken from the block and not from the current compilation state.
void TScPascalCompiler::EmitDebugPosition(TScBlockInfo* Block) {
  if (!PositionFilter || PositionFilter(this, Scanner.TokenPos())) WriteDebugPosition(Block->ProcNo, Block->Proc);
}

// Answers the place just past the offset, which is what JumpPatch expects as At. The offset itself
// is the four bytes before that place.
std::uint32_t TScPascalCompiler::EmitForwardJump(std::uint8_t Opcode) {
  EmitByte(Opcode);
  ScPutLong(FProc->Code, JumpPlaceholder);
  return static_cast<std::uint32_t>(FProc->Code.size());
}

// Offsets count from the end of the whole instruction. With At 105 and Target 150, bytes 101 to
// 104 receive 45. If five more operand bytes follow the offset, OperandLength is 5, the
// instruction ends at 110 and the offset becomes 40.
void TScPascalCompiler::JumpPatch(std::uint32_t At, std::uint32_t Target, std::uint32_t OperandLength) {
  ScPokeLong(FProc->Code, At - 4, Target - (At + OperandLength));
}

// The list entry is the code offset itself stored in a pointer's bits, so it must not be
// dereferenced or freed. Whoever owns the list converts it back and patches the jump once the
// target is known.
void TScPascalCompiler::RecordJump(TScList* List) {
  const std::uint32_t at = EmitForwardJump(CM_G);
  List->Append(reinterpret_cast<void*>(static_cast<std::uintptr_t>(at)));
}

// ---------------------------------------------------------------------------
// Temporaries and operands.

std::unique_ptr<TScValueAllocatedStackVar> TScPascalCompiler::NewTempVar(TScUsedTypeNo TypeNo) {
  // Only registers the variable and emits nothing. The caller must emit the instruction that
  // pushes the value, as PushTempVar does, or the variable list and the run-time stack no longer
  // match and later local numbers point at the wrong cells.
  auto* var = new TScProcVar();
  var->VarType = TypeNo;
  var->Used = true;
  var->DeclarePos = Scanner.TokenPos();
  var->DeclareRow = Scanner.Row();
  var->DeclareCol = Scanner.TokenColumn();
  auto node = std::make_unique<TScValueAllocatedStackVar>();
  node->SetPosition(Scanner);
  node->VarNo = FProc->ProcVars.Append(var);
  node->Proc = FProc;
  return node;
}

// The returned node owns the stack slot: keep it while the value is needed, and destroy it before
// any temporary that was pushed earlier.
std::unique_ptr<TScValueAllocatedStackVar> TScPascalCompiler::PushTempVar(TScUsedTypeNo TypeNo) {
  std::unique_ptr<TScValueAllocatedStackVar> node = NewTempVar(TypeNo);
  EmitByte(CM_PT);
  EmitInt32(ScNo(TypeNo));
  return node;
}

// Decl holds the result type, "-1" for a procedure, and then two words per parameter. A function's
// index 0 is its result, which shifts the parameters by one: with result 5 and parameter types 7
// and 9, indexes 0, 1, 2 give 5, 7, 9. In a procedure with the same parameters index 0 gives 7. An
// index past the end gives utNone.
TScUsedTypeNo TScPascalCompiler::ParamTypeOf(std::uint32_t Index) const {
  TScDeclWords words(FProc->Decl);
  const std::string_view result = words.Next();
  const bool function = result != "-1";
  if (function && Index == 0) return TScUsedTypeNo(IfStrToIntDef(result, -1));
  const std::uint32_t wanted = function ? Index - 1 : Index;
  for (std::uint32_t i = 0; !words.AtEnd(); ++i) {
    words.Next();  // the mode and name
    const std::string_view type = words.Next();
    if (i == wanted) return TScUsedTypeNo(IfStrToIntDef(type, -1));
  }
  return utNone;
}

// Looks only at the variable itself and ignores its selections: for a field of a record it answers
// the record's number. Callers must deal with the selections themselves.
std::uint32_t TScPascalCompiler::OperandNumber(const TScValue* Value) {
  if (auto g = ScNodeAs<TScValueGlobalVar>(Value)) return g->VarNo;
  if (auto l = ScNodeAs<TScValueLocalVar>(Value)) return LocalOperandBase + l->VarNo;
  if (auto p = ScNodeAs<TScValueParamVar>(Value)) return ParamOperandBase - p->VarNo;
  return NoOperand;
}

// Locals and parameters are looked up in the procedure being compiled, so a node must belong to
// that procedure for the answer to mean anything. utNone stands for no type, as with a null node.
TScUsedTypeNo TScPascalCompiler::ValueType(const TScValue* Value) {
  if (!Value) return utNone;
  // The most frequent nodes first: every failed cast costs a comparison of
  // type names.
  if (auto var = ScNodeAs<TScValueVar>(Value)) {
    // The last selection decides: an element of an array field has the element's type, not that of
    // the field or the record.
    if (var->RecItemCount() > 0) return var->RecItemAt(var->RecItemCount() - 1)->ItemType;
    if (auto l = ScNodeAs<TScValueLocalVar>(Value)) {
      const TScProcVar* local = FProc->ProcVars.ItemAt(l->VarNo);
      return local ? local->VarType : utNone;
    }
    if (auto g = ScNodeAs<TScValueGlobalVar>(Value)) {
      const TScVar* global = GlobalVars->ItemAt(g->VarNo);
      return global ? global->VarType : utNone;
    }
    if (auto p = ScNodeAs<TScValueParamVar>(Value)) return ParamTypeOf(p->VarNo);
    return utNone;
  }
  if (auto data = ScNodeAs<TScValueData>(Value)) return data->Data.TypeNo;
  if (auto replace = ScNodeAs<TScValueReplace>(Value)) return ValueType(replace->NewValue);
  if (auto bin = ScNodeAs<TScBinValueOp>(Value)) return bin->ResultType;
  if (auto call = ScNodeAs<TScValueProc>(Value)) return call->ResultType;
  if (auto un = ScNodeAs<TScUnValueOp>(Value)) return un->ResultType;
  // A constructor has no type of its own and takes the variant array type, found by name. If that
  // type is not declared, the answer is utNone.
  if (ScNodeAs<TScValueArray>(Value)) {
    const TScTypeNo type = FindTypeNo("TVARIANTARRAY");
    return type == tnNone ? utNone : UsedTypeNo(type);
  }
  return utNone;
}

// Answers 0 when the number names no type, so callers can compare the code without a null test.
std::uint8_t TScPascalCompiler::UsedBase(TScUsedTypeNo TypeNo) const {
  const TScType* type = UsedTypeAt(TypeNo);
  return type ? type->BaseType : 0;
}

std::uint8_t TScPascalCompiler::ValueBase(const TScValue* Value) { return UsedBase(ValueType(Value)); }

// Writes a value that fits one operand: a constant, a variable, or a variable with one selection
// by number or by plain variable. Anything else answers false before a byte of it is written. Call
// PrepareOperand first to bring other values into one of these forms.
bool TScPascalCompiler::EmitOperand(const TScValue* Value, bool ConstantsAllowed) {
  if (auto replace = ScNodeAs<TScValueReplace>(Value)) return EmitOperand(replace->NewValue, ConstantsAllowed);
  if (auto data = ScNodeAs<TScValueData>(Value)) {
    if (!ConstantsAllowed) return false;
    EmitByte(okConstant);
    EmitConstant(data->Data);
    return true;
  }
  const auto* var = ScNodeAs<TScValueVar>(Value);
  const std::uint32_t no = OperandNumber(Value);
  if (!var || no == NoOperand) return false;
  if (var->RecItemCount() == 0) {
    EmitByte(okVariable);
    EmitInt32(static_cast<std::int32_t>(no));
    return true;
  }
  // Longer selection chains have no operand form; PrepareOperand reduces them to a pointer
  // beforehand.
  if (var->RecItemCount() != 1) return false;
  const TScSubItem* item = var->RecItemAt(0);
  if (auto number = ScNodeAs<TScSubNumber>(item)) {
    EmitByte(okElement);
    EmitInt32(static_cast<std::int32_t>(no));
    EmitInt32(static_cast<std::int32_t>(number->SubNo));
    return true;
  }
  const auto* sub = static_cast<const TScSubValue*>(item);
  if (!IsPlainVariable(sub->SubValue.get())) return false;
  EmitByte(okIndexedElement);
  EmitInt32(static_cast<std::int32_t>(no));
  EmitInt32(static_cast<std::int32_t>(OperandNumber(sub->SubValue.get())));
  return true;
}

// Emits whatever code is needed to bring the value into a form EmitOperand can write, then wraps
// the node so that the slot holds the replacement. Wanted supplies the type for values that have
// none of their own, such as nil, a procedure address or a constructor. Pair each success with a
// ReleaseOperand. On failure the local owners drop the temporaries pushed here.
bool TScPascalCompiler::PrepareOperand(std::unique_ptr<TScValue>& Value, TScUsedTypeNo Wanted) {
  TScValue* v = Value.get();
  if (auto replace = ScNodeAs<TScValueReplace>(v)) {
    // The value is already prepared by another user. Counting this use keeps the temporary until
    // the last of them releases it.
    if (replace->PreReplaced) ++replace->ReplaceTimes;
    return true;
  }
  if (auto ptr = ScNodeAs<TScValueProcPtr>(v)) {
    if (Wanted == utNone) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    // A procedure address needs no temporary: its number becomes a constant of the wanted type.
    auto constant = std::make_unique<TScValueData>();
    constant->SetPosition(Scanner);
    InitValue(constant->Data, Wanted, UsedBase(Wanted));
    constant->Data.Num.U32 = ptr->ProcNo;
    ScWrapValue(Value, std::move(constant));
    return true;
  }
  if (ScNodeAs<TScValueNil>(v)) {
    if (Wanted == utNone) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    std::unique_ptr<TScValue> temp = PushTempVar(Wanted);
    if (!EmitNilAssign(temp, v)) return false;
    ScWrapValue(Value, std::move(temp));
    return true;
  }
  if (auto array = ScNodeAs<TScValueArray>(v)) {
    if (Wanted == utNone) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    if (UsedBase(Wanted) == btSet) return MakeConstSet(Wanted, Value);
    // A constructor where no array type is wanted (a Variant) becomes an
    // array of its own type, which the assignment then converts.
    TScUsedTypeNo arrayType = Wanted;
    const std::uint8_t base = UsedBase(Wanted);
    if (base != btArray && base != btStaticArray) arrayType = ValueType(v);
    const auto* arrayInfo = dynamic_cast<const TScArrayType*>(UsedTypeAt(arrayType));
    // The array is sized through the script routine itself, so that routine has to be known even
    // for a constructor with few or no elements; otherwise the constructor is reported as a type
    // mismatch.
    const std::int32_t setLength = FindProc("SETARRAYLENGTH");
    if (!arrayInfo || setLength < 0) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    std::unique_ptr<TScValue> temp = PushTempVar(arrayType);
    {
      // The count doubles as the call's argument. It is pushed first and the array after it, so
      // the array lies on top. After the call CM_PO takes off the array and the reset then pops
      // the count; swapping the two would break the stack order.
      std::unique_ptr<TScValue> count = PushTempVar(UsedTypeOfBase(btS32));
      TScUsedConst length;
      InitValue(length, UsedTypeOfBase(btS32), btS32);
      length.Num.S32 = static_cast<std::int32_t>(array->Count());
      EmitByte(CM_A);
      EmitOperand(count.get(), false);
      EmitByte(okConstant);
      EmitConstant(length);
      EmitByte(CM_PV);
      EmitOperand(temp.get(), false);
      EmitByte(CM_C);
      EmitInt32(setLength);
      EmitByte(CM_PO);
      count.reset();
    }
    // Assigns the elements one by one: [4, 5, 6] gives three assignments, to elements 0, 1 and 2.
    // EmitAssign checks each against the element type.
    for (std::uint32_t i = 0; i < array->Count(); ++i) {
      // A separate node for the same variable, because destroying the temporary's own node would
      // pop the array after the first element.
      auto element = std::make_unique<TScValueLocalVar>();
      element->SetPosition(Scanner);
      element->VarNo = static_cast<TScValueLocalVar*>(temp.get())->VarNo;
      auto item = std::make_unique<TScSubNumber>();
      item->SubNo = i;
      // ValueType answers the type of the last selection, so the assignment check depends on this
      // being set.
      item->ItemType = arrayInfo->UsedElementType;
      element->AddRecItem(std::move(item));
      std::unique_ptr<TScValue> dest = std::move(element);
      if (!EmitAssign(array->Items[i], dest)) return false;
    }
    ScWrapValue(Value, std::move(temp));
    return true;
  }
  if (auto un = ScNodeAs<TScUnValueOp>(v)) {
    // The result is pushed before the operands are worked out, so their temporaries lie above it
    // and can be popped while the result stays.
    std::unique_ptr<TScValue> temp = PushTempVar(un->ResultType);
    if (!EmitUnaryOp(un, temp)) return false;
    ScWrapValue(Value, std::move(temp));
    return true;
  }
  if (auto bin = ScNodeAs<TScBinValueOp>(v)) {
    std::unique_ptr<TScValue> temp = PushTempVar(bin->ResultType);
    if (!EmitBinaryOp(bin, temp)) return false;
    ScWrapValue(Value, std::move(temp));
    return true;
  }
  if (auto call = ScNodeAs<TScValueProc>(v)) {
    // A routine without a result cannot serve as a value.
    if (call->ResultType == utNone) {
      MakeError("", ecNoResult, "");
      return false;
    }
    std::unique_ptr<TScValue> temp = PushTempVar(call->ResultType);
    if (!EmitCall(call, &temp)) return false;
    ScWrapValue(Value, std::move(temp));
    return true;
  }
  auto* var = ScNodeAs<TScValueVar>(v);
  if (!var || var->RecItemCount() == 0) return true;
  if (var->RecItemCount() == 1) {
    const TScSubItem* item = var->RecItemAt(0);
    if (ScNodeAs<TScSubNumber>(item)) return true;
    // An index variable must be a 32-bit ordinal or narrower for the
    // interpreter to read it; any other index goes through a temporary.
    const TScValue* index = static_cast<const TScSubValue*>(item)->SubValue.get();
    const std::uint8_t indexBase = ValueBase(index);
    // The range test relies on the base type codes from btU8 to btS32 standing together.
    if (IsPlainVariable(index) && indexBase >= btU8 && indexBase <= btS32) return true;
  }
  // A pointer walks the selections one by one.
  std::unique_ptr<TScValue> pointer = PushTempVar(UsedTypeOfBase(btPointer));
  const std::uint32_t no = OperandNumber(v);
  EmitByte(CM_SP);
  EmitOperand(pointer.get(), false);
  EmitByte(okVariable);
  EmitInt32(static_cast<std::int32_t>(no));
  const std::uint32_t pointerNo = OperandNumber(pointer.get());
  // The same pointer is moved on at each step, so a chain of any length needs one pointer and at
  // most one index temporary at a time. For A.F[I], with F as field 2, it points at A, then at
  // element 2 of that, then at the element chosen by a copy of I.
  for (std::uint32_t i = 0; i < var->RecItemCount(); ++i) {
    TScSubItem* item = var->RecItemAt(i);
    if (auto number = ScNodeAs<TScSubNumber>(item)) {
      EmitByte(CM_SP);
      EmitOperand(pointer.get(), false);
      EmitByte(okElement);
      EmitInt32(static_cast<std::int32_t>(pointerNo));
      EmitInt32(static_cast<std::int32_t>(number->SubNo));
      continue;
    }
    auto* sub = static_cast<TScSubValue*>(item);
    std::unique_ptr<TScValue> index = PushTempVar(UsedTypeOfBase(btU32));
    if (!EmitAssign(sub->SubValue, index)) return false;
    EmitByte(CM_SP);
    EmitOperand(pointer.get(), false);
    EmitByte(okIndexedElement);
    EmitInt32(static_cast<std::int32_t>(pointerNo));
    EmitInt32(static_cast<std::int32_t>(OperandNumber(index.get())));
    // The index must be popped before the next round pushes another one, and before the pointer
    // beneath it goes.
    index.reset();
  }
  ScWrapValue(Value, std::move(pointer));
  return true;
}

// Undoes PrepareOperand for one user. Values that needed no wrapper, and wrappers not made by
// preparation, are left alone, so it can be called on any prepared slot.
void TScPascalCompiler::ReleaseOperand(std::unique_ptr<TScValue>& Value) {
  auto* wrapper = ScNodeAs<TScValueReplace>(Value.get());
  if (!wrapper || !wrapper->PreReplaced) return;
  if (--wrapper->ReplaceTimes > 0) return;
  // The original node is detached before the wrapper dies, or the wrapper would free it. The slot
  // gets its node back first, and the last reset destroys the temporary, which is the moment its
  // pop enters the code.
  TScValue* old = wrapper->OldValue;
  wrapper->OldValue = nullptr;
  wrapper->FreeOldValue = 0;
  std::unique_ptr<TScValue> released = std::move(Value);
  Value.reset(old);
  released.reset();
}

// Types are checked before any code is written. Assigning a variable to itself emits nothing, and
// a call receives the destination directly, which saves a temporary for its result.
bool TScPascalCompiler::EmitAssign(std::unique_ptr<TScValue>& Source, std::unique_ptr<TScValue>& Dest) {
  if (!ValuesAssignable(Dest.get(), Source.get())) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  if (SameVariable(Source.get(), Dest.get())) return true;
  if (auto call = ScNodeAs<TScValueProc>(Source.get())) return EmitCall(call, &Dest);
  // The destination is prepared first and therefore released last; its temporaries lie beneath
  // those of the source.
  if (!PrepareOperand(Dest, utNone)) return false;
  if (!PrepareOperand(Source, ValueType(Dest.get()))) {
    ReleaseOperand(Dest);
    return false;
  }
  EmitByte(CM_A);
  // The destination comes first in the instruction and may not be a constant. The result is kept
  // until both operands are released, so the pops happen even when writing fails.
  const bool ok = EmitOperand(Dest.get(), false) && EmitOperand(Source.get(), true);
  ReleaseOperand(Source);
  ReleaseOperand(Dest);
  if (!ok) MakeError("", ecInternalError, "0000A");
  return ok;
}

// ---------------------------------------------------------------------------
// The block compiler.

bool TScPascalCompiler::CompileInnerBlock(TScBlockInfo* Owner, std::uint8_t Kind) {
  TScBlockInfo inner(Owner);
  inner.BlockKind = Kind;
  return CompileBlock(&inner);
}

// Compiles statements until a token that ends this kind of block. Inner blocks return standing on
// that token (END, ELSE, UNTIL, EXCEPT or FINALLY) and leave it to the caller, while a main or
// procedure body also consumes its END and the delimiter after it.
bool TScPascalCompiler::CompileBlock(TScBlockInfo* Block) {
  // Depth 400 still passes and 401 fails. The count is taken back by hand here because the guard
  // below does not exist yet.
  if (!CheckNesting(++FNesting)) {
    --FNesting;
    return false;
  }
  // The procedure, its number and the innermost block are those of the
  // block being compiled until it ends.
  struct TScope {
    // Restores the state on every way out, including the many early returns after an error, so an
    // enclosing block goes on with its own procedure and block.
    TScPascalCompiler& C;
    std::int32_t& Nesting;
    TScInternalProcedure* Proc;
    std::int32_t ProcNo;
    TScBlockInfo* Block;
    ~TScope() {
      --Nesting;
      C.FProc = Proc;
      C.FProcNo = ProcNo;
      C.FBlock = Block;
    }
  } scope{*this, FNesting, FProc, FProcNo, FBlock};
  FProc = Block->Proc;
  FProcNo = Block->ProcNo;
  FBlock = Block;

  const std::uint8_t kind = Block->BlockKind;
  if (kind == bkMain || kind == bkProcedure) {
    // A body: its labels and gotos start afresh.
    FRegions.clear();
    // One path per declared label, under the same index as in Labels. The goto list starts empty.
    FLabelPaths.assign(FProc->Labels.size(), {});
    FGotoPaths.clear();
  }
  const bool single = kind == bkSingle || kind == bkThen;
  // These kinds are entered standing on the word before their first statement; the others already
  // stand on the statement itself.
  if (kind == bkMain || kind == bkProcedure || kind == bkCompound) Scanner.NextToken();
  for (;;) {
    switch (Scanner.TokenId()) {
      case CSTI_EOF:
        MakeError("", ecUnexpectedEndOfFile, "");
        return false;
      case CSTII_begin: {
        if (!CompileInnerBlock(Block, bkCompound)) return false;
        // The inner block stopped on its END, which is stepped past here.
        Scanner.NextToken();
        break;
      }
      case CSTI_SemiColon:
        Scanner.NextToken();
        break;
      case CSTII_exit:
        EmitDebugPosition(Block);
        EmitByte(CM_R);
        Scanner.NextToken();
        continue;
      case CSTII_break:
      case CSTII_continue: {
        // One test serves both words, which requires that a loop sets BreakList and ContinueList
        // together.
        if (!BreakList) {
          MakeError("", ecNotInALoop, "");
          return false;
        }
        RecordJump(Scanner.TokenId() == CSTII_break ? BreakList : ContinueList);
        Scanner.NextToken();
        break;
      }
      case CSTII_else:
        if (kind == bkThen) return true;
        MakeError("", ecIdentifierExpected, "");
        return false;
      case CSTII_until:
        EmitDebugPosition(Block);
        if (kind == bkRepeat) return true;
        MakeError("", ecIdentifierExpected, "");
        return false;
      case CSTII_end:
        // A repeat part has to end with UNTIL and a try part with EXCEPT or FINALLY, so END is an
        // error in both.
        if (kind == bkRepeat || kind == bkTry) {
          MakeError("", ecIdentifierExpected, "");
          return false;
        }
        if (kind != bkMain && kind != bkProcedure) return true;
        // The epilogue: a position for the END, whatever the filter says.
        WriteDebugPosition(Block->ProcNo, Block->Proc);
        // Ends the body with a return, so control cannot run on past its last statement.
        EmitByte(CM_R);
        Scanner.NextToken();
        if (kind == bkMain && Scanner.TokenId() != CSTI_Period) {
          MakeError("", ecPeriodExpected, "");
          return false;
        }
        if (kind == bkProcedure && Scanner.TokenId() != CSTI_SemiColon) {
          MakeError("", ecSemicolonExpected, "");
          return false;
        }
        Scanner.NextToken();
        return true;
      case CSTII_except:
      case CSTII_finally:
        // A handler may also be ended by these words, as when FINALLY follows an EXCEPT part; the
        // caller decides whether the combination is allowed.
        if (kind == bkTry || kind == bkHandler) return true;
        MakeError("", ecEndExpected, "");
        return false;
      case CSTI_Identifier: {
        bool isLabel = false;
        if (DefineLabel(isLabel)) continue;  // a label prefixes the statement that follows
        if (isLabel) return false;
        if (!CompileStatement(Block)) return false;
        break;
      }
      case CSTII_if:
      case CSTII_while:
      case CSTII_repeat:
      case CSTII_for:
      case CSTII_case:
      case CSTII_with:
      case CSTII_try:
      case CSTII_goto:
        if (!CompileStatement(Block)) return false;
        break;
      default:
        MakeError("", ecIdentifierExpected, "");
        return false;
    }
    // A block of a single statement ends here without looking for a delimiter; a semicolon after
    // the statement is left to the enclosing block.
    if (single) return true;
  }
}

}  // namespace qn
