// The platform's Variant: a tagged value of the kinds the original platform
// names by its variant type codes, with one-dimensional arrays of Variants.
//
// The codes are those of the original platform (varInteger 3, varString
// 0x100, varArray 0x2000 ...), because scripts and stored data see them. A
// Variant owns what it holds; copies are deep. Strings are code-page-1250
// bytes (varString) or UTF-16 (varOleStr).
//
// Traps: an array Variant is always of Variants (varArray | varVariant) and
// has one dimension; its bounds are Low .. High, both inclusive, and an
// empty array has High = Low - 1. Reading a value of another kind through an
// accessor gives that kind's zero, never a conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qn {

enum TVarType : std::uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varStrArg = 0x0048,
  varString = 0x0100,
  varArray = 0x2000,
};

class Variant {
 public:
  Variant() = default;
  Variant(const Variant& Other);
  Variant(Variant&& Other) noexcept;
  Variant& operator=(const Variant& Other);
  Variant& operator=(Variant&& Other) noexcept;
  ~Variant();

  static Variant Null();
  static Variant Byte(std::uint8_t V) { return Ordinal(varByte, V); }
  static Variant ShortInt(std::int8_t V) { return Ordinal(varShortInt, V); }
  static Variant Word(std::uint16_t V) { return Ordinal(varWord, V); }
  static Variant Smallint(std::int16_t V) { return Ordinal(varSmallint, V); }
  static Variant LongWord(std::uint32_t V) { return Ordinal(varLongWord, V); }
  static Variant Integer(std::int32_t V) { return Ordinal(varInteger, V); }
  static Variant Int64(std::int64_t V) { return Ordinal(varInt64, V); }
  static Variant Boolean(bool V) { return Ordinal(varBoolean, V ? 1 : 0); }
  static Variant Single(float V) { return Real(varSingle, V); }
  static Variant Double(double V) { return Real(varDouble, V); }
  static Variant Date(double V) { return Real(varDate, V); }
  static Variant Currency(double V) { return Real(varCurrency, V); }
  static Variant String(std::string V);
  static Variant OleStr(std::u16string V);
  // A one-dimensional array of Empty Variants with the bounds Low .. High.
  static Variant Array(std::int32_t Low, std::int32_t High);

  std::uint16_t VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsArray() const { return (FType & varArray) != 0; }

  // The value of the ordinal kinds (Byte .. Int64, Boolean as 0 or 1).
  std::int64_t AsInt64() const { return FType == varString || FType == varOleStr || IsArray() ? 0 : FInt; }
  // The value of Single, Double, Date and Currency.
  double AsDouble() const { return FReal; }
  const std::string& AsString() const { return FStr; }
  const std::u16string& AsOleStr() const { return FWStr; }

  // Arrays: bounds and elements; an index outside the bounds raises ERangeError.
  std::int32_t ArrayLow() const { return FLow; }
  std::int32_t ArrayHigh() const { return FLow + static_cast<std::int32_t>(ElementCount()) - 1; }
  std::int32_t DimCount() const { return IsArray() ? 1 : 0; }
  Variant& Element(std::int32_t Index);
  const Variant& Element(std::int32_t Index) const;

  friend bool operator==(const Variant& A, const Variant& B);

 private:
  static Variant Ordinal(std::uint16_t Type, std::int64_t V);
  static Variant Real(std::uint16_t Type, double V);
  std::size_t ElementCount() const { return FArray ? FArray->size() : 0; }

  std::uint16_t FType = varEmpty;
  std::int64_t FInt = 0;
  double FReal = 0;
  std::string FStr;
  std::u16string FWStr;
  std::int32_t FLow = 0;
  std::unique_ptr<std::vector<Variant>> FArray;
};

// One element of an "array of const" argument: a type code and a value or
// the address of one (the codes are those of the original platform).
enum TVarRecType : std::uint8_t {
  vtInteger = 0,
  vtBoolean = 1,
  vtChar = 2,
  vtExtended = 3,
  vtString = 4,
  vtPointer = 5,
  vtPChar = 6,
  vtObject = 7,
  vtClass = 8,
  vtWideChar = 9,
  vtPWideChar = 10,
  vtAnsiString = 11,
  vtCurrency = 12,
  vtVariant = 13,
  vtInterface = 14,
  vtWideString = 15,
  vtInt64 = 16,
};

class TObject;

struct TVarRec {
  std::uint8_t VType = vtInteger;
  union {
    std::int32_t VInteger = 0;
    char VChar;
    char16_t VWideChar;
    long double* VExtended;
    const char* VPChar;
    TObject* VObject;
    std::string* VAnsiString;
    std::u16string* VWideString;
    Variant* VVariant;
    std::int64_t* VInt64;
  };
};

}  // namespace qn
