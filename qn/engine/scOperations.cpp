// The shared arithmetic of ordinal and real values.
#include "qn/engine/scOperations.h"

#include <cfenv>
#include <climits>

#include "qn/engine/scBytecode.h"

namespace qn {

namespace {

// The operators whose result bits do not depend on signedness, computed on
// unsigned values, where overflow wraps without undefined behaviour; false
// for any other operator.
template <class TUnsigned>
inline bool CalcBits(TUnsigned& Result, TUnsigned D, TUnsigned S, std::uint8_t Op) {
  switch (Op) {
    case coAdd: Result = D + S; return true;
    case coSub: Result = D - S; return true;
    case coMul: Result = D * S; return true;
    case coAnd: Result = D & S; return true;
    case coOr: Result = D | S; return true;
    case coXor: Result = D ^ S; return true;
    default: return false;
  }
}

// Shifts on 32 bits count modulo 32.
inline bool CalcShift32(std::uint32_t& Result, std::uint32_t D, std::uint32_t S, std::uint8_t Op) {
  switch (Op) {
    case coShl: Result = D << (S & 31); return true;
    case coShr: Result = D >> (S & 31); return true;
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
  if (CalcBits(Dest, Dest, Source, Op) || CalcShift32(Dest, Dest, Source, Op)) return crOk;
  if (Op != coDiv && Op != coMod) return crTypeMismatch;
  if (Source == 0) return crDivideByZero;
  Dest = Op == coDiv ? Dest / Source : Dest % Source;
  return crOk;
}

TScCalcResult ScCalcSigned32(std::int32_t& Dest, std::int32_t Source, std::uint8_t Op) {
  const std::uint32_t ud = static_cast<std::uint32_t>(Dest);
  const std::uint32_t us = static_cast<std::uint32_t>(Source);
  std::uint32_t r = 0;
  if (CalcBits(r, ud, us, Op) || CalcShift32(r, ud, us, Op)) {
    Dest = static_cast<std::int32_t>(r);
    return crOk;
  }
  if (Op != coDiv && Op != coMod) return crTypeMismatch;
  if (Source == 0) return crDivideByZero;
  // The one quotient that does not fit 32 bits: the processor traps.
  if (Dest == INT32_MIN && Source == -1) return crIntOverflow;
  Dest = Op == coDiv ? Dest / Source : Dest % Source;
  return crOk;
}

TScCalcResult ScCalcInt64(std::int64_t& Dest, std::int64_t Source, std::uint8_t Op) {
  const std::uint64_t ud = static_cast<std::uint64_t>(Dest);
  const std::uint64_t us = static_cast<std::uint64_t>(Source);
  std::uint64_t r = 0;
  if (CalcBits(r, ud, us, Op)) {
    Dest = static_cast<std::int64_t>(r);
    return crOk;
  }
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
