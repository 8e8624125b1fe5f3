// Expressions: the reader that turns an expression into a tree of value
// nodes, the folding of constant sub-trees, the type rules of operators and
// assignments, and the writers of operator nodes.
//
// Evaluation is eager: both operands of every operator, AND and OR too, are
// computed. Operators of one level group from the left; a lower level binds
// tighter (2 products, 3 sums, 4 comparisons); the operand of unary minus
// takes the products, the operand of NOT takes no operator at all.
//
// Trees are bounded in height (ScMaxNesting): writing, folding and freeing
// them recurse along their height, and a text may come from a server.
//
// Comparisons: the interpreter decides a comparison by its left operand's
// type, so an integer on the left of a real, or on the left of an integer
// whose values its own range cannot hold (an Int64, a Cardinal beside a
// signed type, a negative number beside an unsigned type), is first widened
// into a temporary of a type that holds both.
#include <charconv>
#include <type_traits>

#include "platform/rtl/rtlCodePage.h"
#include "qn/engine/scBytecode.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// btPChar is not in this group, so the text rules of BinaryResultType do not accept a PChar
// operand; beside one, a variant or nil has to make the operation legal.
bool IsText(std::uint8_t B) { return B == btString || B == btChar || B == btWideString || B == btWideChar; }
// Relies on the codes from opGreaterEqual to opNotEqual forming one unbroken run. opIn lies apart
// from that test but is written by the same compare instruction, so it counts as a comparison
// here.
bool IsComparison(std::uint8_t Op) { return (Op >= opGreaterEqual && Op <= opNotEqual) || Op == opIn; }

// The default stands for opIn: EmitCompare is entered from EmitBinaryOp after IsComparison has let
// the operator through, so no other code is left for it.
std::uint8_t CompareByte(std::uint8_t Op) {
  switch (Op) {
    case opGreaterEqual: return cpGreaterEqual;
    case opLessEqual: return cpLessEqual;
    case opGreater: return cpGreater;
    case opLess: return cpLess;
    case opNotEqual: return cpNotEqual;
    case opEqual: return cpEqual;
    default: return cpIn;
  }
}

// Type checks and folding happen after the scanner has read past the value concerned, so the
// message is given the position stored in the node.
void PlaceAt(TScPascalCompilerMessage* M, const TScValue* V) {
  M->SourcePos = V->SourcePos;
  M->Row = V->Row;
  M->Col = V->Col;
}

// Stores an ordinal in the width of a base code.
void StoreOrdinal(TScUsedConst& V, std::uint8_t Base, std::int64_t Value) {
  // Narrow bases keep the low bits of Value without a range check: 300 stored as btU8 becomes 44
  // (300 - 256). The default serves btU32, btS32 and btEnum, which all take 32 bits here.
  switch (Base) {
    case btU8:
    case btS8:
    case btChar: V.Num.U8 = static_cast<std::uint8_t>(Value); break;
    case btU16:
    case btS16:
    case btWideChar: V.Num.U16 = static_cast<std::uint16_t>(Value); break;
    case btS64: V.Num.S64 = Value; break;
    default: V.Num.U32 = static_cast<std::uint32_t>(Value); break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading.

std::unique_ptr<TScValue> TScPascalCompiler::ParseFoldedExpression(std::uint8_t Stop) {
  // Level 0 accepts operators of every level. Folding waits until the whole tree stands, so the
  // type rules applied while reading see the nodes as they were written. Null means that an error
  // stopped the reading or the folding.
  std::unique_ptr<TScValue> value;
  if (!ParseExpression(Stop, 0, value)) return nullptr;
  if (!FoldConstants(value)) return nullptr;
  return value;
}

// Reads one factor, then takes operators as long as they bind tighter than Level; 0 sets no limit.
// In 1 - 2 * 3 - 4 the first minus reads its right side with Level 3, which takes the product (2)
// but stops at the second minus (3), so the loop builds (1 - 6) - 4.
bool TScPascalCompiler::ParseExpression(std::uint8_t Stop, int Level, std::unique_ptr<TScValue>& Out) {
  // The counter goes up before the check and the destructor takes it down on every return, the
  // failing ones included, so FNesting stays balanced for the caller.
  struct TDepth {
    std::int32_t& Nesting;
    ~TDepth() { --Nesting; }
  } depth{++FNesting};
  if (!CheckNesting(FNesting)) return false;
  std::unique_ptr<TScValue> left;
  if (!ParseFactor(Stop, left)) return false;
  for (;;) {
    const std::uint8_t token = Scanner.TokenId();
    // Stop is tested before the end of the text and before the operator table, so a caller may
    // name any token as its terminator. The terminator is left unread for the caller to check.
    if (token == Stop) break;
    if (token == CSTI_EOF) {
      MakeError("", ecUnexpectedEndOfFile, "");
      return false;
    }
    if (ScEndsExpression(token)) break;
    std::uint8_t op = 0;
    int level = 0;
    if (!ScBinaryOperator(token, op, level)) {
      MakeError("", ecSyntaxError, "");
      return false;
    }
    // The operator is not consumed here. The caller's loop sees the same token again and takes it
    // with the finished node as its left operand.
    if (Level != 0 && level >= Level) break;
    Scanner.NextToken();
    std::unique_ptr<TScValue> right;
    if (!ParseExpression(Stop, level, right)) return false;
    auto node = ScNewNode<TScBinValueOp>(Scanner);
    node->Operator = op;
    // Recursion depth alone does not bound the tree: a + b + c + d returns to the same depth after
    // each operand, yet each operator puts the tree so far under a new node and makes it one
    // higher. Hence this second check beside the one on FNesting.
    node->Height = std::max(left->Height, right->Height) + 1;
    if (!CheckNesting(node->Height)) return false;
    // The type is worked out while left and right still own their nodes; after the moves below
    // both pointers are empty. The call may also add a warning about a constant Boolean operand.
    node->ResultType = BinaryResultType(left.get(), right.get(), op);
    node->Left = std::move(left);
    node->Right = std::move(right);
    if (node->ResultType == utNone) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    left = std::move(node);
  }
  Out = std::move(left);
  return true;
}

// Reads one operand together with its prefix operators and leaves the scanner on the token after
// it, which ParseExpression then tests. Callers must go by the return value: a failed parenthesis
// may already have put a tree into Out.
bool TScPascalCompiler::ParseFactor(std::uint8_t Stop, std::unique_ptr<TScValue>& Out) {
  switch (Scanner.TokenId()) {
    case CSTI_Identifier: {
      // ASSIGNED is caught by its name before any lookup, so a declared identifier of that name is
      // not reached from here. Its argument has to start with an identifier; a general expression
      // is not read.
      if (Scanner.Token() != "ASSIGNED") {
        Out = ResolveIdentifier(rmExpression);
        return Out != nullptr;
      }
      Scanner.NextToken();
      if (!ExpectToken(CSTI_OpenRound, ecOpenRoundExpected)) return false;
      Scanner.NextToken();
      if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
      std::unique_ptr<TScValue> value = ResolveIdentifier(rmExpression);
      if (!value) return false;
      const std::uint8_t base = ValueBase(value.get());
      if (base != btClass && base != btPChar && base != btString) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
      if (!ExpectToken(CSTI_CloseRound, ecCloseRoundExpected)) return false;
      Scanner.NextToken();
      Out = MakeAssignedCall(std::move(value));
      return Out != nullptr;
    }
    // Parentheses leave no node behind; the shape of the tree carries the grouping. The inner
    // reading may also end at a comma or another closing token, so the closing parenthesis is
    // checked afterwards.
    case CSTI_OpenRound: {
      Scanner.NextToken();
      if (!ParseExpression(CSTI_CloseRound, 0, Out)) return false;
      if (!ExpectToken(CSTI_CloseRound, ecCloseRoundExpected)) return false;
      Scanner.NextToken();
      return true;
    }
    case CSTI_OpenBlock:
      Out = ParseConstructor();
      return Out != nullptr;
    case CSTI_Minus:
    case CSTII_not: {
      const bool negate = Scanner.TokenId() == CSTI_Minus;
      auto node = ScNewNode<TScUnValueOp>(Scanner);
      Scanner.NextToken();
      std::unique_ptr<TScValue> operand;
      // Level 3 lets in operators of level 2, so -a * b + c reads as (-(a * b)) + c. Level 1 lets
      // in none, since the lowest level in ScBinaryOperator is 2: not a and b reads as (not a) and
      // b.
      if (!ParseExpression(Stop, negate ? 3 : 1, operand)) return false;
      node->Operator = negate ? 1 : 0;
      node->ResultType = ValueType(operand.get());
      node->Height = operand->Height + 1;
      if (!CheckNesting(node->Height)) return false;
      node->Operand = std::move(operand);
      Out = std::move(node);
      return true;
    }
    case CSTI_Integer:
    case CSTI_HexInt: {
      auto node = ScNewNode<TScValueData>(Scanner);
      const std::int64_t value = ScIntegerLiteral(Scanner.Token());
      // The sign is a separate token, so the literal is judged without it. 2147483647 is a btS32,
      // while 2147483648 becomes a btS64; -2147483648 is therefore the negation of a btS64
      // constant and keeps that type.
      if (value >= INT32_MIN && value <= INT32_MAX) {
        InitValue(node->Data, UsedTypeOfBase(btS32), btS32);
        node->Data.Num.S32 = static_cast<std::int32_t>(value);
      } else {
        InitValue(node->Data, UsedTypeOfBase(btS64), btS64);
        node->Data.Num.S64 = value;
      }
      Scanner.NextToken();
      Out = std::move(node);
      return true;
    }
    case CSTI_Real: {
      auto node = ScNewNode<TScValueData>(Scanner);
      InitValue(node->Data, UsedTypeOfBase(btExtended), btExtended);
      const std::string& text = Scanner.Token();
      long double value = 0;
      // std::from_chars ignores the locale, so the decimal separator is a point on every machine.
      std::from_chars(text.data(), text.data() + text.size(), value);
      node->Data.Num.Ext = value;
      Scanner.NextToken();
      Out = std::move(node);
      return true;
    }
    case CSTI_String:
    case CSTI_Char:
      // No NextToken follows, unlike the other literals: ScReadTextLiteral has to leave the
      // scanner behind the literal itself.
      Out = ParseTextLiteral();
      return true;
    case CSTI_AddressOf: {
      auto node = ScNewNode<TScValueProcPtr>(Scanner);
      Scanner.NextToken();
      if (!ExpectToken(CSTI_Identifier, ecIdentifierExpected)) return false;
      const std::string& name = Scanner.Token();
      const std::uint32_t hash = IfNameHash(name);
      TScInternalProcedure* found = nullptr;
      // Entries for which AsInternal gives null are passed over, so the address can be taken of
      // internal procedures alone. The hash spares most string comparisons, and the name is still
      // compared because two names may share a hash. The first match ends the search, and its
      // index is what the node stores.
      for (std::uint32_t i = 0; i < Procs->Count() && !found; ++i) {
        auto* proc = AsInternal(Procs->ItemAt(i));
        if (proc && proc->NameHash == hash && proc->Name == name) {
          found = proc;
          node->ProcNo = i;
        }
      }
      if (!found) {
        MakeError("", ecUnknownIdentifier, Scanner.RawToken());
        return false;
      }
      // Taking the address changes the procedure itself as well as producing a node; whoever
      // alters ExportMode handling has to count this place in.
      found->ExportMode = 2;
      Scanner.NextToken();
      Out = std::move(node);
      return true;
    }
    case CSTII_chr:
    case CSTII_ord: {
      const bool chr = Scanner.TokenId() == CSTII_chr;
      auto node = ScNewNode<TScUnValueOp>(Scanner);
      Scanner.NextToken();
      if (!ExpectToken(CSTI_OpenRound, ecOpenRoundExpected)) return false;
      Scanner.NextToken();
      std::unique_ptr<TScValue> operand;
      if (!ParseExpression(CSTI_CloseRound, 0, operand)) return false;
      if (!ExpectToken(CSTI_CloseRound, ecCloseRoundExpected)) return false;
      const std::uint8_t base = ValueBase(operand.get());
      // Chr takes integers alone, while Ord also takes characters and enumerations. Both become
      // the same cast node (Operator 2) and differ in ResultType: Ord('A') is a btChar constant 65
      // cast to btU32.
      const bool ok = chr ? IsIntegerBase(base)
                          : IsIntegerBase(base) || base == btChar || base == btWideChar || base == btEnum;
      if (!ok) {
        MakeError("", ecTypeMismatch, "");
        return false;
      }
      Scanner.NextToken();
      node->Operator = 2;
      node->ResultType = UsedTypeOfBase(chr ? btChar : btU32);
      node->Height = operand->Height + 1;
      if (!CheckNesting(node->Height)) return false;
      node->Operand = std::move(operand);
      Out = std::move(node);
      return true;
    }
    case CSTII_nil:
      // The node has no type of its own. BinaryResultType, ValuesAssignable and EmitCompare each
      // treat it specially and go by the type on the other side.
      Out = ScNewNode<TScValueNil>(Scanner);
      Scanner.NextToken();
      return true;
    default:
      MakeError("", ecSyntaxError, "");
      return false;
  }
}

namespace {

// Constants of Types numbers and of used numbers take the one text rule.
template <class TNo>
void InitText(TScPascalCompiler& C, TScConstValue<TNo>& V, const std::u16string& Text, bool Wide) {
  // The branch is chosen at compile time because the two kinds of constant number their types
  // differently; the number given to InitValue must be of the same kind as the constant.
  auto init = [&](std::uint8_t Base) {
    if constexpr (std::is_same_v<TNo, TScUsedTypeNo>) C.InitValue(V, C.UsedTypeOfBase(Base), Base);
    else C.InitValue(V, C.TypeOfBase(Base), Base);
  };
  if (Wide) {
    // Length is counted in UTF-16 units: exactly one makes a character constant, while none or
    // several make a string. A character outside the basic plane takes two units and so becomes a
    // btWideString.
    if (Text.size() == 1) {
      init(btWideChar);
      V.Num.U16 = static_cast<std::uint16_t>(Text[0]);
    } else {
      init(btWideString);
      V.WStr = Text;
    }
    return;
  }
  // The text is converted first and counted in code page bytes afterwards. One byte gives a
  // btChar, so 'a' starts out as a character and not as a string; the empty literal gives an empty
  // btString.
  const std::string bytes = qnUtf16ToCp1250(Text);
  if (bytes.size() == 1) {
    init(btChar);
    V.Num.U8 = static_cast<std::uint8_t>(bytes[0]);
  } else {
    init(btString);
    V.Str = bytes;
  }
}

}  // namespace

// The two overloads exist because InitText is a template local to this file; they give it the two
// constant types as callable methods.
void TScPascalCompiler::InitTextValue(TScTypeConst& Value, const std::u16string& Text, bool Wide) {
  InitText(*this, Value, Text, Wide);
}

void TScPascalCompiler::InitTextValue(TScUsedConst& Value, const std::u16string& Text, bool Wide) {
  InitText(*this, Value, Text, Wide);
}

std::unique_ptr<TScValue> TScPascalCompiler::ParseTextLiteral() {
  auto node = ScNewNode<TScValueData>(Scanner);
  std::u16string text;
  const bool wide = ScReadTextLiteral(Scanner, text);
  InitTextValue(node->Data, text, wide);
  return node;
}

// Starts on the opening bracket and ends behind the closing one. [] gives a node without items,
// while [1,] fails, because after the comma an operand must follow. Items may be of mixed types
// here; MakeConstSet checks them once a set type is known.
std::unique_ptr<TScValue> TScPascalCompiler::ParseConstructor() {
  auto node = ScNewNode<TScValueArray>(Scanner);
  Scanner.NextToken();
  if (Scanner.TokenId() != CSTI_CloseBlock) {
    for (;;) {
      std::unique_ptr<TScValue> item;
      if (!ParseExpression(CSTI_CloseBlock, 0, item)) return nullptr;
      // Each item may raise the height, so the limit is checked per item and not once at the end.
      node->Height = std::max(node->Height, item->Height + 1);
      if (!CheckNesting(node->Height)) return nullptr;
      node->Add(std::move(item));
      if (Scanner.TokenId() == CSTI_CloseBlock) break;
      if (!ExpectToken(CSTI_Comma, ecCloseBlockExpected)) return nullptr;
      Scanner.NextToken();
    }
  }
  Scanner.NextToken();
  return node;
}

// ---------------------------------------------------------------------------
// Folding.

bool TScPascalCompiler::FoldConstants(std::unique_ptr<TScValue>& Value) {
  // Works from the leaves up and replaces a folded node in the caller's own pointer. True means
  // that no error occurred, not that anything was folded. x + 2 * 3 becomes x + 6, but x + 2 + 3
  // groups as (x + 2) + 3 and stays whole, since neither addition has two constants. Nodes other
  // than operators are not entered.
  if (auto* bin = ScNodeAs<TScBinValueOp>(Value.get())) {
    if (!FoldConstants(bin->Left) || !FoldConstants(bin->Right)) return false;
    auto* left = ScNodeAs<TScValueData>(bin->Left.get());
    auto* right = ScNodeAs<TScValueData>(bin->Right.get());
    if (!left || !right) return true;
    auto result = std::make_unique<TScValueData>();
    result->SourcePos = bin->SourcePos;
    result->Row = bin->Row;
    result->Col = bin->Col;
    // The left constant is the starting value and FoldBinaryConstant works the right one into it.
    // Using a copy keeps the operands unchanged if the folding fails.
    result->Data = left->Data;
    if (!FoldBinaryConstant(result->Data, right->Data, bin->Operator, bin->SourcePos, bin->Row, bin->Col)) {
      MakeError("", ecTypeMismatch, "");
      return false;
    }
    // This frees the operator node together with both operands, so left, right and bin must not be
    // used afterwards.
    Value = std::move(result);
    return true;
  }
  auto* un = ScNodeAs<TScUnValueOp>(Value.get());
  if (!un) return true;
  if (!FoldConstants(un->Operand)) return false;
  auto* operand = ScNodeAs<TScValueData>(un->Operand.get());
  if (!operand) return true;
  auto result = std::make_unique<TScValueData>();
  result->SourcePos = un->SourcePos;
  result->Row = un->Row;
  result->Col = un->Col;
  TScUsedConst& v = result->Data;
  // Copying the whole constant keeps the operand's type, so negation and NOT yield the type they
  // were given; the cast alone changes it further down.
  v = operand->Data;
  TScConstNum& n = v.Num;
  bool ok = true;
  switch (un->Operator) {
    case 0:  // not
      // Boolean is tested by type before the integer bases, because its result must be 0 or 1:
      // flipping all bits of 1 would give another nonzero value, which still counts as true. For
      // integers all bits are flipped, so not 5 is -6.
      if (v.TypeNo == UsedTypeNo(BooleanType)) n.U32 = n.U32 ? 0 : 1;
      else if (v.BaseType == btU8 || v.BaseType == btS8) n.U8 = static_cast<std::uint8_t>(~n.U8);
      else if (v.BaseType == btU16 || v.BaseType == btS16) n.U16 = static_cast<std::uint16_t>(~n.U16);
      else if (v.BaseType == btU32 || v.BaseType == btS32) n.U32 = ~n.U32;
      else if (v.BaseType == btS64) n.S64 = static_cast<std::int64_t>(~static_cast<std::uint64_t>(n.S64));
      else ok = false;
      break;
    case 1:  // negate
      // Subtracting from an unsigned zero wraps around, where negating the lowest signed value
      // would be undefined in C++. A btU8 of 200 becomes 56 (256 - 200), and the lowest btS32
      // stays what it is.
      switch (v.BaseType) {
        case btU8:
        case btS8: n.U8 = static_cast<std::uint8_t>(0u - n.U8); break;
        case btU16:
        case btS16: n.U16 = static_cast<std::uint16_t>(0u - n.U16); break;
        case btU32:
        case btS32: n.U32 = 0u - n.U32; break;
        case btSingle: n.Single = -n.Single; break;
        case btDouble: n.Double = -n.Double; break;
        case btExtended: n.Ext = -n.Ext; break;
        case btS64: n.S64 = static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(n.S64)); break;
        default: ok = false; break;
      }
      break;
    default: {  // cast
      const std::uint8_t target = UsedBase(un->ResultType);
      const std::uint8_t source = v.BaseType;
      const bool targetOk = (target >= btU8 && target <= btS32) || target == btS64 || target == btChar ||
                            target == btEnum;
      // An enumeration source is read as its ordinal, so Ord of an
      // enumeration constant folds like Ord of a variable converts.
      const bool sourceOk = (source >= btU8 && source <= btS32) || source == btS64 || source == btChar ||
                            source == btWideChar || source == btEnum;
      std::int64_t ordinal = 0;
      // The base checks come first, so ScConstOrdinal is asked for accepted sources alone. A wide
      // character is not folded into a btChar: cutting a UTF-16 unit to eight bits would not give
      // the matching code page byte.
      if (!targetOk || !sourceOk || (target == btChar && source == btWideChar) || !ScConstOrdinal(v, ordinal)) {
        ok = false;
        break;
      }
      v.TypeNo = un->ResultType;
      v.BaseType = target;
      // The ordinal has already been taken out, so the number can be cleared before the possibly
      // narrower store; otherwise upper bytes of the source value could remain beside the new one.
      // Casting the btS32 constant 300 to btU8 leaves 44.
      n.S64 = 0;
      StoreOrdinal(v, target, ordinal);
      break;
    }
  }
  if (!ok) {
    PlaceAt(MakeError("", ecTypeMismatch, ""), un);
    return false;
  }
  Value = std::move(result);
  return true;
}

// ---------------------------------------------------------------------------
// Type rules.

TScExternalClass* TScPascalCompiler::ClassOf(TScUsedTypeNo TypeNo) const {
  // Null covers both a type that is no class and a class type without ClassInfo, so callers need
  // one test. The type keeps ownership of the returned object.
  auto* type = dynamic_cast<TScClassType*>(UsedTypeAt(TypeNo));
  return type ? type->ClassInfo.get() : nullptr;
}

// Gives the type of an operation, or utNone where the operands do not go together, which
// ParseExpression reports as a type mismatch. The tests run in order and the first that fits wins,
// so variants and sets are settled before the general numeric rules.
TScUsedTypeNo TScPascalCompiler::BinaryResultType(const TScValue* Left, const TScValue* Right, std::uint8_t Op) {
  const TScUsedTypeNo l = ValueType(Left);
  const TScUsedTypeNo r = ValueType(Right);
  if (l == utNone || r == utNone) {
    const bool leftNil = ScNodeAs<TScValueNil>(Left) != nullptr;
    const bool rightNil = ScNodeAs<TScValueNil>(Right) != nullptr;
    // With nil on one side, the type on the other side decides: strings, PChars and classes are
    // accepted, and the result is Boolean. Any other operand without a type ends in utNone.
    const std::uint8_t other = leftNil ? UsedBase(r) : rightNil ? UsedBase(l) : 0;
    if ((leftNil || rightNil) && (other == btString || other == btPChar || other == btClass))
      return UsedTypeNo(BooleanType);
    return utNone;
  }
  const std::uint8_t lb = UsedBase(l);
  const std::uint8_t rb = UsedBase(r);
  const bool lVar = lb == btVariant;
  const bool rVar = rb == btVariant;
  const bool sameSet = lb == btSet && rb == btSet && l == r;
  // A bracket constructor is recognised by the name of its type. Beside a set, the set's type
  // becomes the result, since the constructor has to be turned into a constant of that set.
  auto isVariantArray = [this](TScUsedTypeNo T) {
    const TScType* type = UsedTypeAt(T);
    return type && type->Name == "TVARIANTARRAY";
  };
  // Used once two integers have been ruled out, so at least one side is real. The left one wins if
  // it is real: LongInt + Extended is Extended, and Single + Double is Single.
  auto realOne = [&] { return IsRealBase(lb) ? l : r; };
  const TScUsedTypeNo boolean = UsedTypeNo(BooleanType);
  switch (Op) {
    case opAdd:
      if (lVar && (rVar || rb == btString || rb == btWideString || rb == btWideChar || rb == btPChar || rb == btChar ||
                   IsNumericBase(rb)))
        return l;
      if (rVar && (lVar || lb == btString || lb == btPChar || lb == btChar || IsNumericBase(lb))) return r;
      if (sameSet) return l;
      // Two integers take the left operand's type, not the wider one: Byte + LongInt is a Byte,
      // LongInt + Byte a LongInt.
      if (IsIntegerBase(lb) && IsIntegerBase(rb)) return l;
      if (IsNumericBase(lb) && IsNumericBase(rb)) return realOne();
      if (lb == btSet && isVariantArray(r)) return l;
      if (rb == btSet && isVariantArray(l)) return r;
      // Two characters already make a string, as no character type could hold the result. One wide
      // operand is enough to make the result a WideString through the next line.
      if ((lb == btString || lb == btChar) && (rb == btString || rb == btChar)) return UsedTypeOfBase(btString);
      if (IsText(lb) && IsText(rb)) return UsedTypeOfBase(btWideString);
      return utNone;
    case opSub:
    case opMul:
    case opDiv:
      if (lVar && (rVar || IsNumericBase(rb))) return l;
      // Sets know difference and intersection, but no division.
      if (sameSet && Op != opDiv) return l;
      if (Op != opDiv && lb == btSet && isVariantArray(r)) return l;
      if (Op != opDiv && rb == btSet && isVariantArray(l)) return r;
      if (rVar && (lVar || IsNumericBase(lb))) return r;
      // Both / and div arrive as opDiv, so 7 / 2 between two LongInts has the type LongInt; a real
      // operand on either side is needed for a real result.
      if (IsIntegerBase(lb) && IsIntegerBase(rb)) return l;
      if (IsNumericBase(lb) && IsNumericBase(rb)) return realOne();
      return utNone;
    case opMod:
    case opShl:
    case opShr:
    case opAnd:
    case opOr:
    case opXor: {
      if (lVar && (rVar || IsIntegerBase(rb))) return l;
      if (rVar && (lVar || IsIntegerBase(lb))) return r;
      if (IsIntegerBase(lb) && IsIntegerBase(rb)) return l;
      if ((Op == opAnd || Op == opOr || Op == opXor) && l == boolean && r == boolean) {
        if (Op == opXor) return boolean;
        // A constant operand makes the other one needless or decides the
        // result; the operation is still computed in full.
        const auto* lc = ScNodeAs<TScValueData>(Left);
        const auto* rc = ScNodeAs<TScValueData>(Right);
        // Folding has not run over this tree yet, so a constant is seen when the operand is itself
        // a constant node; in not True and x the left side is still an operator. If both sides are
        // constant, the left one is reported.
        const TScValueData* c = lc ? lc : rc;
        if (c) {
          const bool value = c->Data.Num.U32 != 0;
          std::uint8_t kind = ewCalculationAlwaysEvaluatesTo;
          std::string param;
          if (Op == opAnd) {
            if (value) {
              kind = ewIsNotNeeded;
              param = lc ? "\"True and\"" : "\"and True\"";
            } else {
              param = "False";
            }
          } else {
            if (value) {
              param = "True";
            } else {
              kind = ewIsNotNeeded;
              param = lc ? "\"False or\"" : "\"or False\"";
            }
          }
          // The warning does not affect the result: the node is built as usual. x or True warns
          // that the outcome is True, True and x that the "True and" is not needed.
          PlaceAt(MakeWarning("", kind, param), Left);
        }
        return boolean;
      }
      return utNone;
    }
    case opGreaterEqual:
    case opLessEqual:
    case opGreater:
    case opLess:
    case opEqual:
    case opNotEqual: {
      const bool equality = Op == opEqual || Op == opNotEqual;
      auto plain = [](std::uint8_t B) {
        return B == btVariant || B == btString || B == btPChar || B == btChar || IsNumericBase(B);
      };
      if (lVar && plain(rb)) return boolean;
      // Sets can be compared for equality and for inclusion with >= and <=, but not with > and <.
      if (sameSet && (equality || Op == opGreaterEqual || Op == opLessEqual)) return boolean;
      // A set beside a constructor, which becomes a constant of the set's type.
      if (equality && ((lb == btSet && isVariantArray(r)) || (rb == btSet && isVariantArray(l)))) return boolean;
      if (rVar && plain(lb)) return boolean;
      if (IsIntegerBase(lb) && IsIntegerBase(rb)) return boolean;
      if (IsNumericBase(lb) && IsNumericBase(rb)) return boolean;
      if (IsText(lb) && IsText(rb)) return boolean;
      if (lVar || rVar) return boolean;
      // Enumerations have to be of the very same type, and allow equality tests alone. Classes
      // pass here whatever they are; EmitCompare later asks the left class for a comparison
      // procedure and fails if there is none.
      if (equality && lb == btEnum && l == r) return boolean;
      if (equality && lb == btClass && rb == btClass) return boolean;
      return utNone;
    }
    case opIn: {
      const auto* set = dynamic_cast<const TScSetType*>(UsedTypeAt(r));
      // The element type must be the same type object as the left operand's, not merely a
      // compatible one. The test for null keeps a set without an element type from matching a left
      // operand without a type.
      if (set && set->SetElementType && set->SetElementType == UsedTypeAt(l)) return boolean;
      return utNone;
    }
    // opIs and opAs have a level in ScBinaryOperator but no rule here, so expressions using them
    // end as a type mismatch.
    default:
      return utNone;
  }
}

// Compares types in a cascade where the first matching rule answers; a number without a type fails
// at once. Cast opens two more conversions, between integers and enumerations in both directions,
// which a plain assignment does not get.
bool TScPascalCompiler::TypesAssignable(TScUsedTypeNo Dest, TScUsedTypeNo Source, bool Cast) {
  const TScType* d = UsedTypeAt(Dest);
  const TScType* s = UsedTypeAt(Source);
  if (!d || !s) return false;
  const std::uint8_t db = d->BaseType;
  const std::uint8_t sb = s->BaseType;
  auto isArray = [](std::uint8_t B) { return B == btArray || B == btStaticArray; };
  if (db == btProcPtr && d == s) return true;
  if (db == btVariant || sb == btVariant) return true;
  if (IsIntegerBase(db) && IsIntegerBase(sb)) return true;
  // One-way rule: a real takes an integer, but no rule lets an integer take a real.
  if (IsRealBase(db) && IsNumericBase(sb)) return true;
  const bool dString = db == btString || db == btPChar;
  if (dString && (sb == btString || sb == btPChar)) return true;
  if (dString && sb == btChar) return true;
  if (isArray(db) && isArray(sb)) {
    // The base codes justify the static_casts. Elements are compared with Cast off, so casting an
    // array does not loosen the rule for its elements; nested arrays recurse.
    const auto* da = static_cast<const TScArrayType*>(d);
    const auto* sa = static_cast<const TScArrayType*>(s);
    return TypesAssignable(da->UsedElementType, sa->UsedElementType, false);
  }
  if (db == btChar && sb == btChar) return true;
  if (db == btSet && sb == btSet) return true;
  if ((db == btWideChar || db == btChar) && (sb == btChar || sb == btWideChar)) return true;
  if (db == btWideString &&
      (sb == btChar || sb == btWideChar || sb == btString || sb == btPChar || sb == btWideString))
    return true;
  if (dString && (sb == btWideString || sb == btWideChar)) return true;
  if (db == btRecord && sb == btRecord) return true;
  if (db == btEnum && sb == btEnum) return true;
  if (Cast && IsIntegerBase(db) && sb == btEnum) return true;
  // An ordinal named by an enumeration type, as in TColor(2).
  if (Cast && db == btEnum && IsIntegerBase(sb)) return true;
  if (db == btClass && sb == btClass) {
    TScExternalClass* dc = ClassOf(Dest);
    TScExternalClass* sc = ClassOf(Source);
    // The destination class is asked about the source. Swapping the two would reverse the
    // direction of the check.
    return dc && sc && dc->CompatibleWith(sc);
  }
  return false;
}

bool TScPascalCompiler::ValuesAssignable(const TScValue* Dest, const TScValue* Source) {
  const TScUsedTypeNo d = ValueType(Dest);
  const TScUsedTypeNo s = ValueType(Source);
  if (d != utNone && s != utNone) {
    // Any constructor is accepted for a set at this point; MakeConstSet later checks the items one
    // by one and can still refuse them.
    if (UsedBase(d) == btSet && ScNodeAs<TScValueArray>(Source)) return true;
    return TypesAssignable(d, s, false);
  }
  // From here on at least one side has no type. nil goes to class destinations, and a procedure
  // address has to match the procedural type on the other side, whichever side that is.
  if (ScNodeAs<TScValueNil>(Source)) return UsedBase(d) == btClass;
  if (auto ptr = ScNodeAs<TScValueProcPtr>(Source))
    return UsedBase(d) == btProcPtr && ProcMatchesType(UsedTypeAt(d), static_cast<std::int32_t>(ptr->ProcNo));
  if (auto ptr = ScNodeAs<TScValueProcPtr>(Dest))
    return UsedBase(s) == btProcPtr && ProcMatchesType(UsedTypeAt(s), static_cast<std::int32_t>(ptr->ProcNo));
  return false;
}

bool TScPascalCompiler::MakeConstSet(TScUsedTypeNo SetType, std::unique_ptr<TScValue>& Constructor) {
  const auto* set = dynamic_cast<const TScSetType*>(UsedTypeAt(SetType));
  auto* array = ScNodeAs<TScValueArray>(Constructor.get());
  if (!set || !array) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  auto constant = std::make_unique<TScValueData>();
  constant->SourcePos = array->SourcePos;
  constant->Row = array->Row;
  constant->Col = array->Col;
  // InitValue has to give Str its full length for this set type, since the loop below writes into
  // existing bytes and does not extend the string.
  InitValue(constant->Data, SetType, btSet);
  const std::uint32_t bits = SetBitSize(set);
  for (std::uint32_t i = 0; i < array->Count(); ++i) {
    const TScValue* item = array->ItemAt(i);
    const auto* data = ScNodeAs<TScValueData>(item);
    std::int64_t ordinal = 0;
    // An integer constant serves a set of an integer type (integer literals
    // are LongInt) when it lies in the set's range.
    const TScType* itemType = UsedTypeAt(ValueType(item));
    const bool integerElement = set->SetElementType && itemType && IsIntegerBase(set->SetElementType->BaseType) &&
                                IsIntegerBase(itemType->BaseType);
    // An item must be a constant of the element type, or an integer constant for an integer set,
    // with an ordinal from 0 to bits - 1. That upper limit also keeps the byte index below inside
    // the map.
    if ((itemType != set->SetElementType && !integerElement) || !data || !ScConstOrdinal(data->Data, ordinal) ||
        ordinal < 0 || ordinal >= bits) {
      PlaceAt(MakeError("", ecTypeMismatch, ""), item);
      return false;
    }
    std::string& map = constant->Data.Str;
    // Ordinal 10 sets bit 2 of byte 1 (10 / 8 = 1, 10 % 8 = 2, mask 4). Because the bit is added
    // with OR, an item named twice does no harm.
    map[static_cast<std::size_t>(ordinal / 8)] =
        static_cast<char>(static_cast<unsigned char>(map[static_cast<std::size_t>(ordinal / 8)]) | (1u << (ordinal % 8)));
  }
  // Reached after every item has passed, so a failed call leaves Constructor as it was.
  ScWrapValue(Constructor, std::move(constant));
  return true;
}

// ---------------------------------------------------------------------------
// Writers.

bool TScPascalCompiler::EmitNilAssign(std::unique_ptr<TScValue>& Dest, const TScValue* NilAt) {
  // Writes nil in one of two ways: string types get a constant assigned, classes a call to their
  // own nil procedure. Other types are refused, with the error placed at the nil.
  const TScUsedTypeNo type = ValueType(Dest.get());
  const std::uint8_t base = UsedBase(type);
  if (base == btString || base == btPChar) {
    if (!PrepareOperand(Dest, utNone)) return false;
    EmitByte(CM_A);
    const bool ok = EmitOperand(Dest.get(), false);
    // A constant of the destination's type written by hand: a 32-bit zero follows the type number
    // and no text comes after it. The operand is released even if writing the destination failed.
    EmitByte(okConstant);
    EmitInt32(ScNo(type));
    EmitInt32(0);
    ReleaseOperand(Dest);
    return ok;
  }
  std::int32_t proc = -1;
  TScExternalClass* cls = base == btClass ? ClassOf(type) : nullptr;
  if (!cls || !cls->NilProc(proc)) {
    PlaceAt(MakeError("", ecTypeMismatch, ""), NilAt);
    return false;
  }
  TScParameters args;
  TScParameter* arg = args.Add();
  arg->ParamMode = 2;
  arg->ExpectedType = type;
  // The call's parameter needs to own the destination, so it is lent to it and fetched back
  // afterwards, whether or not the call could be written. The caller gets its node back either
  // way.
  arg->Val = std::move(Dest);
  const bool ok = EmitCallByNumber(proc, args, nullptr);
  Dest = std::move(arg->Val);
  return ok;
}

// Dest is prepared before anything else and released on each path after that. The flag of
// EmitOperand is false for the operand written to and true for those read.
bool TScPascalCompiler::EmitUnaryOp(TScUnValueOp* Node, std::unique_ptr<TScValue>& Dest) {
  if (!PrepareOperand(Dest, utNone)) return false;
  bool ok = true;
  if (Node->Operator == 2) {
    // A cast has no instruction of its own: the operand is assigned to Dest, whose type decides
    // the conversion.
    ok = PrepareOperand(Node->Operand, Node->ResultType);
    if (ok) {
      EmitByte(CM_A);
      ok = EmitOperand(Dest.get(), false) && EmitOperand(Node->Operand.get(), true);
      ReleaseOperand(Node->Operand);
    }
  } else {
    // The operators work in place, so the operand first goes into Dest: for x := -y, y is copied
    // to x and x is then negated. NOT needs two instructions, because Boolean and integer
    // inversion differ.
    ok = EmitAssign(Node->Operand, Dest);
    if (ok) {
      if (Node->Operator == 1) EmitByte(CM_VM);
      else EmitByte(Node->ResultType == UsedTypeNo(BooleanType) ? CM_BN : CM_IN);
      ok = EmitOperand(Dest.get(), false);
    }
  }
  ReleaseOperand(Dest);
  return ok;
}

bool TScPascalCompiler::ConstantFits(const TScValue* Value, std::uint8_t Base) const {
  const auto* data = ScNodeAs<TScValueData>(Value);
  std::int64_t v = 0;
  if (!data || !ScConstOrdinal(data->Data, v)) return false;
  // The range follows the signedness of Base at 32 bits, not its own width: beside a btU8, 300
  // fits and -1 does not; beside a btS32, 3000000000 does not. False for a non-constant sends
  // EmitCompare on to its table of types.
  if (Base == btU8 || Base == btU16 || Base == btU32) return v >= 0 && v <= 0xFFFFFFFFLL;
  return v >= INT32_MIN && v <= INT32_MAX;
}

// Classes are compared by a procedure call, everything else by the compare instruction. Operands
// replaced on the way, by the nil value or by a widened copy, are swapped back so the caller's
// tree keeps its shape.
bool TScPascalCompiler::EmitCompare(TScBinValueOp* Node, std::unique_ptr<TScValue>& Dest) {
  // nil becomes an empty value of the other operand's type for the time of
  // the comparison.
  std::unique_ptr<TScValue> nilNode;
  std::unique_ptr<TScValue>* nilSlot = nullptr;
  if (ScNodeAs<TScValueNil>(Node->Left.get())) nilSlot = &Node->Left;
  else if (ScNodeAs<TScValueNil>(Node->Right.get())) nilSlot = &Node->Right;
  if (nilSlot) {
    std::unique_ptr<TScValue>& other = nilSlot == &Node->Left ? Node->Right : Node->Left;
    std::unique_ptr<TScValue> temp = PushTempVar(ValueType(other.get()));
    // The node has not been touched yet, so returning here leaves its nil in place and the
    // temporary is freed by its own pointer.
    if (!EmitNilAssign(temp, nilSlot->get())) return false;
    nilNode = std::move(*nilSlot);
    *nilSlot = std::move(temp);
  }
  bool ok = true;
  const TScUsedTypeNo leftType = ValueType(Node->Left.get());
  if (UsedBase(leftType) == btClass && Node->Operator != opIn) {
    std::int32_t proc = -1;
    TScExternalClass* cls = ClassOf(leftType);
    ok = cls && cls->CompareProc(ValueType(Node->Right.get()), proc);
    if (ok) {
      auto call = std::make_unique<TScValueProcNo>();
      call->SourcePos = Node->SourcePos;
      call->Row = Node->Row;
      call->Col = Node->Col;
      call->ProcNo = static_cast<std::uint32_t>(proc);
      call->ResultType = UsedTypeNo(BooleanType);
      // The order matters: the left operand becomes the first parameter and the right one the
      // second, and they are fetched back by the same positions.
      for (std::unique_ptr<TScValue>* operand : {&Node->Left, &Node->Right}) {
        TScParameter* arg = call->Parameters.Add();
        arg->ParamMode = 0;
        arg->ExpectedType = ValueType(operand->get());
        arg->Val = std::move(*operand);
      }
      std::unique_ptr<TScValue> value = std::move(call);
      // The comparison procedure answers for equality, so <> is the same call wrapped in a Boolean
      // NOT.
      if (Node->Operator == opNotEqual) {
        auto negation = std::make_unique<TScUnValueOp>();
        negation->SourcePos = Node->SourcePos;
        negation->Row = Node->Row;
        negation->Col = Node->Col;
        negation->Operator = 0;
        negation->ResultType = UsedTypeNo(BooleanType);
        negation->Operand = std::move(value);
        value = std::move(negation);
      }
      ok = EmitAssign(value, Dest);
      // The operands go back to their node.
      auto* back = ScNodeAs<TScValueProc>(value.get());
      if (auto* negation = ScNodeAs<TScUnValueOp>(value.get()))
        back = ScNodeAs<TScValueProc>(negation->Operand.get());
      if (ok && back) {
        Node->Left = std::move(back->Parameters.ParamAt(0)->Val);
        Node->Right = std::move(back->Parameters.ParamAt(1)->Val);
      }
    }
  } else {
    ok = PrepareOperand(Dest, utNone);
    if (ok) {
      // A left operand whose range cannot hold the right one's values is
      // widened first.
      const std::uint8_t lb = UsedBase(leftType);
      const std::uint8_t rb = ValueBase(Node->Right.get());
      TScUsedTypeNo widen = utNone;
      if (Node->Operator != opIn && IsIntegerBase(lb)) {
        if (IsRealBase(rb)) {
          widen = UsedTypeOfBase(btExtended);
        } else if (IsIntegerBase(rb) && lb != btS64) {
          const bool unsignedLeft = lb == btU8 || lb == btU16 || lb == btU32;
          // Examples: Byte beside a LongInt variable widens, since the LongInt may be negative;
          // Byte beside the constant 5 does not, although the literal is a LongInt. ShortInt
          // beside LongInt stays, LongInt beside a Cardinal variable widens to Int64.
          const bool fits = ConstantFits(Node->Right.get(), lb) ||
                            (unsignedLeft ? rb == btU8 || rb == btU16 || rb == btU32
                                          : rb == btU8 || rb == btS8 || rb == btU16 || rb == btS16 || rb == btS32);
          if (!fits) widen = UsedTypeOfBase(btS64);
        }
      }
      bool widened = false;
      if (widen != utNone) {
        std::unique_ptr<TScValue> temp = PushTempVar(widen);
        ok = EmitAssign(Node->Left, temp);
        if (ok) {
          auto wrapper = std::make_unique<TScValueReplace>();
          // PreReplaced records the replacement made here in advance. The pair of PrepareOperand
          // and ReleaseOperand below therefore does not undo it, and one more ReleaseOperand at
          // the end does. The two flags hand both released pointers to the wrapper to free.
          wrapper->PreReplaced = 1;
          wrapper->FreeOldValue = 1;
          wrapper->FreeNewValue = 1;
          wrapper->OldValue = Node->Left.release();
          wrapper->NewValue = temp.release();
          Node->Left = std::move(wrapper);
          widened = true;
        }
      }
      const TScUsedTypeNo destType = ValueType(Dest.get());
      // A constructor compared with a set is made a constant of that set's type.
      auto wanted = [&](const TScValue* Other) {
        const TScUsedTypeNo other = ValueType(Other);
        return UsedBase(other) == btSet ? other : destType;
      };
      if (ok) ok = PrepareOperand(Node->Left, wanted(Node->Right.get()));
      if (ok) {
        ok = PrepareOperand(Node->Right, wanted(Node->Left.get()));
        if (ok) {
          // The instruction is laid out as opcode, comparison, destination, left, right. The
          // operands are released in the reverse order of their preparation.
          EmitByte(CM_CO);
          EmitByte(CompareByte(Node->Operator));
          ok = EmitOperand(Dest.get(), false) && EmitOperand(Node->Left.get(), true) &&
               EmitOperand(Node->Right.get(), true);
          ReleaseOperand(Node->Right);
        }
        ReleaseOperand(Node->Left);
      }
      // Runs even if preparing an operand failed, so the original left operand returns to the node
      // in that case too.
      if (widened) ReleaseOperand(Node->Left);
      ReleaseOperand(Dest);
    }
  }
  if (nilSlot) {
    // The nil node goes back into its slot first. The temporary was pushed before all others made
    // here, so it is freed last.
    std::unique_ptr<TScValue> temp = std::move(*nilSlot);
    *nilSlot = std::move(nilNode);
    temp.reset();
  }
  return ok;
}

bool TScPascalCompiler::EmitBinaryOp(TScBinValueOp* Node, std::unique_ptr<TScValue>& Dest) {
  if (IsComparison(Node->Operator)) return EmitCompare(Node, Dest);
  // Depends on opXor being the last of the codes that the calculation instruction takes;
  // comparisons with higher codes have already left above.
  if (Node->Operator > opXor) {
    MakeError("", ecTypeMismatch, "");
    return false;
  }
  if (!PrepareOperand(Dest, utNone)) return false;
  // Computes in place: for a := b - c, b is copied to a and c subtracted from it; for x := x + y
  // the copy is skipped. Dest is overwritten before Right is read, so it must not be a variable
  // that Right uses: in b - a with a as Dest, a would already hold b.
  bool ok = SameVariable(Dest.get(), Node->Left.get()) || EmitAssign(Node->Left, Dest);
  if (ok) {
    ok = PrepareOperand(Node->Right, ValueType(Dest.get()));
    if (ok) {
      EmitByte(CM_CA);
      // The operator code goes into the bytecode unchanged, unlike the comparisons, which
      // CompareByte translates. Renumbering the codes up to opXor would change the bytecode.
      EmitByte(Node->Operator);
      ok = EmitOperand(Dest.get(), false) && EmitOperand(Node->Right.get(), true);
      ReleaseOperand(Node->Right);
    }
  }
  ReleaseOperand(Dest);
  return ok;
}

// These tokens end an expression wherever it stands. Any other token that should end one has to be
// passed as Stop, or ParseExpression reports a syntax error.
bool ScEndsExpression(std::uint8_t Token) {
  switch (Token) {
    case CSTI_SemiColon:
    case CSTI_Comma:
    case CSTI_CloseRound:
    case CSTI_CloseBlock:
    case CSTII_else:
    case CSTII_end:
    case CSTII_to: return true;
    default: return false;
  }
}

// Op and Level are left untouched when the answer is false. A new operator needs its level here
// and a rule in BinaryResultType, without which each use is a type mismatch.
bool ScBinaryOperator(std::uint8_t Token, std::uint8_t& Op, int& Level) {
  switch (Token) {
    case CSTI_Plus: Op = opAdd; Level = 3; return true;
    case CSTI_Minus: Op = opSub; Level = 3; return true;
    case CSTI_Multiply: Op = opMul; Level = 2; return true;
    case CSTI_Divide:
    case CSTII_div: Op = opDiv; Level = 2; return true;
    case CSTII_mod: Op = opMod; Level = 2; return true;
    case CSTII_shl: Op = opShl; Level = 2; return true;
    case CSTII_shr: Op = opShr; Level = 2; return true;
    // AND binds like a product, tighter than comparisons, so a > 0 and b > 0 reads as (a > (0 and
    // b)) > 0; conditions joined by AND need parentheses. OR binds like a sum: a or b and c is a
    // or (b and c).
    case CSTII_and: Op = opAnd; Level = 2; return true;
    case CSTII_or: Op = opOr; Level = 3; return true;
    case CSTII_xor: Op = opXor; Level = 3; return true;
    case CSTI_GreaterEqual: Op = opGreaterEqual; Level = 4; return true;
    case CSTI_LessEqual: Op = opLessEqual; Level = 4; return true;
    case CSTI_Greater: Op = opGreater; Level = 4; return true;
    case CSTI_Less: Op = opLess; Level = 4; return true;
    case CSTI_Equal: Op = opEqual; Level = 4; return true;
    case CSTI_NotEqual: Op = opNotEqual; Level = 4; return true;
    case CSTII_is: Op = opIs; Level = 4; return true;
    case CSTII_as: Op = opAs; Level = 2; return true;
    case CSTII_in: Op = opIn; Level = 4; return true;
    default: return false;
  }
}

}  // namespace qn
