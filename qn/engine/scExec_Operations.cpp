// Value operations: assignment, arithmetic (CALC), comparison (COMPARE) and
// the unary instructions.
//
// Integer arithmetic wraps in the destination's width without overflow
// checks. x86-64 traps on integer division by zero and on the most negative
// 32-bit integer divided by -1, so both are checked before dividing; real
// faults are read from the floating-point flags around the operation, since
// nothing traps on them here.
#include <cstring>

#include "platform/rtl/rtlExceptions.h"
#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scOperations.h"

namespace qn {

// Runs the script engine's value operations on typed cells, choosing the work by the base type of
// the cell being written or, in comparisons, of the left operand. Calc and Compare convert the
// other operand to that type, then pass it to helpers that read a cell field at its own width and
// write it back cut to that width. A method that fails raises its error on the executor before it
// returns false, so a false result means the error is already set. Calc and the unary operations
// change their cell in place, while Compare writes 0 or 1 into a separate integer cell.
bool TScExec::AssignValue(TScValueRec* Dest, TScValueRec* Src) {
  if (ScAssignValue(Pool, Dest, Src)) return true;
  RaiseCode(ErTypeMismatch);
  return false;
}

bool TScExec::CopyElements(TScValueRec* Dest, TScValueRec* Src) {
  if (ScCopyElements(Pool, Dest, Src)) return true;
  RaiseCode(ErTypeMismatch);
  return false;
}

namespace {

// These three tests leave out btS64, btChar and btWideChar, so callers that accept those types
// must name them as well.
bool IsUnsigned(std::uint8_t B) { return B == btU8 || B == btU16 || B == btU32; }
bool IsSignedOrd(std::uint8_t B) { return B == btS8 || B == btS16 || B == btS32; }
bool IsReal(std::uint8_t B) { return B == btSingle || B == btDouble || B == btExtended; }

// The character types are read here as their code values because Calc does arithmetic on them too.
// The default reads all 32 bits, which also serves btProcPtr in Compare.
std::uint32_t ReadUnsigned(const TScValueRec* C) {
  switch (ScBaseOf(C)) {
    case btU8:
    case btChar: return C->Data.U8;
    case btU16:
    case btWideChar: return C->Data.U16;
    default: return C->Data.U32;
  }
}

// Keeps only the low bits that fit the cell, which is what makes narrow arithmetic wrap: 250 + 10
// in a btU8 cell is 260 and is stored as 4.
void WriteUnsigned(TScValueRec* C, std::uint32_t V) {
  switch (ScBaseOf(C)) {
    case btU8:
    case btChar: C->Data.U8 = static_cast<std::uint8_t>(V); break;
    case btU16:
    case btWideChar: C->Data.U16 = static_cast<std::uint16_t>(V); break;
    default: C->Data.U32 = V; break;
  }
}

// Reading through the signed field extends the sign, so a btS8 cell holding the byte 0xFF gives -1
// and not 255.
std::int32_t ReadSigned(const TScValueRec* C) {
  switch (ScBaseOf(C)) {
    case btS8: return C->Data.S8;
    case btS16: return C->Data.S16;
    default: return C->Data.S32;
  }
}

// V is unsigned so that callers can wrap without signed overflow, and the unsigned field of the
// same width receives the same bits. For btS8, 100 + 100 = 200 is stored as 0xC8 and reads back as
// -56.
void WriteSigned(TScValueRec* C, std::uint32_t V) {
  switch (ScBaseOf(C)) {
    case btS8: C->Data.U8 = static_cast<std::uint8_t>(V); break;
    case btS16: C->Data.U16 = static_cast<std::uint16_t>(V); break;
    default: C->Data.U32 = V; break;
  }
}

long double ReadReal(const TScValueRec* C) {
  switch (ScBaseOf(C)) {
    case btSingle: return C->Data.Single;
    case btDouble: return C->Data.Double;
    default: return ScGetExtended(C);
  }
}

// Arithmetic is done in long double, and the value is rounded to the cell's own precision only
// here.
void WriteReal(TScValueRec* C, long double V) {
  switch (ScBaseOf(C)) {
    case btSingle: C->Data.Single = static_cast<float>(V); break;
    case btDouble: C->Data.Double = static_cast<double>(V); break;
    default: ScSetExtended(C, V); break;
  }
}

// Works on a local copy, so Dest keeps its old value when the operation reports a fault.
TScCalcResult CalcUnsigned(TScValueRec* Dest, std::uint32_t S, std::uint8_t Op) {
  std::uint32_t d = ReadUnsigned(Dest);
  const TScCalcResult result = ScCalcUnsigned32(d, S, Op);
  if (result == crOk) WriteUnsigned(Dest, d);
  return result;
}

TScCalcResult CalcSigned(TScValueRec* Dest, std::int32_t S, std::uint8_t Op) {
  std::int32_t d = ReadSigned(Dest);
  const TScCalcResult result = ScCalcSigned32(d, S, Op);
  if (result == crOk) WriteSigned(Dest, static_cast<std::uint32_t>(d));
  return result;
}

std::uint64_t ShiftInt64(std::uint64_t V, std::int64_t Source, bool Left) {
  // The count is the low byte: 0..63 shift, 64..127 clear, and 128..255
  // shift by the count modulo 32.
  unsigned count = static_cast<unsigned>(Source & 0xFF);
  // For example, a source of 130 shifts by 2, and -1 has the low byte 255 and shifts by 31. A
  // source of 70 gives 0. The count that reaches the shift is below 64, as C++ requires for a
  // 64-bit value.
  if (count >= 128) count %= 32;
  else if (count >= 64) return 0;
  // V is unsigned, so a right shift brings in zeros and not copies of the sign: -8 shifted right
  // by 1 gives 0x7FFFFFFFFFFFFFFC.
  return Left ? V << count : V >> count;
}

TScCalcResult CalcInt64(TScValueRec* Dest, std::int64_t S, std::uint8_t Op) {
  // Shifts are handled here because their count follows the rule in ShiftInt64; the other
  // operators work directly on the cell's field.
  if (Op == coShl || Op == coShr) {
    Dest->Data.S64 = static_cast<std::int64_t>(ShiftInt64(static_cast<std::uint64_t>(Dest->Data.S64), S, Op == coShl));
    return crOk;
  }
  return ScCalcInt64(Dest->Data.S64, S, Op);
}

TScCalcResult CalcReal(TScValueRec* Dest, long double S, std::uint8_t Op) {
  long double d = ReadReal(Dest);
  const TScCalcResult result = ScCalcReal(ScBaseOf(Dest), d, S, Op);
  // Unlike the integer helpers, this writes d back after a floating-point fault too, before Calc
  // raises the error. Only a type mismatch leaves Dest alone.
  if (result != crTypeMismatch) WriteReal(Dest, d);
  return result;
}

// Both cells must share one type record; two set types of equal size do not match. CalcSet relies
// on this when it sizes the result from Dest's type alone.
bool SameSetType(const TScValueRec* A, const TScValueRec* B) {
  return ScBaseOf(A) == btSet && ScBaseOf(B) == btSet && A->FType == B->FType;
}

// Union, difference or intersection of two sets of one type, byte by byte.
void CalcSet(TScValueRec* Dest, const TScValueRec* Src, std::uint8_t Op) {
  // A copy, so that Src's text stays intact during the loop even when both operands are the same
  // cell.
  std::string d = ScStringOf(Dest);
  const std::string& s = ScStringOf(Src);
  d.resize(Dest->FType->SetByteSize, '\0');
  for (std::size_t i = 0; i < d.size(); ++i) {
    // A source text shorter than the set counts as having zero bytes at its end.
    const unsigned char sb = i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
    unsigned char db = static_cast<unsigned char>(d[i]);
    // With the bytes 0011 and 0110, coAdd gives 0111, coSub gives 0001 and the remaining case,
    // coMul, gives 0010.
    db = Op == coAdd ? (db | sb) : Op == coSub ? (db & ~sb) : (db & sb);
    d[i] = static_cast<char>(db);
  }
  ScSetString(Dest, std::move(d));
  // Makes sure that a set with a nonzero byte size ends up with a text of its full size, even if
  // setting the string left the pointer null.
  if (!Dest->Data.Str && Dest->FType->SetByteSize) Dest->Data.Str = ScNewText(std::string(Dest->FType->SetByteSize, '\0'));
}

bool SetContains(const TScValueRec* Set, std::uint32_t Bit) {
  const std::string& s = ScStringOf(Set);
  // Bit 10 lies in byte 1 at position 2. A bit past the end of the stored text counts as not in
  // the set.
  const std::uint32_t byte = Bit / 8;
  return byte < s.size() && (static_cast<unsigned char>(s[byte]) >> (Bit % 8)) & 1;
}

// Every bit of Sub is in Super.
bool SetIncluded(const TScValueRec* Sub, const TScValueRec* Super) {
  const std::string& a = ScStringOf(Sub);
  const std::string& b = ScStringOf(Super);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char bb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (static_cast<unsigned char>(a[i]) & ~bb) return false;
  }
  return true;
}

// Tests inclusion both ways instead of comparing the texts, so two sets that differ only in zero
// bytes at the end are equal.
bool SetEqual(const TScValueRec* A, const TScValueRec* B) { return SetIncluded(A, B) && SetIncluded(B, A); }

}  // namespace

bool TScExec::Calc(TScValueRec* Dest, TScValueRec* Src, std::uint8_t Operator) {
  if (Operator > coXor) {
    RaiseCode(erInvalidOpcodeParameter);
    return false;
  }
  const std::uint8_t base = ScBaseOf(Dest);
  bool accepted = false;
  // Decides from the operator and Dest's type alone, before anything is converted or written. The
  // branches below count on this: their final else can take whatever is left as a set.
  switch (Operator) {
    case coAdd:
      accepted = IsUnsigned(base) || IsSignedOrd(base) || IsReal(base) || base == btS64 || base == btChar ||
                 base == btWideChar || base == btString || base == btPChar || base == btWideString || base == btSet;
      break;
    case coSub:
      accepted = IsUnsigned(base) || IsSignedOrd(base) || IsReal(base) || base == btS64 || base == btChar ||
                 base == btWideChar || base == btSet;
      break;
    case coMul:
      accepted = IsUnsigned(base) || IsSignedOrd(base) || IsReal(base) || base == btS64 || base == btSet;
      break;
    case coDiv:
      accepted = IsUnsigned(base) || IsSignedOrd(base) || IsReal(base) || base == btS64;
      break;
    // The operators without a case of their own work on integers only, so reals, characters, texts
    // and sets are refused.
    default:
      accepted = IsUnsigned(base) || IsSignedOrd(base) || base == btS64;
      break;
  }
  if (!accepted || (base == btSet && !SameSetType(Dest, Src))) {
    RaiseCode(ErTypeMismatch);
    return false;
  }
  bool converted = true;
  TScCalcResult result = crOk;
  // Conversions and string growth can throw. A standard exception is caught here and raised as a
  // script error that carries the original, so it does not unwind through the caller.
  try {
    // Characters are calculated by code value, not joined as text: a btChar cell holding 65 plus 1
    // becomes 66.
    if (IsUnsigned(base) || base == btChar || base == btWideChar) {
      result = CalcUnsigned(Dest, ScValueToUInt(Src, converted), Operator);
    } else if (IsSignedOrd(base)) {
      result = CalcSigned(Dest, ScValueToInt(Src, converted), Operator);
    } else if (IsReal(base)) {
      result = CalcReal(Dest, ScValueToReal(Src, converted), Operator);
    } else if (base == btS64) {
      result = CalcInt64(Dest, ScValueToInt64(Src, converted), Operator);
    } else if (base == btString || base == btPChar) {
      // Added in place: a text grows without being copied each time.
      std::string tail = ScValueToString(Src, converted);
      // The sum is made in 64 bits so that it cannot wrap before the test. A text of exactly the
      // maximum length is still allowed.
      if (std::uint64_t{ScStringOf(Dest).size()} + tail.size() > ScMaxStringLength) {
        RaiseCode(erOutOfMemory);
        return false;
      }
      // The tail is a separate string, so adding a text to itself works: "ab" becomes "abab". An
      // empty tail leaves Dest untouched.
      if (!tail.empty()) ScOwnString(Dest, ScStringOf(Dest).size() + tail.size()).append(tail);
    } else if (base == btWideString) {
      std::u16string tail = ScValueToWideString(Src, converted);
      // The limit is in bytes, and each UTF-16 unit takes two.
      if (2 * (std::uint64_t{ScWideStringOf(Dest).size()} + tail.size()) > ScMaxStringLength) {
        RaiseCode(erOutOfMemory);
        return false;
      }
      ScSetWideString(Dest, ScWideStringOf(Dest) + tail);
    } else {
      CalcSet(Dest, Src, Operator);
    }
  } catch (const std::exception& e) {
    RaiseError(erException, e.what(), std::current_exception());
    return false;
  }
  // Integer and real division by zero raise the same error code, but the attached exception
  // differs: EDivByZero here, EZeroDivide for crZeroDivide below.
  if (result == crDivideByZero) {
    RaiseError(ErDivideByZero, std::string(), std::make_exception_ptr(EDivByZero(ScCalcFaultMessage(result))));
    return false;
  }
  // This fault is raised under the general erException code, so its message is passed along, where
  // the other faults pass an empty one.
  if (result == crIntOverflow) {
    RaiseError(erException, ScCalcFaultMessage(result), std::make_exception_ptr(EIntOverflow(ScCalcFaultMessage(result))));
    return false;
  }
  if (result == crZeroDivide) {
    RaiseError(ErDivideByZero, std::string(), std::make_exception_ptr(EZeroDivide(ScCalcFaultMessage(result))));
    return false;
  }
  if (result == crInvalidOp) {
    RaiseError(ErMathError, std::string(), std::make_exception_ptr(EInvalidOp(ScCalcFaultMessage(result))));
    return false;
  }
  if (result == crOverflow) {
    RaiseError(ErMathError, std::string(), std::make_exception_ptr(EOverflow(ScCalcFaultMessage(result))));
    return false;
  }
  // Tested after the fault results, so a fault is the error raised when both occur.
  if (!converted) {
    RaiseCode(ErTypeMismatch);
    return false;
  }
  return true;
}

bool TScExec::Compare(TScValueRec* Left, TScValueRec* Right, TScValueRec* Dest, std::uint8_t Operator) {
  bool result = false;
  // A cell without a type can only be tested for equality. The operators that order values raise a
  // mismatch, and cpIn counts as an invalid operator here.
  if (!Left->FType || !Right->FType) {
    if (Operator > cpIn - 1) {
      RaiseCode(erInvalidOpcodeParameter);
      return false;
    }
    if (Operator < cpNotEqual) {
      RaiseCode(ErTypeMismatch);
      return false;
    }
    const bool bothNull = !Left->FType && !Right->FType;
    // Two untyped cells are equal, and one untyped cell differs from any typed one. With one
    // untyped cell and cpNotEqual, this is false == false, which gives true.
    result = (Operator == cpEqual) == bothNull;
  } else if (Operator > cpIn) {
    RaiseCode(erInvalidOpcodeParameter);
    return false;
  } else if (Operator == cpIn) {
    bool ok = false;
    const std::uint32_t bit = ScValueToUInt(Left, ok);
    if (ScBaseOf(Right) != btSet || !ok) {
      RaiseCode(ErTypeMismatch);
      return false;
    }
    // A value beyond the set's range is an error and not simply "not in the set": with 256 bits,
    // 255 is the last one accepted.
    if (bit >= Right->FType->SetBitCount) {
      RaiseCode(erOutofRecordRange);
      return false;
    }
    result = SetContains(Right, bit);
  } else {
    // -1, 0 or 1 of left against right, by the left operand's type.
    int order = 0;
    bool ok = true;
    auto orderOf = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
    const std::uint8_t base = ScBaseOf(Left);
    const std::uint8_t rightBase = ScBaseOf(Right);
    // Besides -1, 0 and 1, order can become 2 for unordered reals, or 3 for sets, whose result is
    // already final.
    switch (base) {
      case btU8:
        // Against a text, a byte is compared as a one-character text, so 65 equals "A" and sorts
        // before "AB".
        if (rightBase == btString || rightBase == btPChar) {
          order = std::string(1, Left->Data.Char).compare(ScValueToString(Right, ok));
          // compare may return any positive number, so it is cut to 1 here and below; a raw 2 or 3
          // would be taken for one of the special orders.
          order = order < 0 ? -1 : order > 0;
        } else {
          order = orderOf(static_cast<std::uint32_t>(Left->Data.U8), ScValueToUInt(Right, ok));
        }
        break;
      case btU16:
      case btU32:
      case btProcPtr:
        order = orderOf(ReadUnsigned(Left), ScValueToUInt(Right, ok));
        break;
      case btS8:
      case btS16:
      case btS32:
        order = orderOf(ReadSigned(Left), ScValueToInt(Right, ok));
        break;
      case btSingle:
      case btDouble:
      case btExtended: {
        const long double l = ReadReal(Left);
        const long double r = ScValueToReal(Right, ok);
        // Unordered (NaN) answers only "<>".
        if (l != l || r != r) order = 2;
        else order = orderOf(l, r);
        break;
      }
      case btString:
      case btPChar:
        order = ScStringOf(Left).compare(ScValueToString(Right, ok));
        order = order < 0 ? -1 : order > 0;
        break;
      case btS64:
        order = orderOf(Left->Data.S64, ScValueToInt64(Right, ok));
        break;
      case btChar:
        order = std::string(1, Left->Data.Char).compare(ScValueToString(Right, ok));
        order = order < 0 ? -1 : order > 0;
        break;
      case btWideString:
        order = ScWideStringOf(Left).compare(ScValueToWideString(Right, ok));
        order = order < 0 ? -1 : order > 0;
        break;
      case btWideChar:
        order = std::u16string(1, Left->Data.WideChar).compare(ScValueToWideString(Right, ok));
        order = order < 0 ? -1 : order > 0;
        break;
      case btSet:
        // Sets have no strict subset test, so only inclusion and equality are answered.
        if (!SameSetType(Left, Right) || Operator == cpGreater || Operator == cpLess) {
          RaiseCode(ErTypeMismatch);
          return false;
        }
        switch (Operator) {
          // Left >= Right means that Left holds every element of Right, hence the swapped
          // arguments: {1,2,3} >= {1,3} is true.
          case cpGreaterEqual: result = SetIncluded(Right, Left); break;
          case cpLessEqual: result = SetIncluded(Left, Right); break;
          case cpEqual: result = SetEqual(Left, Right); break;
          default: result = !SetEqual(Left, Right); break;
        }
        order = 3;
        break;
      default:
        RaiseCode(ErTypeMismatch);
        return false;
    }
    // A failed conversion is caught before Dest is written, whatever order came out of it.
    if (!ok) {
      RaiseCode(ErTypeMismatch);
      return false;
    }
    if (order == 2) {
      result = Operator == cpNotEqual;
    } else if (order != 3) {
      switch (Operator) {
        case cpGreaterEqual: result = order >= 0; break;
        case cpLessEqual: result = order <= 0; break;
        case cpGreater: result = order > 0; break;
        case cpLess: result = order < 0; break;
        case cpNotEqual: result = order != 0; break;
        default: result = order == 0; break;
      }
    }
  }
  const std::uint8_t destBase = ScBaseOf(Dest);
  // Relies on the bases from btU8 to btS32 being the integer types up to 32 bits, since whatever
  // is not unsigned is written as signed.
  if (destBase < btU8 || destBase > btS32) {
    RaiseCode(ErTypeMismatch);
    return false;
  }
  // Both operands have been read by now, so Dest may be the same cell as Left or Right.
  if (IsUnsigned(destBase)) WriteUnsigned(Dest, result ? 1 : 0);
  else WriteSigned(Dest, result ? 1 : 0);
  return true;
}

bool TScExec::NotValue(TScValueRec* Cell) {
  const std::uint8_t base = ScBaseOf(Cell);
  // This is the logical not: 0 becomes 1 and any other value becomes 0, so 5 gives 0. BitNotValue
  // flips the bits instead.
  if (IsUnsigned(base)) WriteUnsigned(Cell, ReadUnsigned(Cell) == 0 ? 1 : 0);
  else if (IsSignedOrd(base)) WriteSigned(Cell, ReadSigned(Cell) == 0 ? 1 : 0);
  else {
    RaiseCode(ErTypeMismatch);
    return false;
  }
  return true;
}

bool TScExec::NegValue(TScValueRec* Cell) {
  const std::uint8_t base = ScBaseOf(Cell);
  // Subtracting from zero in unsigned arithmetic wraps and does not overflow: 1 in a btU8 cell
  // becomes 255, and the most negative btS32 value stays as it is.
  if (IsUnsigned(base)) WriteUnsigned(Cell, 0u - ReadUnsigned(Cell));
  else if (IsSignedOrd(base)) WriteSigned(Cell, 0u - static_cast<std::uint32_t>(ReadSigned(Cell)));
  else if (IsReal(base)) WriteReal(Cell, -ReadReal(Cell));
  // The compiler emits negation of Int64 values, so it is accepted here.
  else if (base == btS64) Cell->Data.S64 = static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(Cell->Data.S64));
  else {
    RaiseCode(ErTypeMismatch);
    return false;
  }
  return true;
}

bool TScExec::BitNotValue(TScValueRec* Cell) {
  const std::uint8_t base = ScBaseOf(Cell);
  // The flip is done in 32 bits and cut to the cell's width on writing, so 5 in a btU8 cell
  // becomes 250.
  if (IsUnsigned(base)) WriteUnsigned(Cell, ~ReadUnsigned(Cell));
  else if (IsSignedOrd(base)) WriteSigned(Cell, ~static_cast<std::uint32_t>(ReadSigned(Cell)));
  else if (base == btS64) Cell->Data.S64 = ~Cell->Data.S64;
  else {
    RaiseCode(ErTypeMismatch);
    return false;
  }
  return true;
}

}  // namespace qn
