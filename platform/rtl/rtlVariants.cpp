// The platform's Variant.
#include "platform/rtl/rtlVariants.h"

#include "platform/rtl/rtlExceptions.h"

namespace qn {

Variant::Variant(const Variant& Other)
    : FType(Other.FType), FInt(Other.FInt), FReal(Other.FReal), FStr(Other.FStr), FWStr(Other.FWStr),
      FLow(Other.FLow) {
  if (Other.FArray) FArray = std::make_unique<std::vector<Variant>>(*Other.FArray);
}

Variant::Variant(Variant&& Other) noexcept
    : FType(Other.FType), FInt(Other.FInt), FReal(Other.FReal), FStr(std::move(Other.FStr)),
      FWStr(std::move(Other.FWStr)), FLow(Other.FLow), FArray(std::move(Other.FArray)) {
  // The source turns Empty, so it no longer claims a string or an array that it has given away.
  Other.FType = varEmpty;
}

Variant& Variant::operator=(const Variant& Other) {
  if (this != &Other) {
    // The copy is complete before anything here changes: a failed allocation leaves this value as
    // it was, and Other may be an element of this Variant's own array.
    Variant copy(Other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& Other) noexcept {
  if (this != &Other) {
    FType = Other.FType;
    FInt = Other.FInt;
    FReal = Other.FReal;
    FStr = std::move(Other.FStr);
    FWStr = std::move(Other.FWStr);
    FLow = Other.FLow;
    FArray = std::move(Other.FArray);
    Other.FType = varEmpty;
  }
  return *this;
}

Variant::~Variant() = default;

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

Variant Variant::Ordinal(std::uint16_t Type, std::int64_t V) {
  Variant v;
  v.FType = Type;
  v.FInt = V;
  return v;
}

Variant Variant::Real(std::uint16_t Type, double V) {
  Variant v;
  v.FType = Type;
  v.FReal = V;
  return v;
}

Variant Variant::String(std::string V) {
  Variant v;
  v.FType = varString;
  v.FStr = std::move(V);
  return v;
}

Variant Variant::OleStr(std::u16string V) {
  Variant v;
  v.FType = varOleStr;
  v.FWStr = std::move(V);
  return v;
}

Variant Variant::Array(std::int32_t Low, std::int32_t High) {
  Variant v;
  v.FType = varArray | varVariant;
  v.FLow = Low;
  // Counted in 64 bits, as the full 32-bit range holds 4294967296 elements. Bounds 1 .. 3 give 3,
  // and High = Low - 1 gives 0, an empty array.
  const std::int64_t count = static_cast<std::int64_t>(High) - Low + 1;
  v.FArray = std::make_unique<std::vector<Variant>>(count > 0 ? static_cast<std::size_t>(count) : 0);
  return v;
}

Variant& Variant::Element(std::int32_t Index) {
  // Turns the index into an offset from Low: with Low 1, index 3 is offset 2. A Variant that is no
  // array has no FArray and raises too.
  const std::int64_t i = static_cast<std::int64_t>(Index) - FLow;
  if (!FArray || i < 0 || i >= static_cast<std::int64_t>(FArray->size()))
    throw ERangeError("Variant array index out of bounds");
  return (*FArray)[static_cast<std::size_t>(i)];
}

const Variant& Variant::Element(std::int32_t Index) const { return const_cast<Variant*>(this)->Element(Index); }

bool operator==(const Variant& A, const Variant& B) {
  // The kind counts as well as the value: Integer(5) and Int64(5) are not equal.
  if (A.FType != B.FType || A.FInt != B.FInt || A.FStr != B.FStr || A.FWStr != B.FWStr || A.FLow != B.FLow)
    return false;
  // Two NaNs count as equal here, though NaN differs from itself as a double.
  if (A.FReal != B.FReal && !(A.FReal != A.FReal && B.FReal != B.FReal)) return false;
  // With an array missing on either side, the pointers are equal only when both are null.
  if (!A.FArray || !B.FArray) return A.FArray == B.FArray;
  return *A.FArray == *B.FArray;
}

}  // namespace qn
