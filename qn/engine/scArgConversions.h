// Conversions between script values and the native forms a host routine
// receives: Variants, packed record images, and the element reads and writes
// of open and dynamic arrays.
//
// The call bridge makes these forms for the duration of one native call and,
// for by-reference arguments (and always for dynamic arrays), writes them
// back into the script value afterwards; the event thunks use the Variant
// conversions the other way round.
//
// Invariants: a conversion never leaves a script value half written: a
// Variant that cannot be converted leaves the value as it was and answers
// false. Unsigned values keep their kind both ways (Word and Cardinal become
// varWord and varLongWord and come back as Word and Cardinal), so values of
// 32768 and 2^31 and above survive a round trip. A Null or Empty Variant is
// accepted and gives a script Variant without content.
//
// Traps: record images have no alignment padding, as the script lays records
// out; a string field is 4 bytes in the image holding a 1-based index into
// the image's string table (0 for the empty string). Variant, procedure and
// set fields add no bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/rtlVariants.h"
#include "qn/engine/scValues.h"

namespace qn {

class TScExec;
class TObject;

// Script value (a Variant is entered first) to native Variant; false for
// records, pointers, classes, procedures and sets.
bool ScValueToVariant(TScExec* Exec, TScValueRec* Value, Variant& Out);
// Native Variant into a script value of base type 16; false when the target is
// no Variant or the Variant's kind has no script counterpart (the value keeps
// its content then).
bool ScVariantToValue(TScExec* Exec, const Variant& V, TScValueRec* Value);
// A script array (dynamic or static) to a one-dimensional Variant array with
// bounds 0 .. count - 1; false when an element cannot be converted or is an
// array itself.
bool ScArrayToVariantArray(TScExec* Exec, TScValueRec* Array, Variant& Out);

// A packed record image: the bytes, and the strings its string fields refer to.
struct TScRecordImage {
  std::string Bytes;
  std::vector<std::string> Strings;
  std::vector<std::u16string> WideStrings;
  // True when a string or object field is part of the image (it cannot be
  // copied onto a plain C++ structure).
  bool HasReferences = false;

  // Reads and writes at a 0-based offset; reads outside give 0 or empty,
  // writes outside are ignored.
  std::uint32_t ReadU32(std::uint32_t Offset) const;
  void WriteU32(std::uint32_t Offset, std::uint32_t Value);
  std::string ReadString(std::uint32_t Offset) const;
  void WriteString(std::uint32_t Offset, std::string Value);
};

// Appends the bytes of Value to Image, fields in declaration order.
void ScFlattenValue(TScExec* Exec, TScValueRec* Value, TScRecordImage& Image);
// Walks Value's fields with Cursor (a 1-based byte position) over Image; with
// WriteBack the fields take their bytes, otherwise nothing changes. A read
// beyond the image moves the cursor past its end and reads nothing.
void ScUnflattenValue(TScExec* Exec, bool WriteBack, TScValueRec* Value, std::uint32_t& Cursor,
                      const TScRecordImage& Image);

// The elements of an array value (a dynamic or static array, one pointer
// level followed, a Variant entered); null when it is no array, or empty.
TScElementBlock* ScArrayElements(TScValueRec* Value);
// True for a dynamic array type whose name marks an open-array parameter.
bool ScIsOpenArrayType(const TScTypeRec* Type);
// A script Variant without content (the process-wide Null).
bool ScIsNullVariant(const TScValueRec* Value);

}  // namespace qn
