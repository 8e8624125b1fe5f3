// Constant folding: one operator applied to two constant values while
// compiling, for the code generator (UsedTypes numbers) and for constant
// expressions (Types numbers).
//
// The ordinal and real arithmetic is the interpreter's own (scOperations.h),
// so a folded value equals what the instruction would compute at run time.
// Results of a new type (a Boolean of a comparison, the String of a Char
// concatenation) are numbered in the numbering of the caller's values.
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "qn/engine/scOperations.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// The primary template is declared but left undefined, so a folder over any number type other than
// the two specialised below does not compile. These traits let the folding code be written once,
// while each type number it creates or looks up stays in the numbering of the operands.
template <class TNo>
struct TNumbering;

template <>
struct TNumbering<TScTypeNo> {
  // Type links are followed here, while the UsedTypes variant returns the entry as it stands. Code
  // that compares types from either numbering therefore has to resolve both sides itself, as
  // Membership does.
  static TScType* Type(TScPascalCompiler& C, TScTypeNo No) { return C.ResolveTypeLink(C.TypeAt(No)); }
  static TScTypeNo Boolean(TScPascalCompiler& C) { return C.BooleanType; }
  static TScTypeNo OfBase(TScPascalCompiler& C, std::uint8_t Base) { return C.TypeOfBase(Base); }
};

template <>
struct TNumbering<TScUsedTypeNo> {
  static TScType* Type(TScPascalCompiler& C, TScUsedTypeNo No) { return C.UsedTypeAt(No); }
  static TScUsedTypeNo Boolean(TScPascalCompiler& C) { return C.UsedTypeNo(C.BooleanType); }
  static TScUsedTypeNo OfBase(TScPascalCompiler& C, std::uint8_t Base) { return C.UsedTypeOfBase(Base); }
};

bool IsUnsignedOrdBase(std::uint8_t B) { return B == btU8 || B == btU16 || B == btU32; }
bool IsSignedOrdBase(std::uint8_t B) { return B == btS8 || B == btS16 || B == btS32; }

// The right value read in the six ways; false when its code is not accepted.
template <class V>
bool ConstUnsigned(const V& R, std::uint32_t& Out) {
  // Narrow signed values are sign-extended to a 32-bit pattern: a btS8 of -1 becomes 4294967295,
  // and a caller with a signed left value casts it back to -1. A btS64 keeps only its low 32 bits.
  switch (R.BaseType) {
    case btU8:
    case btChar: Out = R.Num.U8; return true;
    case btS8: Out = static_cast<std::uint32_t>(static_cast<std::int32_t>(R.Num.S8)); return true;
    case btU16:
    case btWideChar: Out = R.Num.U16; return true;
    case btS16: Out = static_cast<std::uint32_t>(static_cast<std::int32_t>(R.Num.S16)); return true;
    case btU32:
    case btS32:
    case btEnum: Out = R.Num.U32; return true;
    case btS64: Out = static_cast<std::uint32_t>(R.Num.S64); return true;
    default: return false;
  }
}

template <class V>
bool ConstReal(const V& R, long double& Out) {
  switch (R.BaseType) {
    case btSingle: Out = R.Num.Single; return true;
    case btDouble: Out = R.Num.Double; return true;
    case btExtended: Out = R.Num.Ext; return true;
    default: break;
  }
  std::int64_t v = 0;
  // An enumeration is turned away before ScConstOrdinal is asked, so it never becomes a real
  // operand.
  if (R.BaseType == btEnum || !ScConstOrdinal(R, v)) return false;
  Out = static_cast<long double>(v);
  return true;
}

// Gives the right operand as narrow text for a String or Char on the left; wide text goes through
// the code page conversion. Out is untouched when the result is false.
template <class V>
bool ConstText(const V& R, std::string& Out) {
  switch (R.BaseType) {
    case btString: Out = R.Str; return true;
    case btChar: Out.assign(1, static_cast<char>(R.Num.U8)); return true;
    case btWideString: Out = qnUtf16ToCp1250(R.WStr); return true;
    case btWideChar: Out = qnUtf16ToCp1250(std::u16string(1, static_cast<char16_t>(R.Num.U16))); return true;
    default: return false;
  }
}

template <class V>
bool ConstWideText(const V& R, std::u16string& Out) {
  switch (R.BaseType) {
    case btString: Out = qnCp1250ToUtf16(R.Str); return true;
    case btChar: Out = qnCp1250ToUtf16(std::string(1, static_cast<char>(R.Num.U8))); return true;
    case btWideString: Out = R.WStr; return true;
    case btWideChar: Out.assign(1, static_cast<char16_t>(R.Num.U16)); return true;
    default: return false;
  }
}

// Ordinals of the left value in its width, and written back truncated.
template <class V>
std::uint32_t LeftUnsigned(const V& L) {
  // The final branch takes every remaining code as btU32, so callers check IsUnsignedOrdBase
  // first.
  return L.BaseType == btU8 ? L.Num.U8 : L.BaseType == btU16 ? L.Num.U16 : L.Num.U32;
}

template <class V>
std::int32_t LeftSigned(const V& L) {
  return L.BaseType == btS8 ? L.Num.S8 : L.BaseType == btS16 ? L.Num.S16 : L.Num.S32;
}

// The calculation is done in 32 bits and cut to the left type's width here. With a btU8 left
// value, 250 + 10 gives 260 and is stored as 4. Signed values go through the unsigned member of
// the same width, which keeps the bit pattern.
template <class V>
void StoreLeftOrdinal(V& L, std::uint32_t Value) {
  if (L.BaseType == btU8 || L.BaseType == btS8) L.Num.U8 = static_cast<std::uint8_t>(Value);
  else if (L.BaseType == btU16 || L.BaseType == btS16) L.Num.U16 = static_cast<std::uint16_t>(Value);
  else L.Num.U32 = Value;
}

template <class V>
long double LeftReal(const V& L) {
  return L.BaseType == btSingle ? L.Num.Single : L.BaseType == btDouble ? L.Num.Double : L.Num.Ext;
}

// The target precision follows L.BaseType, so that code must already be the one wanted for the
// result.
template <class V>
void StoreReal(V& L, long double Value) {
  if (L.BaseType == btSingle) L.Num.Single = static_cast<float>(Value);
  else if (L.BaseType == btDouble) L.Num.Double = static_cast<double>(Value);
  else L.Num.Ext = Value;
}

// Every bit of Sub is in Super (bit maps of one set type).
bool SetBitsIncluded(const std::string& Sub, const std::string& Super) {
  for (std::size_t i = 0; i < Sub.size(); ++i) {
    // Bytes missing from a shorter Super count as empty. With Sub 5 and Super 7 nothing is left
    // over; with Sub 5 and Super 4 bit 0 remains and the answer is false.
    const unsigned char super = i < Super.size() ? static_cast<unsigned char>(Super[i]) : 0;
    if (static_cast<unsigned char>(Sub[i]) & ~super) return false;
  }
  return true;
}

template <class T>
int Order(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Outcome of one folding step before it is reported.
enum TFold { fdOk, fdMismatch, fdCalc };

// Folds one operator in place: L is both the left operand and the result, R is only read. Run
// picks the operator group, and each group then goes by the base code of L. A failed step is only
// returned as a TFold value; Fold turns it into a compiler message.
template <class TNo>
class TFolder {
 public:
  using V = TScConstValue<TNo>;
  TFolder(TScPascalCompiler& C, V& L, const V& R) : C(C), L(L), R(R) {}

  TFold Run(std::uint8_t Op) {
    // An integer on the left of a real takes the type of the right value before the operator is
    // looked at, so 3 + 0.5 is worked out as 3.0 + 0.5 and gives 3.5. This happens even if the
    // operator is then refused, so Left may have changed type when folding fails.
    if (IsRealBase(R.BaseType) && IsIntegerBase(L.BaseType)) {
      // The whole Int64 value converts, not only its low half.
      long double value = 0;
      if (IsUnsignedOrdBase(L.BaseType)) value = LeftUnsigned(L);
      else if (L.BaseType == btS64) value = static_cast<long double>(L.Num.S64);
      else value = LeftSigned(L);
      // The integer has to be read before this point, because LeftUnsigned and LeftSigned choose
      // the member by the old base code, while StoreReal needs the new one.
      L.TypeNo = R.TypeNo;
      L.BaseType = R.BaseType;
      StoreReal(L, value);
    }
    // The dispatch relies on the numeric order of the operator codes: everything up to opXor is
    // arithmetic, and the comparisons form one unbroken range. Renumbering the codes would change
    // which operators fold.
    if (Op <= opXor) return Arithmetic(Op);
    if (Op >= opGreaterEqual && Op <= opNotEqual) return Comparison(Op);
    if (Op == opIn) return Membership();
    return fdMismatch;
  }

  // Set through Calculated, and read by Fold to choose the message when the outcome is fdCalc.
  TScCalcResult Calc = crOk;

 private:
  bool SameSetType() const { return L.BaseType == btSet && R.BaseType == btSet && L.TypeNo == R.TypeNo; }

  // A type mismatch found by the shared arithmetic is reported like one found here, with the
  // operator's position; other faults stay fdCalc and keep their code in Calc.
  TFold Calculated(TScCalcResult Result) {
    Calc = Result;
    return Result == crOk ? fdOk : Result == crTypeMismatch ? fdMismatch : fdCalc;
  }

  // The left operand decides how the right one is read and, except where a character is joined
  // with text, the type of the result.
  TFold Arithmetic(std::uint8_t Op) {
    const std::uint8_t b = L.BaseType;
    if (IsUnsignedOrdBase(b) || IsSignedOrdBase(b)) {
      std::uint32_t s = 0;
      if (!ConstUnsigned(R, s)) return fdMismatch;
      TScCalcResult result;
      std::uint32_t value;
      if (IsUnsignedOrdBase(b)) {
        value = LeftUnsigned(L);
        result = ScCalcUnsigned32(value, s, Op);
      } else {
        std::int32_t d = LeftSigned(L);
        result = ScCalcSigned32(d, static_cast<std::int32_t>(s), Op);
        value = static_cast<std::uint32_t>(d);
      }
      // The result is written only on success, so a fault such as a division by zero leaves the
      // left ordinal as it was.
      if (result == crOk) StoreLeftOrdinal(L, value);
      return Calculated(result);
    }
    if (b == btS64) {
      std::int64_t s = 0;
      if (!ScConstOrdinal(R, s)) return fdMismatch;
      // The count is taken as unsigned, so a negative one is also at least 64 and gives 0; C++
      // leaves a shift by 64 or more undefined. The right shift fills with zeros: -1 shr 60 gives
      // 15.
      if (Op == opShl || Op == opShr) {
        const std::uint64_t count = static_cast<std::uint64_t>(s);
        const std::uint64_t v = static_cast<std::uint64_t>(L.Num.S64);
        L.Num.S64 = count >= 64 ? 0 : static_cast<std::int64_t>(Op == opShl ? v << count : v >> count);
        return fdOk;
      }
      return Calculated(ScCalcInt64(L.Num.S64, s, Op));
    }
    if (IsRealBase(b)) {
      long double s = 0;
      // Operator codes above opDiv have no meaning for reals and are refused before the right
      // value is read.
      if (Op > opDiv || !ConstReal(R, s)) return fdMismatch;
      long double d = LeftReal(L);
      const TScCalcResult result = ScCalcReal(b, d, s, Op);
      if (result == crOk) StoreReal(L, d);
      return Calculated(result);
    }
    if (b == btEnum) {
      std::uint32_t s = 0;
      // Enumerations accept only the codes from opAnd up to opXor, the upper limit coming from
      // Run.
      if (Op < opAnd || !ConstUnsigned(R, s)) return fdMismatch;
      return Calculated(ScCalcUnsigned32(L.Num.U32, s, Op));
    }
    if (b == btSet) {
      if (Op > opMul || !SameSetType()) return fdMismatch;
      for (std::size_t i = 0; i < L.Str.size(); ++i) {
        // Bytes missing from a shorter right map count as empty, and the result keeps the length
        // of the left map. For bytes 6 and 3, addition gives 7, subtraction 4 and multiplication
        // 2.
        const unsigned char r = i < R.Str.size() ? static_cast<unsigned char>(R.Str[i]) : 0;
        unsigned char l = static_cast<unsigned char>(L.Str[i]);
        l = Op == opAdd ? (l | r) : Op == opSub ? (l & ~r) : (l & r);
        L.Str[i] = static_cast<char>(l);
      }
      return fdOk;
    }
    // Only the text and character codes are of use from here on, and addition is their only
    // operator.
    if (Op != opAdd) return fdMismatch;
    switch (b) {
      case btString: {
        std::string s;
        if (!ConstText(R, s)) return fdMismatch;
        L.Str += s;
        return fdOk;
      }
      case btWideString: {
        std::u16string s;
        if (!ConstWideText(R, s)) return fdMismatch;
        L.WStr += s;
        return fdOk;
      }
      case btChar: {
        std::string s;
        if (!ConstText(R, s)) return fdMismatch;
        // The character is saved before InitValue turns L into a String. The right text was read
        // even earlier, so a mismatch leaves L a Char. 'a' + 'b' thus gives the String 'ab'.
        const char c = static_cast<char>(L.Num.U8);
        C.InitValue(L, TNumbering<TNo>::OfBase(C, btString), btString);
        L.Str = std::string(1, c) + s;
        return fdOk;
      }
      case btWideChar: {
        if (R.BaseType == btChar || R.BaseType == btWideChar) {
          L.Num.U16 = static_cast<std::uint16_t>(L.Num.U16 + (R.BaseType == btChar ? R.Num.U8 : R.Num.U16));
          return fdOk;
        }
        std::u16string s;
        if (!ConstWideText(R, s)) return fdMismatch;
        const char16_t c = static_cast<char16_t>(L.Num.U16);
        C.InitValue(L, TNumbering<TNo>::OfBase(C, btWideString), btWideString);
        L.WStr = std::u16string(1, c) + s;
        return fdOk;
      }
      default: return fdMismatch;
    }
  }

  // Ordinals and reals are reduced to an order of -1, 0 or 1, which one switch then turns into the
  // answer; sets fill in the result directly. Left values of the text and character codes are
  // refused.
  TFold Comparison(std::uint8_t Op) {
    const std::uint8_t b = L.BaseType;
    int order = 0;
    bool result = false;
    bool ordered = true;
    if (IsUnsignedOrdBase(b)) {
      std::uint32_t s = 0;
      if (!ConstUnsigned(R, s)) return fdMismatch;
      order = Order(LeftUnsigned(L), s);
    } else if (IsSignedOrdBase(b)) {
      std::uint32_t s = 0;
      if (!ConstUnsigned(R, s)) return fdMismatch;
      order = Order(LeftSigned(L), static_cast<std::int32_t>(s));
    } else if (b == btS64) {
      std::int64_t s = 0;
      if (!ScConstOrdinal(R, s)) return fdMismatch;
      order = Order(L.Num.S64, s);
    } else if (IsRealBase(b)) {
      long double s = 0;
      if (!ConstReal(R, s)) return fdMismatch;
      order = Order(LeftReal(L), s);
    } else if (b == btEnum) {
      std::uint32_t s = 0;
      // Enumeration values can be tested for equality only.
      if ((Op != opEqual && Op != opNotEqual) || !ConstUnsigned(R, s)) return fdMismatch;
      order = Order(L.Num.U32, s);
    } else if (b == btSet) {
      // Sets have no strict order here: >= asks whether the left set contains the right one, <=
      // the reverse.
      if (!SameSetType() || Op == opGreater || Op == opLess) return fdMismatch;
      ordered = false;
      switch (Op) {
        case opGreaterEqual: result = SetBitsIncluded(R.Str, L.Str); break;
        case opLessEqual: result = SetBitsIncluded(L.Str, R.Str); break;
        case opEqual: result = L.Str == R.Str; break;
        default: result = L.Str != R.Str; break;
      }
    } else {
      return fdMismatch;
    }
    if (ordered) {
      switch (Op) {
        case opGreaterEqual: result = order >= 0; break;
        case opLessEqual: result = order <= 0; break;
        case opGreater: result = order > 0; break;
        case opLess: result = order < 0; break;
        case opEqual: result = order == 0; break;
        // Run lets only the comparison range through, so the default can only be opNotEqual.
        default: result = order != 0; break;
      }
    }
    SetBoolean(result);
    return fdOk;
  }

  // The roles are swapped compared with the other groups: the right value is the set and the left
  // one the element.
  TFold Membership() {
    if (R.BaseType != btSet) return fdMismatch;
    const auto* set = dynamic_cast<const TScSetType*>(TNumbering<TNo>::Type(C, R.TypeNo));
    TScType* left = TNumbering<TNo>::Type(C, L.TypeNo);
    // The element type must be the very same type object once links are followed; a merely
    // compatible ordinal type is a mismatch. The cast also yields null for a right type that is
    // not a set type.
    if (!set || !left || C.ResolveTypeLink(set->SetElementType) != C.ResolveTypeLink(left))
      return fdMismatch;
    std::uint32_t bit = 0;
    if (!ConstUnsigned(L, bit)) return fdMismatch;
    // Element 10 lives in byte 1, bit 2. An ordinal beyond the stored map is simply not a member
    // and gives False.
    const std::uint32_t byte = bit / 8;
    SetBoolean(byte < R.Str.size() && ((static_cast<unsigned char>(R.Str[byte]) >> (bit % 8)) & 1));
    return fdOk;
  }

  void SetBoolean(bool Value) {
    const TNo boolean = TNumbering<TNo>::Boolean(C);
    const TScType* type = TNumbering<TNo>::Type(C, boolean);
    // The base code comes from the Boolean type itself, with btEnum used when that type cannot be
    // found. Both operands must have been evaluated by now, since L is overwritten.
    C.InitValue(L, boolean, type ? type->BaseType : btEnum);
    L.Num.U32 = Value ? 1 : 0;
  }

  TScPascalCompiler& C;
  V& L;
  const V& R;
};

// Returns true with the result in Left, or false after reporting exactly one message.
template <class TNo>
bool Fold(TScPascalCompiler& C, TScConstValue<TNo>& Left, const TScConstValue<TNo>& Right, std::uint8_t Op,
          std::int32_t Pos, std::int32_t Row, std::int32_t Col) {
  TFolder<TNo> folder(C, Left, Right);
  TFold outcome;
  // A standard exception thrown while folding becomes an internal compiler error instead of
  // leaving the compiler.
  try {
    outcome = folder.Run(Op);
  } catch (const std::exception& e) {
    C.MakeError("", ecInternalError, e.what());
    return false;
  }
  if (outcome == fdOk) return true;
  if (outcome == fdMismatch) {
    // A mismatch is pinned to the position passed in by the caller; the other messages keep the
    // position MakeError gives them.
    TScPascalCompilerMessage* m = C.MakeError("", ecTypeMismatch, "");
    m->SourcePos = Pos;
    m->Row = Row;
    m->Col = Col;
    return false;
  }
  switch (folder.Calc) {
    case crDivideByZero:
    case crZeroDivide: C.MakeError("", ecDivideByZero, ""); break;
    case crInvalidOp:
    case crOverflow: C.MakeError("", ecMathError, ScCalcFaultMessage(folder.Calc)); break;
    default: C.MakeError("", ecInternalError, ScCalcFaultMessage(folder.Calc)); break;
  }
  return false;
}

}  // namespace

// For constant expressions, whose values carry Types numbers. Left is overwritten with the result,
// so a caller that still needs the operand must copy it first.
bool TScPascalCompiler::FoldBinaryConstant(TScTypeConst& Left, const TScTypeConst& Right, std::uint8_t Op,
                                           std::int32_t Pos, std::int32_t Row, std::int32_t Col) {
  return Fold(*this, Left, Right, Op, Pos, Row, Col);
}

// The same folding for the code generator's values; a Boolean or String result gets its UsedTypes
// number through TNumbering.
bool TScPascalCompiler::FoldBinaryConstant(TScUsedConst& Left, const TScUsedConst& Right, std::uint8_t Op,
                                           std::int32_t Pos, std::int32_t Row, std::int32_t Col) {
  return Fold(*this, Left, Right, Op, Pos, Row, Col);
}

}  // namespace qn
