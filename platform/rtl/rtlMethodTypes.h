// Type information of method (event) types, and method values whose handler
// learns the signature only at run time.
//
// A "procedure(...) of object" type of the system is a TEvent<R(A...)>. Its
// TMethodTypeInfo lists the parameters by kind and mode, and names a dynamic
// entry: a function of the exact signature which packs the arguments into an
// array of addresses and hands them, with the method value's data word, to
// the process-wide dynamic-method hook. The script engine fills that hook
// and so lets script procedures handle events of any declared type.
//
// Traps: the data word of a dynamic method value is not a pointer but a
// 32-bit id that the hook resolves, so a method value that outlives its
// handler finds nothing instead of freed memory. An unset hook raises
// Exception when such a method value is called.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

namespace qn {

class TObject;
class Variant;
using TMethodCode = void (*)();
struct TMethodTypeInfo;

// How one parameter or the result of a method type is held in C++.
enum TQnParamKind : std::uint8_t {
  pkNone = 0,  // no result
  pkU8, pkS8, pkU16, pkS16, pkU32, pkS32, pkS64,
  pkSingle, pkDouble, pkExtended,
  pkBoolean,     // bool
  pkChar,        // char (code page 1250)
  pkWideChar,    // char16_t
  pkString,      // std::string
  pkWideString,  // std::u16string
  pkObject,      // TObject* (or a descendant's pointer, by value)
  pkVariant,     // Variant
  pkUnknown,     // anything else: a dynamic handler cannot serve it
};

struct TQnParamInfo {
  TQnParamKind Kind = pkUnknown;
  bool ByRef = false;
};

// Receives a call of a dynamic method value: Args[i] is the address of the
// i-th argument (of the variable itself for a by-reference parameter), Result
// the address of the result (null without one), Data the method's data word.
using TQnDynamicMethodHook = void (*)(std::uintptr_t Data, const TMethodTypeInfo& Type, void* const* Args,
                                      void* Result);
void qnSetDynamicMethodHook(TQnDynamicMethodHook Hook);
// Calls the hook; raises Exception when none is set.
void qnCallDynamicMethod(std::uintptr_t Data, const TMethodTypeInfo& Type, void* const* Args, void* Result);

struct TMethodTypeInfo {
  const TQnParamInfo* Params;
  int ParamCount;
  TQnParamKind Result;
  // Gives a function of the type's exact signature (data word first) that
  // forwards to the dynamic-method hook.
  TMethodCode (*DynamicCode)();
};

namespace qnDetail {

template <class T>
consteval TQnParamKind qnParamKindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) return pkBoolean;
  else if constexpr (std::is_same_v<U, char>) return pkChar;
  else if constexpr (std::is_same_v<U, char16_t>) return pkWideChar;
  else if constexpr (std::is_same_v<U, std::string>) return pkString;
  else if constexpr (std::is_same_v<U, std::u16string>) return pkWideString;
  else if constexpr (std::is_same_v<U, Variant>) return pkVariant;
  else if constexpr (std::is_same_v<U, float>) return pkSingle;
  else if constexpr (std::is_same_v<U, double>) return pkDouble;
  else if constexpr (std::is_same_v<U, long double>) return pkExtended;
  else if constexpr (std::is_pointer_v<U> && std::is_class_v<std::remove_pointer_t<U>>) {
    // Only TObject descendants, which start at their TObject part.
    if constexpr (std::is_same_v<U, TObject*> || !std::is_reference_v<T>) return pkObject;
    else return pkUnknown;
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    constexpr bool s = std::is_enum_v<U> ? false : std::is_signed_v<U>;
    if constexpr (sizeof(U) == 1) return s ? pkS8 : pkU8;
    else if constexpr (sizeof(U) == 2) return s ? pkS16 : pkU16;
    else if constexpr (sizeof(U) == 4) return s ? pkS32 : pkU32;
    else if constexpr (sizeof(U) == 8 && s) return pkS64;
    else return pkUnknown;
  } else {
    return pkUnknown;
  }
}

template <class T>
consteval TQnParamInfo qnParamInfoOf() {
  return {qnParamKindOf<T>(), std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>};
}

// The address handed to the hook for one argument. Object pointers by value
// are passed as the address of a TObject* copy, so the hook reads one type.
template <class T>
struct TQnArgSlot {
  using U = std::remove_cvref_t<T>;
  static constexpr bool Convert = std::is_pointer_v<U> && !std::is_reference_v<T> &&
                                  std::is_class_v<std::remove_pointer_t<U>> && !std::is_same_v<U, TObject*>;
  std::conditional_t<Convert, TObject*, char> Copy{};
  void* Address(std::remove_reference_t<T>& Arg) {
    if constexpr (Convert) {
      Copy = reinterpret_cast<TObject*>(Arg);
      return &Copy;
    } else {
      return const_cast<void*>(static_cast<const void*>(&Arg));
    }
  }
};

template <class R, class... A>
struct TQnMethodTypeOf {
  static constexpr TQnParamInfo Params[sizeof...(A) + 1] = {qnParamInfoOf<A>()..., TQnParamInfo{}};
  static R Entry(void* Data, A... Args);
  static TMethodCode Code() { return reinterpret_cast<TMethodCode>(&Entry); }
  static constexpr TMethodTypeInfo Info{Params, static_cast<int>(sizeof...(A)),
                                        std::is_void_v<R> ? pkNone : qnParamKindOf<R>(), &Code};
};

template <class R, class... A>
R TQnMethodTypeOf<R, A...>::Entry(void* Data, A... Args) {
  [[maybe_unused]] auto argSlots = std::make_tuple(TQnArgSlot<A>{}...);
  void* addresses[sizeof...(A) + 1] = {};
  [[maybe_unused]] std::size_t i = 0;
  std::apply([&](auto&... Slot) { ((addresses[i++] = Slot.Address(Args)), ...); }, argSlots);
  if constexpr (std::is_void_v<R>) {
    qnCallDynamicMethod(reinterpret_cast<std::uintptr_t>(Data), Info, addresses, nullptr);
  } else {
    R result{};
    qnCallDynamicMethod(reinterpret_cast<std::uintptr_t>(Data), Info, addresses, &result);
    return result;
  }
}

}  // namespace qnDetail

}  // namespace qn
