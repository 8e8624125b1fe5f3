// The built-in functions every interpreter registers: strings, numbers and
// text, real math, arrays, Variants and the run-time error state.
//
// They are ordinary natives: for a function the result is the top of the
// stack and the first parameter the cell below it; for a procedure the first
// parameter is the top. Number texts are locale-free (the run-time
// library's number forms).
#include <cfenv>
#include <cmath>
#include <string>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/engine/scExec.h"

namespace qn {

namespace {

// Each value is both the Ext1 number its native is registered with and its index in the names
// table of RegisterBuiltins, so the two lists must keep the same order. Number 9 is a gap: the
// table holds nullptr there and biUpperCase is set to 10 explicitly.
enum TBuiltin : std::uintptr_t {
  biIntToStr = 0, biStrToInt, biStrToIntDef, biPos, biCopy, biDelete, biInsert, biStrGet, biStrSet,
  biUpperCase = 10, biLowerCase, biTrim, biLength, biSetLength, biSin, biCos, biSqrt, biRound, biTrunc,
  biInt, biPi, biAbs, biStrToFloat, biFloatToStr, biPadL, biPadR, biPadZ, biReplicate, biAssigned,
  biRaiseLastException, biRaiseException, biExceptionType, biExceptionParam, biExceptionProc,
  biExceptionPos, biExceptionToString, biAnsiUpperCase, biAnsiLowerCase,
};

const char* const OutOfStringRange = "Out Of String Range";
const char* const InvalidTypeText = "Invalid Type";
const char* const FloatingPointException = "Floating Point Exception";

// Stack positions of a call's values.
struct TArgs {
  // Borrowed for one call. All positions are worked out from its current Count, so they hold only
  // while nothing is pushed or popped.
  TScValueList* Stack;
  // True when a result cell lies on top, which moves each parameter one cell down.
  bool IsFunction;
  std::uint32_t Result() const { return Stack->Count() - 1; }
  // With ten cells on the stack, parameter 0 is cell 8 for a function and cell 9 for a procedure;
  // parameter 1 is one lower in both cases.
  std::uint32_t Param(std::uint32_t I) const { return Stack->Count() - 1 - I - (IsFunction ? 1 : 0); }
  // Follows a pointer cell to the value behind it, so a built-in that changes its parameter
  // reaches the variable itself. Callers test the result for null.
  TScValueRec* Cell(std::uint32_t I) const { return ScDerefPointer(Stack->ItemAt(Param(I))); }
  std::string Str(std::uint32_t I) const {
    std::string s;
    ScGetStringParam(Stack, Param(I), s);
    return s;
  }
  // The text of parameter I as Str reads it, without a copy when it is a
  // string (a long text is then read where it is); Scratch holds any other.
  const std::string& Text(std::uint32_t I, std::string& Scratch) const {
    const TScValueRec* cell = Cell(I);
    // The reference returned here points into the cell's own string and is good only until that
    // cell changes.
    if (cell && ScBaseOf(cell) == btString) return ScStringOf(cell);
    ScGetStringParam(Stack, Param(I), Scratch);
    return Scratch;
  }
  std::int32_t Int(std::uint32_t I) const { return ScGetIntParam(Stack, Param(I)); }
  long double Real(std::uint32_t I) const { return ScGetRealParam(Stack, Param(I)); }
  void SetStr(std::string_view S) const { ScSetStringParam(Stack, Result(), S); }
  void SetInt(std::int32_t V) const { ScSetSignedIntParam(Stack, Result(), V); }
  void SetUInt(std::uint32_t V) const { ScSetIntParam(Stack, Result(), V); }
  void SetReal(long double V) const { ScSetRealParam(Stack, Result(), V); }
};

bool IsStringCell(const TScValueRec* Cell) { return Cell && ScBaseOf(Cell) == btString; }

// Text to real: the platform's real form with "." as the decimal mark.
bool TextToReal(std::string_view S, long double& Value) { return qnTryTextToFloat(S, Value, '.'); }

// Fixed-point text with 12 decimals and "." as the decimal mark, rounded as
// the platform's decimal conversion rounds (18 significant digits). Large
// values stay in fixed-point form too: their digits past the 18th are zeros.
std::string RealToText(long double V) {
  // The digits stand behind an implied decimal point that Exponent moves. 12.5 has the digits 125
  // and Exponent 2, which gives "12", the point, then "5" and eleven zeros.
  const TQnFloatRec r = qnFloatToDecimal(V, 18, 12);
  if (r.Kind == TQnFloatRec::fkNaN) return "NAN";
  if (r.Kind == TQnFloatRec::fkInfinite) return r.Negative ? "-INF" : "INF";
  // Any place without a stored digit reads as zero, on both sides. For 0.05 (first digit 5,
  // Exponent -1) the first decimal asks for index -1 and gets 0, the second gets the 5.
  auto digit = [&r](long I) { return I >= 0 && I < static_cast<long>(r.Digits.size()) ? r.Digits[I] : '0'; };
  std::string s = r.Negative ? "-" : "";
  if (r.Exponent <= 0) s += '0';
  for (long i = 0; i < r.Exponent; ++i) s += digit(i);
  s += '.';
  for (long k = 0; k < 12; ++k) s += digit(r.Exponent + k);
  return s;
}

// Round to nearest (halves to even) or toward zero, as a 64-bit integer of
// which the caller keeps the low 32 bits; false for NaN and values outside
// the 64-bit range, which the original platform's FPU refuses.
bool RealToInt64(long double V, bool Truncate, std::int64_t& Result) {
  // NaN must go first: every comparison with it is false, so the range test below would let it
  // through to the cast.
  if (std::isnan(V)) return false;
  // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4; truncation gives 2 and 3.
  const long double r = Truncate ? std::trunc(V) : std::nearbyint(V);
  // The bounds are -2^63, which fits, and 2^63, which is one too many; hence the different
  // comparisons. A cast outside them would be undefined.
  if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return false;
  Result = static_cast<std::int64_t>(r);
  return true;
}

// Uses the floating-point status flags as its error channel: clear them, calculate, then look at
// what was set. A failure is reported by raising the error, while the return value stays true.
bool RealBuiltin(TScExec* Exec, const TArgs& A, std::uintptr_t Index) {
  // The flags are sticky, so one left by earlier code would be taken for a failure of this call.
  std::feclearexcept(FE_ALL_EXCEPT);
  bool failed = false;
  // Volatile forces the value to be read at run time, so the calculation and its flags are not
  // folded away by the compiler. Pi has no parameter to read, and the two text conversions fetch
  // theirs in their own case.
  volatile long double x = Index == biPi || Index == biStrToFloat || Index == biFloatToStr ? 0 : A.Real(0);
  switch (Index) {
    case biSin: A.SetReal(std::sin(x)); break;
    case biCos: A.SetReal(std::cos(x)); break;
    case biSqrt: A.SetReal(std::sqrt(x)); break;
    case biRound:
    case biTrunc: {
      // The low 32 bits are kept as a signed number: 4294967301 gives 5 and 3000000000 gives
      // -1294967296. Only values beyond 64 bits fail.
      std::int64_t v = 0;
      if (!RealToInt64(x, Index == biTrunc, v)) failed = true;
      else A.SetInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
      break;
    }
    case biInt: A.SetReal(std::trunc(x)); break;
    case biPi: A.SetReal(3.1415926535897932385L); break;
    case biAbs: A.SetReal(std::fabs(x)); break;
    case biStrToFloat: {
      // Text that is no number, or none an Extended can hold, reads as 0
      // without an error (the refused conversion may leave its overflow flag).
      long double v = 0;
      if (!TextToReal(A.Str(0), v)) {
        v = 0;
        std::feclearexcept(FE_ALL_EXCEPT);
      }
      A.SetReal(v);
      break;
    }
    case biFloatToStr: A.SetStr(RealToText(A.Real(0))); break;
  }
  // Underflow and inexact are left out because ordinary results set them too. The square root of
  // -1 sets FE_INVALID and fails here.
  if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW)) failed = true;
  // Raising comes last, since an error can cut the stack back to a try frame and the positions in
  // A would no longer fit.
  if (failed) Exec->RaiseErrorCode(erCustomError, FloatingPointException);
  return true;
}

// Fills up to Width and never cuts: "42" with width 5 and '0' on the left gives "00042", while a
// text already that long comes back whole.
std::string Pad(const std::string& S, std::int32_t Width, char Fill, bool Left) {
  // Taken in 64 bits, so a negative Width gives a negative difference instead of an overflow.
  const std::int64_t missing = static_cast<std::int64_t>(Width) - static_cast<std::int64_t>(S.size());
  if (missing <= 0) return S;
  const std::string fill(static_cast<std::size_t>(missing), Fill);
  return Left ? fill + S : S + fill;
}

// Picks the built-in by the number in Ext1. False does not always mean that an error was raised: a
// parameter that is no string cell makes Delete, Insert, StrGet and SetLength return false without
// raising one.
bool ScBuiltinProc(TScExec* Exec, TScProcRec* Proc, TScValueList* /*Globals*/, TScValueList* Stack) {
  const std::uintptr_t index = Proc->Ext1;
  // Every built-in without a result has to be listed here. One left out would be taken for a
  // function and read its parameters one cell too deep.
  const bool isProcedure = index == biDelete || index == biInsert || index == biStrSet || index == biSetLength ||
                           index == biRaiseLastException || index == biRaiseException;
  const TArgs a{Stack, !isProcedure};
  // A text that would pass the engine's length limit is refused as memory
  // that cannot be had, before any of it is made.
  auto tooLong = [Exec](std::uint64_t Length) {
    // A text of exactly the limit is still allowed. Callers turn negative lengths into 0 before
    // asking, as the parameter is unsigned.
    if (Length <= ScMaxStringLength) return false;
    Exec->RaiseCode(erOutOfMemory);
    return true;
  };
  switch (index) {
    case biIntToStr: a.SetStr(IfIntToStr(a.Int(0))); return true;
    case biStrToInt: a.SetInt(IfStrToInt(a.Str(0))); return true;
    case biStrToIntDef: a.SetInt(IfStrToIntDef(a.Str(0), a.Int(1))); return true;
    case biPos: {
      // Two scratch strings are needed because both texts are in use at the same time.
      std::string scratch0, scratch1;
      const std::string& sub = a.Text(0, scratch0);
      // An empty text counts as not found; find alone would report it at the first position.
      const std::size_t at = sub.empty() ? std::string::npos : a.Text(1, scratch1).find(sub);
      a.SetInt(at == std::string::npos ? 0 : static_cast<std::int32_t>(at + 1));
      return true;
    }
    case biCopy: {
      std::string scratch;
      const std::string& s = a.Text(0, scratch);
      // A start below 1 moves to 1 and leaves the count as it is, so Copy("hello", 0, 2) gives
      // "he". A count past the end is cut by substr: Copy("hello", 4, 100) gives "lo".
      std::int64_t from = a.Int(1);
      const std::int64_t count = a.Int(2);
      if (from < 1) from = 1;
      if (from > static_cast<std::int64_t>(s.size()) || count < 0) a.SetStr("");
      else a.SetStr(s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count)));
      return true;
    }
    case biDelete: {
      TScValueRec* cell = a.Cell(0);
      if (!IsStringCell(cell)) return false;
      const std::int64_t from = a.Int(1);
      const std::int64_t count = a.Int(2);
      // Unlike Copy, a start below 1 is not moved: nothing is deleted and the call succeeds.
      // Delete("hello", 2, 3) leaves "ho".
      if (from < 1 || from > static_cast<std::int64_t>(ScStringOf(cell).size()) || count <= 0) return true;
      // Changed in place: its own text (copied only when shared).
      ScOwnString(cell).erase(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
      return true;
    }
    case biInsert: {
      TScValueRec* cell = a.Cell(1);
      if (!IsStringCell(cell)) return false;
      const std::size_t size = ScStringOf(cell).size();
      std::int64_t at = a.Int(2);
      if (at < 1) at = 1;
      // A position past the end appends: with five characters, 9 becomes 6, which is offset 5.
      if (at > static_cast<std::int64_t>(size)) at = static_cast<std::int64_t>(size) + 1;
      // The inserted text is the argument's own cell's: the change below
      // leaves it as it is, shared or not.
      std::string scratch;
      const std::string& inserted = a.Text(0, scratch);
      // Asked before the target is touched, so a refused insert leaves it unchanged.
      if (tooLong(std::uint64_t{size} + inserted.size())) return false;
      ScOwnString(cell, size + inserted.size()).insert(static_cast<std::size_t>(at - 1), inserted);
      return true;
    }
    case biStrGet: {
      TScValueRec* cell = a.Cell(0);
      if (!IsStringCell(cell)) return false;
      const std::string& s = ScStringOf(cell);
      const std::int32_t i = a.Int(1);
      // The test for i < 1 has to stand first; a negative i cast to size_t would be a huge number.
      if (i < 1 || static_cast<std::size_t>(i) > s.size()) {
        Exec->RaiseErrorCode(erCustomError, OutOfStringRange);
        return false;
      }
      // Going through unsigned char keeps bytes above 127 positive: 0xE9 gives 233, not a
      // sign-extended value.
      a.SetUInt(static_cast<unsigned char>(s[static_cast<std::size_t>(i - 1)]));
      return true;
    }
    case biStrSet: {
      // Parameter 0 is the new character, 1 the position and 2 the string to change.
      TScValueRec* cell = a.Cell(2);
      if (!IsStringCell(cell)) {
        Exec->RaiseErrorCode(erCustomError, InvalidTypeText);
        return false;
      }
      const std::int32_t i = a.Int(1);
      if (i < 1 || static_cast<std::size_t>(i) > ScStringOf(cell).size()) {
        Exec->RaiseErrorCode(erCustomError, OutOfStringRange);
        return true;
      }
      // Only the low byte of the character number is stored, so 321 writes the same as 65.
      // ScOwnString keeps the change out of other cells that share the text.
      ScOwnString(cell)[static_cast<std::size_t>(i - 1)] = static_cast<char>(ScGetUIntParam(Stack, a.Param(0)));
      return true;
    }
    case biUpperCase: a.SetStr(IfFastUpperCase(a.Str(0))); return true;
    case biLowerCase: a.SetStr(IfFastLowerCase(a.Str(0))); return true;
    case biTrim: {
      const std::string s = a.Str(0);
      // Only spaces are trimmed; tabs and line breaks stay. For "  ab " the first hit is 2 and the
      // last 3, so two characters are kept. A text of blanks alone has no first hit and gives an
      // empty string.
      const std::size_t first = s.find_first_not_of(' ');
      a.SetStr(first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1));
      return true;
    }
    case biLength: {
      std::string scratch;
      a.SetInt(static_cast<std::int32_t>(a.Text(0, scratch).size()));
      return true;
    }
    case biSetLength: {
      TScValueRec* cell = a.Cell(0);
      if (!IsStringCell(cell)) return false;
      const std::int32_t length = a.Int(1);
      if (tooLong(length < 0 ? 0 : static_cast<std::uint64_t>(length))) return false;
      // Growing adds zero characters, shrinking cuts the end, and a negative length empties the
      // text.
      ScOwnString(cell).resize(length < 0 ? 0 : static_cast<std::size_t>(length), '\0');
      return true;
    }
    case biSin:
    case biCos:
    case biSqrt:
    case biRound:
    case biTrunc:
    case biInt:
    case biPi:
    case biAbs:
    case biStrToFloat:
    case biFloatToStr:
      return RealBuiltin(Exec, a, index);
    case biPadL:
    case biPadR:
    case biPadZ: {
      const std::int32_t width = a.Int(1);
      // Checks the width before Pad builds any filling.
      if (tooLong(width < 0 ? 0 : static_cast<std::uint64_t>(width))) return false;
      // PadL and PadZ fill on the left, PadR on the right; only PadZ fills with zeros.
      a.SetStr(Pad(a.Str(0), width, index == biPadZ ? '0' : ' ', index != biPadR));
      return true;
    }
    case biReplicate: {
      // Parameter 0 is the character and 1 the count. A count of zero or less gives an empty text.
      const std::int32_t count = a.Int(1);
      if (tooLong(count < 0 ? 0 : static_cast<std::uint64_t>(count))) return false;
      a.SetStr(count <= 0 ? std::string() : std::string(static_cast<std::size_t>(count),
                                                        static_cast<char>(ScGetUIntParam(Stack, a.Param(0)))));
      return true;
    }
    case biAssigned: {
      // Taken without following pointers, because a pointer cell is judged by whether it has a
      // target, not by the value it points to.
      TScValueRec* cell = Stack->ItemAt(a.Param(0));
      if (!cell) return false;
      bool set = false;
      switch (ScBaseOf(cell)) {
        case btU8:
        case btS8:
        case btU16:
        case btS16:
        case btU32:
        case btS32: {
          bool ok = false;
          set = ScValueToUInt(cell, ok) != 0;
          break;
        }
        case btString:
        case btPChar: set = !ScStringOf(cell).empty(); break;
        case btArray: set = cell->Data.Block != nullptr; break;
        case btPointer: set = cell->Data.Target != nullptr; break;
        case btResourcePointer:
          // An object freed since reads as nil, as it does wherever a
          // script's value meets it.
          if (ScIsClassValue(cell)) set = qnObjectFromHandle(cell->Data.Words[0]) != nullptr;
          else set = cell->Data.Words[0] != 0 || cell->Data.Words[1] != 0;
          break;
        default: return false;
      }
      a.SetUInt(set ? 1 : 0);
      return true;
    }
    case biRaiseLastException: {
      // With no error recorded there is nothing to raise again, and the call simply succeeds.
      if (Exec->ExceptionCode == ErNoError) return true;
      // The recorded procedure and position are passed on, so the error keeps the place where it
      // first arose. Calling RaiseRuntimeError directly also means that OnException does not run a
      // second time for it.
      std::exception_ptr object = Exec->TakeExceptionObject();
      Exec->RaiseRuntimeError(Exec->ExceptionProc, Exec->ExceptionPos, Exec->ExceptionCode,
                              std::string(Exec->ExceptionParam), object);
      return false;
    }
    case biRaiseException:
      Exec->RaiseErrorCode(static_cast<std::uint8_t>(ScGetUIntParam(Stack, a.Param(0))), a.Str(1));
      return true;
    case biExceptionType: a.SetUInt(Exec->ExceptionCode); return true;
    case biExceptionParam: a.SetStr(Exec->ExceptionParam); return true;
    case biExceptionProc: a.SetUInt(Exec->ExceptionProc); return true;
    case biExceptionPos: a.SetUInt(Exec->ExceptionPos); return true;
    case biExceptionToString:
      // Works from the code and text passed in, not from the recorded error.
      a.SetStr(ScErrorText(static_cast<std::uint8_t>(ScGetUIntParam(Stack, a.Param(0))), a.Str(1)));
      return true;
    case biAnsiUpperCase: a.SetStr(qnAnsiUpperCase(a.Str(0))); return true;
    case biAnsiLowerCase: a.SetStr(qnAnsiLowerCase(a.Str(0))); return true;
    default:
      return false;
  }
}

// TVarType values by the base type of a Variant's content.
std::uint8_t VarTypeOf(const TScValueRec* Content) {
  // An empty Variant has no content; 0xFF then leads to the default and gives 0.
  switch (Content ? ScBaseOf(Content) : 0xFF) {
    case btString:
    case btPChar: return 1;
    case btS64: return 2;
    case btS32: return 3;
    case btU32: return 4;
    case btS16: return 5;
    case btU16: return 6;
    case btS8: return 7;
    case btU8: return 8;
    case btSingle: return 9;
    case btDouble: return 10;
    case btExtended: return 11;
    case btResourcePointer: return 12;
    case btArray: return 13;
    case btRecord: return 14;
    case btChar: return 15;
    case btWideString: return 16;
    case btWideChar: return 17;
    default: return 0;
  }
}

// Serves two functions told apart by Ext1: 0 gives the type number of a Variant's content,
// anything else empties the Variant that is the result.
bool ScVariantProc(TScExec* Exec, TScProcRec* Proc, TScValueList* /*Globals*/, TScValueList* Stack) {
  const TArgs a{Stack, true};
  if (Proc->Ext1 == 0) {
    TScValueRec* cell = a.Cell(0);
    if (!cell || ScBaseOf(cell) != btVariant) return false;
    a.SetUInt(VarTypeOf(cell->Data.Nested));
    return true;
  }
  TScValueRec* result = ScDerefPointer(Stack->ItemAt(a.Result()));
  if (!result || ScBaseOf(result) != btVariant || !result->Data.Nested) return false;
  // Only the inner value is retyped to no type; the result cell itself stays a Variant.
  ScRetypeValue(Exec->Pool, result->Data.Nested, nullptr);
  return true;
}

bool ScGetArrayLengthProc(TScExec*, TScProcRec*, TScValueList*, TScValueList* Stack) {
  const TArgs a{Stack, true};
  a.SetInt(static_cast<std::int32_t>(ScGetArrayLength(Stack->ItemAt(a.Param(0)))));
  return true;
}

// A procedure, so the array is the top cell and the new length the one below. Failure of the
// resize is passed on as the result of the call.
bool ScSetArrayLengthProc(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  const TArgs a{Stack, false};
  return ScSetArrayLength(Exec->Pool, Stack->ItemAt(a.Param(0)), a.Int(1));
}

}  // namespace

// The loop's index becomes Ext1, by which ScBuiltinProc later finds the case to run. A new
// built-in needs its enumerator and its name at the same place, and an entry in isProcedure if it
// has no result.
void TScExec::RegisterBuiltins() {
  static const char* const names[] = {
      "INTTOSTR", "STRTOINT", "STRTOINTDEF", "POS", "COPY", "DELETE", "INSERT", "STRGET", "STRSET", nullptr,
      "UPPERCASE", "LOWERCASE", "TRIM", "LENGTH", "SETLENGTH", "SIN", "COS", "SQRT", "ROUND", "TRUNC",
      "INT", "PI", "ABS", "STRTOFLOAT", "FLOATTOSTR", "PADL", "PADR", "PADZ", "REPLICATE", "!ASSIGNED",
      "RAISELASTEXCEPTION", "RAISEEXCEPTION", "EXCEPTIONTYPE", "EXCEPTIONPARAM", "EXCEPTIONPROC",
      "EXCEPTIONPOS", "EXCEPTIONTOSTRING", "ANSIUPPERCASE", "ANSILOWERCASE",
  };
  for (std::uintptr_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    if (names[i]) RegisterNativeProc(names[i], ScBuiltinProc, i, 0);
  // A second name for Replicate, with the same number and parameter order.
  RegisterNativeProc("STRINGOFCHAR", ScBuiltinProc, biReplicate, 0);
  RegisterNativeProc("VARGETTYPE", ScVariantProc, 0, 0);
  RegisterNativeProc("NULL", ScVariantProc, 1, 0);
  RegisterNativeProc("GETARRAYLENGTH", ScGetArrayLengthProc, 0, 0);
  RegisterNativeProc("SETARRAYLENGTH", ScSetArrayLengthProc, 0, 0);
}

}  // namespace qn
