// The arithmetic rules of ordinal and real values, shared by the
// interpreter's CALC instruction and the compiler's constant folding, so
// that a folded constant has exactly the value the same operation would give
// at run time.
//
// Ordinals are computed on 32 bits (the value read in its own width, signed
// ones sign-extended) and the caller truncates the result to its width; that
// truncation is the wrap-around. Reals are computed in extended precision and
// rounded to the precision of the destination type.
//
// Traps: x86-64 traps on integer division by zero and on the most negative
// 32-bit integer divided by -1, so both are answered as results here and
// never reach the processor. Real faults are read from the floating-point
// flags, since nothing traps on them.
#pragma once

#include <cstdint>

#include "qn/engine/scBytecode.h"

namespace qn {

enum TScCalcResult : std::uint8_t {
  crOk = 0,
  crTypeMismatch,
  crDivideByZero,  // integer division or modulo by zero
  crIntOverflow,   // the most negative 32-bit integer divided by -1
  crZeroDivide,    // real division by zero
  crInvalidOp,     // other invalid real operation (0/0, infinity - infinity)
  crOverflow,      // real result too large for the destination precision
};

// The message the platform gives the fault (empty for crOk and crTypeMismatch).
const char* ScCalcFaultMessage(TScCalcResult Result);

// Operators 0..9 of CALC on an unsigned ordinal held in 32 bits; shifts
// count modulo 32.
TScCalcResult ScCalcUnsigned32(std::uint32_t& Dest, std::uint32_t Source, std::uint8_t Op);
// The same for a signed ordinal, sign-extended to 32 bits; shifting right
// is logical on those 32 bits.
TScCalcResult ScCalcSigned32(std::int32_t& Dest, std::int32_t Source, std::uint8_t Op);

// Two LongInt values by a comparison operator up to cpEqual (the operators
// of COMPARE that order values), the test of most loops.
inline bool ScCompareLongInts(std::int32_t L, std::int32_t R, std::uint8_t Op) {
  switch (Op) {
    case cpGreaterEqual: return L >= R;
    case cpLessEqual: return L <= R;
    case cpGreater: return L > R;
    case cpLess: return L < R;
    case cpNotEqual: return L != R;
    default: return L == R;
  }
}
// Operators 0..4 and 7..9 on 64 bits; the most negative value divided by -1
// wraps. Shifts are not handled here (crTypeMismatch): the interpreter and
// the folding count them differently.
TScCalcResult ScCalcInt64(std::int64_t& Dest, std::int64_t Source, std::uint8_t Op);
// Operators 0..3 on reals; Base (7 Single, 8 Double, 9 Extended) gives the
// precision the result is rounded to. Dest receives the rounded result also
// when a fault is answered. Other operators: crTypeMismatch.
TScCalcResult ScCalcReal(std::uint8_t Base, long double& Dest, long double Source, std::uint8_t Op);

}  // namespace qn
