// The native call bridge: host routines registered with an interpreter,
// their binding to the external procs of loaded bytecode, and the typed call
// through which script values become C++ arguments and back.
//
// A host routine is registered through an adapter that a template builds
// from the routine's own C++ signature (ScNative<&Fn>, ScMethod<&C::M>,
// ScConstructor<&Make>). The adapter knows, per parameter, which script base
// types it accepts in which mode, and converts, calls, stores the result and
// writes by-reference arguments back. The calling-convention code of a
// registration (0 register, 1 pascal, 2 cdecl, 3 stdcall) is kept and
// checked, never emulated: an unknown code registers nothing.
//
// Parameter types and their script side (T& is a var parameter, T and
// const T& are by value):
//   bool, char, char16_t, 8/16/32-bit integers, enumerations  ordinal values
//   int64_t; float, double, long double                       Int64; reals
//   std::string, std::string_view, const char*                 string, PChar
//   std::u16string                                             WideString
//   TObject* and descendants' pointers                         class values
//   Variant                                                    Variant
//   TSet<E>                                                    sets of up to 4 bytes
//   TCharSet                                                   sets of up to 32 bytes (set of Char)
//   TScRecordImage, or a struct declared with QN_SC_RECORD     records
//   std::span<const E> / std::span<E>                          open arrays (var: written back)
//   std::span<const TVarRec> / std::span<TVarRec>              array of const
//   std::vector<E>                                             dynamic arrays
//   a QN_EVENT_TYPE event                                      procedure values
// A first parameter TScExec* receives the interpreter and is no script
// parameter.
//
// Invariants: the by-reference mark of an argument travels beside it
// (TScArg::ByRef), never in the value's reference count. A call that refuses
// an argument or the result does so before the routine runs and leaves every
// value untouched; once the routine ran, by-reference arguments are written
// back also when it raised.
//
// Traps: an adapter is a constant object per routine; Ext1 of a native holds
// its address and Ext2 the registration's Self value.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlVariants.h"
#include "qn/engine/scArgConversions.h"
#include "qn/engine/scExec.h"

namespace qn {

enum TScCallingConvention : std::uint8_t { ccRegister = 0, ccPascal = 1, ccCdecl = 2, ccStdCall = 3 };
constexpr std::uint8_t ScLastCallingConvention = ccStdCall;

// One argument of a native call.
struct TScArg {
  TScValueRec* Value = nullptr;
  bool ByRef = false;
};
using TScArgList = std::vector<TScArg>;

// Converts class and procedure values between their script and native
// forms. The interpreter keeps a list of them; the first entry that handles a
// value serves it.
struct TScMarshallingEntry {
  std::uintptr_t UserWord = 0;
  bool (*ToNative)(const TScMarshallingEntry* Entry, TScExec* Exec, TScValueRec* Value, TObject*& Out) = nullptr;
  bool (*StoreResult)(const TScMarshallingEntry* Entry, TScExec* Exec, TObject* Object,
                      TScValueRec* Value) = nullptr;
  bool (*ProcToNative)(const TScMarshallingEntry* Entry, TScExec* Exec, TScValueRec* Value,
                       const TMethodTypeInfo& Type, TMethod& Out) = nullptr;
  bool (*Handles)(const TScMarshallingEntry* Entry, TScValueRec* Value) = nullptr;
};
// Class values of types with the "Class" resource, and procedure values.
extern TScMarshallingEntry ScClassMarshaller;
TScMarshallingEntry* ScFindMarshaller(TScExec* Exec, TScValueRec* Value);

// Object ids in class values.
inline std::uint32_t ScObjectId(TObject* Object) { return Object ? Object->Handle() : 0; }
// Resets a class value and stores the object's id (nil for null).
void ScSetObjectValue(TScValueRec* Value, TObject* Object);
// The object of a class value of the "Class" resource (nil for others).
TObject* ScObjectOfValue(TScValueRec* Value);
// The engine's own type record of a base code (for values the script has no
// type for); null for codes that need more than the code.
TScTypeRec* ScBuiltinType(std::uint8_t Base);

// ---------------------------------------------------------------------------
// Signatures.

enum TScShape : std::uint8_t {
  shNone,  // no result
  shOrdinal, shInt64, shReal, shString, shPChar, shWideString, shObject, shVariant, shSet, shRecord,
  shOpenArray, shArrayOfConst, shDynArray, shMethod,
};

// One parameter or the result of a native as the script sees it.
struct TScParamSig {
  TScShape Shape = shNone;
  std::uint8_t BaseType = 0;
  bool ByRef = false;
  std::uint8_t ElementBase = 0;
  TClass ObjectClass = nullptr;
  const TMethodTypeInfo* MethodType = nullptr;
};

struct TScNativeSig {
  const TScParamSig* Params = nullptr;
  std::uint32_t ParamCount = 0;
  TScParamSig Result;
  bool HasResult() const { return Result.Shape != shNone; }
};

constexpr std::uint32_t ScNoRefusal = 0xFFFFFFFF;

struct TScCallFrame {
  TScExec* Exec = nullptr;
  // The object of a method, the class of a constructor, or the registration's
  // Self value of a plain routine.
  void* Self = nullptr;
  const TScArgList* Args = nullptr;
  TScValueRec* Result = nullptr;
  // Set when an argument is refused: its index in Args and, for an array,
  // the index of the refused element (else ScNoRefusal); the bridge names
  // them in the call's error.
  std::uint32_t RefusedArg = ScNoRefusal;
  std::uint32_t RefusedItem = ScNoRefusal;
};

struct TScNativeAdapter {
  TScNativeSig Sig;
  // False when an argument or the result was refused (the routine did not run).
  bool (*Invoke)(TScCallFrame& Frame) = nullptr;
};

// Whether a routine's mode text (result flag, then one by-reference flag per
// parameter) agrees with the adapter; Why names the first difference.
bool ScModesMatch(const TScNativeSig& Sig, std::string_view Modes, std::string* Why = nullptr);

// ---------------------------------------------------------------------------
// Registration and the bridge.

// Register a plain routine (Self nil) or one with a Self value. Natives live as
// long as the interpreter; a name is cut to 255 characters; a name already
// registered, an unknown convention code or a null adapter registers nothing
// (false).
bool ScRegisterNativeFunction(TScExec* Exec, const TScNativeAdapter* Adapter, std::string_view Name,
                              std::uint8_t Convention);
bool ScRegisterNativeMethod(TScExec* Exec, void* Self, const TScNativeAdapter* Adapter, std::string_view Name,
                            std::uint8_t Convention);
// The native handler of a convention code; null for an unknown code.
TScNativeHandler ScNativeHandlerOf(std::uint8_t Convention);
// The convention code of one of those handlers; 0xFF for any other.
std::uint8_t ScConventionOfHandler(TScNativeHandler Handler);

// Why a member call has no object to work on, for the error of the call: the
// value is nil, or its object was freed (and why, when that was noted).
std::string ScNoObjectReason(TScValueRec* Value);

// Builds the argument list of a registered routine from the stack and calls
// it; false fails the call ("Could not call proc").
bool ScNativeCallHandler(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack,
                         std::uint8_t Convention);
// The bridge: Args in declaration order, Result null for a procedure. An
// argument refused before the routine runs fails the call with error 17,
// whose text says which argument, what it is and what the routine takes.
bool ScNativeCall(TScExec* Exec, void* Self, const TScNativeAdapter* Adapter, std::uint8_t Convention,
                  const TScArgList& Args, TScValueRec* Result);

// ---------------------------------------------------------------------------
// The conversions of one C++ type. Each specialisation gives Sig(), a
// Storage, Load (the value into the storage; false refuses the argument),
// Get (what the routine receives), WriteBack (a var argument after the call)
// and, where the type may be a result, Accepts and Store.

template <class U, class Enable = void>
struct TScConv {
  static constexpr bool Supported = false;
};

// Records: a structure declared with QN_SC_RECORD is copied to and from the
// packed image byte for byte; it may hold numbers and characters only.
template <class U>
struct TScRecordTraits : std::false_type {};
#define QN_SC_RECORD(Type)                                   \
  template <>                                                \
  struct TScRecordTraits<Type> : std::true_type {            \
    static_assert(std::is_trivially_copyable_v<Type>);       \
  }

namespace scDetail {

template <class U>
constexpr bool kIsEvent = std::is_base_of_v<TEventBase, U>;
template <class U>
constexpr bool kIsObjectPtr = std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_pointer_t<U>>;
template <class U>
constexpr bool kIsOrdinal = (std::is_integral_v<U> && sizeof(U) <= 4) || std::is_enum_v<U>;

template <class U>
consteval std::uint8_t OrdinalBase() {
  if constexpr (std::is_same_v<U, bool>) return btU8;
  else if constexpr (std::is_same_v<U, char>) return btChar;
  else if constexpr (std::is_same_v<U, char16_t>) return btWideChar;
  else {
    constexpr bool s = std::is_enum_v<U> ? false : std::is_signed_v<U>;
    if constexpr (sizeof(U) == 1) return s ? btS8 : btU8;
    else if constexpr (sizeof(U) == 2) return s ? btS16 : btU16;
    else return s ? btS32 : btU32;
  }
}

// Ordinal reads and writes of a value by its own base type.
bool ReadOrdinal(TScValueRec* Value, std::int64_t& Out);
bool IsOrdinalBase(std::uint8_t Base);
// Stores the low bits of V by the value's base type (1, 2, 18: 8 bits; 3, 4,
// 20: 16; 5, 6, 21: 32; 17: all).
void StoreOrdinal(TScValueRec* Value, std::uint64_t V);
bool ReadReal(TScValueRec* Value, long double& Out);
void StoreReal(TScValueRec* Value, long double V);
bool IsRealBase(std::uint8_t Base);
// A proc number from a value of base 5 or 21.
bool ReadProcNumber(TScValueRec* Value, std::uint32_t& Out);
// Script method values (the event thunks).
bool MakeMethod(TScExec* Exec, TScValueRec* Value, const TMethodTypeInfo& Type, TMethod& Out);
std::uint32_t ProcNumberOfMethod(const TMethod& Method);

}  // namespace scDetail

template <class U>
struct TScConv<U, std::enable_if_t<scDetail::kIsOrdinal<U>>> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shOrdinal, scDetail::OrdinalBase<U>(), ByRef}; }
  using Storage = U;
  static bool Load(TScCallFrame&, TScValueRec* V, bool ByRef, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    std::int64_t v = 0;
    if (ByRef) {
      // A variable is passed by its address: its own size must be the routine's.
      if (base == btChar || !scDetail::IsOrdinalBase(base)) return false;
      const std::size_t size = base <= btS8 ? 1 : base <= btS16 || base == btWideChar ? 2 : 4;
      if (size != sizeof(U)) return false;
    } else if (!scDetail::IsOrdinalBase(base)) {
      return false;
    }
    if (!scDetail::ReadOrdinal(V, v)) return false;
    if constexpr (std::is_same_v<U, bool>) S = v != 0;
    else S = static_cast<U>(v);
    return true;
  }
  static U& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec* V, Storage& S) {
    if constexpr (std::is_same_v<U, bool>) scDetail::StoreOrdinal(V, S ? 1 : 0);
    else if constexpr (std::is_enum_v<U>) scDetail::StoreOrdinal(V, static_cast<std::uint64_t>(S));
    else scDetail::StoreOrdinal(V, static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<U>>(S)));
  }
  static bool Accepts(TScValueRec* V) {
    const std::uint8_t b = ScBaseOf(V);
    return scDetail::IsOrdinalBase(b);
  }
  static bool Store(TScCallFrame& F, const U& R, TScValueRec* V) {
    Storage s = R;
    WriteBack(F, V, s);
    return true;
  }
};

template <>
struct TScConv<std::int64_t> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shInt64, btS64, ByRef}; }
  using Storage = std::int64_t;
  static bool Load(TScCallFrame&, TScValueRec* V, bool ByRef, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    if (ByRef ? base != btS64 : base != btS64 && !scDetail::IsOrdinalBase(base)) return false;
    return scDetail::ReadOrdinal(V, S);
  }
  static std::int64_t& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec* V, Storage& S) { V->Data.S64 = S; }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btS64; }
  static bool Store(TScCallFrame&, std::int64_t R, TScValueRec* V) {
    V->Data.S64 = R;
    return true;
  }
};

template <class U>
struct TScConv<U, std::enable_if_t<std::is_floating_point_v<U>>> {
  static constexpr bool Supported = true;
  static constexpr std::uint8_t Base = std::is_same_v<U, float> ? btSingle : std::is_same_v<U, double> ? btDouble : btExtended;
  static constexpr TScParamSig Sig(bool ByRef) { return {shReal, Base, ByRef}; }
  using Storage = U;
  static bool Load(TScCallFrame&, TScValueRec* V, bool ByRef, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    if (ByRef ? base != Base : !scDetail::IsRealBase(base)) return false;
    long double v = 0;
    if (!scDetail::ReadReal(V, v)) return false;
    S = static_cast<U>(v);
    return true;
  }
  static U& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec* V, Storage& S) { scDetail::StoreReal(V, S); }
  static bool Accepts(TScValueRec* V) { return scDetail::IsRealBase(ScBaseOf(V)); }
  static bool Store(TScCallFrame&, U R, TScValueRec* V) {
    scDetail::StoreReal(V, R);
    return true;
  }
};

template <>
struct TScConv<std::string> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shString, btString, ByRef}; }
  using Storage = std::string;
  static bool Load(TScCallFrame&, TScValueRec* V, bool ByRef, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    if (base != btString && (ByRef || base != btPChar)) return false;
    S = ScStringOf(V);
    return true;
  }
  static std::string& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec* V, Storage& S) { ScSetString(V, std::move(S)); }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btString || ScBaseOf(V) == btPChar; }
  static bool Store(TScCallFrame&, std::string R, TScValueRec* V) {
    ScSetString(V, std::move(R));
    return true;
  }
};

// A text the routine only reads (a std::string_view, or a const reference
// to a std::string) is the script's own text, not a copy: held for the call
// as one more holder, so that a script handler the routine runs, which may
// change the variable it came from, changes a copy of its own instead.
struct TScHeldText {
  TScText* Text = nullptr;
  TScHeldText() = default;
  TScHeldText(const TScHeldText&) = delete;
  TScHeldText& operator=(const TScHeldText&) = delete;
  ~TScHeldText() { ScReleaseText(Text); }
  const std::string& Get() const {
    static const std::string empty;
    return Text ? Text->Text : empty;
  }
};

template <>
struct TScConv<std::string_view> : TScConv<std::string> {
  using Storage = TScHeldText;
  static bool Load(TScCallFrame&, TScValueRec* V, bool ByRef, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    if (ByRef || (base != btString && base != btPChar)) return false;
    S.Text = V->Data.Str;
    if (S.Text) ++S.Text->Holders;
    return true;
  }
  static std::string_view Get(Storage& S) { return S.Get(); }
  static void WriteBack(TScCallFrame&, TScValueRec*, Storage&) {}
  static bool Store(TScCallFrame&, std::string_view R, TScValueRec* V) {
    ScSetString(V, std::string(R));
    return true;
  }
};

// A const std::string& parameter, read where it is as a std::string_view is.
struct TScConstStringConv : TScConv<std::string_view> {
  static const std::string& Get(Storage& S) { return S.Get(); }
};

// PChar: the characters of the string; a routine never sees a null pointer.
template <>
struct TScConv<const char*> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shPChar, btPChar, ByRef}; }
  using Storage = std::string;
  static bool Load(TScCallFrame&, TScValueRec* V, bool ByRef, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    if (ByRef || (base != btString && base != btPChar)) return false;
    S = ScStringOf(V);
    return true;
  }
  static const char* Get(Storage& S) { return S.c_str(); }
  static void WriteBack(TScCallFrame&, TScValueRec*, Storage&) {}
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btString || ScBaseOf(V) == btPChar; }
  static bool Store(TScCallFrame&, const char* R, TScValueRec* V) {
    ScSetString(V, R ? std::string(R) : std::string());
    return true;
  }
};

template <>
struct TScConv<std::u16string> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shWideString, btWideString, ByRef}; }
  using Storage = std::u16string;
  static bool Load(TScCallFrame&, TScValueRec* V, bool, Storage& S) {
    if (ScBaseOf(V) != btWideString) return false;
    S = ScWideStringOf(V);
    return true;
  }
  static std::u16string& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec* V, Storage& S) { ScSetWideString(V, std::move(S)); }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btWideString; }
  static bool Store(TScCallFrame&, std::u16string R, TScValueRec* V) {
    ScSetWideString(V, std::move(R));
    return true;
  }
};

template <class U>
struct TScConv<U, std::enable_if_t<scDetail::kIsObjectPtr<U>>> {
  using C = std::remove_pointer_t<U>;
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shObject, btResourcePointer, ByRef, 0, &C::QnClassInfo}; }
  using Storage = U;
  static bool Load(TScCallFrame& F, TScValueRec* V, bool, Storage& S) {
    TScMarshallingEntry* entry = ScBaseOf(V) == btResourcePointer ? ScFindMarshaller(F.Exec, V) : nullptr;
    TObject* object = nullptr;
    if (!entry || !entry->ToNative || !entry->ToNative(entry, F.Exec, V, object)) return false;
    if (!object) {
      S = nullptr;
      return true;
    }
    // A checked cast: an object of another class is refused, not reinterpreted.
    S = dynamic_cast<U>(object);
    return S != nullptr;
  }
  static U& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame& F, TScValueRec* V, Storage& S) { Store(F, S, V); }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btResourcePointer; }
  static bool Store(TScCallFrame& F, U R, TScValueRec* V) {
    TScMarshallingEntry* entry = ScFindMarshaller(F.Exec, V);
    return entry && entry->StoreResult && entry->StoreResult(entry, F.Exec, R, V);
  }
};

template <>
struct TScConv<Variant> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shVariant, btVariant, ByRef}; }
  using Storage = Variant;
  static bool Load(TScCallFrame& F, TScValueRec* V, bool, Storage& S) {
    return ScBaseOf(V) == btVariant && ScValueToVariant(F.Exec, V, S);
  }
  static Variant& Get(Storage& S) { return S; }
  // A Variant that has no script counterpart leaves the value as it was.
  static void WriteBack(TScCallFrame& F, TScValueRec* V, Storage& S) { ScVariantToValue(F.Exec, S, V); }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btVariant; }
  static bool Store(TScCallFrame& F, const Variant& R, TScValueRec* V) {
    ScVariantToValue(F.Exec, R, V);
    return true;
  }
};

template <class E>
struct TScConv<TSet<E>> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shSet, btSet, ByRef}; }
  using Storage = TSet<E>;
  static bool Load(TScCallFrame&, TScValueRec* V, bool, Storage& S) {
    if (ScBaseOf(V) != btSet || V->FType->SetByteSize > 4) return false;
    std::uint32_t bits = 0;
    const std::string& bytes = ScStringOf(V);
    std::memcpy(&bits, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    S = TSet<E>::FromBits(bits);
    return true;
  }
  static TSet<E>& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec* V, Storage& S) {
    const std::uint32_t bits = S.Bits();
    std::string bytes(V->FType->SetByteSize, '\0');
    std::memcpy(bytes.data(), &bits, bytes.size());
    ScSetString(V, std::move(bytes));
    if (!V->Data.Str && V->FType->SetByteSize) V->Data.Str = ScNewText(std::string(V->FType->SetByteSize, '\0'));
  }
};

// Sets of up to 256 elements, as "set of Char" is; a smaller set arrives
// with its missing bytes empty.
template <>
struct TScConv<TCharSet> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shSet, btSet, ByRef}; }
  using Storage = TCharSet;
  static bool Load(TScCallFrame&, TScValueRec* V, bool, Storage& S) {
    if (ScBaseOf(V) != btSet || V->FType->SetByteSize > TCharSet::ByteSize) return false;
    S = TCharSet::FromBytes(ScStringOf(V));
    return true;
  }
  static TCharSet& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec* V, Storage& S) {
    ScSetString(V, S.Bytes().substr(0, V->FType->SetByteSize));
    if (!V->Data.Str && V->FType->SetByteSize) V->Data.Str = ScNewText(std::string(V->FType->SetByteSize, '\0'));
  }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btSet && V->FType->SetByteSize <= TCharSet::ByteSize; }
  static bool Store(TScCallFrame& F, const TCharSet& R, TScValueRec* V) {
    Storage s = R;
    WriteBack(F, V, s);
    return true;
  }
};

template <>
struct TScConv<TScRecordImage> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shRecord, btRecord, ByRef}; }
  using Storage = TScRecordImage;
  static bool Load(TScCallFrame& F, TScValueRec* V, bool, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    if (base != btRecord && base != btStaticArray) return false;
    ScFlattenValue(F.Exec, V, S);
    return true;
  }
  static TScRecordImage& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame& F, TScValueRec* V, Storage& S) {
    std::uint32_t cursor = 1;
    ScUnflattenValue(F.Exec, true, V, cursor, S);
  }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btRecord; }
  static bool Store(TScCallFrame& F, const TScRecordImage& R, TScValueRec* V) {
    std::uint32_t cursor = 1;
    ScUnflattenValue(F.Exec, true, V, cursor, R);
    return true;
  }
};

template <class U>
struct TScConv<U, std::enable_if_t<TScRecordTraits<U>::value>> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shRecord, btRecord, ByRef}; }
  using Storage = U;
  static bool Load(TScCallFrame& F, TScValueRec* V, bool, Storage& S) {
    const std::uint8_t base = ScBaseOf(V);
    if (base != btRecord && base != btStaticArray) return false;
    TScRecordImage image;
    ScFlattenValue(F.Exec, V, image);
    if (image.HasReferences || image.Bytes.size() != sizeof(U)) return false;
    std::memcpy(static_cast<void*>(&S), image.Bytes.data(), sizeof(U));
    return true;
  }
  static U& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame& F, TScValueRec* V, Storage& S) {
    TScRecordImage image;
    image.Bytes.assign(reinterpret_cast<const char*>(&S), sizeof(U));
    std::uint32_t cursor = 1;
    ScUnflattenValue(F.Exec, true, V, cursor, image);
  }
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btRecord; }
  static bool Store(TScCallFrame& F, const U& R, TScValueRec* V) {
    Storage s = R;
    WriteBack(F, V, s);
    return true;
  }
};

template <class U>
struct TScConv<U, std::enable_if_t<scDetail::kIsEvent<U>>> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) {
    return {shMethod, btProcPtr, ByRef, 0, nullptr, &U::TypeInfo()};
  }
  using Storage = U;
  static bool Load(TScCallFrame& F, TScValueRec* V, bool ByRef, Storage& S) {
    TMethod m;
    if (ByRef || !scDetail::MakeMethod(F.Exec, V, U::TypeInfo(), m)) return false;
    S = U(m);
    return true;
  }
  static U& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec*, Storage&) {}
  static bool Accepts(TScValueRec* V) { return ScBaseOf(V) == btU32 || ScBaseOf(V) == btProcPtr; }
  static bool Store(TScCallFrame&, const U& R, TScValueRec* V) {
    V->Data.U32 = scDetail::ProcNumberOfMethod(R.Method());
    return true;
  }
};

// Open arrays: the elements converted one by one; a var open array (span of
// non-const elements) is written back element by element.
template <class E>
struct TScConv<std::span<E>, std::enable_if_t<!std::is_same_v<std::remove_const_t<E>, TVarRec>>> {
  using Elem = std::remove_const_t<E>;
  using EC = TScConv<Elem>;
  static constexpr bool Supported = EC::Supported;
  static constexpr TScParamSig Sig(bool ByRef) {
    return {shOpenArray, btArray, ByRef || !std::is_const_v<E>, EC::Sig(false).BaseType};
  }
  struct Storage {
    std::unique_ptr<typename EC::Storage[]> Items;
    std::unique_ptr<Elem[]> Plain;
    std::size_t Count = 0;
  };
  static bool Load(TScCallFrame& F, TScValueRec* V, bool, Storage& S) {
    V = ScDerefPointer(V);
    const std::uint8_t base = ScBaseOf(V);
    if (base != btArray && base != btStaticArray) return false;
    TScElementBlock* block = V->Data.Block;
    S.Count = block ? block->size() : 0;
    S.Items = std::make_unique<typename EC::Storage[]>(S.Count);
    S.Plain = std::make_unique<Elem[]>(S.Count);
    for (std::size_t i = 0; i < S.Count; ++i) {
      if (!EC::Load(F, (*block)[i], false, S.Items[i])) {
        F.RefusedItem = static_cast<std::uint32_t>(i);
        return false;
      }
      S.Plain[i] = EC::Get(S.Items[i]);
    }
    return true;
  }
  static std::span<E> Get(Storage& S) { return std::span<E>(S.Plain.get(), S.Count); }
  static void WriteBack(TScCallFrame& F, TScValueRec* V, Storage& S) {
    if constexpr (!scDetail::kIsObjectPtr<Elem>) {
      TScElementBlock* block = ScDerefPointer(V)->Data.Block;
      for (std::size_t i = 0; block && i < S.Count && i < block->size(); ++i) {
        typename EC::Storage s = S.Plain[i];
        EC::WriteBack(F, (*block)[i], s);
      }
    }
  }
};

// Array of const: elements typed by their Variant content.
struct TScArrayOfConstStorage {
  std::vector<TVarRec> Items;
  std::vector<std::unique_ptr<long double>> Reals;
  std::vector<std::unique_ptr<std::int64_t>> Int64s;
  std::vector<std::unique_ptr<std::string>> Strings;
  std::vector<std::unique_ptr<std::u16string>> WideStrings;
  Variant NullVariant = Variant::Null();
};
bool ScLoadArrayOfConst(TScCallFrame& F, TScValueRec* V, TScArrayOfConstStorage& S);
void ScWriteBackArrayOfConst(TScCallFrame& F, TScValueRec* V, TScArrayOfConstStorage& S);

template <class E>
struct TScConv<std::span<E>, std::enable_if_t<std::is_same_v<std::remove_const_t<E>, TVarRec>>> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) {
    return {shArrayOfConst, btArray, ByRef || !std::is_const_v<E>, btVariant};
  }
  using Storage = TScArrayOfConstStorage;
  static bool Load(TScCallFrame& F, TScValueRec* V, bool, Storage& S) { return ScLoadArrayOfConst(F, V, S); }
  static std::span<E> Get(Storage& S) { return std::span<E>(S.Items.data(), S.Items.size()); }
  static void WriteBack(TScCallFrame& F, TScValueRec* V, Storage& S) { ScWriteBackArrayOfConst(F, V, S); }
};

// Dynamic arrays: a var parameter takes the routine's length and elements.
template <class E>
struct TScConv<std::vector<E>> {
  using EC = TScConv<E>;
  static constexpr bool Supported = EC::Supported && !std::is_same_v<E, bool>;
  static constexpr TScParamSig Sig(bool ByRef) { return {shDynArray, btArray, ByRef, EC::Sig(false).BaseType}; }
  using Storage = std::vector<E>;
  static bool Load(TScCallFrame& F, TScValueRec* V, bool, Storage& S) {
    V = ScDerefPointer(V);
    if (ScBaseOf(V) != btArray || !V->FType->ElementType) return false;
    // The element type must be the routine's own (Word is not SmallInt).
    if (V->FType->ElementType->BaseType != EC::Sig(false).BaseType) return false;
    TScElementBlock* block = V->Data.Block;
    const std::size_t count = block ? block->size() : 0;
    S.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      typename EC::Storage s{};
      if (!EC::Load(F, (*block)[i], false, s)) {
        F.RefusedItem = static_cast<std::uint32_t>(i);
        return false;
      }
      S[i] = EC::Get(s);
    }
    return true;
  }
  static std::vector<E>& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame& F, TScValueRec* V, Storage& S) {
    V = ScDerefPointer(V);
    if (!ScSetArrayLength(F.Exec->Pool, V, static_cast<std::int32_t>(S.size()))) return;
    for (std::size_t i = 0; i < S.size(); ++i) {
      typename EC::Storage s = S[i];
      EC::WriteBack(F, (*V->Data.Block)[i], s);
    }
  }
};

// ---------------------------------------------------------------------------
// Adapters.

namespace scDetail {

// One C++ parameter: its conversion, and whether it is a var parameter.
template <class T>
struct TParam {
  using U = std::remove_cvref_t<T>;
  using C = std::conditional_t<std::is_same_v<T, const std::string&>, TScConstStringConv, TScConv<U>>;
  static_assert(C::Supported, "this parameter type cannot be passed from a script");
  // A var parameter: a non-const reference, or a span of non-const elements.
  static constexpr TScParamSig Sig() {
    return C::Sig(std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>);
  }
  static constexpr bool ByRef = Sig().ByRef;
  typename C::Storage Store{};
};

template <class R>
struct TResult {
  using U = std::remove_cvref_t<R>;
  static constexpr TScParamSig Sig() {
    if constexpr (std::is_void_v<R>) return TScParamSig{};
    else return TScConv<U>::Sig(false);
  }
};

template <class... A>
struct TParamSigs {
  static constexpr TScParamSig Items[sizeof...(A) + 1] = {TParam<A>::Sig()..., TScParamSig{}};
};

template <class R, class... A>
struct TInvoker {
  static constexpr TScNativeSig Sig{TParamSigs<A...>::Items, static_cast<std::uint32_t>(sizeof...(A)),
                                    TResult<R>::Sig()};

  template <std::size_t... I>
  static bool LoadAll(TScCallFrame& F, std::tuple<TParam<A>...>& P, std::index_sequence<I...>) {
    const TScArgList& args = *F.Args;
    bool ok = true;
    // Short-circuits at the first refused argument, which the frame notes.
    ((ok = ok && ((args[I].Value && args[I].ByRef == TParam<A>::ByRef &&
                   TParam<A>::C::Load(F, args[I].Value, args[I].ByRef, std::get<I>(P).Store)) ||
                  (F.RefusedArg = static_cast<std::uint32_t>(I), false))),
     ...);
    return ok;
  }

  template <std::size_t... I>
  static void WriteBackAll(TScCallFrame& F, std::tuple<TParam<A>...>& P, std::index_sequence<I...>) {
    const TScArgList& args = *F.Args;
    (
        [&] {
          using PT = TParam<A>;
          if constexpr (PT::ByRef) PT::C::WriteBack(F, args[I].Value, std::get<I>(P).Store);
        }(),
        ...);
  }

  template <class Call>
  static bool Run(TScCallFrame& F, Call&& Fn) {
    if (!F.Args || F.Args->size() != sizeof...(A)) return false;
    if constexpr (std::is_void_v<R>) {
      if (F.Result) return false;
    } else {
      if (!F.Result || !TScConv<std::remove_cvref_t<R>>::Accepts(F.Result)) return false;
    }
    std::tuple<TParam<A>...> params;
    constexpr auto seq = std::index_sequence_for<A...>{};
    if (!LoadAll(F, params, seq)) return false;
    auto call = [&](auto... I) -> decltype(auto) {
      return Fn(TParam<A>::C::Get(std::get<decltype(I)::value>(params).Store)...);
    };
    try {
      if constexpr (std::is_void_v<R>) {
        CallWith(call, seq);
        WriteBackAll(F, params, seq);
      } else {
        std::remove_cvref_t<R> result = CallWith(call, seq);
        WriteBackAll(F, params, seq);
        TScConv<std::remove_cvref_t<R>>::Store(F, result, F.Result);
      }
    } catch (...) {
      WriteBackAll(F, params, seq);
      throw;
    }
    return true;
  }

  template <class Call, std::size_t... I>
  static decltype(auto) CallWith(Call& C, std::index_sequence<I...>) {
    return C(std::integral_constant<std::size_t, I>{}...);
  }
};

template <class T>
struct TFnTraits;
template <class R, class... A>
struct TFnTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct TFnTraits<R (*)(A...) noexcept> : TFnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct TFnTraits<R (C::*)(A...)> {
  using Result = R;
  using Class = C;
  using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct TFnTraits<R (C::*)(A...) const> : TFnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct TFnTraits<R (C::*)(A...) noexcept> : TFnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct TFnTraits<R (C::*)(A...) const noexcept> : TFnTraits<R (C::*)(A...)> {};

// Free functions: an optional leading TScExec* receives the interpreter.
template <auto F, class R, class Tuple>
struct TFunction;
template <auto F, class R, class... A>
struct TFunction<F, R, std::tuple<A...>> {
  using I = TInvoker<R, A...>;
  static bool Invoke(TScCallFrame& Frame) {
    return I::Run(Frame, [](auto&&... Args) -> decltype(auto) { return F(std::forward<decltype(Args)>(Args)...); });
  }
};
template <auto F, class R, class... A>
struct TFunction<F, R, std::tuple<TScExec*, A...>> {
  using I = TInvoker<R, A...>;
  static bool Invoke(TScCallFrame& Frame) {
    TScExec* exec = Frame.Exec;
    return I::Run(Frame,
                  [exec](auto&&... Args) -> decltype(auto) { return F(exec, std::forward<decltype(Args)>(Args)...); });
  }
};

// Routines with a Self value: the first parameter receives it.
template <auto F, class R, class Tuple>
struct TWithSelf;
template <auto F, class R, class S, class... A>
struct TWithSelf<F, R, std::tuple<S, A...>> {
  using I = TInvoker<R, A...>;
  static bool Invoke(TScCallFrame& Frame) {
    S self;
    if constexpr (kIsObjectPtr<S>) {
      // Member helpers receive the object: checked against the class.
      self = dynamic_cast<S>(static_cast<TObject*>(Frame.Self));
      if (!self) return false;
    } else {
      self = static_cast<S>(Frame.Self);
    }
    return I::Run(Frame,
                  [self](auto&&... Args) -> decltype(auto) { return F(self, std::forward<decltype(Args)>(Args)...); });
  }
};

// Methods: Self is the object, checked against the method's class.
template <auto M, class R, class C, class Tuple>
struct TMethodOf;
template <auto M, class R, class C, class... A>
struct TMethodOf<M, R, C, std::tuple<A...>> {
  using I = TInvoker<R, A...>;
  static bool Invoke(TScCallFrame& Frame) {
    C* self = dynamic_cast<C*>(static_cast<TObject*>(Frame.Self));
    if (!self) return false;
    return I::Run(Frame, [self](auto&&... Args) -> decltype(auto) {
      return (self->*M)(std::forward<decltype(Args)>(Args)...);
    });
  }
};

}  // namespace scDetail

// The allocation flag every constructor call passes first.
struct TScAllocFlag {
  std::uint32_t Value = 0;
};
template <>
struct TScConv<TScAllocFlag> {
  static constexpr bool Supported = true;
  static constexpr TScParamSig Sig(bool ByRef) { return {shOrdinal, btU32, ByRef}; }
  using Storage = TScAllocFlag;
  static bool Load(TScCallFrame&, TScValueRec* V, bool, Storage& S) {
    std::int64_t v = 0;
    if (!scDetail::IsOrdinalBase(ScBaseOf(V)) || !scDetail::ReadOrdinal(V, v)) return false;
    S.Value = static_cast<std::uint32_t>(v);
    return true;
  }
  static TScAllocFlag& Get(Storage& S) { return S; }
  static void WriteBack(TScCallFrame&, TScValueRec*, Storage&) {}
};

namespace scDetail {

// Constructors: Make(TClass, params...) returns the new object; Self is the
// class the script named.
template <auto F, class R, class Tuple>
struct TConstructor;
template <auto F, class R, class... A>
struct TConstructor<F, R, std::tuple<TClass, A...>> {
  static_assert(kIsObjectPtr<R>, "a constructor returns the new object");
  using I = TInvoker<R, TScAllocFlag, A...>;
  static bool Invoke(TScCallFrame& Frame) {
    TClass cls = static_cast<TClass>(Frame.Self);
    if (!cls) return false;
    return I::Run(Frame, [cls](TScAllocFlag, auto&&... Args) -> R {
      return F(cls, std::forward<decltype(Args)>(Args)...);
    });
  }
};

// The adapter over one of the bridges above.
template <class Bridge>
inline constexpr TScNativeAdapter AdapterOf{Bridge::I::Sig, &Bridge::Invoke};

// The bridge of a routine F of the shape Kind<F, result, parameters>.
template <template <auto, class, class> class Kind, auto F>
using TPlainBridge = Kind<F, typename TFnTraits<decltype(F)>::Result, typename TFnTraits<decltype(F)>::Args>;

}  // namespace scDetail

// The adapter of a plain routine.
template <auto F>
inline constexpr const TScNativeAdapter& ScNative = scDetail::AdapterOf<scDetail::TPlainBridge<scDetail::TFunction, F>>;

// The adapter of a routine registered with a Self value (ScRegisterNativeMethod),
// which its first parameter receives.
template <auto F>
inline constexpr const TScNativeAdapter& ScNativeWithSelf =
    scDetail::AdapterOf<scDetail::TPlainBridge<scDetail::TWithSelf, F>>;

// The adapter of a member function of a class (static or virtual alike: a
// virtual one is dispatched by C++).
template <auto M>
inline constexpr const TScNativeAdapter& ScMethod =
    scDetail::AdapterOf<scDetail::TMethodOf<M, typename scDetail::TFnTraits<decltype(M)>::Result,
                                            typename scDetail::TFnTraits<decltype(M)>::Class,
                                            typename scDetail::TFnTraits<decltype(M)>::Args>>;

// The adapter of a constructor: TObject* Make(TClass Cls, params...).
template <auto F>
inline constexpr const TScNativeAdapter& ScConstructor =
    scDetail::AdapterOf<scDetail::TPlainBridge<scDetail::TConstructor, F>>;

}  // namespace qn
