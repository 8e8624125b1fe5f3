// The native call bridge: registration, binding checks, the handlers of the
// four convention codes, the bridge itself and the conversions the adapters
// share.
#include "qn/engine/scCallBridge.h"

#include "qn/engine/scEventThunks.h"

namespace qn {

// ---------------------------------------------------------------------------
// Class values and the built-in marshalling entry.

namespace {

// True means that the value is of a class type, not that an object exists: Out is null when the
// handle no longer leads to one.
bool ClassToNative(const TScMarshallingEntry*, TScExec*, TScValueRec* Value, TObject*& Out) {
  if (!ScIsClassValue(Value)) return false;
  Out = qnObjectFromHandle(Value->Data.Words[0]);
  return true;
}

bool ClassStoreResult(const TScMarshallingEntry*, TScExec*, TObject* Object, TScValueRec* Value) {
  if (!ScIsClassValue(Value)) return false;
  ScSetObjectValue(Value, Object);
  return true;
}

bool ClassProcToNative(const TScMarshallingEntry*, TScExec* Exec, TScValueRec* Value, const TMethodTypeInfo& Type,
                       TMethod& Out) {
  // The value holds a proc number in U32, and ScMakeScriptMethod wraps it in a TMethod that fits
  // the given method type.
  if (ScBaseOf(Value) != btProcPtr) return false;
  return ScMakeScriptMethod(Exec, Value->Data.U32, Type, Out);
}

// One entry serves both class values and procedure values, so each callback above tests again for
// the kind it can treat.
bool ClassHandles(const TScMarshallingEntry*, TScValueRec* Value) {
  return ScIsClassValue(Value) || ScBaseOf(Value) == btProcPtr;
}

}  // namespace

// constinit makes the entry complete before any dynamic initialisation runs, so start-up code
// elsewhere can use it in any order.
constinit TScMarshallingEntry ScClassMarshaller{0, &ClassToNative, &ClassStoreResult, &ClassProcToNative,
                                                &ClassHandles};

// The first entry in list order that accepts the value wins, so the order of MarshallingEntries
// decides when two entries handle the same value.
TScMarshallingEntry* ScFindMarshaller(TScExec* Exec, TScValueRec* Value) {
  if (!Exec || !Value) return nullptr;
  for (std::uint32_t i = 0; i < Exec->MarshallingEntries.Count(); ++i) {
    TScMarshallingEntry* entry = Exec->MarshallingEntries.ItemAt(i);
    if (entry->Handles && entry->Handles(entry, Value)) return entry;
  }
  return nullptr;
}

void ScSetObjectValue(TScValueRec* Value, TObject* Object) {
  if (!Value) return;
  // The type's own procedure gets its reset call while the old id is still in the value; once the
  // next line has run that id is gone.
  if (Value->FType && Value->FType->ResourceProc) Value->FType->ResourceProc(rmReset, Value, nullptr);
  // The script value holds an id and never the object's address, so a later use can find out that
  // the object has been freed.
  Value->Data.Words[0] = ScObjectId(Object);
}

// Null covers three cases: no class value, nil, and an object that was freed. ScNoObjectReason
// tells them apart for messages.
TObject* ScObjectOfValue(TScValueRec* Value) {
  Value = ScDerefPointer(Value);
  return Value && ScIsClassValue(Value) ? qnObjectFromHandle(Value->Data.Words[0]) : nullptr;
}

namespace {

// The record for a base code sits at the index of that code, so a lookup is a plain array access.
struct TBuiltinTypes {
  TScTypeRec Items[btLastType + 1];
  TBuiltinTypes() {
    for (std::uint8_t b = 0; b <= btLastType; ++b) Items[b].BaseType = b;
  }
};

}  // namespace

TScTypeRec* ScBuiltinType(std::uint8_t Base) {
  switch (Base) {
    // These codes get no shared record, because the code alone does not describe such a type: an
    // array needs its element type, for example. Callers must expect null.
    case btReturnAddress:
    case btRecord:
    case btArray:
    case btPointer:
    case btResourcePointer:
    case btStaticArray:
    case btSet:
      return nullptr;
    default:
      if (Base > btLastType) return nullptr;
      // The table is built on the first request that gets here and lives until the program ends.
      // It is shared by the callers, who must neither free nor change its records.
      static TBuiltinTypes types;
      return &types.Items[Base];
  }
}

// ---------------------------------------------------------------------------
// Shared conversions of the adapters.

namespace scDetail {

bool IsOrdinalBase(std::uint8_t Base) {
  // The range test relies on the codes from btU8 to btS32 being consecutive integer types.
  // ReadOrdinal and StoreOrdinal also take btS64 and btProcPtr, which are not named here.
  return (Base >= btU8 && Base <= btS32) || Base == btChar || Base == btWideChar;
}

bool IsRealBase(std::uint8_t Base) { return Base == btSingle || Base == btDouble || Base == btExtended; }

// Each kind is widened by its own signedness: a Cardinal of 4294967295 stays positive and an
// Integer of -1 stays -1. Out is untouched when the answer is false.
bool ReadOrdinal(TScValueRec* Value, std::int64_t& Out) {
  switch (ScBaseOf(Value)) {
    case btU8:
    case btChar: Out = Value->Data.U8; return true;
    case btS8: Out = Value->Data.S8; return true;
    case btU16:
    case btWideChar: Out = Value->Data.U16; return true;
    case btS16: Out = Value->Data.S16; return true;
    case btU32:
    case btProcPtr: Out = Value->Data.U32; return true;
    case btS32: Out = Value->Data.S32; return true;
    case btS64: Out = Value->Data.S64; return true;
    default: return false;
  }
}

// The number is cut to the width of the cell without a range check, so 300 stored in a Byte
// becomes 44. Signed and unsigned cells of one width take the same bits: 255 in a ShortInt reads
// back as -1. Other base types are left alone.
void StoreOrdinal(TScValueRec* Value, std::uint64_t V) {
  switch (ScBaseOf(Value)) {
    case btU8:
    case btS8:
    case btChar: Value->Data.U8 = static_cast<std::uint8_t>(V); break;
    case btU16:
    case btS16:
    case btWideChar: Value->Data.U16 = static_cast<std::uint16_t>(V); break;
    case btU32:
    case btS32:
    case btProcPtr: Value->Data.U32 = static_cast<std::uint32_t>(V); break;
    case btS64: Value->Data.S64 = static_cast<std::int64_t>(V); break;
    default: break;
  }
}

// long double holds the three real kinds without loss; StoreReal is where a value is rounded to
// the width of its cell.
bool ReadReal(TScValueRec* Value, long double& Out) {
  switch (ScBaseOf(Value)) {
    case btSingle: Out = Value->Data.Single; return true;
    case btDouble: Out = Value->Data.Double; return true;
    case btExtended: Out = ScGetExtended(Value); return true;
    default: return false;
  }
}

void StoreReal(TScValueRec* Value, long double V) {
  switch (ScBaseOf(Value)) {
    case btSingle: Value->Data.Single = static_cast<float>(V); break;
    case btDouble: Value->Data.Double = static_cast<double>(V); break;
    case btExtended: ScSetExtended(Value, V); break;
    default: break;
  }
}

bool ReadProcNumber(TScValueRec* Value, std::uint32_t& Out) {
  // A Cardinal is accepted beside a procedure value, since both keep the proc number in U32.
  if (ScBaseOf(Value) != btU32 && ScBaseOf(Value) != btProcPtr) return false;
  Out = Value->Data.U32;
  return true;
}

bool MakeMethod(TScExec* Exec, TScValueRec* Value, const TMethodTypeInfo& Type, TMethod& Out) {
  // The built-in entry does not handle a Cardinal, so a bare proc number is wrapped directly.
  // Other values go through the marshaller that accepts them.
  if (ScBaseOf(Value) == btU32) return ScMakeScriptMethod(Exec, Value->Data.U32, Type, Out);
  TScMarshallingEntry* entry = ScFindMarshaller(Exec, Value);
  return entry && entry->ProcToNative && entry->ProcToNative(entry, Exec, Value, Type, Out);
}

std::uint32_t ProcNumberOfMethod(const TMethod& Method) { return ScScriptMethodProcNo(Method); }

}  // namespace scDetail

// ---------------------------------------------------------------------------
// Array of const.

bool ScLoadArrayOfConst(TScCallFrame& F, TScValueRec* V, TScArrayOfConstStorage& S) {
  // The items point into S, which owns the copies, so S must stay alive and unchanged in size
  // through the native call and the write-back after it.
  V = ScDerefPointer(V);
  const std::uint8_t base = ScBaseOf(V);
  if (base != btArray && base != btStaticArray) return false;
  if (!V->FType->ElementType || V->FType->ElementType->BaseType != btVariant) return false;
  const std::size_t count = V->Data.Block ? V->Data.Block->size() : 0;
  // The integer cases below set no VType, so they depend on a fresh TVarRec being of kind
  // vtInteger.
  S.Items.assign(count, TVarRec{});
  for (std::size_t i = 0; i < count; ++i) {
    TVarRec& item = S.Items[i];
    TScValueRec* element = (*V->Data.Block)[i];
    TScValueRec* inner = ScBaseOf(element) == btVariant ? element->Data.Nested : element;
    if (!inner || !inner->FType) {
      item.VType = vtVariant;
      // Empty elements share one Null in S, and ScWriteBackArrayOfConst skips them.
      item.VVariant = &S.NullVariant;
      continue;
    }
    switch (inner->FType->BaseType) {
      case btU8: item.VInteger = inner->Data.U8; break;
      case btU16: item.VInteger = inner->Data.U16; break;
      case btS8: item.VInteger = inner->Data.S8; break;
      case btS16: item.VInteger = inner->Data.S16; break;
      case btU32:
      // A Cardinal is passed with its bits read as signed: 3000000000 arrives as -1294967296. The
      // write-back casts to unsigned, so an unchanged item gives 3000000000 again.
      case btS32: item.VInteger = inner->Data.S32; break;
      case btSingle:
      case btDouble:
      case btExtended: {
        long double v = 0;
        scDetail::ReadReal(inner, v);
        // Each number has its own heap cell because items keep its address. Numbers held directly
        // in the vector would move when it grows. The strings and Int64 values below are kept in
        // the same way.
        S.Reals.push_back(std::make_unique<long double>(v));
        item.VType = vtExtended;
        item.VExtended = S.Reals.back().get();
        break;
      }
      case btString:
        S.Strings.push_back(std::make_unique<std::string>(ScStringOf(inner)));
        item.VType = vtAnsiString;
        item.VAnsiString = S.Strings.back().get();
        break;
      case btPChar:
        S.Strings.push_back(std::make_unique<std::string>(ScStringOf(inner)));
        item.VType = vtPChar;
        // The routine gets a pointer into the copy owned by S. The write-back has no case for
        // btPChar, so the script's text does not change.
        item.VPChar = S.Strings.back()->c_str();
        break;
      case btResourcePointer: {
        TObject* object = nullptr;
        TScMarshallingEntry* entry = ScFindMarshaller(F.Exec, inner);
        // The item becomes vtObject only if the marshaller succeeds, and that kind is what lets
        // the write-back store an object later.
        if (entry && entry->ToNative && entry->ToNative(entry, F.Exec, inner, object)) {
          item.VType = vtObject;
          item.VObject = object;
        }
        break;
      }
      case btS64:
        S.Int64s.push_back(std::make_unique<std::int64_t>(inner->Data.S64));
        item.VType = vtInt64;
        item.VInt64 = S.Int64s.back().get();
        break;
      case btChar:
        item.VType = vtChar;
        item.VChar = inner->Data.Char;
        break;
      case btWideString:
        S.WideStrings.push_back(std::make_unique<std::u16string>(ScWideStringOf(inner)));
        item.VType = vtWideString;
        item.VWideString = S.WideStrings.back().get();
        break;
      case btWideChar:
        item.VType = vtWideChar;
        item.VWideChar = inner->Data.WideChar;
        break;
      // A kind without a case keeps its fresh item, so the items after it still have the same
      // positions as the script's elements.
      default:
        break;
    }
  }
  return true;
}

void ScWriteBackArrayOfConst(TScCallFrame& F, TScValueRec* V, TScArrayOfConstStorage& S) {
  V = ScDerefPointer(V);
  if (!V->Data.Block) return;
  // Both sizes limit the loop, because the array may have changed its length since the items were
  // loaded.
  for (std::size_t i = 0; i < S.Items.size() && i < V->Data.Block->size(); ++i) {
    const TVarRec& item = S.Items[i];
    TScValueRec* element = (*V->Data.Block)[i];
    TScValueRec* inner = ScBaseOf(element) == btVariant ? element->Data.Nested : element;
    if (!inner || !inner->FType) continue;
    switch (inner->FType->BaseType) {
      case btU8:
      case btS8:
      case btU16:
      case btS16:
      case btU32:
      case btS32:
        // A value is taken back only if the item still has the kind it was loaded with; an item
        // the routine turned into another kind leaves the element as it was. StoreOrdinal then
        // cuts the number to the element's width, so -1 becomes 65535 in a Word.
        if (item.VType == vtInteger) scDetail::StoreOrdinal(inner, static_cast<std::uint32_t>(item.VInteger));
        break;
      case btSingle:
      case btDouble:
      case btExtended:
        if (item.VType == vtExtended && item.VExtended) scDetail::StoreReal(inner, *item.VExtended);
        break;
      case btS64:
        if (item.VType == vtInt64 && item.VInt64) inner->Data.S64 = *item.VInt64;
        break;
      case btChar:
        if (item.VType == vtChar) inner->Data.Char = item.VChar;
        break;
      case btWideChar:
        if (item.VType == vtWideChar) inner->Data.WideChar = item.VWideChar;
        break;
      case btString:
        // The string was copied on loading, so a change made by the routine reaches the script
        // only through this line.
        if (item.VType == vtAnsiString && item.VAnsiString) ScSetString(inner, *item.VAnsiString);
        break;
      case btWideString:
        if (item.VType == vtWideString && item.VWideString) ScSetWideString(inner, *item.VWideString);
        break;
      case btResourcePointer:
        if (item.VType == vtObject) {
          // Each entry that handles the value may store the object, as in ScUnflattenValue.
          for (std::uint32_t e = 0; e < F.Exec->MarshallingEntries.Count(); ++e) {
            TScMarshallingEntry* entry = F.Exec->MarshallingEntries.ItemAt(e);
            if (entry->Handles(entry, inner) && entry->StoreResult) entry->StoreResult(entry, F.Exec, item.VObject, inner);
          }
        }
        break;
      default:
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Signatures against mode texts.

bool ScModesMatch(const TScNativeSig& Sig, std::string_view Modes, std::string* Why) {
  // Why is optional: a caller that needs only the answer, such as CheckBinding, leaves it out.
  auto fail = [&](std::string Text) {
    if (Why) *Why = std::move(Text);
    return false;
  };
  // Byte 0 of the mode text tells whether there is a result, and each further byte whether that
  // parameter is by reference. The bytes 1, 0, 1 mean a function with a value parameter and a var
  // parameter. Zero bytes are content, so the length must come from size().
  if (Modes.empty()) return fail("no mode text");
  if (Modes.size() - 1 != Sig.ParamCount)
    return fail("the declaration has " + std::to_string(Modes.size() - 1) + " parameters, the routine " +
                std::to_string(Sig.ParamCount));
  if ((Modes[0] != 0) != Sig.HasResult())
    return fail(Sig.HasResult() ? "the routine is a function, the declaration a procedure"
                                : "the routine is a procedure, the declaration a function");
  for (std::uint32_t i = 0; i < Sig.ParamCount; ++i) {
    if ((Modes[i + 1] != 0) != Sig.Params[i].ByRef)
      return fail("parameter " + std::to_string(i + 1) +
                  (Sig.Params[i].ByRef ? " is var in the routine only" : " is var in the declaration only"));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Registration and the bridge.

namespace {

// The handler type has no room for a convention code, so each code gets a function of its own.
// Their addresses differ, which lets ScConventionOfHandler find the code again.
template <std::uint8_t Convention>
bool ConventionHandler(TScExec* Exec, TScProcRec* Proc, TScValueList* Globals, TScValueList* Stack) {
  return ScNativeCallHandler(Exec, Proc, Globals, Stack, Convention);
}

// A loaded external proc carries the mode text its declaration gave; an
// adapter that disagrees would read its arguments wrongly, so it is not bound.
bool CheckBinding(const TScNativeProc* Native, const TScProcRec* Proc) {
  // Ext1 is the adapter's address as a number, put there by ScRegisterNativeMethod.
  const auto* adapter = reinterpret_cast<const TScNativeAdapter*>(Native->Ext1);
  if (Proc->ExportDecl.empty()) return true;  // the call fails instead
  return adapter && ScModesMatch(adapter->Sig, Proc->ExportDecl);
}

}  // namespace

TScNativeHandler ScNativeHandlerOf(std::uint8_t Convention) {
  switch (Convention) {
    case ccRegister: return &ConventionHandler<ccRegister>;
    case ccPascal: return &ConventionHandler<ccPascal>;
    case ccCdecl: return &ConventionHandler<ccCdecl>;
    case ccStdCall: return &ConventionHandler<ccStdCall>;
    // An unknown code gives null, and ScRegisterNativeMethod then refuses the registration.
    default: return nullptr;
  }
}

std::uint8_t ScConventionOfHandler(TScNativeHandler Handler) {
  for (std::uint8_t c = 0; c <= ScLastCallingConvention; ++c)
    if (Handler && Handler == ScNativeHandlerOf(c)) return c;
  return 0xFF;
}

bool ScRegisterNativeFunction(TScExec* Exec, const TScNativeAdapter* Adapter, std::string_view Name,
                              std::uint8_t Convention) {
  // A plain function is registered as a method without an object, so both kinds share one path and
  // Self is null in the call.
  return ScRegisterNativeMethod(Exec, nullptr, Adapter, Name, Convention);
}

bool ScRegisterNativeMethod(TScExec* Exec, void* Self, const TScNativeAdapter* Adapter, std::string_view Name,
                            std::uint8_t Convention) {
  TScNativeHandler handler = ScNativeHandlerOf(Convention);
  if (!Exec || !Adapter || !handler) return false;
  // Only the addresses of the adapter and the object are stored, so both must outlive the
  // registration. The adapter goes to Ext1 and the object to Ext2, as ScNativeCallHandler reads
  // them.
  TScNativeProc* native = Exec->RegisterNativeProc(Name, handler, reinterpret_cast<std::uintptr_t>(Adapter),
                                                   reinterpret_cast<std::uintptr_t>(Self));
  if (!native) return false;
  native->BindCheck = &CheckBinding;
  return true;
}

bool ScNativeCallHandler(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack,
                         std::uint8_t Convention) {
  const std::string& modes = Proc->ExportDecl;
  if (modes.empty()) return false;
  const std::uint32_t length = static_cast<std::uint32_t>(modes.size());
  const bool isFunction = modes[0] != 0;
  // One byte of the mode text stands for the result, and a procedure has no cell for it. Three
  // bytes mean 3 cells for a function and 2 for a procedure.
  const std::uint32_t needed = length - (isFunction ? 0 : 1);
  // This test must come before the subtraction below, which is unsigned and would wrap on a short
  // stack.
  if (Stack->Count() < needed) return false;
  std::uint32_t index = Stack->Count() - needed;
  TScArgList args(length - 1);
  // The last argument lies deepest and the result on top, so the list is filled from its end. With
  // 10 cells on the stack and a function of two parameters, cell 7 becomes args[1], cell 8 args[0]
  // and cell 9 the result.
  for (std::uint32_t i = length; i-- > 1;) {
    args[i - 1] = TScArg{ScDerefPointer(Stack->ItemAt(index++)), modes[i] != 0};
  }
  TScValueRec* result = isFunction ? ScDerefPointer(Stack->ItemAt(index)) : nullptr;
  return ScNativeCall(Exec, reinterpret_cast<void*>(Proc->Ext2), reinterpret_cast<const TScNativeAdapter*>(Proc->Ext1),
                      Convention, args, result);
}

// ---------------------------------------------------------------------------
// Why a call was refused.

namespace {

// The article is part of the text because these pieces are joined into sentences; Bare removes it
// where only the type's name is wanted.
std::string TypeText(std::uint8_t Base) {
  switch (Base) {
    case btU8: return "a Byte";
    case btS8: return "a ShortInt";
    case btU16: return "a Word";
    case btS16: return "a SmallInt";
    case btU32: return "a Cardinal";
    case btS32: return "an Integer";
    case btSingle: return "a Single";
    case btDouble: return "a Double";
    case btExtended: return "an Extended";
    case btString: return "a string";
    case btRecord: return "a record";
    case btArray:
    case btStaticArray: return "an array";
    case btPointer: return "a pointer";
    case btPChar: return "a PChar";
    case btResourcePointer: return "an object";
    case btVariant: return "a Variant";
    case btS64: return "an Int64";
    case btChar: return "a Char";
    case btWideString: return "a WideString";
    case btWideChar: return "a WideChar";
    case btProcPtr: return "a procedure";
    case btSet: return "a set";
    default: return "a value of no known type";
  }
}

// The text of a type without its article ("an Integer": "Integer").
std::string Bare(const std::string& Text) {
  const std::size_t blank = Text.find(' ');
  return blank == std::string::npos ? Text : Text.substr(blank + 1);
}

// What a value is; a Variant is what it holds.
std::string ValueText(TScValueRec* Value) {
  Value = ScDerefPointer(Value);
  if (!Value || !Value->FType) return "an empty Variant";
  const std::uint8_t base = ScBaseOf(Value);
  if (base == btVariant) return Value->Data.Nested ? ValueText(Value->Data.Nested) : "an empty Variant";
  if (!ScIsClassValue(Value)) return TypeText(base);
  // The live object is asked first. When none is found, the id still in the value tells a freed
  // object from nil.
  if (TObject* object = ScObjectOfValue(Value)) return std::string("an object of class ") + object->ClassName();
  return Value->Data.Words[0] ? "a freed object" : "nil";
}

bool HoldsObject(TScValueRec* Value) {
  Value = ScDerefPointer(Value);
  // A Variant is entered, so an object inside one is found too.
  if (Value && ScBaseOf(Value) == btVariant) return HoldsObject(Value->Data.Nested);
  return ScIsClassValue(Value);
}

// What a parameter takes.
std::string ParamText(const TScParamSig& Sig) {
  // Shapes that say more than a base type are worded here; the rest fall back on BaseType.
  switch (Sig.Shape) {
    case shString:
    case shPChar: return "a string";
    case shObject: return Sig.ObjectClass ? std::string("an object of class ") + Sig.ObjectClass->ClassName : "an object";
    case shOpenArray: return "an array of " + Bare(TypeText(Sig.ElementBase));
    case shDynArray: return "a dynamic array of " + Bare(TypeText(Sig.ElementBase));
    case shArrayOfConst: return "an array of const";
    case shMethod: return "a procedure";
    default: return TypeText(Sig.BaseType);
  }
}

std::string RefusalText(const TScNativeSig& Sig, const TScArgList& Args, const TScCallFrame& Frame) {
  const std::uint32_t at = Frame.RefusedArg;
  // The detailed text needs a position that is valid in both the argument list and the signature.
  // Otherwise only the general sentence can be given.
  if (at == ScNoRefusal || at >= Args.size() || at >= Sig.ParamCount || !Args[at].Value)
    return "The arguments or the result do not fit the routine.";
  const TScParamSig& param = Sig.Params[at];
  // The way of passing is reported before the type, since a wrong mode refuses the argument
  // whatever it holds.
  if (Args[at].ByRef != param.ByRef)
    return "Argument " + std::to_string(at + 1) + (param.ByRef ? " must be a variable." : " must be passed by value.");
  TScValueRec* value = ScDerefPointer(Args[at].Value);
  std::string text = "Argument " + std::to_string(at + 1);
  const std::uint8_t base = ScBaseOf(value);
  // The item number is used only while it lies inside the array, because the element is read from
  // the block below.
  const bool inArray = Frame.RefusedItem != ScNoRefusal && (base == btArray || base == btStaticArray) &&
                       value->Data.Block && Frame.RefusedItem < value->Data.Block->size();
  if (inArray) {
    // From here value is the element, so the message describes the item and not the array.
    // RefusedArg 1 and RefusedItem 2 with a string in an open array of Integer give: Argument 2,
    // item 3, is a string; the parameter takes an array of Integer.
    value = (*value->Data.Block)[Frame.RefusedItem];
    text += ", item " + std::to_string(Frame.RefusedItem + 1) + ",";
  }
  text += " is " + ValueText(value) + "; the parameter takes " + ParamText(param);
  // The hint also applies to arrays whose elements are Variants, and only if the refused value is
  // an object.
  const bool variants = param.Shape == shVariant || param.ElementBase == btVariant;
  if (variants && HoldsObject(value)) text += ": pass an object as ObjectRef(o)";
  return text + ".";
}

}  // namespace

std::string ScNoObjectReason(TScValueRec* Value) {
  Value = ScDerefPointer(Value);
  if (!ScIsClassValue(Value)) return "The call has no object.";
  const TQnHandle id = Value->Data.Words[0];
  if (id == 0) return "The object is nil.";
  // A freed object may have left a note with the reason. Without one the shorter sentence below is
  // used.
  if (const char* why = qnRetirementNote(id)) return std::string("The object was freed because ") + why + ".";
  return "The object was freed.";
}

bool ScNativeCall(TScExec* Exec, void* Self, const TScNativeAdapter* Adapter, std::uint8_t Convention,
                  const TScArgList& Args, TScValueRec* Result) {
  // A missing adapter or an unknown convention answers false without raising an error here; only a
  // refusal by the adapter gets a text.
  if (!Adapter || !Adapter->Invoke) return false;
  if (Convention > ScLastCallingConvention) return false;
  // The frame holds the address of Args, so the list must live until Invoke returns. The adapter
  // notes the refused argument and item in the same frame, and RefusalText reads them from it.
  TScCallFrame frame{Exec, Self, &Args, ScDerefPointer(Result)};
  if (Adapter->Invoke(frame)) return true;
  // Refused before the routine ran: the error says why, so that neither the
  // script nor the host reads an earlier call's text for it.
  if (Exec) Exec->RaiseErrorCode(erCouldNotCallProc, RefusalText(Adapter->Sig, Args, frame));
  return false;
}

}  // namespace qn
