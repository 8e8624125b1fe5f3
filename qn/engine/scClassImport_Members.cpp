// The member calls of imported classes: methods, constructors, property
// helpers and published properties.
#include <cstring>
#include <exception>

#include "qn/engine/scClassImport.h"
#include "qn/engine/scEventThunks.h"

namespace qn {

namespace {

// Performs the member calls of a running script on host objects. A handler receives the procedure
// record, whose Ext1 and Ext2 hold the bound routine or property and whose ExportDecl tells how
// the operands lie, and reads them from the top of the stack without popping anything. A result or
// value to fill is on top, the object or class type number is below it, and parameters lie deeper
// with the last one deepest; calls without a result have the object on top. Operands are
// dereferenced first, so a var argument reaches the variable itself. A false return means failure,
// and a nil or vanished object raises an error with its reason beforehand.
TScValueRec* At(TScValueList* Stack, std::uint32_t Index) { return ScDerefPointer(Stack->ItemAt(Index)); }

// The parameters of a mode text whose values lie from Deepest upward (the
// deepest is the last parameter).
void TakeParams(TScValueList* Stack, std::string_view Modes, std::uint32_t Deepest, TScArgList& Args) {
  // The first mode byte describes the result, not a parameter, so it is left out of the count. The
  // text must not be empty or the subtraction wraps; callers make sure of this by requiring a
  // declaration of at least two bytes.
  const std::uint32_t n = static_cast<std::uint32_t>(Modes.size()) - 1;
  Args.resize(n);
  std::uint32_t index = Deepest;
  // Walks up the stack while filling the list backwards. With two parameters and Deepest 4, slot 4
  // becomes Args[1] and slot 5 becomes Args[0], so the adapter gets them in declared order. A
  // nonzero mode byte marks a var parameter.
  for (std::uint32_t i = n; i-- > 0;) Args[i] = TScArg{At(Stack, index++), Modes[i + 1] != 0};
}

// The object of a class value; null for anything else or a nil object.
TObject* ObjectAt(TScValueList* Stack, std::uint32_t Index) {
  TScValueRec* value = At(Stack, Index);
  return ScIsClassValue(value) ? qnObjectFromHandle(value->Data.Words[0]) : nullptr;
}

// Fails a member call whose object is nil or gone, saying which.
bool RefuseNoObject(TScExec* Exec, TScValueList* Stack, std::uint32_t Index) {
  // The error is raised before returning, and the result is false in each case, so callers can
  // return this call directly.
  Exec->RaiseErrorCode(erCouldNotCallProc, ScNoObjectReason(At(Stack, Index)));
  return false;
}

// Runs a constructor for the class the script named. That class comes from the type number on the
// stack, not from the class that declared the constructor, so an inherited constructor still
// creates the descendant. Raised exceptions become script errors here.
bool CallConstructor(TScExec* Exec, TScProcRec* Proc, TScValueList* Stack) {
  const std::string& decl = Proc->ExportDecl;
  const std::uint32_t count = Stack->Count();
  if (decl.size() < 2 || count < 2) return false;
  TScValueRec* typeNo = At(Stack, count - 2);
  if (ScBaseOf(typeNo) != btU32) return false;
  TScTypeRec* type = Exec->TypeAt(typeNo->Data.U32);
  auto* importer = reinterpret_cast<TScRuntimeClassImporter*>(Proc->Ext2);
  TScRuntimeClass* cls = type && importer ? importer->FindRuntimeClass(type->ExportName) : nullptr;
  if (!cls || !cls->ClassRef) return false;
  const std::uint8_t convention = static_cast<std::uint8_t>(decl[0]);
  const std::string_view modes = std::string_view(decl).substr(1);
  const std::uint32_t len = static_cast<std::uint32_t>(modes.size());
  // Besides the parameters there are two slots, the type number and the result. With two
  // parameters len is 3, so four values are needed and the deepest parameter is at count - 4.
  if (count < len + 1) return false;
  TScArgList params;
  TakeParams(Stack, modes, count - len - 1, params);
  // Constructor adapters take a leading value of 1 that the script does not push. It comes from
  // the interpreter's pool, so the paths after this point must reach the dispose call below; that
  // is why the catch blocks set ok instead of returning.
  TScValueRec* flag = ScCreateValue(Exec->Pool, ScBuiltinType(btU32));
  if (!flag) return false;
  flag->Data.U32 = 1;
  TScArgList args;
  args.reserve(params.size() + 1);
  args.push_back(TScArg{flag, false});
  args.insert(args.end(), params.begin(), params.end());
  bool ok = false;
  try {
    // The class descriptor is passed where a method call passes its object, and the new object is
    // stored in the top slot.
    ok = ScNativeCall(Exec, const_cast<TClassInfo*>(cls->ClassRef), reinterpret_cast<const TScNativeAdapter*>(Proc->Ext1),
                      convention, args, At(Stack, count - 1));
  } catch (const std::exception& e) {
    // The host reads this text to explain "Could not call proc"; the error
    // carries it too, for a script's handler. A script proc that the
    // constructor ran as an event and that failed is one such exception.
    ScLastCallError = e.what();
    // std::current_exception is only valid while the exception is being handled, so the error has
    // to be raised inside the catch block.
    Exec->RaiseError(erCouldNotCallProc, e.what(), std::current_exception());
    ok = false;
  } catch (...) {
    ok = false;
  }
  ScDisposeValue(Exec->Pool, flag);
  return ok;
}

// Kinds 3 and 6: Read (Ext1) or write (Ext2) through a helper.
bool CallHelper(TScExec* Exec, TScProcRec* Proc, TScValueList* Stack, bool Event) {
  const std::string& decl = Proc->ExportDecl;
  if (decl.size() < 4) return false;
  std::uint32_t p = 0;
  std::memcpy(&p, decl.data(), 4);
  const std::uint32_t count = Stack->Count();
  // p counts the property's value and its indexes, so 1 is a plain property and 3 has two indexes.
  // Together with the object that makes p + 1 slots.
  if (p == 0 || count < p + 1) return false;
  TScArgList args;
  // A bound Ext1 selects reading; the write branch runs only when it is null.
  if (Proc->Ext1) {
    // Read: object below the value to fill, indexes below the object.
    auto* helper = reinterpret_cast<const TScNativeAdapter*>(Proc->Ext1);
    TObject* object = ObjectAt(Stack, count - 2);
    if (!object) return RefuseNoObject(Exec, Stack, count - 2);
    TScValueRec* value = At(Stack, count - 1);
    // An event is held in a script as a procedure number, so only these two base types can carry
    // one.
    if (Event && ScBaseOf(value) != btU32 && ScBaseOf(value) != btProcPtr) return false;
    const bool asResult = helper->Sig.HasResult();
    // A helper without a result fills the value through a var parameter, which has to come before
    // the indexes.
    if (!asResult) args.push_back(TScArg{value, true});
    // With p = 3 and count = 4 the value is in slot 3, the object in slot 2, and the first and
    // second index in slots 1 and 0.
    for (std::uint32_t i = 0; i + 1 < p; ++i) args.push_back(TScArg{At(Stack, count - 3 - i), false});
    return ScNativeCall(Exec, object, helper, ccRegister, args, asResult ? value : nullptr);
  }
  auto* helper = reinterpret_cast<const TScNativeAdapter*>(Proc->Ext2);
  TObject* object = ObjectAt(Stack, count - 1);
  if (!object) return RefuseNoObject(Exec, Stack, count - 1);
  // When writing, the value lies under the indexes. With p = 3 and count = 4 the object is in slot
  // 3, the indexes are in slots 2 and 1, and the value is in slot 0.
  TScValueRec* value = At(Stack, count - 1 - p);
  if (Event && ScBaseOf(value) != btU32 && ScBaseOf(value) != btProcPtr) return false;
  args.push_back(TScArg{value, false});
  for (std::uint32_t i = 0; i + 1 < p; ++i) args.push_back(TScArg{At(Stack, count - 2 - i), false});
  return ScNativeCall(Exec, object, helper, ccRegister, args, nullptr);
}

}  // namespace

bool ScClassCallMethod(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack) {
  const std::string& decl = Proc->ExportDecl;
  if (decl.size() < 2) return false;
  const std::uint8_t convention = static_cast<std::uint8_t>(decl[0]);
  const std::string_view modes = std::string_view(decl).substr(1);
  // The first mode byte decides whether a result slot lies above the object, which shifts the
  // object down by one. A function with two parameters uses four slots, a procedure with two uses
  // three.
  const bool isFunction = modes[0] != 0;
  const std::uint32_t len = static_cast<std::uint32_t>(modes.size());
  const std::uint32_t count = Stack->Count();
  const std::uint32_t values = len + (isFunction ? 1 : 0);
  if (count < values) return false;
  TObject* object = ObjectAt(Stack, isFunction ? count - 2 : count - 1);
  if (!object) return RefuseNoObject(Exec, Stack, isFunction ? count - 2 : count - 1);
  TScArgList args;
  TakeParams(Stack, modes, count - values, args);
  try {
    return ScNativeCall(Exec, object, reinterpret_cast<const TScNativeAdapter*>(Proc->Ext1), convention, args,
                        isFunction ? At(Stack, count - 1) : nullptr);
  } catch (const Exception& e) {
    // The call fails as "Could not call proc"; the message goes with it, so
    // that a script's handler can read it as well as the host. So does a
    // failure that came back through the method from a script proc (an
    // event handler it fired, a proc it ran by name): the run that called
    // the method sees it as the method's failure, raised here once.
    ScLastCallError = e.Message();
    Exec->RaiseError(erCouldNotCallProc, e.Message(), std::current_exception());
    return false;
  }
}

bool ScClassCallConstructor(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack) {
  return CallConstructor(Exec, Proc, Stack);
}

// Shares the path of plain constructors, because the class is looked up from the stack in both
// cases and the bound adapter determines how the object is made.
bool ScClassCallVirtualConstructor(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack) {
  return CallConstructor(Exec, Proc, Stack);
}

bool ScClassCallPropertyHelper(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack) {
  return CallHelper(Exec, Proc, Stack, false);
}

bool ScClassCallEventPropertyHelper(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack) {
  return CallHelper(Exec, Proc, Stack, true);
}

// ---------------------------------------------------------------------------
// Published properties through the class descriptors.

namespace {

bool ReadPublished(TScExec*, TObject* Object, const TPropInfo& Prop, TScValueRec* Value) {
  const std::uint8_t base = ScBaseOf(Value);
  // Events are handled before the switch, since the btU32 case would otherwise read the property
  // as an ordinal.
  if (Prop.Kind == tkMethod && (base == btU32 || base == btProcPtr)) {
    Value->Data.U32 = ScScriptMethodProcNo(qnGetMethodProp(Object, Prop));
    return true;
  }
  switch (base) {
    // Signed and unsigned types share a case when reading, because only the low bits are stored
    // and these are the same for both.
    case btU8:
    case btS8:
    case btChar:
      Value->Data.U8 = static_cast<std::uint8_t>(qnGetOrdProp(Object, Prop));
      return true;
    case btU16:
    case btS16:
    case btWideChar:
      Value->Data.U16 = static_cast<std::uint16_t>(qnGetOrdProp(Object, Prop));
      return true;
    case btU32:
    case btS32:
      Value->Data.U32 = static_cast<std::uint32_t>(qnGetOrdProp(Object, Prop));
      return true;
    case btS64:
      Value->Data.S64 = qnGetOrdProp(Object, Prop);
      return true;
    case btSingle:
    case btDouble:
    case btExtended:
      scDetail::StoreReal(Value, qnGetFloatProp(Object, Prop));
      return true;
    case btString:
    case btPChar:
      ScSetString(Value, qnGetStrProp(Object, Prop));
      return true;
    case btWideString:
      ScSetWideString(Value, qnGetWideStrProp(Object, Prop));
      return true;
    case btResourcePointer:
      if (!ScIsClassValue(Value)) return false;
      ScSetObjectValue(Value, qnGetObjectProp(Object, Prop));
      return true;
    // A script set is a byte string of the type's size, while the property gives at most 32 bits.
    // A one-byte set takes one byte of them; an eight-byte set takes four and keeps the rest zero.
    case btSet: {
      const std::uint32_t bits = static_cast<std::uint32_t>(qnGetOrdProp(Object, Prop));
      const std::uint32_t size = Value->FType->SetByteSize;
      std::string bytes(size, '\0');
      std::memcpy(bytes.data(), &bits, size < 4 ? size : 4);
      ScSetString(Value, std::move(bytes));
      // A set of nonzero size must have its bytes, so a zero-filled text is put in if storing left
      // none.
      if (!Value->Data.Str && size) Value->Data.Str = ScNewText(std::string(size, '\0'));
      return true;
    }
    default:
      return false;
  }
}

bool WritePublished(TScExec* Exec, TObject* Object, const TPropInfo& Prop, TScValueRec* Value) {
  const std::uint8_t base = ScBaseOf(Value);
  if (Prop.Kind == tkMethod && (base == btU32 || base == btProcPtr)) {
    TMethod method;
    // The property is left untouched when its method type is unknown or no host method can be made
    // for the procedure number.
    if (!Prop.MethodType || !ScMakeScriptMethod(Exec, Value->Data.U32, *Prop.MethodType, method)) return false;
    qnSetMethodProp(Object, Prop, method);
    return true;
  }
  switch (base) {
    case btU8:
    case btChar: qnSetOrdProp(Object, Prop, Value->Data.U8); return true;
    // Signed types are read through their own field so the sign survives: the byte 0xFF is passed
    // on as -1 here but as 255 for btU8.
    case btS8: qnSetOrdProp(Object, Prop, Value->Data.S8); return true;
    case btU16:
    case btWideChar: qnSetOrdProp(Object, Prop, Value->Data.U16); return true;
    case btS16: qnSetOrdProp(Object, Prop, Value->Data.S16); return true;
    case btU32: qnSetOrdProp(Object, Prop, Value->Data.U32); return true;
    case btS32: qnSetOrdProp(Object, Prop, Value->Data.S32); return true;
    case btS64: qnSetOrdProp(Object, Prop, Value->Data.S64); return true;
    case btSingle:
    case btDouble:
    case btExtended: {
      long double v = 0;
      scDetail::ReadReal(Value, v);
      qnSetFloatProp(Object, Prop, static_cast<double>(v));
      return true;
    }
    case btString:
    case btPChar: qnSetStrProp(Object, Prop, ScStringOf(Value)); return true;
    case btWideString: qnSetWideStrProp(Object, Prop, ScWideStringOf(Value)); return true;
    case btResourcePointer:
      if (!ScIsClassValue(Value)) return false;
      qnSetObjectProp(Object, Prop, qnObjectFromHandle(Value->Data.Words[0]));
      return true;
    case btSet: {
      // Starting from zero keeps the missing high bytes clear when the set has fewer than four
      // bytes. Bytes after the fourth are not passed on.
      std::uint32_t bits = 0;
      const std::string& bytes = ScStringOf(Value);
      std::memcpy(&bits, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
      qnSetOrdProp(Object, Prop, bits);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool ScClassPublishedProperty(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack) {
  const auto* prop = reinterpret_cast<const TPropInfo*>(Proc->Ext1);
  const std::uint32_t count = Stack->Count();
  if (!prop || count < 2) return false;
  // Here Ext1 holds the property record for both directions and a nonzero Ext2 marks reading,
  // unlike the helpers, where each field holds a routine. Reading has the value above the object,
  // writing has it below.
  if (Proc->Ext2) {
    TObject* object = ObjectAt(Stack, count - 2);
    if (!object) return RefuseNoObject(Exec, Stack, count - 2);
    return ReadPublished(Exec, object, *prop, At(Stack, count - 1));
  }
  TObject* object = ObjectAt(Stack, count - 1);
  if (!object) return RefuseNoObject(Exec, Stack, count - 1);
  return WritePublished(Exec, object, *prop, At(Stack, count - 2));
}

}  // namespace qn
