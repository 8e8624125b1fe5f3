// The shared arithmetic of ordinal and real values.
#include "qn/engine/scOperations.h"

#include <cfenv>
#include <climits>
#include <type_traits>

#include "qn/engine/scBytecode.h"

namespace qn {

namespace {

// The operators whose result bits do not depend on signedness, computed on
// the unsigned bits, where overflow wraps without undefined behaviour; false
// for any other operator.
template <class TInt>
inline bool CalcBits(TInt& Dest, TInt Source, std::uint8_t Op) {
  using TBits = std::make_unsigned_t<TInt>;
  const TBits d = static_cast<TBits>(Dest);
  const TBits s = static_cast<TBits>(Source);
  TBits r = 0;
  switch (Op) {
    case coAdd: r = d + s; break;
    case coSub: r = d - s; break;
    case coMul: r = d * s; break;
    case coAnd: r = d & s; break;
    case coOr: r = d | s; break;
    case coXor: r = d ^ s; break;
    default: return false;
  }
  Dest = static_cast<TInt>(r);
  return true;
}

// Shifts of 32-bit ordinals: logical, counted modulo 32.
template <class TInt>
inline bool CalcShift32(TInt& Dest, TInt Source, std::uint8_t Op) {
  const std::uint32_t d = static_cast<std::uint32_t>(Dest);
  const std::uint32_t count = static_cast<std::uint32_t>(Source) & 31;
  switch (Op) {
    case coShl: Dest = static_cast<TInt>(d << count); return true;
    case coShr: Dest = static_cast<TInt>(d >> count); return true;
    default: return false;
  }
}

}  // namespace

const char* ScCalcFaultMessage(TScCalcResult Result) {
  switch (Result) {
    case crDivideByZero: return "Division by zero";
    case crIntOverflow: return "Integer overflow";
    case crZeroDivide: return "Floating point division by zero";
    case crInvalidOp: return "Invalid floating point operation";
    case crOverflow: return "Floating point overflow";
    default: return "";
  }
}

TScCalcResult ScCalcUnsigned32(std::uint32_t& Dest, std::uint32_t Source, std::uint8_t Op) {
  if (CalcBits(Dest, Source, Op) || CalcShift32(Dest, Source, Op)) return crOk;
  if (Op != coDiv && Op != coMod) return crTypeMismatch;
  if (Source == 0) return crDivideByZero;
  Dest = Op == coDiv ? Dest / Source : Dest % Source;
  return crOk;
}

TScCalcResult ScCalcSigned32(std::int32_t& Dest, std::int32_t Source, std::uint8_t Op) {
  if (CalcBits(Dest, Source, Op) || CalcShift32(Dest, Source, Op)) return crOk;
  if (Op != coDiv && Op != coMod) return crTypeMismatch;
  if (Source == 0) return crDivideByZero;
  // The one quotient that does not fit 32 bits: the processor traps.
  if (Dest == INT32_MIN && Source == -1) return crIntOverflow;
  Dest = Op == coDiv ? Dest / Source : Dest % Source;
  return crOk;
}

TScCalcResult ScCalcInt64(std::int64_t& Dest, std::int64_t Source, std::uint8_t Op) {
  if (CalcBits(Dest, Source, Op)) return crOk;
  if (Op != coDiv && Op != coMod) return crTypeMismatch;
  if (Source == 0) return crDivideByZero;
  // 64-bit division runs in software on the original platform and wraps.
  if (Dest == INT64_MIN && Source == -1) Dest = Op == coDiv ? INT64_MIN : 0;
  else Dest = Op == coDiv ? Dest / Source : Dest % Source;
  return crOk;
}

TScCalcResult ScCalcReal(std::uint8_t Base, long double& Dest, long double Source, std::uint8_t Op) {
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile long double d = Dest;
  volatile long double s = Source;
  volatile long double r = 0;
  switch (Op) {
    case coAdd: r = d + s; break;
    case coSub: r = d - s; break;
    case coMul: r = d * s; break;
    case coDiv: r = d / s; break;
    default: return crTypeMismatch;
  }
  // Rounding to the destination precision can overflow by itself.
  if (Base == 7) r = static_cast<float>(r);
  else if (Base == 8) r = static_cast<double>(r);
  Dest = r;
  const int flags = std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  if (flags & FE_DIVBYZERO) return crZeroDivide;
  if (flags & FE_INVALID) return crInvalidOp;
  if (flags & FE_OVERFLOW) return crOverflow;
  return crOk;
}

}  // namespace qn
