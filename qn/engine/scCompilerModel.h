// The compile-time model of the script compiler: types, procedures, host
// routines, variables, constants, constant values and the value nodes of the
// statement being compiled.
//
// Everything here lives for one CompileSource and belongs to the compiler's
// lists (Types owns its types, Procs its procedures, and so on; UsedTypes
// owns nothing). Names are stored upper case with their IfNameHash.
//
// Type numbers: a type has a number in Types (declaration order), used by
// declarations, registration and constant expressions, and, once it reaches
// the bytecode, one in UsedTypes (the bytecode's type table), used by
// variables, script procedures, value nodes and the code generator. The two
// are distinct C++ types (TScTypeNo, TScUsedTypeNo) so that one cannot be
// passed for the other. Declaration texts hold numbers as words; which
// numbering they use depends on the holder (registered routines and
// procedural types not yet used: Types; script procedures and used types:
// UsedTypes).
//
// Traps: destroying a temporary (TScValueAllocatedStackVar) emits a pop into
// its procedure's code, so the order in which value trees are freed is part
// of the code produced; temporaries must die in the reverse order of their
// creation.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "qn/engine/scUtils.h"

namespace qn {

class TScPascalParser;
class TScPascalCompiler;

// A list that owns its items: they are deleted by Clear and by the
// destructor. Remove hands the item back to the caller without deleting it.
template <class T>
class TScOwnedList : public TScTypedList<T> {
 public:
  TScOwnedList() = default;
  ~TScOwnedList() override { FreeItems(); }
  void Clear() override {
    FreeItems();
    TScList::Clear();
  }

 private:
  void FreeItems() {
    for (std::uint32_t i = this->Count(); i-- > 0;) delete this->ItemAt(i);
  }
};

// Type numbers of the two numberings; -1 is "none".
enum class TScTypeNo : std::int32_t {};
enum class TScUsedTypeNo : std::int32_t {};
constexpr TScTypeNo tnNone{-1};
constexpr TScUsedTypeNo utNone{-1};
constexpr std::int32_t ScNo(TScTypeNo N) { return static_cast<std::int32_t>(N); }
constexpr std::int32_t ScNo(TScUsedTypeNo N) { return static_cast<std::int32_t>(N); }

// Base codes that exist only in the compiler (the others are TScBaseType).
constexpr std::uint8_t btClass = 128;
constexpr std::uint8_t btEnum = 129;
constexpr std::uint8_t btTypeLink = 255;

// Integer codes 1..6 and 17; real codes 7..9; numeric: both.
bool IsIntegerBase(std::uint8_t Base);
bool IsRealBase(std::uint8_t Base);
bool IsNumericBase(std::uint8_t Base);

// ---------------------------------------------------------------------------
// Types.

class TScType {
 public:
  virtual ~TScType() = default;
  void Use() { Used = true; }

  std::uint32_t NameHash = 0;
  std::string Name;  // upper case; empty for anonymous types
  std::uint8_t BaseType = 0;
  std::int32_t DeclarePos = -1;  // -1 for types registered by the host
  bool Used = false;
  bool ExportName = false;  // the bytecode carries the name after the record
  std::int32_t DeclareRow = 0;
  std::int32_t DeclareCol = 0;
  std::string DisplayName;
  // The number in UsedTypes once Used is set.
  TScUsedTypeNo UsedNo = utNone;
  // The cells one value of the type takes at run time (TypeCells); 0 until
  // counted.
  std::uint64_t Cells = 0;
};

struct TScRecordFieldTypeDef {
  std::uint32_t NameHash = 0;
  std::string Name;
  TScTypeNo FieldType = tnNone;
  // Set when the record enters UsedTypes.
  TScUsedTypeNo UsedFieldType = utNone;
};

class TScRecordType : public TScType {
 public:
  TScRecordFieldTypeDef* AddRecVal();
  std::uint32_t RecValCount() const { return static_cast<std::uint32_t>(RecordFields.size()); }
  TScRecordFieldTypeDef* RecValAt(std::uint32_t Index) const {
    return Index < RecordFields.size() ? RecordFields[Index].get() : nullptr;
  }

  std::vector<std::unique_ptr<TScRecordFieldTypeDef>> RecordFields;
};

class TScArrayType : public TScType {
 public:
  TScTypeNo ArrayElementType = tnNone;
  // Set when the array enters UsedTypes.
  TScUsedTypeNo UsedElementType = utNone;
};

class TScStaticArrayType : public TScArrayType {
 public:
  std::int32_t StartOffset = 0;
  std::uint32_t Length = 0;
};

class TScResourcePtrType : public TScType {
 public:
  std::string ResourceName;  // the run-time resource handler, e.g. "Class"
};

class TScProceduralType : public TScType {
 public:
  // Types numbers until the type is used, UsedTypes numbers afterwards.
  std::string ProcDeclaration;
};

class TScSetType : public TScType {
 public:
  TScType* SetElementType = nullptr;
};

class TScEnumType : public TScType {
 public:
  std::uint32_t HighValue = 0;
};

struct TScClassMember;

// What a class type answers about its members; the default answers refuse
// everything. Host classes implement it. Procedure numbers are numbers in
// Procs, made on first use; type numbers given to CastProc and CompareProc
// are UsedTypes numbers (-1 allowed for CompareProc).
class TScExternalClass {
 public:
  TScExternalClass(TScPascalCompiler* Compiler, TScTypeNo TypeNo) : Compiler(Compiler), TypeNo(TypeNo) {}
  virtual ~TScExternalClass() = default;

  virtual TScUsedTypeNo SelfType() { return utNone; }
  virtual bool FindConstructor(std::string_view, TScClassMember*&) { return false; }
  virtual bool CallConstructor(TScClassMember*, std::int32_t&) { return false; }
  virtual bool FindMethod(std::string_view, TScClassMember*&) { return false; }
  virtual bool CallMethod(TScClassMember*, std::int32_t&) { return false; }
  virtual bool FindProperty(std::string_view, TScClassMember*&) { return false; }
  // The property's type and its index parameters' types (Types numbers).
  virtual bool PropertyTypes(TScClassMember*, std::string&) { return false; }
  virtual bool PropertyReader(TScClassMember*, std::int32_t&) { return false; }
  virtual bool PropertyWriter(TScClassMember*, std::int32_t&) { return false; }
  virtual bool CompatibleWith(TScExternalClass*) { return false; }
  virtual bool NilProc(std::int32_t&) { return false; }
  virtual bool CastProc(TScUsedTypeNo, std::int32_t&) { return false; }
  virtual bool CompareProc(TScUsedTypeNo, std::int32_t&) { return false; }
  // Whether a platform class stands behind the class (not only a name).
  virtual bool IsPlatformClass() const { return false; }

  TScPascalCompiler* Compiler;
  TScTypeNo TypeNo;
};

class TScClassType : public TScType {
 public:
  std::unique_ptr<TScExternalClass> ClassInfo;
};

class TScTypeLink : public TScType {
 public:
  TScTypeNo LinkTypeNo = tnNone;
};

// Bit size of a set type: 256 for sets of Byte or Char, HighValue + 1 for
// an enumeration, 0 otherwise; the byte size is rounded up.
std::uint32_t SetBitSize(const TScSetType* Set);
std::uint32_t SetByteSize(const TScSetType* Set);

// ---------------------------------------------------------------------------
// Procedures and host routines.

class TScProcedure {
 public:
  virtual ~TScProcedure() = default;
  // Set by TScInternalProcedure: the name lookups run over every procedure
  // for every identifier, and a flag is far cheaper than a dynamic cast.
  bool Internal = false;
};

class TScProcVar;

struct TScLabel {
  std::int32_t CodePos = -1;  // -1 until the label statement is compiled
  std::uint32_t NameHash = 0;
  std::string Name;
};

// A jump to a label whose position may not be known yet: CodePos is the
// position just after the goto's 4-byte operand.
struct TScGoto {
  std::int32_t CodePos = 0;
  std::uint32_t LabelNo = 0;
};

class TScInternalProcedure : public TScProcedure {
 public:
  TScInternalProcedure() { Internal = true; }
  ~TScInternalProcedure() override;
  void UseResult() { ResultUsed = true; }

  bool Forwarded = false;
  std::string Code;
  std::uint32_t NameHash = 0;
  std::string Decl = "-1";
  std::string Name;  // "!MAIN" for the main procedure
  // Declared locals first, then temporaries of the code generator.
  TScOwnedList<TScProcVar> ProcVars;
  std::uint32_t OutputDeclPos = 0;
  bool ResultUsed = false;
  // 0 not exported, 1 by name (EXPORT), 2 with name and declaration.
  std::uint8_t ExportMode = 0;
  std::vector<TScLabel> Labels;
  std::vector<TScGoto> Gotos;
  std::int32_t DeclareRow = 0;
  std::int32_t DeclarePos = 0;
  std::int32_t DeclareCol = 0;
  std::string DisplayName;
};

// A host routine or built-in that a script may call.
struct TScRegProc {
  std::uint32_t NameHash = 0;
  std::string Name;
  std::string Decl;
  std::uint8_t NativeFlag = 0;
  // Empty for ordinary routines; a native's mode string or a "class:" text.
  std::string ImportDecl;
};

class TScExternalProcedure : public TScProcedure {
 public:
  TScRegProc* RegProc = nullptr;  // lives in RegisteredProcs
};

// The words of a declaration text, taken off the front one by one as
// IfGrabFirstWord takes them, but without copying or shifting the text: the
// code generator reads a procedure's declaration for every parameter it
// meets. The text must outlive the reader.
class TScDeclWords {
 public:
  explicit TScDeclWords(std::string_view Text) : FRest(Text) {}
  bool AtEnd() const { return FRest.empty(); }
  // The text before the next blank, or the rest of the text.
  std::string_view Next() {
    const std::size_t blank = FRest.find(' ');
    const std::string_view word = FRest.substr(0, blank);
    FRest = blank == std::string_view::npos ? std::string_view() : FRest.substr(blank + 1);
    return word;
  }

 private:
  std::string_view FRest;
};

// The procedure as an internal one, or null.
inline TScInternalProcedure* AsInternal(TScProcedure* Proc) {
  return Proc && Proc->Internal ? static_cast<TScInternalProcedure*>(Proc) : nullptr;
}
inline const TScInternalProcedure* AsInternal(const TScProcedure* Proc) {
  return Proc && Proc->Internal ? static_cast<const TScInternalProcedure*>(Proc) : nullptr;
}

// Procs by name, for the lookups that run for every declared name and every
// identifier. The index follows the list lazily: what was appended since the
// last lookup is indexed first, so no way of appending escapes it. Script
// procedures are found through their name hash, as their names are fixed
// when they are made (AddInternalProc); host routines may be renamed
// (NewRegProcName) and are few in Procs, so they are compared one by one.
// Procs only grows during a compilation; a shorter list is indexed anew.
class TScProcNameIndex {
 public:
  void Reset();
  // The lowest number in Procs of a procedure named Name (upper case); -1
  // when there is none.
  std::int32_t Find(const TScTypedList<TScProcedure>& Procs, std::string_view Name, std::uint32_t Hash);
  // The first script procedure named Name still waiting for its body.
  TScInternalProcedure* FindForwarded(const TScTypedList<TScProcedure>& Procs, std::string_view Name,
                                      std::uint32_t Hash);

 private:
  void CatchUp(const TScTypedList<TScProcedure>& Procs);

  std::uint32_t FIndexed = 0;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> FInternal;
  std::vector<std::uint32_t> FExternal;
};

// ---------------------------------------------------------------------------
// Variables.

class TScVar {
 public:
  void Use() { Used = true; }

  std::uint32_t NameHash = 0;
  std::string Name;
  TScUsedTypeNo VarType = utNone;
  bool Used = false;
  std::string ExportedName;
  std::int32_t DeclareRow = 0;
  std::int32_t DeclarePos = 0;
  std::int32_t DeclareCol = 0;
};

class TScProcVar {
 public:
  void Use() { Used = true; }

  std::uint32_t NameHash = 0;
  std::string Name;  // empty for temporaries
  TScUsedTypeNo VarType = utNone;
  bool Used = false;
  std::int32_t DeclarePos = 0;
  std::int32_t DeclareRow = 0;
  std::int32_t DeclareCol = 0;
};

// ---------------------------------------------------------------------------
// Constant values.

// The value by base code: U8 for 1, 2 (as bits) and 18; U16 for 3, 4, 20;
// U32 for 5, 6, 129 (an ordinal, also a Boolean); Single for 7; Double for
// 8; S64 for 17; Ext for 9; Str for 10 and 23 (a set's bit map, bit n of
// byte n div 8); WStr for 19.
union TScConstNum {
  std::uint8_t U8;
  std::int8_t S8;
  std::uint16_t U16;
  std::int16_t S16;
  std::uint32_t U32;
  std::int32_t S32;
  float Single;
  double Double;
  long double Ext;
  std::int64_t S64;
};

template <class TNo>
struct TScConstValue {
  TScConstValue() { std::memset(&Num, 0, sizeof Num); }
  TNo TypeNo{-1};
  std::uint8_t BaseType = 0;
  TScConstNum Num;
  std::string Str;
  std::u16string WStr;
};

using TScTypeConst = TScConstValue<TScTypeNo>;
using TScUsedConst = TScConstValue<TScUsedTypeNo>;

// Copies the base code and the value, not the type number.
template <class TFrom, class TTo>
void CopyValue(const TScConstValue<TFrom>& Source, TScConstValue<TTo>& Dest) {
  Dest.BaseType = Source.BaseType;
  Dest.Num = Source.Num;
  Dest.Str = Source.Str;
  Dest.WStr = Source.WStr;
}

// Releases the strings of codes 10, 19 and 23.
template <class TNo>
void FinalizeValue(TScConstValue<TNo>& Value) {
  Value.Str.clear();
  Value.WStr.clear();
}

// The value of an ordinal constant (integer, Char, WideChar, enumeration)
// read in its own width and sign; false for any other base code.
bool ScConstOrdinal(const TScTypeConst& Value, std::int64_t& Out);
bool ScConstOrdinal(const TScUsedConst& Value, std::int64_t& Out);

// A named constant; its value uses Types numbers.
struct TScConstant {
  std::uint32_t NameHash = 0;
  std::string Name;
  std::unique_ptr<TScTypeConst> Value;
};

// ---------------------------------------------------------------------------
// Value nodes: the expression tree of one statement. Every node records the
// place of the token where it was made; destroying a node destroys what it
// owns.
//
// Every node class carries its own kind, and ScNodeAs answers what a
// dynamic cast would from it: the code generator asks the class of every
// operand many times over, and a dynamic cast costs a walk of the class
// hierarchy with a string comparison at each step. The kinds of one branch
// of the hierarchy are consecutive, so that a branch is a range.

enum class TScValueKind : std::uint8_t {
  GlobalVar,
  LocalVar,
  AllocatedStackVar,
  ParamVar,
  Data,
  Replace,
  UnOp,
  BinOp,
  Nil,
  ProcPtr,
  ProcNo,
  ProcVal,
  Array,
};

// The node (a value or a selection) as a T, or null when it is null or not
// of T's kinds; constness follows the argument.
template <class T, class TNode>
auto ScNodeAs(TNode* Node) -> std::conditional_t<std::is_const_v<TNode>, const T, T>* {
  using TResult = std::conditional_t<std::is_const_v<TNode>, const T, T>;
  return Node && T::HasKind(Node->Kind) ? static_cast<TResult*>(Node) : nullptr;
}

class TScValue {
 public:
  virtual ~TScValue() = default;
  void SetPosition(const TScPascalParser& Scanner);

  const TScValueKind Kind;
  std::int32_t SourcePos = 0;
  std::int32_t Row = 0;
  std::int32_t Col = 0;
  // Height of the tree below and including this node: the code generator
  // bounds it, since writing and freeing a tree recurse along it.
  std::int32_t Height = 1;

 protected:
  explicit TScValue(TScValueKind Kind) : Kind(Kind) {}
};

// A selection of a variable: a field or an element.
enum class TScSubKind : std::uint8_t { Number, Value };

class TScSubItem {
 public:
  virtual ~TScSubItem() = default;
  const TScSubKind Kind;
  TScUsedTypeNo ItemType = utNone;

 protected:
  explicit TScSubItem(TScSubKind Kind) : Kind(Kind) {}
};

class TScSubNumber : public TScSubItem {
 public:
  TScSubNumber() : TScSubItem(TScSubKind::Number) {}
  static bool HasKind(TScSubKind K) { return K == TScSubKind::Number; }
  std::uint32_t SubNo = 0;  // field number or constant index
};

class TScSubValue : public TScSubItem {
 public:
  TScSubValue() : TScSubItem(TScSubKind::Value) {}
  static bool HasKind(TScSubKind K) { return K == TScSubKind::Value; }
  std::unique_ptr<TScValue> SubValue;  // the index expression
};

class TScValueVar : public TScValue {
 public:
  static bool HasKind(TScValueKind K) { return K >= TScValueKind::GlobalVar && K <= TScValueKind::ParamVar; }
  std::uint32_t RecItemCount() const { return static_cast<std::uint32_t>(RecItems.size()); }
  TScSubItem* RecItemAt(std::uint32_t Index) const {
    return Index < RecItems.size() ? RecItems[Index].get() : nullptr;
  }
  void AddRecItem(std::unique_ptr<TScSubItem> Item) { RecItems.push_back(std::move(Item)); }
  void RemoveRecItem(std::uint32_t Index);

  std::vector<std::unique_ptr<TScSubItem>> RecItems;

 protected:
  using TScValue::TScValue;
};

class TScValueGlobalVar : public TScValueVar {
 public:
  TScValueGlobalVar() : TScValueVar(TScValueKind::GlobalVar) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::GlobalVar; }
  std::uint32_t VarNo = 0;
};

class TScValueLocalVar : public TScValueVar {
 public:
  TScValueLocalVar() : TScValueVar(TScValueKind::LocalVar) {}
  static bool HasKind(TScValueKind K) {
    return K == TScValueKind::LocalVar || K == TScValueKind::AllocatedStackVar;
  }
  std::uint32_t VarNo = 0;  // index in the procedure's ProcVars

 protected:
  using TScValueVar::TScValueVar;
};

class TScValueParamVar : public TScValueVar {
 public:
  TScValueParamVar() : TScValueVar(TScValueKind::ParamVar) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::ParamVar; }
  std::uint32_t VarNo = 0;  // a function's result is 0
};

// A temporary of the code generator: destroying it removes the last entry
// of Proc's variables and appends the pop opcode to Proc's code.
class TScValueAllocatedStackVar : public TScValueLocalVar {
 public:
  TScValueAllocatedStackVar() : TScValueLocalVar(TScValueKind::AllocatedStackVar) {}
  ~TScValueAllocatedStackVar() override;
  static bool HasKind(TScValueKind K) { return K == TScValueKind::AllocatedStackVar; }
  TScInternalProcedure* Proc = nullptr;
};

class TScValueData : public TScValue {
 public:
  TScValueData() : TScValue(TScValueKind::Data) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::Data; }
  TScUsedConst Data;
};

class TScValueReplace : public TScValue {
 public:
  TScValueReplace() : TScValue(TScValueKind::Replace) {}
  ~TScValueReplace() override;
  static bool HasKind(TScValueKind K) { return K == TScValueKind::Replace; }

  std::uint8_t PreReplaced = 0;
  std::uint8_t FreeOldValue = 0;
  std::uint8_t FreeNewValue = 1;
  TScValue* OldValue = nullptr;
  TScValue* NewValue = nullptr;
  std::int32_t ReplaceTimes = 1;
};

// Puts New in the node's place: a replacement at the node's position that
// owns both until it is released.
void ScWrapValue(std::unique_ptr<TScValue>& Slot, std::unique_ptr<TScValue> New);

class TScUnValueOp : public TScValue {
 public:
  TScUnValueOp() : TScValue(TScValueKind::UnOp) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::UnOp; }
  std::unique_ptr<TScValue> Operand;
  std::uint8_t Operator = 0;  // 0 not, 1 negate, 2 cast
  TScUsedTypeNo ResultType = utNone;
};

class TScBinValueOp : public TScValue {
 public:
  TScBinValueOp() : TScValue(TScValueKind::BinOp) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::BinOp; }
  std::unique_ptr<TScValue> Left;
  std::unique_ptr<TScValue> Right;
  std::uint8_t Operator = 0;
  TScUsedTypeNo ResultType = utNone;
};

class TScValueNil : public TScValue {
 public:
  TScValueNil() : TScValue(TScValueKind::Nil) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::Nil; }
};

class TScValueProcPtr : public TScValue {
 public:
  TScValueProcPtr() : TScValue(TScValueKind::ProcPtr) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::ProcPtr; }
  std::uint32_t ProcNo = 0;
};

class TScParameter {
 public:
  std::unique_ptr<TScValue> Val;
  std::unique_ptr<TScValue> TempVal;
  std::uint8_t ParamMode = 0;
  TScUsedTypeNo ExpectedType = utNone;
};

class TScParameters {
 public:
  TScParameter* Add();
  std::uint32_t Count() const { return static_cast<std::uint32_t>(Items.size()); }
  TScParameter* ParamAt(std::uint32_t Index) const { return Index < Items.size() ? Items[Index].get() : nullptr; }

  std::vector<std::unique_ptr<TScParameter>> Items;
};

class TScValueProc : public TScValue {
 public:
  static bool HasKind(TScValueKind K) { return K == TScValueKind::ProcNo || K == TScValueKind::ProcVal; }
  std::unique_ptr<TScValue> SelfValue;
  TScParameters Parameters;
  TScUsedTypeNo ResultType = utNone;

 protected:
  using TScValue::TScValue;
};

class TScValueProcNo : public TScValueProc {
 public:
  TScValueProcNo() : TScValueProc(TScValueKind::ProcNo) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::ProcNo; }
  std::uint32_t ProcNo = 0;
};

// A call through a procedural value; the value node is not owned.
class TScValueProcVal : public TScValueProc {
 public:
  TScValueProcVal() : TScValueProc(TScValueKind::ProcVal) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::ProcVal; }
  TScValue* ProcValue = nullptr;
};

class TScValueArray : public TScValue {
 public:
  TScValueArray() : TScValue(TScValueKind::Array) {}
  static bool HasKind(TScValueKind K) { return K == TScValueKind::Array; }
  void Add(std::unique_ptr<TScValue> Item) { Items.push_back(std::move(Item)); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(Items.size()); }
  TScValue* ItemAt(std::uint32_t Index) const { return Index < Items.size() ? Items[Index].get() : nullptr; }

  std::vector<std::unique_ptr<TScValue>> Items;
};

// Both nodes denote the very same variable: same class and number, and the
// same selections (index expressions compared as references).
bool SameVariable(const TScValue* A, const TScValue* B);

// ---------------------------------------------------------------------------
// Blocks.

class TScBlockInfo {
 public:
  explicit TScBlockInfo(TScBlockInfo* Owner);
  ~TScBlockInfo() { Clear(); }
  TScBlockInfo(const TScBlockInfo&) = delete;
  TScBlockInfo& operator=(const TScBlockInfo&) = delete;
  // Frees the with-entries from the last to the first.
  void Clear();

  TScBlockInfo* Owner = nullptr;
  std::vector<std::unique_ptr<TScValue>> WithList;
  std::int32_t ProcNo = -1;
  TScInternalProcedure* Proc = nullptr;
  std::uint8_t BlockKind = 0;
};

}  // namespace qn
