// Conversions between script values and native Variants, record images and
// array elements.
#include "qn/engine/scArgConversions.h"

#include <cstring>

#include "platform/rtl/rtlCodePage.h"
#include "qn/engine/scCallBridge.h"
#include "qn/engine/scExec.h"

namespace qn {

namespace {

// Follows one pointer level and enters a Variant; null for an empty Variant.
TScValueRec* Inner(TScValueRec* Value) {
  // Inner enters a Variant one level only, and the result may still be a Variant cell if one is
  // nested in another.
  Value = ScDerefPointer(Value);
  if (Value && ScBaseOf(Value) == btVariant) Value = Value->Data.Nested;
  // A cell without a type counts as nothing, so ScArrayElements needs just one null test before it
  // reads the base code.
  return Value && Value->FType ? Value : nullptr;
}

// The script's first type of a base code, or the engine's own record of that
// code when the script declares none, so that no converted value is lost.
TScTypeRec* TypeForBase(TScExec* Exec, std::uint8_t Base) {
  // ScBuiltinType answers null for codes such as btRecord and btArray, which mean nothing without
  // fields or an element type. ScVariantToValue passes simple codes only, so it gets a type record
  // either way.
  if (TScTypeRec* type = Exec->TypeByBaseCode(Base)) return type;
  return ScBuiltinType(Base);
}

}  // namespace

// A missing nested cell and a nested cell without a type both count as empty. Pointers are not
// followed here, and a null Value gives false.
bool ScIsNullVariant(const TScValueRec* Value) {
  return Value && ScBaseOf(Value) == btVariant && (!Value->Data.Nested || !Value->Data.Nested->FType);
}

bool ScIsOpenArrayType(const TScTypeRec* Type) {
  // rfind with start position 0 can match at the beginning only, so this is a prefix test: any
  // name that starts with the marker passes, whatever follows it.
  return Type && Type->BaseType == btArray && Type->ExportName.rfind("!OPENARRAY", 0) == 0;
}

TScElementBlock* ScArrayElements(TScValueRec* Value) {
  Value = Inner(Value);
  if (!Value) return nullptr;
  const std::uint8_t base = ScBaseOf(Value);
  if (base != btArray && base != btStaticArray) return nullptr;
  // The result is the value's own block and not a copy, so a write through it changes the script
  // array.
  return Value->Data.Block;
}

// Arrays go through ScArrayToVariantArray, which calls back here for its elements. Out is assigned
// only when the conversion succeeds.
bool ScValueToVariant(TScExec* Exec, TScValueRec* Value, Variant& Out) {
  Value = ScDerefPointer(Value);
  if (!Value) return false;
  if (ScBaseOf(Value) == btVariant) {
    // Only one Variant level is entered. A Variant found directly inside another one reaches the
    // default case below and is refused.
    Value = Value->Data.Nested;
    if (!Value || !Value->FType) {
      Out = Variant::Null();
      return true;
    }
  }
  switch (ScBaseOf(Value)) {
    case btU8: Out = Variant::Byte(Value->Data.U8); return true;
    case btS8: Out = Variant::ShortInt(Value->Data.S8); return true;
    case btU16: Out = Variant::Word(Value->Data.U16); return true;
    case btS16: Out = Variant::Smallint(Value->Data.S16); return true;
    case btU32: Out = Variant::LongWord(Value->Data.U32); return true;
    case btS32: Out = Variant::Integer(Value->Data.S32); return true;
    // Single and Extended both travel as Double. A Single widens exactly, but ScVariantToValue
    // brings it back as a Double; an Extended is rounded to double precision.
    case btSingle: Out = Variant::Double(Value->Data.Single); return true;
    case btExtended: Out = Variant::Double(static_cast<double>(ScGetExtended(Value))); return true;
    case btDouble:
      // A date has the base code of any other Double, so only the type's export name tells them
      // apart. ScVariantToValue looks up the same name on the way back.
      Out = Value->FType->ExportName == "TDATETIME" ? Variant::Date(Value->Data.Double)
                                                    : Variant::Double(Value->Data.Double);
      return true;
    case btString:
    case btPChar: Out = Variant::String(ScStringOf(Value)); return true;
    case btArray:
    case btStaticArray: return ScArrayToVariantArray(Exec, Value, Out);
    case btS64: Out = Variant::Int64(Value->Data.S64); return true;
    // A Char comes back from a round trip as a string of one character, because the Variant keeps
    // no sign that it was a Char.
    case btChar: Out = Variant::String(std::string(1, Value->Data.Char)); return true;
    case btWideString: Out = Variant::OleStr(ScWideStringOf(Value)); return true;
    case btWideChar: Out = Variant::Word(Value->Data.U16); return true;
    default: return false;
  }
}

bool ScArrayToVariantArray(TScExec* Exec, TScValueRec* Array, Variant& Out) {
  Array = ScDerefPointer(Array);
  const std::uint8_t base = ScBaseOf(Array);
  if (base != btArray && base != btStaticArray) return false;
  const std::uint32_t count = Array->Data.Block ? static_cast<std::uint32_t>(Array->Data.Block->size()) : 0;
  // The upper bound is count - 1: three elements give 0 .. 2, and an empty array gives 0 .. -1,
  // which holds no element.
  Variant result = Variant::Array(0, static_cast<std::int32_t>(count) - 1);
  // The test runs before the decrement, so i goes from count - 1 down to 0. With a count of 0 the
  // body never runs, and a null Block is not touched.
  for (std::uint32_t i = count; i-- > 0;) {
    Variant element;
    // An element that became an array itself is refused here, which keeps the result to one
    // dimension.
    if (!ScValueToVariant(Exec, (*Array->Data.Block)[i], element) || element.IsArray()) return false;
    result.Element(static_cast<std::int32_t>(i)) = std::move(element);
  }
  // Out is set only after the last element has been converted, so a refused element leaves the
  // caller's Variant as it was.
  Out = std::move(result);
  return true;
}

bool ScVariantToValue(TScExec* Exec, const Variant& V, TScValueRec* Value) {
  Value = ScDerefPointer(Value);
  // The content is written into the nested cell, so a Variant value that has no such cell cannot
  // be filled and is refused.
  if (!Value || ScBaseOf(Value) != btVariant || !Value->Data.Nested) return false;
  TScValueRec* inner = Value->Data.Nested;
  TScVariantMemoryManager& pool = Exec->Pool;
  if (V.IsArray()) {
    if (V.DimCount() != 1) return false;
    TScTypeRec* arrayType = nullptr;
    std::uint32_t no = 0;
    // FindType reports the number of the type it found in no, and the next search starts one after
    // it. The loop stops at the first array type with Variant elements, since the recursive call
    // below refuses element cells of another kind.
    for (TScTypeRec* t = Exec->FindType(0, btArray, no); t; t = Exec->FindType(no + 1, btArray, no)) {
      if (t->ElementType && t->ElementType->BaseType == btVariant) {
        arrayType = t;
        break;
      }
    }
    if (!arrayType) arrayType = &Exec->VariantArrayType;
    // The elements are built in a cell of their own first, so that a failing
    // element leaves the target as it was.
    TScValueRec* built = ScCreateValue(pool, arrayType);
    if (!built) return false;
    // Only the number of elements is kept, not the bounds: an array with bounds 1 .. 3 gives 3
    // elements, which the script finds at 0 .. 2.
    const std::int32_t count = V.ArrayHigh() - V.ArrayLow() + 1;
    bool ok = ScSetArrayLength(pool, built, count);
    // The element cells are Variants, so the function can call itself for them. An element that is
    // an array becomes an array inside its Variant. The first failure ends the loop through ok.
    for (std::int32_t i = 0; ok && i < count; ++i)
      ok = ScVariantToValue(Exec, V.Element(V.ArrayLow() + i), (*built->Data.Block)[static_cast<std::size_t>(i)]);
    if (ok) {
      // Retyping comes before the swap so that both cells have arrayType when they trade Data.
      // Type and content then still match in each of them, and disposing built releases the right
      // kind of content.
      ScRetypeValue(pool, inner, arrayType);
      std::swap(inner->Data, built->Data);
    }
    // This runs on both paths. After a success built holds what inner had before the swap; after a
    // failure it holds the elements made so far.
    ScDisposeValue(pool, built);
    return ok;
  }
  const std::uint16_t type = V.VarType();
  std::uint8_t base = 0xFF;
  TScTypeRec* typeRec = nullptr;
  switch (type) {
    case varEmpty:
    case varNull:
      // A nested cell without a type is the form that ScIsNullVariant and ScValueToVariant
      // recognise as empty.
      ScRetypeValue(pool, inner, nullptr);
      return true;
    case varSmallint: base = btS16; break;
    case varInteger: base = btS32; break;
    case varSingle: base = btSingle; break;
    case varDouble:
    case varCurrency: base = btDouble; break;
    case varDate: {
      base = btDouble;
      const std::int32_t no = Exec->FindExportedType("TDATETIME");
      // If the script declares no TDATETIME, typeRec stays null and the date is stored as a plain
      // Double. Its number is kept, but it goes back to native code as a Double and not as a Date.
      if (no >= 0) typeRec = Exec->TypeAt(static_cast<std::uint32_t>(no));
      break;
    }
    case varOleStr: base = btWideString; break;
    case varBoolean:
    case varByte: base = btU8; break;
    case varShortInt: base = btS8; break;
    case varWord: base = btU16; break;
    case varLongWord: base = btU32; break;
    case varInt64: base = btS64; break;
    case varString:
    case varStrArg: base = btString; break;
    // An unsupported kind leaves before ScRetypeValue is called, so the target keeps its former
    // type and content.
    default: return false;
  }
  if (!typeRec) typeRec = TypeForBase(Exec, base);
  // The cell must have its new type before the switch writes to it, because the member of Data
  // that is valid depends on that type.
  ScRetypeValue(pool, inner, typeRec);
  switch (base) {
    // A Boolean is reduced to 0 or 1 first. A true held as -1 would otherwise be cut down to the
    // Byte 255.
    case btU8: inner->Data.U8 = static_cast<std::uint8_t>(type == varBoolean ? V.AsInt64() != 0 : V.AsInt64()); break;
    case btS8: inner->Data.S8 = static_cast<std::int8_t>(V.AsInt64()); break;
    case btU16: inner->Data.U16 = static_cast<std::uint16_t>(V.AsInt64()); break;
    case btS16: inner->Data.S16 = static_cast<std::int16_t>(V.AsInt64()); break;
    case btU32: inner->Data.U32 = static_cast<std::uint32_t>(V.AsInt64()); break;
    case btS32: inner->Data.S32 = static_cast<std::int32_t>(V.AsInt64()); break;
    case btS64: inner->Data.S64 = V.AsInt64(); break;
    case btSingle: inner->Data.Single = static_cast<float>(V.AsDouble()); break;
    case btDouble: inner->Data.Double = V.AsDouble(); break;
    case btString: ScSetString(inner, V.AsString()); break;
    case btWideString: ScSetWideString(inner, V.AsOleStr()); break;
    default: break;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Record images.

std::uint32_t TScRecordImage::ReadU32(std::uint32_t Offset) const {
  // Offset is compared with the size first, so the subtraction cannot wrap. In an image of 10
  // bytes offset 6 is the last that can be read; offset 7 leaves 3 bytes and gives 0.
  if (Offset > Bytes.size() || Bytes.size() - Offset < 4) return 0;
  std::uint32_t v = 0;
  // Fields are packed, so a number may start at an odd offset, for example 1 after a Byte. memcpy
  // reads it without needing alignment.
  std::memcpy(&v, Bytes.data() + Offset, 4);
  return v;
}

void TScRecordImage::WriteU32(std::uint32_t Offset, std::uint32_t Value) {
  if (Offset > Bytes.size() || Bytes.size() - Offset < 4) return;
  std::memcpy(Bytes.data() + Offset, &Value, 4);
}

std::string TScRecordImage::ReadString(std::uint32_t Offset) const {
  const std::uint32_t index = ReadU32(Offset);
  return index >= 1 && index <= Strings.size() ? Strings[index - 1] : std::string();
}

void TScRecordImage::WriteString(std::uint32_t Offset, std::string Value) {
  // The range is tested before the string is added, so an ignored write leaves no entry in the
  // table.
  if (Offset > Bytes.size() || Bytes.size() - Offset < 4) return;
  if (Value.empty()) {
    WriteU32(Offset, 0);
    return;
  }
  // The table only grows here. Overwriting a field appends the new string and leaves the former
  // one in place, so indexes already written stay valid. The size after the append is the new
  // 1-based index.
  Strings.push_back(std::move(Value));
  WriteU32(Offset, static_cast<std::uint32_t>(Strings.size()));
}

// The image holds neither types nor lengths, so it can only be read back by walking a value of the
// same shape. A record with a Byte, an Integer and the string 'ab' gives 1 + 4 + 4 = 9 bytes,
// where the last four hold index 1.
void ScFlattenValue(TScExec* Exec, TScValueRec* Value, TScRecordImage& Image) {
  if (!Value) return;
  auto put = [&](const void* Data, std::size_t Size) { Image.Bytes.append(static_cast<const char*>(Data), Size); };
  switch (ScBaseOf(Value)) {
    case btU8:
    case btS8:
    case btChar: put(Value->Data.Bytes, 1); break;
    case btU16:
    case btS16:
    case btWideChar: put(Value->Data.Bytes, 2); break;
    case btU32:
    case btS32:
    case btSingle: put(Value->Data.Bytes, 4); break;
    case btDouble:
    case btS64: put(Value->Data.Bytes, 8); break;
    case btExtended: put(Value->Data.Bytes, 10); break;
    case btString:
    case btPChar: {
      std::uint32_t index = 0;
      if (!ScStringOf(Value).empty()) {
        Image.Strings.push_back(ScStringOf(Value));
        index = static_cast<std::uint32_t>(Image.Strings.size());
      }
      // The flag is set for an empty string too, since the field is still an index and not a
      // native string.
      Image.HasReferences = true;
      put(&index, 4);
      break;
    }
    case btWideString: {
      std::uint32_t index = 0;
      if (!ScWideStringOf(Value).empty()) {
        Image.WideStrings.push_back(ScWideStringOf(Value));
        index = static_cast<std::uint32_t>(Image.WideStrings.size());
      }
      Image.HasReferences = true;
      put(&index, 4);
      break;
    }
    case btRecord:
    case btArray:
    case btStaticArray:
      if (Value->Data.Block)
        for (TScValueRec* field : *Value->Data.Block) ScFlattenValue(Exec, field, Image);
      break;
    case btPointer: {
      if (Value->Data.Target) {
        // A pointer adds the bytes of its target in place, not an address. Only a null pointer
        // adds a fixed 4 zero bytes, which ScUnflattenValue skips.
        ScFlattenValue(Exec, Value->Data.Target, Image);
      } else {
        const std::uint32_t zero = 0;
        put(&zero, 4);
      }
      break;
    }
    case btResourcePointer: {
      TObject* object = nullptr;
      if (const TScMarshallingEntry* entry = ScFindMarshaller(Exec, Value)) {
        if (entry->ToNative && entry->ToNative(entry, Exec, Value, object)) {
          // An object travels as its id, with 0 for nil, and ScUnflattenValue turns the id back
          // into an object.
          const std::uint32_t id = object ? ScObjectId(object) : 0;
          Image.HasReferences = true;
          put(&id, 4);
        }
      }
      break;
    }
    default:
      break;
  }
}

namespace {

// Reads Size bytes at the 1-based cursor; false (cursor past the end) when
// the image is too short.
bool ReadImageBytes(std::uint32_t& Cursor, const TScRecordImage& Image, void* Out, std::uint32_t Size,
                    bool WriteBack) {
  // The sum is made in 64 bits so that a large cursor cannot wrap. With 10 bytes in the image, a
  // read of 4 at cursor 7 ends at byte 10 and fits; at cursor 8 it would end at 11 and fails.
  const std::uint64_t last = static_cast<std::uint64_t>(Cursor) + Size - 1;
  if (Cursor == 0 || last > Image.Bytes.size()) {
    // From this position a read of even one byte fails, so after the first short read the
    // remaining fields of the walk keep their content.
    Cursor = static_cast<std::uint32_t>(Image.Bytes.size()) + 1;
    return false;
  }
  if (WriteBack) std::memcpy(Out, Image.Bytes.data() + Cursor - 1, Size);
  Cursor += Size;
  return true;
}

}  // namespace

// The sizes and the order of the walk must match ScFlattenValue case by case. A difference in one
// field would shift the bytes of the fields after it.
void ScUnflattenValue(TScExec* Exec, bool WriteBack, TScValueRec* Value, std::uint32_t& Cursor,
                      const TScRecordImage& Image) {
  if (!Value) return;
  switch (ScBaseOf(Value)) {
    case btU8:
    case btS8:
    case btChar: ReadImageBytes(Cursor, Image, Value->Data.Bytes, 1, WriteBack); break;
    case btU16:
    case btS16:
    case btWideChar: ReadImageBytes(Cursor, Image, Value->Data.Bytes, 2, WriteBack); break;
    case btU32:
    case btS32:
    case btSingle: ReadImageBytes(Cursor, Image, Value->Data.Bytes, 4, WriteBack); break;
    case btDouble:
    case btS64: ReadImageBytes(Cursor, Image, Value->Data.Bytes, 8, WriteBack); break;
    case btExtended: ReadImageBytes(Cursor, Image, Value->Data.Bytes, 10, WriteBack); break;
    case btString:
    case btPChar: {
      std::uint32_t index = 0;
      // WriteBack is tested again because index stays 0 when nothing was copied, and the field
      // would then be set to the empty string.
      if (ReadImageBytes(Cursor, Image, &index, 4, WriteBack) && WriteBack)
        ScSetString(Value, index >= 1 && index <= Image.Strings.size() ? Image.Strings[index - 1] : std::string());
      break;
    }
    case btWideString: {
      std::uint32_t index = 0;
      if (ReadImageBytes(Cursor, Image, &index, 4, WriteBack) && WriteBack)
        ScSetWideString(Value, index >= 1 && index <= Image.WideStrings.size() ? Image.WideStrings[index - 1]
                                                                                : std::u16string());
      break;
    }
    case btRecord:
    case btArray:
    case btStaticArray:
      // The walk covers the elements the array has now. It never changes the array's length.
      if (Value->Data.Block)
        for (TScValueRec* field : *Value->Data.Block) ScUnflattenValue(Exec, WriteBack, field, Cursor, Image);
      break;
    case btPointer:
      if (Value->Data.Target) {
        ScUnflattenValue(Exec, WriteBack, Value->Data.Target, Cursor, Image);
      } else {
        std::uint32_t skipped = 0;
        ReadImageBytes(Cursor, Image, &skipped, 4, false);
      }
      break;
    case btResourcePointer: {
      // Without a marshaller ScFlattenValue adds no bytes for the field, so the cursor must stay
      // where it is.
      if (!ScFindMarshaller(Exec, Value)) break;
      std::uint32_t id = 0;
      if (ReadImageBytes(Cursor, Image, &id, 4, WriteBack) && WriteBack) {
        // The loop does not stop at the first match, unlike ScFindMarshaller: the object is
        // offered to each entry that handles the value and can store a result.
        for (std::uint32_t i = 0; i < Exec->MarshallingEntries.Count(); ++i) {
          TScMarshallingEntry* entry = Exec->MarshallingEntries.ItemAt(i);
          if (entry->Handles(entry, Value) && entry->StoreResult)
            entry->StoreResult(entry, Exec, qnObjectFromHandle(id), Value);
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace qn
