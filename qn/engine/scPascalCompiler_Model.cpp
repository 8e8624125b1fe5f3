// The compiler's operations on its model: the two type numberings,
// procedures and names, declaration texts and constant values.
#include <cstring>
#include <typeinfo>
#include <vector>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// In declaration texts the words starting with '@' or '!' carry a mode and a name, and the others
// are type numbers. "-1" counts as a number here, so callers that translate numbers test for it
// themselves.
bool IsNumberWord(const std::string& Word) { return !Word.empty() && Word[0] != '@' && Word[0] != '!'; }

// The text is a copy that the loop consumes; the caller's declaration stays whole.
std::vector<std::string> SplitWords(std::string Text) {
  std::vector<std::string> words;
  while (!Text.empty()) {
    std::string word;
    IfGrabFirstWord(Text, word);
    words.push_back(word);
  }
  return words;
}

std::string JoinWords(const std::vector<std::string>& Words) {
  std::string result;
  for (std::size_t i = 0; i < Words.size(); ++i) {
    if (i) result += ' ';
    result += Words[i];
  }
  return result;
}

// The exact class is compared, so a record, array or other derived type does not pass even when
// its base type matches. Such types carry more than a base type and cannot stand for it.
bool IsPlainType(const TScType* Type, std::uint8_t BaseType) {
  return typeid(*Type) == typeid(TScType) && Type->BaseType == BaseType;
}

}  // namespace

// ---------------------------------------------------------------------------
// Type numbers.

TScType* TScPascalCompiler::TypeAt(TScTypeNo TypeNo) const {
  CheckCompiling();
  return Types->ItemAt(static_cast<std::uint32_t>(ScNo(TypeNo)));
}

TScType* TScPascalCompiler::UsedTypeAt(TScUsedTypeNo TypeNo) const {
  // Returns null while there is no table of used types, so callers can ask without testing for it
  // first.
  if (!UsedTypes) return nullptr;
  return UsedTypes->ItemAt(static_cast<std::uint32_t>(ScNo(TypeNo)));
}

// The position in Types is the number, so it is found by comparing addresses; two equal types at
// different addresses stay distinct.
TScTypeNo TScPascalCompiler::TypeNumberOf(const TScType* Type) const {
  if (!Types || !Type) return tnNone;
  for (std::uint32_t i = 0; i < Types->Count(); ++i)
    if (Types->ItemAt(i) == Type) return TScTypeNo(static_cast<std::int32_t>(i));
  return tnNone;
}

std::int32_t TScPascalCompiler::ProcNumberOf(const TScProcedure* Proc) const {
  if (!Procs || !Proc) return -1;
  // From the end: the procedure asked for is nearly always the latest one.
  for (std::uint32_t i = Procs->Count(); i-- > 0;)
    if (Procs->ItemAt(i) == Proc) return static_cast<std::int32_t>(i);
  return -1;
}

// Counts the cells a value takes, with one for a record or static array itself. A record of an
// integer and a variant has 1 + 1 + 2 = 4 cells, and a static array of ten variants 1 + 10 * 2 =
// 21.
std::uint64_t TScPascalCompiler::TypeCells(TScType* Type) {
  Type = ResolveTypeLink(Type);
  if (!Type) return 1;
  // The count is kept in the type; 0 means not yet computed, which works because a computed count
  // starts from 1.
  if (Type->Cells) return Type->Cells;
  std::uint64_t cells = 1;
  // Script types name only earlier types, each counted when it was declared,
  // so this goes one level deep for them.
  if (Type->BaseType == btVariant) {
    cells = 2;
  } else if (Type->BaseType == btRecord) {
    for (const auto& field : static_cast<TScRecordType*>(Type)->RecordFields)
      cells = ScAddCells(cells, TypeCells(TypeAt(field->FieldType)));
  } else if (Type->BaseType == btStaticArray) {
    const auto* array = static_cast<TScStaticArrayType*>(Type);
    cells = ScAddCells(1, ScMulCells(array->Length, TypeCells(TypeAt(array->ArrayElementType))));
  }
  Type->Cells = cells;
  return cells;
}

TScType* TScPascalCompiler::ResolveTypeLink(TScType* Type) const {
  if (Type && Type->BaseType == btTypeLink) return TypeAt(static_cast<TScTypeLink*>(Type)->LinkTypeNo);
  return Type;
}

// Only looks the number up. Unlike UsedTypeNo it does not enter the type, so utNone here means not
// used so far.
TScUsedTypeNo TScPascalCompiler::UsedIndexOf(TScTypeNo TypeNo) const {
  const TScType* type = TypeAt(TypeNo);
  return type && type->Used ? type->UsedNo : utNone;
}

// Gives the number of a type in the table of used types and enters it there on first use, together
// with the types it holds. For a record with a field of type array of integer, an empty table
// receives the integer as 0, the array as 1 and the record as 2.
TScUsedTypeNo TScPascalCompiler::UsedTypeNo(TScTypeNo TypeNo) {
  TScType* root = ResolveTypeLink(TypeAt(TypeNo));
  if (!root) return utNone;
  if (root->Used) return root->UsedNo;

  // The type numbers a type holds, which must enter the table before it.
  auto innerTypes = [](const TScType* Type) {
    std::vector<TScTypeNo> inner;
    if (auto record = dynamic_cast<const TScRecordType*>(Type)) {
      for (const auto& field : record->RecordFields) inner.push_back(field->FieldType);
    } else if (auto array = dynamic_cast<const TScArrayType*>(Type)) {
      // An array without an element type holds nothing that would have to be entered first.
      if (array->ArrayElementType != tnNone) inner.push_back(array->ArrayElementType);
    } else if (auto procedural = dynamic_cast<const TScProceduralType*>(Type)) {
      for (const std::string& word : SplitWords(procedural->ProcDeclaration))
        if (IsNumberWord(word)) inner.push_back(TScTypeNo(IfStrToIntDef(word, -1)));
    }
    return inner;
  };
  // An inner type is used by the time its holder is converted; only a type
  // that holds itself (possible through the registration API) is not.
  auto usedNoOf = [this](TScTypeNo No) {
    const TScType* type = ResolveTypeLink(TypeAt(No));
    return type && type->Used ? type->UsedNo : utNone;
  };

  // Post-order walk with an explicit stack, so that deep chains of types
  // cannot exhaust the machine stack; the order is that of a recursive walk.
  struct TFrame {
    TScType* Type;
    std::vector<TScTypeNo> Inner;
    std::size_t Next;
  };
  std::vector<TFrame> stack;
  stack.push_back({root, innerTypes(root), 0});
  while (!stack.empty()) {
    // This reference points into the vector, so it must not be used after a push_back, which can
    // move the frames. Next is therefore advanced before the push, and the loop starts over right
    // after it.
    TFrame& frame = stack.back();
    if (frame.Next < frame.Inner.size()) {
      TScType* inner = ResolveTypeLink(TypeAt(frame.Inner[frame.Next++]));
      if (!inner || inner->Used) continue;
      // A type already on the stack is not pushed again, otherwise a type that holds itself would
      // keep the walk going forever.
      bool onStack = false;
      for (const TFrame& f : stack) onStack = onStack || f.Type == inner;
      if (!onStack) stack.push_back({inner, innerTypes(inner), 0});
      continue;
    }
    // Copied out first, because pop_back destroys the frame that the reference names.
    TScType* type = frame.Type;
    stack.pop_back();
    if (auto record = dynamic_cast<TScRecordType*>(type)) {
      for (auto& field : record->RecordFields) field->UsedFieldType = usedNoOf(field->FieldType);
    } else if (auto array = dynamic_cast<TScArrayType*>(type)) {
      if (array->ArrayElementType != tnNone) array->UsedElementType = usedNoOf(array->ArrayElementType);
    } else if (auto procedural = dynamic_cast<TScProceduralType*>(type)) {
      // The declaration is rewritten in place from declared to used type numbers. That may happen
      // only once, as a second pass would take used numbers for declared ones; the Used mark set
      // below prevents it.
      std::vector<std::string> words = SplitWords(procedural->ProcDeclaration);
      for (std::string& word : words)
        if (IsNumberWord(word) && word != "-1") word = IfIntToStr(ScNo(usedNoOf(TScTypeNo(IfStrToIntDef(word, -1)))));
      procedural->ProcDeclaration = JoinWords(words);
    }
    type->Use();
    type->UsedNo = TScUsedTypeNo(static_cast<std::int32_t>(UsedTypes->Append(type)));
  }
  return root->UsedNo;
}

// Looks among the used types, then among the declared ones, and at last creates a type without a
// name. A plain type holds no other types, so it can be appended without the walk in UsedTypeNo.
TScUsedTypeNo TScPascalCompiler::UsedTypeOfBase(std::uint8_t BaseType) {
  for (std::uint32_t i = 0; i < UsedTypes->Count(); ++i)
    if (IsPlainType(UsedTypes->ItemAt(i), BaseType)) return TScUsedTypeNo(static_cast<std::int32_t>(i));
  for (std::uint32_t i = 0; i < Types->Count(); ++i) {
    TScType* type = Types->ItemAt(i);
    if (IsPlainType(type, BaseType)) {
      type->Use();
      type->UsedNo = TScUsedTypeNo(static_cast<std::int32_t>(UsedTypes->Append(type)));
      return type->UsedNo;
    }
  }
  auto type = std::make_unique<TScType>();
  type->BaseType = BaseType;
  type->Use();
  TScType* added = AppendType(std::move(type));
  added->UsedNo = TScUsedTypeNo(static_cast<std::int32_t>(UsedTypes->Append(added)));
  return added->UsedNo;
}

// The counterpart for declared numbers. It may add a type but does not mark it as used.
TScTypeNo TScPascalCompiler::TypeOfBase(std::uint8_t BaseType) {
  for (std::uint32_t i = 0; i < Types->Count(); ++i)
    if (IsPlainType(Types->ItemAt(i), BaseType)) return TScTypeNo(static_cast<std::int32_t>(i));
  auto type = std::make_unique<TScType>();
  type->BaseType = BaseType;
  AppendType(std::move(type));
  return TScTypeNo(static_cast<std::int32_t>(Types->Count() - 1));
}

// Types takes over the released pointer. The returned one is for access only and must not be
// deleted by the caller.
TScType* TScPascalCompiler::AppendType(std::unique_ptr<TScType> Type) {
  TScType* type = Type.release();
  Types->Append(type);
  return type;
}

// ---------------------------------------------------------------------------
// Procedures and names.

std::int32_t TScPascalCompiler::AppendProc(std::unique_ptr<TScProcedure> Proc) {
  return static_cast<std::int32_t>(Procs->Append(Proc.release()));
}

std::int32_t TScPascalCompiler::FindProc(std::string_view Name) {
  const std::uint32_t hash = IfNameHash(Name);
  // Procedures already in Procs come first. A registered one is taken over when its name is first
  // asked for, so the returned number can belong to an entry made by this very call.
  if (const std::int32_t found = ProcNames.Find(*Procs, Name, hash); found >= 0) return found;
  for (std::uint32_t i = 0; i < RegisteredProcs->Count(); ++i) {
    TScRegProc* reg = RegisteredProcs->ItemAt(i);
    if (reg->NameHash != hash || reg->Name != Name) continue;
    // From here on the registered declaration holds used type numbers, which the call parsing
    // relies on when it reads types from it.
    ConvertDeclToUsed(reg->Decl);
    auto external = std::make_unique<TScExternalProcedure>();
    external->RegProc = reg;
    return AppendProc(std::move(external));
  }
  return -1;
}

// Translates the type numbers and leaves mode words and "-1" alone. If declared type 7 has the
// used number 2, "-1 @A 7" becomes "-1 @A 2". The text must not be converted twice.
void TScPascalCompiler::ConvertDeclToUsed(std::string& Decl) {
  std::vector<std::string> words = SplitWords(Decl);
  for (std::string& word : words)
    if (IsNumberWord(word) && word != "-1") word = IfIntToStr(ScNo(UsedTypeNo(TScTypeNo(IfStrToIntDef(word, -1)))));
  Decl = JoinWords(words);
}

// Expects a declaration already converted to used numbers. Parameter names are dropped and just
// the mode character is kept: with used type 2 named T, "-1 @A 2 !B 2" gives "0 @T !T".
std::string TScPascalCompiler::DeclToTypeNames(std::string_view Decl) const {
  const std::vector<std::string> words = SplitWords(std::string(Decl));
  auto typeName = [this](const std::string& Word) {
    const TScType* type = UsedTypeAt(TScUsedTypeNo(IfStrToIntDef(Word, -1)));
    return type ? type->Name : std::string();
  };
  std::string result;
  if (!words.empty()) result = words[0] == "-1" ? std::string("0") : typeName(words[0]);
  for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
    result += ' ';
    result += words[i][0];
    result += typeName(words[i + 1]);
  }
  return result;
}

bool TScPascalCompiler::IsDuplicateName(std::string_view Name, TScNameScope Scope) const {
  if (Name == "RESULT") return true;
  const std::uint32_t hash = IfNameHash(Name);
  for (std::uint32_t i = 0; i < Types->Count(); ++i) {
    const TScType* type = Types->ItemAt(i);
    if (type->NameHash == hash && type->Name == Name) return true;
  }
  if (ProcNames.Find(*Procs, Name, hash) >= 0) return true;
  // Globals are compared only in the global scope, so a local name may hide a global variable.
  // Types, procedures and constants are refused in both cases.
  for (std::uint32_t i = 0; Scope == nsGlobal && i < GlobalVars->Count(); ++i) {
    const TScVar* var = GlobalVars->ItemAt(i);
    if (var->NameHash == hash && var->Name == Name) return true;
  }
  for (std::uint32_t i = 0; i < Constants->Count(); ++i) {
    const TScConstant* constant = Constants->ItemAt(i);
    if (constant->NameHash == hash && constant->Name == Name) return true;
  }
  return false;
}

TScInternalProcedure* TScPascalCompiler::AddInternalProc(std::string_view DisplayName, std::string_view Name) {
  auto proc = std::make_unique<TScInternalProcedure>();
  proc->DisplayName.assign(DisplayName);
  proc->Name.assign(Name);
  proc->NameHash = IfNameHash(Name);
  proc->DeclarePos = Scanner.TokenPos();
  proc->DeclareRow = Scanner.Row();
  proc->DeclareCol = Scanner.TokenColumn();
  // Taken before the move, as proc is empty afterwards. The object itself stays where it is, owned
  // by Procs.
  TScInternalProcedure* result = proc.get();
  AppendProc(std::move(proc));
  return result;
}

void TScPascalCompiler::NewRegProcName(TScRegProc* Proc, std::string_view Name) {
  // Name and hash must change together. Lookups compare the hash first and would miss a procedure
  // whose hash belongs to its old name.
  Proc->Name.assign(Name);
  Proc->NameHash = IfNameHash(Name);
}

bool TScPascalCompiler::ProcMatchesType(const TScType* ProcType, std::int32_t ProcNo) const {
  const auto* procedural = dynamic_cast<const TScProceduralType*>(ProcType);
  if (!procedural || procedural->BaseType != btProcPtr || !Procs) return false;
  const TScProcedure* proc = Procs->ItemAt(static_cast<std::uint32_t>(ProcNo));
  std::string decl;
  if (auto* internal = AsInternal(proc)) decl = internal->Decl;
  else if (auto* external = dynamic_cast<const TScExternalProcedure*>(proc); external && external->RegProc)
    decl = external->RegProc->Decl;
  else return false;
  const std::vector<std::string> a = SplitWords(procedural->ProcDeclaration);
  const std::vector<std::string> b = SplitWords(decl);
  // The texts match when the result type, the number of parameters, and each mode and type agree;
  // parameter names do not count. "-1 @A 3" fits "-1 @B 3" but not "-1 !A 3". Both must be in used
  // type numbers for the comparison to mean anything.
  if (a.empty() || b.empty() || a.size() != b.size() || a[0] != b[0]) return false;
  for (std::size_t i = 1; i + 1 < a.size(); i += 2)
    if (a[i][0] != b[i][0] || a[i + 1] != b[i + 1]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Constant values.

namespace {

template <class TNo>
void ZeroValue(TScConstValue<TNo>& Value, TNo TypeNo, std::uint8_t BaseType, const TScType* Type) {
  Value.TypeNo = TypeNo;
  Value.BaseType = BaseType;
  // Clears the whole numeric storage, so no bytes of an earlier value remain whichever member is
  // read later.
  std::memset(&Value.Num, 0, sizeof Value.Num);
  Value.Str.clear();
  Value.WStr.clear();
  // A set keeps its elements as bytes in Str, so an empty set is a string of zero bytes in full
  // length, not an empty string.
  if (BaseType == btSet)
    if (auto set = dynamic_cast<const TScSetType*>(Type)) Value.Str.assign(SetByteSize(set), '\0');
}

}  // namespace

void TScPascalCompiler::InitValue(TScTypeConst& Value, TScTypeNo TypeNo, std::uint8_t BaseType) {
  // Links are followed here because declared numbers can name one. The used table holds types with
  // their links already resolved, so the other overload looks its type up directly.
  ZeroValue(Value, TypeNo, BaseType, ResolveTypeLink(TypeAt(TypeNo)));
}

void TScPascalCompiler::InitValue(TScUsedConst& Value, TScUsedTypeNo TypeNo, std::uint8_t BaseType) {
  ZeroValue(Value, TypeNo, BaseType, UsedTypeAt(TypeNo));
}

}  // namespace qn
