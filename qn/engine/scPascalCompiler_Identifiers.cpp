// Identifiers, member access and calls: an identifier in an expression or at
// the start of a statement becomes a value node (a variable with its field
// and element selections, a constant, a call, a property access, a string
// element, a cast or a class call), and calls are written as instructions.
//
// Names resolve in this order: the members of active WITH values (innermost
// first), RESULT, parameters, locals, globals, types, procedures, constants.
//
// A call leaves on the value stack, from the bottom: the result temporary
// when one is needed, the arguments from the last to the first, and the
// result place itself on top; the callee addresses the result as parameter 0
// and the first argument as parameter 1. By-reference arguments travel as
// pointer cells.
#include "qn/engine/scBytecode.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// A call through a procedural value that owns the value node.
class TScOwnedProcVal : public TScValueProcVal {
 public:
  // Holds the node that the inherited raw pointer ProcValue points to. EmitCall may have this node
  // replaced while it prepares or releases the operand, so ProcValue has to be set again from
  // Owned after each of those steps.
  std::unique_ptr<TScValue> Owned;
};

// Takes the text by value because the loop eats it word by word. A declaration such as "-1 @A 3 !B
// 5" gives five words: the result type, then a mode-and-name word and a type word for each
// parameter. Parameter i, counted from 0, therefore has its mode at 2 * i + 1 and its type at 2 *
// i + 2.
std::vector<std::string> DeclWords(std::string Decl) {
  std::vector<std::string> words;
  std::string word;
  while (!Decl.empty()) {
    IfGrabFirstWord(Decl, word);
    words.push_back(word);
  }
  return words;
}

// Arguments must be added in parameter order, since EmitCall takes the first one added as the
// first argument. Mode 0 passes a value and mode 2 an address. The height is taken before the
// value is moved away, and it keeps the call one higher than its tallest argument for the
// CheckNesting tests.
void AddArgument(TScValueProc* Call, std::unique_ptr<TScValue> Value, std::uint8_t Mode, TScUsedTypeNo Type) {
  Call->Height = std::max(Call->Height, Value->Height + 1);
  TScParameter* arg = Call->Parameters.Add();
  arg->Val = std::move(Value);
  arg->ParamMode = Mode;
  arg->ExpectedType = Type;
}

}  // namespace

// ---------------------------------------------------------------------------
// Resolution.

bool TScPascalCompiler::ResolveWithEntry(std::unique_ptr<TScValue>& Out) {
  // False means an error was already reported. True with Out still empty means that no WITH value
  // has a member of this name, and ResolveIdentifier goes on with its other tables. Within a block
  // the entries are tried from the last to the first.
  for (TScBlockInfo* block = FBlock; block; block = block->Owner) {
    for (std::size_t i = block->WithList.size(); i-- > 0;) {
      const auto* entry = static_cast<const TScValueReplace*>(block->WithList[i].get());
      const auto* temp = static_cast<const TScValueLocalVar*>(entry->NewValue);
      std::unique_ptr<TScValue> node;
      {
        // A fresh node for the same temporary is built for each try, because the parsers below add
        // selections to it or move it into a call. The entry in WithList has to stay as it is for
        // later identifiers.
        auto local = ScNewNode<TScValueLocalVar>(Scanner);
        local->VarNo = temp->VarNo;
        node = std::move(local);
      }
      // In WITH mode the current token is itself the member name, with no period before it. A
      // record is handled by the first parser and a class by the second; each leaves the other's
      // values alone and reports no error when the name is not found.
      bool changed = false;
      if (!ParseFieldOrIndex(node, true, changed)) return false;
      if (!changed && !ParseClassMember(node, -1, -1, true, changed)) return false;
      if (changed) {
        Out = ParseSuffixes(std::move(node), -1, -1);
        return Out != nullptr;
      }
    }
  }
  return true;
}

// The mode narrows what may be found. rmVariable passes over WITH members and refuses types,
// procedures and constants; constants are accepted in rmExpression only. The result is null after
// an error. The order of the blocks below is the scoping rule, so moving one changes which name
// hides which.
std::unique_ptr<TScValue> TScPascalCompiler::ResolveIdentifier(TScResolveMode Mode) {
  const std::string name = Scanner.Token();
  const std::string raw = Scanner.RawToken();
  const std::uint32_t hash = IfNameHash(name);
  // A variable found (kind 0 global, 1 parameter or result, 2 local):
  // announced, then read with the selections that follow it.
  auto variable = [this](auto Node, std::uint8_t Kind, std::uint32_t No) {
    // The notification must come before NextToken, as it reports the position of the identifier
    // itself.
    if (VariableNotify)
      VariableNotify(this, Kind, static_cast<std::int32_t>(No), FProcNo, Scanner.TokenPos(), std::string());
    Node->VarNo = No;
    Scanner.NextToken();
    return ParseSuffixes(std::move(Node), Kind, static_cast<std::int32_t>(No));
  };

  if (Mode != rmVariable) {
    std::unique_ptr<TScValue> value;
    if (!ResolveWithEntry(value)) return nullptr;
    if (value) return value;
  }

  TScDeclWords words(FProc->Decl);
  // The first word is the result type, with "-1" for none. Reading it also moves the word reader
  // on to the first parameter, where the loop below starts.
  const bool function = words.Next() != "-1";
  if (name == "RESULT") {
    if (!function) {
      MakeError("", ecUnknownIdentifier, raw);
      return nullptr;
    }
    FProc->UseResult();
    return variable(ScNewNode<TScValueParamVar>(Scanner), 1, 0);
  }
  // In a function place 0 belongs to the result, so parameters count from 1; in a procedure they
  // count from 0. With "3 @A 5 @B 5" the name B gives 2, with "-1 @A 5 @B 5" it gives 1.
  for (std::uint32_t i = function ? 1 : 0; !words.AtEnd(); ++i) {
    const std::string_view mode = words.Next();
    words.Next();  // the type
    // The first character is the passing mode and the rest is the name, so a word of one character
    // has no name to match.
    if (mode.size() < 2 || mode.substr(1) != name) continue;
    return variable(ScNewNode<TScValueParamVar>(Scanner), 1, i);
  }
  for (std::uint32_t i = 0; i < FProc->ProcVars.Count(); ++i) {
    TScProcVar* local = FProc->ProcVars.ItemAt(i);
    // The hash rejects most entries cheaply; the name is still compared because two names can
    // share a hash.
    if (local->NameHash != hash || local->Name != name) continue;
    local->Use();
    return variable(ScNewNode<TScValueLocalVar>(Scanner), 2, i);
  }
  for (std::uint32_t i = 0; i < GlobalVars->Count(); ++i) {
    TScVar* global = GlobalVars->ItemAt(i);
    if (global->NameHash != hash || global->Name != name) continue;
    global->Use();
    return variable(ScNewNode<TScValueGlobalVar>(Scanner), 0, i);
  }
  if (const TScTypeNo type = FindTypeNo(name); type != tnNone) {
    if (Mode == rmVariable) {
      MakeError("", ecVariableExpected, "");
      return nullptr;
    }
    // ParseTypeReference expects the scanner on the token after the type name, which decides
    // between a cast and a class call.
    Scanner.NextToken();
    std::unique_ptr<TScValue> value = ParseTypeReference(type);
    if (!value) return nullptr;
    return ParseSuffixes(std::move(value), -1, -1);
  }
  if (const std::int32_t proc = FindProc(name); proc >= 0) {
    if (Mode == rmVariable) {
      MakeError("", ecVariableExpected, "");
      return nullptr;
    }
    Scanner.NextToken();
    std::unique_ptr<TScValue> call = ParseCallParams(proc, nullptr);
    if (!call) return nullptr;
    return ParseSuffixes(std::move(call), -1, -1);
  }
  // Searched from the end, so of two constants with the same name the one added later is taken.
  for (std::uint32_t i = Constants->Count(); i-- > 0;) {
    const TScConstant* constant = Constants->ItemAt(i);
    if (constant->NameHash != hash || constant->Name != name) continue;
    if (Mode != rmExpression) {
      MakeError("", ecVariableExpected, "");
      return nullptr;
    }
    // The node gets its own copy of the value, under the used type number. No suffixes are read
    // after a constant, so whatever follows it is left to the caller.
    auto node = ScNewNode<TScValueData>(Scanner);
    node->Data.TypeNo = UsedTypeNo(constant->Value->TypeNo);
    CopyValue(*constant->Value, node->Data);
    Scanner.NextToken();
    return node;
  }
  MakeError("", ecUnknownIdentifier, raw);
  return nullptr;
}

// Repeats the three suffix parsers until a full round consumes nothing. For V[1].P^(2) with a
// property P of procedural type, the first round takes the element, the property and the call, and
// the second finds nothing and ends. Each parser resets its flag on entry, which is why the
// results are gathered in a separate one.
std::unique_ptr<TScValue> TScPascalCompiler::ParseSuffixes(std::unique_ptr<TScValue> Value, std::int32_t VarKind,
                                                           std::int32_t VarNo) {
  for (std::int32_t round = 0;; ++round) {
    // Each round may wrap the node once more; the tree stays bounded.
    if (!CheckNesting(round) || !CheckNesting(Value->Height)) return nullptr;
    bool any = false;
    bool changed = false;
    if (!ParseFieldOrIndex(Value, false, changed)) return nullptr;
    any = any || changed;
    // Only the first round still knows the variable the chain began with. Later rounds pass -1, so
    // properties reached there are not reported through VariableNotify.
    if (!ParseClassMember(Value, round == 0 ? VarKind : -1, round == 0 ? VarNo : -1, false, changed)) return nullptr;
    any = any || changed;
    if (!ParseProcVarCall(Value, changed)) return nullptr;
    any = any || changed;
    if (!any) return Value;
  }
}

// ---------------------------------------------------------------------------
// Fields, elements and string characters.

bool TScPascalCompiler::ParseFieldOrIndex(std::unique_ptr<TScValue>& Value, bool WithMode, bool& Changed) {
  // Record fields and array elements are added as selections to the variable node itself, while a
  // string element replaces the node by a call. False means an error was reported; true with
  // Changed false means that nothing here applied and no token was consumed.
  Changed = false;
  // From "[": the index, an integer expression; null after an error.
  auto readIndex = [this]() -> std::unique_ptr<TScValue> {
    Scanner.NextToken();
    std::unique_ptr<TScValue> index = ParseFoldedExpression(CSTI_CloseBlock);
    // The check lies in the shared reader, so strings and arrays alike accept only integer
    // indexes.
    if (index && !IsIntegerBase(ValueBase(index.get()))) {
      MakeError("", ecTypeMismatch, "");
      return nullptr;
    }
    return index;
  };
  for (;;) {
    // The type is read anew on each pass because the selection just added changes it: after the
    // index in A[1].X the value is the record, no longer the array.
    const TScUsedTypeNo type = ValueType(Value.get());
    const TScType* info = UsedTypeAt(type);
    const std::uint8_t base = info ? info->BaseType : 0;
    // Members of objects are calls, not selections, and are left to ParseClassMember.
    if (base == btClass) return true;
    const std::uint8_t token = Scanner.TokenId();
    if (WithMode || token == CSTI_Period) {
      if (base != btRecord) {
        // For a WITH value this is just a failed match, and the search moves on to the next entry.
        // After a written period the same case is an error.
        if (WithMode) return true;
        MakeError("", ecSemicolonExpected, "");
        return false;
      }
      if (!WithMode) {
        Scanner.NextToken();
        if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
      }
      const auto* record = static_cast<const TScRecordType*>(info);
      const std::string& name = Scanner.Token();
      const std::uint32_t hash = IfNameHash(name);
      std::uint32_t field = 0;
      while (field < record->RecValCount() &&
             (record->RecValAt(field)->NameHash != hash || record->RecValAt(field)->Name != name))
        ++field;
      if (field == record->RecValCount()) {
        if (WithMode) return true;
        MakeError("", ecUnknownIdentifier, name);
        return false;
      }
      // Selections can be attached to variable nodes only; a field of any other kind of node is
      // refused here.
      auto* var = ScNodeAs<TScValueVar>(Value.get());
      if (!var) {
        MakeError("", ecSemicolonExpected, "");
        return false;
      }
      auto item = std::make_unique<TScSubNumber>();
      item->SubNo = field;
      item->ItemType = record->RecValAt(field)->UsedFieldType;
      var->AddRecItem(std::move(item));
      Scanner.NextToken();
      Changed = true;
      // One field is enough in WITH mode, since the name stood without a period. ResolveWithEntry
      // hands the rest of the chain to ParseSuffixes.
      if (WithMode) return true;
      continue;
    }
    if (token != CSTI_OpenBlock) return true;
    if (base == btString) {
      std::unique_ptr<TScValue> index = readIndex();
      if (!index) return false;
      if (!ExpectToken(CSTI_CloseBlock, ecCloseBlockExpected)) return false;
      Scanner.NextToken();
      // The token after the bracket decides between reading and writing. A write also consumes the
      // assignment and its right side here, so S[2] := C becomes one complete call without a
      // result.
      const bool store = Scanner.TokenId() == CSTI_Assignment;
      const std::int32_t proc = FindProc(store ? "STRSET" : "STRGET");
      if (proc < 0) {
        MakeError("", ecUnknownIdentifier, store ? "StrSet" : "StrGet");
        return false;
      }
      auto call = ScNewNode<TScValueProcNo>(Scanner);
      call->ProcNo = static_cast<std::uint32_t>(proc);
      const std::vector<std::string> words = DeclWords(static_cast<TScExternalProcedure*>(Procs->ItemAt(proc))->RegProc->Decl);
      auto paramType = [&words](std::size_t I) {
        return 2 * I + 2 < words.size() ? TScUsedTypeNo(IfStrToIntDef(words[2 * I + 2], -1)) : utNone;
      };
      if (store) {
        Scanner.NextToken();
        std::unique_ptr<TScValue> value = ParseFoldedExpression(CSTI_SemiColon);
        if (!value) return false;
        if (ValueBase(value.get()) != btChar) {
          MakeError("", ecTypeMismatch, "");
          return false;
        }
        call->ResultType = utNone;
        // The argument order is fixed by the native: the character, the index, then the string.
        // The string goes by reference so that the call changes the variable itself and not a
        // copy.
        AddArgument(call.get(), std::move(value), 0, paramType(0));
        AddArgument(call.get(), std::move(index), 0, paramType(1));
        AddArgument(call.get(), std::move(Value), 2, type);
      } else {
        // Here the order is the string first and then the index. The type of the string was read
        // before the node is moved, so it can still be passed along with it.
        call->ResultType = UsedTypeOfBase(btChar);
        AddArgument(call.get(), std::move(Value), 2, type);
        AddArgument(call.get(), std::move(index), 0, paramType(1));
      }
      Value = std::move(call);
      Changed = true;
      return true;
    }
    if (base != btArray && base != btStaticArray) {
      MakeError("", ecSemicolonExpected, "");
      return false;
    }
    auto* var = ScNodeAs<TScValueVar>(Value.get());
    if (!var) {
      MakeError("", ecSemicolonExpected, "");
      return false;
    }
    std::unique_ptr<TScValue> index = readIndex();
    if (!index) return false;
    const auto* array = static_cast<const TScArrayType*>(info);
    // Elements are addressed from 0, so the lower bound of a static array must be subtracted;
    // other arrays have none.
    const std::int32_t low = base == btStaticArray ? static_cast<const TScStaticArrayType*>(info)->StartOffset : 0;
    // A constant index is settled now. In an array [5..9] the index 7 becomes element number 7 - 5
    // = 2, and no expression is left to compute at run time.
    if (auto* constant = ScNodeAs<TScValueData>(index.get())) {
      std::int64_t ordinal = 0;
      ScConstOrdinal(constant->Data, ordinal);
      auto item = std::make_unique<TScSubNumber>();
      item->SubNo = static_cast<std::uint32_t>(ordinal - low);
      item->ItemType = array->UsedElementType;
      var->AddRecItem(std::move(item));
    } else {
      auto item = std::make_unique<TScSubValue>();
      item->ItemType = array->UsedElementType;
      // With an index known only at run time the subtraction becomes part of the expression: for
      // an array [5..9], A[I] selects element I - 5. The height must be read from the index before
      // it moves into the new node.
      if (base == btStaticArray) {
        auto bound = ScNewNode<TScValueData>(Scanner);
        InitValue(bound->Data, UsedTypeOfBase(btS32), btS32);
        bound->Data.Num.S32 = low;
        auto difference = ScNewNode<TScBinValueOp>(Scanner);
        difference->Operator = opSub;
        difference->ResultType = UsedTypeOfBase(btS32);
        difference->Height = index->Height + 1;
        difference->Left = std::move(index);
        difference->Right = std::move(bound);
        index = std::move(difference);
      }
      // Must precede the move on the next line, which empties index.
      var->Height = std::max(var->Height, index->Height + 1);
      item->SubValue = std::move(index);
      var->AddRecItem(std::move(item));
    }
    if (!ExpectToken(CSTI_CloseBlock, ecCloseBlockExpected)) return false;
    Scanner.NextToken();
    Changed = true;
    // A constant index adds a selection without raising the height, so a long chain of them is
    // limited by its count as well.
    if (!CheckNesting(var->Height) || !CheckNesting(static_cast<std::int32_t>(var->RecItemCount()))) return false;
  }
}

// ---------------------------------------------------------------------------
// Members of objects.

bool TScPascalCompiler::ParseClassMember(std::unique_ptr<TScValue>& Value, std::int32_t VarKind, std::int32_t VarNo,
                                         bool WithMode, bool& Changed) {
  // Follows a chain of members for as long as the value is an object. Each member wraps the value
  // in a call that takes it as the first argument, so V.A.B becomes B's call around A's call
  // around V. Changed stays true once a member was taken.
  Changed = false;
  // Collects the property names for VariableNotify: for V.A.B it is told "A" first and "A.B" next.
  // Method names are not added.
  std::string path;
  for (;;) {
    const TScUsedTypeNo type = ValueType(Value.get());
    if (UsedBase(type) != btClass) return true;
    if (!WithMode) {
      if (Scanner.TokenId() != CSTI_Period) return true;
      Scanner.NextToken();
      if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
    }
    TScExternalClass* cls = ClassOf(type);
    // A copy, because the scanner has moved on by the time the error below needs the name.
    const std::string name = Scanner.Token();
    TScClassMember* member = nullptr;
    std::int32_t proc = -1;
    if (cls && cls->FindMethod(name, member)) {
      Scanner.NextToken();
      if (!cls->CallMethod(member, proc)) {
        MakeError("", ecUnknownIdentifier, name);
        return false;
      }
      std::unique_ptr<TScValueProc> call = ParseCallParams(proc, std::move(Value));
      if (!call) return false;
      Value = std::move(call);
      Changed = true;
    } else if (cls && cls->FindProperty(name, member)) {
      // Kept before the scanner moves on, since the notification reports where the property name
      // stands.
      const std::int32_t position = Scanner.TokenPos();
      Scanner.NextToken();
      if (VarKind >= 0) {
        if (!path.empty()) path += '.';
        path += name;
        if (VariableNotify) VariableNotify(this, static_cast<std::uint8_t>(VarKind), VarNo, FProcNo, position, path);
      }
      std::string types;
      // The text holds the property type first and then one type for each index. Unlike the
      // procedure declarations used for calls, its numbers are still declared type numbers, so
      // they pass through UsedTypeNo.
      cls->PropertyTypes(member, types);
      const std::vector<std::string> words = DeclWords(types);
      const TScUsedTypeNo propertyType =
          words.empty() ? utNone : UsedTypeNo(TScTypeNo(IfStrToIntDef(words[0], -1)));
      auto call = ScNewNode<TScValueProcNo>(Scanner);
      // The object, the indexes and the assigned value must be added in this order: O.P[I] := V
      // calls the writer with O, I, V.
      AddArgument(call.get(), std::move(Value), 0, type);
      if (words.size() > 1 && !ParsePropertyIndexes(call.get(), types)) return false;
      // An assignment after the property selects the writer. The value is read up to the end of
      // the statement, so the chain is finished and the method returns without looking for more
      // members.
      if (Scanner.TokenId() == CSTI_Assignment) {
        Scanner.NextToken();
        std::unique_ptr<TScValue> value = ParseFoldedExpression(CSTI_SemiColon);
        if (!value) return false;
        AddArgument(call.get(), std::move(value), 0, propertyType);
        if (!cls->PropertyWriter(member, proc)) {
          MakeError("", ecReadOnlyProperty, "");
          return false;
        }
        call->ProcNo = static_cast<std::uint32_t>(proc);
        call->ResultType = utNone;
        Value = std::move(call);
        Changed = true;
        return true;
      }
      if (!cls->PropertyReader(member, proc)) {
        MakeError("", ecWriteOnlyProperty, "");
        return false;
      }
      call->ProcNo = static_cast<std::uint32_t>(proc);
      const auto* external = static_cast<const TScExternalProcedure*>(Procs->ItemAt(proc));
      // The type comes from the reader's own declaration. If it is a class again, the loop
      // continues with the next period.
      call->ResultType = TScUsedTypeNo(IfStrToIntDef(IfFirstWord(external->RegProc->Decl), -1));
      Value = std::move(call);
      Changed = true;
    } else {
      if (WithMode) return true;
      MakeError("", ecUnknownIdentifier, Scanner.RawToken());
      return false;
    }
    // Only the first member of a WITH value is written without a period. From here on a period is
    // required.
    WithMode = false;
    if (!CheckNesting(Value->Height)) return false;
  }
}

// Reads the indexes of a property as one bracketed list, such as P[1, 2], and adds them after the
// object. Word 0 is the property type, so the indexes start at word 1. The caller ensures that
// there is at least one, as the brackets are demanded without a test.
bool TScPascalCompiler::ParsePropertyIndexes(TScValueProc* Call, const std::string& TypeText) {
  std::vector<std::string> words = DeclWords(TypeText);
  if (!ExpectToken(CSTI_OpenBlock, ecOpenBlockExpected)) return false;
  Scanner.NextToken();
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::unique_ptr<TScValue> index = ParseFoldedExpression(CSTI_CloseBlock);
    if (!index) return false;
    AddArgument(Call, std::move(index), 0, UsedTypeNo(TScTypeNo(IfStrToIntDef(words[i], -1))));
    const bool last = i + 1 == words.size();
    if (!ExpectToken(last ? CSTI_CloseBlock : CSTI_Comma, last ? ecCloseBlockExpected : ecCommaExpected))
      return false;
    Scanner.NextToken();
  }
  return true;
}

// The dereference sign after a procedural value makes the call; without it the value stays a value
// and can be assigned or passed on. On success the old value is owned by the new call node.
bool TScPascalCompiler::ParseProcVarCall(std::unique_ptr<TScValue>& Value, bool& Changed) {
  Changed = false;
  if (Scanner.TokenId() != CSTI_Dereference) return true;
  if (ValueBase(Value.get()) != btProcPtr) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  Scanner.NextToken();
  std::unique_ptr<TScValueProc> call = ParseProcVarParams(std::move(Value));
  if (!call) return false;
  Value = std::move(call);
  Changed = true;
  return true;
}

// ---------------------------------------------------------------------------
// Casts and class calls.

std::unique_ptr<TScValue> TScPascalCompiler::ParseTypeReference(TScTypeNo TypeNo) {
  // The scanner stands behind the type name. A parenthesis starts a cast and a period a
  // constructor call; a type name alone is an error, because a type is no value.
  const TScUsedTypeNo type = UsedTypeNo(TypeNo);
  const std::uint8_t base = UsedBase(type);
  if (Scanner.TokenId() == CSTI_OpenRound) {
    // Created before NextToken, so the node is set up while the scanner still stands on the
    // parenthesis.
    auto cast = ScNewNode<TScUnValueOp>(Scanner);
    Scanner.NextToken();
    std::unique_ptr<TScValue> value = ParseFoldedExpression(CSTI_CloseRound);
    if (!value) return nullptr;
    if (!ExpectToken(CSTI_CloseRound, ecCloseRoundExpected)) return nullptr;
    const TScUsedTypeNo valueType = ValueType(value.get());
    std::unique_ptr<TScValue> result;
    // Changing between two different classes is left to a procedure supplied by the value's class,
    // which receives the object and the number of the wanted type. A cast to the object's own
    // class needs no call and takes the other branch.
    if (base == btClass && UsedBase(valueType) == btClass && valueType != type) {
      std::int32_t proc = -1;
      TScExternalClass* cls = ClassOf(valueType);
      if (!cls || !cls->CastProc(type, proc)) {
        MakeError("", ecTypeMismatch, "");
        return nullptr;
      }
      auto call = ScNewNode<TScValueProcNo>(Scanner);
      call->ProcNo = static_cast<std::uint32_t>(proc);
      call->ResultType = type;
      auto number = ScNewNode<TScValueData>(Scanner);
      InitValue(number->Data, UsedTypeOfBase(btU32), btU32);
      number->Data.Num.U32 = static_cast<std::uint32_t>(ScNo(type));
      AddArgument(call.get(), std::move(value), 0, valueType);
      AddArgument(call.get(), std::move(number), 0, UsedTypeOfBase(btU32));
      result = std::move(call);
    } else {
      if (!TypesAssignable(type, valueType, true)) {
        MakeError("", ecTypeMismatch, "");
        return nullptr;
      }
      cast->Operator = 2;
      cast->ResultType = type;
      cast->Height = value->Height + 1;
      cast->Operand = std::move(value);
      result = std::move(cast);
    }
    Scanner.NextToken();
    return result;
  }
  if (Scanner.TokenId() == CSTI_Period) {
    if (base != btClass) {
      MakeError("", ecClassTypeExpected, "");
      return nullptr;
    }
    Scanner.NextToken();
    if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return nullptr;
    TScExternalClass* cls = ClassOf(type);
    TScClassMember* member = nullptr;
    std::int32_t proc = -1;
    if (!cls || !cls->FindConstructor(Scanner.Token(), member) || !cls->CallConstructor(member, proc)) {
      MakeError("", ecUnknownIdentifier, Scanner.RawToken());
      return nullptr;
    }
    auto cast = ScNewNode<TScUnValueOp>(Scanner);
    Scanner.NextToken();
    // There is no object yet when a constructor is called, so the number of the class type takes
    // the place of the first argument.
    auto self = ScNewNode<TScValueData>(Scanner);
    InitValue(self->Data, UsedTypeOfBase(btU32), btU32);
    self->Data.Num.U32 = static_cast<std::uint32_t>(ScNo(type));
    std::unique_ptr<TScValueProc> call = ParseCallParams(proc, std::move(self));
    if (!call) return nullptr;
    // The call has the result type of the constructor's declaration. The cast around it gives the
    // expression the class that the script named.
    cast->Operator = 2;
    cast->ResultType = type;
    cast->Height = call->Height + 1;
    cast->Operand = std::move(call);
    return cast;
  }
  MakeError("", ecPeriodExpected, "");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Argument lists.

bool TScPascalCompiler::ParseArgument(TScValueProc* Call, const std::string& Mode, TScUsedTypeNo Type,
                                      bool ArrayRules) {
  // A mode word starting with '@' means by value, so any expression will do. Its type is only
  // recorded here; EmitCall later assigns the value to a temporary of that type.
  if (!Mode.empty() && Mode[0] == '@') {
    std::unique_ptr<TScValue> value = ParseFoldedExpression(CSTI_CloseRound);
    if (!value) return false;
    AddArgument(Call, std::move(value), 0, Type);
    return true;
  }
  // By reference there must be a variable to point at, so the argument has to start with an
  // identifier, and rmVariable keeps out constants, types and procedures.
  if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
  std::unique_ptr<TScValue> value = ResolveIdentifier(rmVariable);
  if (!value) return false;
  const TScUsedTypeNo own = ValueType(value.get());
  const std::uint8_t base = UsedBase(Type);
  const bool paramArray = base == btArray || base == btStaticArray;
  const bool ownArray = UsedBase(own) == btArray || UsedBase(own) == btStaticArray;
  bool ok = true;
  // A parameter without a type accepts a variable of any type.
  if (Type == utNone) {
    ok = true;
  } else if (ArrayRules && paramArray && static_cast<const TScArrayType*>(UsedTypeAt(Type))->UsedElementType == utNone) {
    // An open array whose elements have no type accepts arrays of any element type, but nothing
    // that is not an array.
    ok = ownArray;
  } else if (ArrayRules && paramArray && ownArray) {
    // Two array types count as equal here when their elements have the same type, so a static
    // array fits an open array parameter. Calls through procedural values pass ArrayRules as false
    // and need the identical type.
    ok = static_cast<const TScArrayType*>(UsedTypeAt(Type))->UsedElementType ==
         static_cast<const TScArrayType*>(UsedTypeAt(own))->UsedElementType;
  } else {
    ok = own == Type;
  }
  if (!ok) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  // Records the variable's own type, which can differ from the declared one under the array rules
  // above.
  AddArgument(Call, std::move(value), 2, own);
  return true;
}

bool TScPascalCompiler::ParseArguments(TScValueProc* Call, const std::string& Decl, bool ArrayRules) {
  const std::vector<std::string> words = DeclWords(Decl);
  // Leaves out the result word and counts the rest in pairs: five words make (5 - 1) / 2 = 2
  // parameters.
  const std::size_t count = words.empty() ? 0 : (words.size() - 1) / 2;
  // Empty parentheses are optional for a call without parameters. With parameters the list is
  // required and must match the declared number exactly.
  if (count == 0) {
    if (Scanner.TokenId() == CSTI_OpenRound) {
      Scanner.NextToken();
      if (!ExpectToken(CSTI_CloseRound, ecCloseRoundExpected)) return false;
      Scanner.NextToken();
    }
    return true;
  }
  if (!ExpectToken(CSTI_OpenRound, ecOpenRoundExpected)) return false;
  Scanner.NextToken();
  for (std::size_t i = 0; i < count; ++i) {
    const TScUsedTypeNo type{IfStrToIntDef(words[2 * i + 2], -1)};
    if (!ParseArgument(Call, words[2 * i + 1], type, ArrayRules)) return false;
    const bool last = i + 1 == count;
    if (!ExpectToken(last ? CSTI_CloseRound : CSTI_Comma, last ? ecCloseRoundExpected : ecCommaExpected)) return false;
    Scanner.NextToken();
  }
  return CheckNesting(Call->Height);
}

std::unique_ptr<TScValueProc> TScPascalCompiler::ParseCallParams(std::int32_t ProcNo,
                                                                 std::unique_ptr<TScValue> SelfValue) {
  TScProcedure* proc = Procs->ItemAt(static_cast<std::uint32_t>(ProcNo));
  // Stands for a procedure without result and parameters, in case no declaration is found below.
  std::string decl = "-1";
  if (auto* internal = AsInternal(proc)) decl = internal->Decl;
  else if (auto* external = dynamic_cast<TScExternalProcedure*>(proc); external && external->RegProc)
    decl = external->RegProc->Decl;
  auto call = ScNewNode<TScValueProcNo>(Scanner);
  call->ProcNo = static_cast<std::uint32_t>(ProcNo);
  call->ResultType = TScUsedTypeNo(IfStrToIntDef(IfFirstWord(decl), -1));
  // The object is not part of the declaration text. It is added ahead of the written arguments,
  // and ParseArguments then reads all declared parameters from the source.
  if (SelfValue) {
    const TScUsedTypeNo type = ValueType(SelfValue.get());
    AddArgument(call.get(), std::move(SelfValue), 0, type);
  }
  if (!ParseArguments(call.get(), decl, true)) return nullptr;
  return call;
}

std::unique_ptr<TScValueProc> TScPascalCompiler::ParseProcVarParams(std::unique_ptr<TScValue> ProcValue) {
  const auto* type = dynamic_cast<const TScProceduralType*>(UsedTypeAt(ValueType(ProcValue.get())));
  const std::string decl = type ? type->ProcDeclaration : std::string("-1");
  auto call = ScNewNode<TScOwnedProcVal>(Scanner);
  call->ResultType = TScUsedTypeNo(IfStrToIntDef(IfFirstWord(decl), -1));
  // The procedural value counts towards the height like an argument. It must be read before the
  // value moves into Owned, and ProcValue can be set only after that.
  call->Height = ProcValue->Height + 1;
  call->Owned = std::move(ProcValue);
  call->ProcValue = call->Owned.get();
  if (!ParseArguments(call.get(), decl, false)) return nullptr;
  return call;
}

std::unique_ptr<TScValueProc> TScPascalCompiler::MakeAssignedCall(std::unique_ptr<TScValue> Value) {
  const std::int32_t proc = FindProc("!ASSIGNED");
  if (proc < 0) {
    MakeError("", ecUnknownIdentifier, "Assigned");
    return nullptr;
  }
  auto call = ScNewNode<TScValueProcNo>(Scanner);
  call->ProcNo = static_cast<std::uint32_t>(proc);
  call->ResultType = UsedTypeNo(BooleanType);
  // The type has to be read before the value is moved into the argument.
  const TScUsedTypeNo type = ValueType(Value.get());
  AddArgument(call.get(), std::move(Value), 0, type);
  return call;
}

// ---------------------------------------------------------------------------
// Writing calls.

// A static array given by value to a native (for an open array or a static
// array parameter): the interpreter copies no static array, not even into
// one of its own type, so the argument is handed over by its address; the
// call bridge reads it by the native's by-value mark and writes nothing back.
bool TScPascalCompiler::StaticArrayByValue(TScParameter* Arg) {
  if (Arg->ExpectedType == utNone) return false;
  // Both sides are tested: the parameter may be open or static, but only an argument that is
  // itself a static array takes this path.
  const std::uint8_t expected = UsedType(Arg->ExpectedType)->BaseType;
  if (expected != btArray && expected != btStaticArray) return false;
  const TScUsedTypeNo own = ValueType(Arg->Val.get());
  return own != utNone && UsedType(own)->BaseType == btStaticArray;
}

// Writes the whole call and leaves the value stack as it found it. Dest is where the result should
// go; null drops the result, though the callee still gets a place to write it. The operands are
// set up in the order result, procedural value, arguments, and taken down in the reverse order,
// which the stack demands.
bool TScPascalCompiler::EmitCall(TScValueProc* Call, std::unique_ptr<TScValue>* Dest) {
  const TScUsedTypeNo result = Call->ResultType;
  if (Dest && result == utNone) {
    MakeError("", ecNoResult, "");
    return false;
  }
  std::unique_ptr<TScValue> resultTemp;
  std::unique_ptr<TScValue>* place = nullptr;
  if (result != utNone) {
    // When the types are identical the callee writes straight into the destination. Otherwise the
    // result goes to a temporary first and is assigned after the call, where EmitAssign deals with
    // the difference in type.
    if (Dest && ValueType(Dest->get()) == result) {
      place = Dest;
    } else {
      resultTemp = PushTempVar(result);
      place = &resultTemp;
    }
    if (!PrepareOperand(*place, utNone)) return false;
  }
  // Only calls through a procedural value can own it; the kind spares the
  // other calls the dynamic cast.
  auto* procVal = Call->Kind == TScValueKind::ProcVal ? dynamic_cast<TScOwnedProcVal*>(Call) : nullptr;
  if (procVal) {
    if (!PrepareOperand(procVal->Owned, utNone)) return false;
    // PrepareOperand may have put another node into Owned, so the raw pointer is set again before
    // it is used to write the call.
    procVal->ProcValue = procVal->Owned.get();
  }
  TScParameters& args = Call->Parameters;
  const auto* procNo = procVal ? nullptr : static_cast<TScValueProcNo*>(Call);
  const bool native =
      procNo && dynamic_cast<TScExternalProcedure*>(Procs->ItemAt(procNo->ProcNo)) != nullptr;
  // For F(A, B) this pushes B and then A, so that A lies directly under the result place.
  for (std::uint32_t i = args.Count(); i-- > 0;) {
    TScParameter* arg = args.ParamAt(i);
    if (arg->ParamMode == 2 || (native && StaticArrayByValue(arg))) {
      // The pointer cell is pushed before the argument is prepared. Temporaries made for the
      // argument then lie above it and can be released right after the address is stored, leaving
      // just the pointer for the callee.
      arg->TempVal = PushTempVar(UsedTypeOfBase(btPointer));
      if (!PrepareOperand(arg->Val, utNone)) return false;
      EmitByte(CM_SP);
      const bool ok = EmitOperand(arg->TempVal.get(), false) && EmitOperand(arg->Val.get(), false);
      // Released before the result is tested, so the failing path does not keep the operand
      // prepared.
      ReleaseOperand(arg->Val);
      if (!ok) {
        MakeError("", ecVariableExpected, "");
        return false;
      }
    } else {
      // A declared type makes EmitAssign convert on the way in; an argument without one keeps its
      // own type.
      const TScUsedTypeNo type = arg->ExpectedType != utNone ? arg->ExpectedType : ValueType(arg->Val.get());
      arg->TempVal = PushTempVar(type);
      if (!EmitAssign(arg->Val, arg->TempVal)) return false;
    }
  }
  if (place) {
    // Pushes the result place on top of the arguments. The CM_PO written after the call removes it
    // again, so both depend on the same condition.
    EmitByte(CM_PV);
    if (!EmitOperand(place->get(), false)) {
      MakeError("", ecInternalError, "00015");
      return false;
    }
  }
  if (procVal) {
    EmitByte(CM_CV);
    if (!EmitOperand(procVal->ProcValue, true)) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
  } else {
    EmitByte(CM_C);
    EmitInt32(static_cast<std::int32_t>(static_cast<TScValueProcNo*>(Call)->ProcNo));
  }
  if (place) EmitByte(CM_PO);
  // The argument temporaries go first argument first: it lies on top.
  for (std::uint32_t i = 0; i < args.Count(); ++i) args.ParamAt(i)->TempVal.reset();
  if (procVal) {
    // Only now, with the arguments gone, are the temporaries of the procedural value on top of the
    // stack. Releasing may change the node again, hence the new pointer.
    ReleaseOperand(procVal->Owned);
    procVal->ProcValue = procVal->Owned.get();
  }
  if (place) ReleaseOperand(*place);
  bool ok = true;
  // The assignment has to come before the temporary is dropped, as it reads from it.
  if (resultTemp && Dest) ok = EmitAssign(resultTemp, *Dest);
  resultTemp.reset();
  return ok;
}

// Writes a call whose arguments the compiler itself has put together, taking only the result type
// from the declaration. The number and types of Args are not compared with it, so the caller must
// supply them correctly.
bool TScPascalCompiler::EmitCallByNumber(std::int32_t ProcNo, TScParameters& Args, std::unique_ptr<TScValue>* Dest) {
  TScProcedure* proc = Procs->ItemAt(static_cast<std::uint32_t>(ProcNo));
  std::string decl = "-1";
  if (auto* internal = AsInternal(proc)) decl = internal->Decl;
  else if (auto* external = dynamic_cast<TScExternalProcedure*>(proc); external && external->RegProc)
    decl = external->RegProc->Decl;
  TScValueProcNo call;
  call.SetPosition(Scanner);
  call.ProcNo = static_cast<std::uint32_t>(ProcNo);
  call.ResultType = TScUsedTypeNo(IfStrToIntDef(IfFirstWord(decl), -1));
  // The node borrows the caller's arguments and gives them back after the call is written, whether
  // or not that succeeded. Without the second swap they would be destroyed together with the local
  // node.
  std::swap(call.Parameters.Items, Args.Items);
  const bool ok = EmitCall(&call, Dest);
  std::swap(call.Parameters.Items, Args.Items);
  return ok;
}

}  // namespace qn
