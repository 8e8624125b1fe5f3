// The shared arithmetic of ordinal and real values.
#include "qn/engine/scOperations.h"

#include <cfenv>
#include <climits>

#include "qn/engine/scBytecode.h"

namespace qn {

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
  const std::uint32_t d = Dest;
  const std::uint32_t s = Source;
  switch (Op) {
    case coAdd: Dest = d + s; break;
    case coSub: Dest = d - s; break;
    case coMul: Dest = d * s; break;
    case coDiv:
    case coMod:
      if (s == 0) return crDivideByZero;
      Dest = Op == coDiv ? d / s : d % s;
      break;
    case coShl: Dest = d << (s & 31); break;
    case coShr: Dest = d >> (s & 31); break;
    case coAnd: Dest = d & s; break;
    case coOr: Dest = d | s; break;
    case coXor: Dest = d ^ s; break;
    default: return crTypeMismatch;
  }
  return crOk;
}

TScCalcResult ScCalcSigned32(std::int32_t& Dest, std::int32_t Source, std::uint8_t Op) {
  const std::int32_t d = Dest;
  const std::uint32_t ud = static_cast<std::uint32_t>(d);
  const std::uint32_t us = static_cast<std::uint32_t>(Source);
  std::uint32_t r = 0;
  switch (Op) {
    case coAdd: r = ud + us; break;
    case coSub: r = ud - us; break;
    case coMul: r = ud * us; break;
    case coDiv:
    case coMod:
      if (Source == 0) return crDivideByZero;
      // The one quotient that does not fit 32 bits: the processor traps.
      if (d == INT32_MIN && Source == -1) return crIntOverflow;
      r = static_cast<std::uint32_t>(Op == coDiv ? d / Source : d % Source);
      break;
    case coShl: r = ud << (us & 31); break;
    case coShr: r = ud >> (us & 31); break;
    case coAnd: r = ud & us; break;
    case coOr: r = ud | us; break;
    case coXor: r = ud ^ us; break;
    default: return crTypeMismatch;
  }
  Dest = static_cast<std::int32_t>(r);
  return crOk;
}

TScCalcResult ScCalcInt64(std::int64_t& Dest, std::int64_t Source, std::uint8_t Op) {
  const std::int64_t d = Dest;
  const std::uint64_t ud = static_cast<std::uint64_t>(d);
  const std::uint64_t us = static_cast<std::uint64_t>(Source);
  std::uint64_t r = 0;
  switch (Op) {
    case coAdd: r = ud + us; break;
    case coSub: r = ud - us; break;
    case coMul: r = ud * us; break;
    case coDiv:
    case coMod:
      if (Source == 0) return crDivideByZero;
      // 64-bit division runs in software on the original platform and wraps.
      if (d == INT64_MIN && Source == -1) r = Op == coDiv ? ud : 0;
      else r = static_cast<std::uint64_t>(Op == coDiv ? d / Source : d % Source);
      break;
    case coAnd: r = ud & us; break;
    case coOr: r = ud | us; break;
    case coXor: r = ud ^ us; break;
    default: return crTypeMismatch;
  }
  Dest = static_cast<std::int64_t>(r);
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
