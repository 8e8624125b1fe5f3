// Run-time class records, the importer, the "class:" resolver and the three
// special handlers (set nil, cast, identity).
#include "qn/engine/scClassImport.h"

#include <cstring>

namespace qn {

// Not constinit: clang rejects it for std::string of libstdc++, while the
// default constructor, being constexpr, initialises it before any code runs.
std::string ScLastCallError;

namespace {

void FinalizeEngine() { ScLastCallError.clear(); }

}  // namespace

const TQnUnit scEngineUnit{"scEngine", nullptr, &FinalizeEngine};

// ---------------------------------------------------------------------------
// Records.

TScRuntimeClass::TScRuntimeClass(TClass AClassRef)
    : ClassName(IfFastUpperCase(AClassRef ? AClassRef->ClassName : "")),
      ClassNameHash(IfNameHash(ClassName)),
      ClassRef(AClassRef) {}

// Name is stored exactly as passed, and FindMember compares exactly. The duplicate check sees only
// the newest entry of that name, so registering adapter A, then B, then A again leaves three
// entries, with the last A found.
void TScRuntimeClass::Add(std::uint8_t Kind, std::string Name, const TScNativeAdapter* Proc1,
                          const TScNativeAdapter* Proc2) {
  // The same member again (a class imported by another compilation) adds
  // nothing; anything else under the name is added and wins.
  if (const TClassItem* last = FindMember(Name))
    if (last->Kind == Kind && last->Proc1 == Proc1 && last->Proc2 == Proc2) return;
  // Each item has its own allocation, so a pointer handed out by FindMember stays valid while
  // Members grows.
  auto item = std::make_unique<TClassItem>();
  // The hash has to be taken before the next statement moves the string out of Name.
  item->NameHash = IfNameHash(Name);
  item->Name = std::move(Name);
  item->Kind = Kind;
  item->Proc1 = Proc1;
  item->Proc2 = Proc2;
  Members.push_back(std::move(item));
}

void TScRuntimeClass::AddMethod(const TScNativeAdapter* Method, std::string_view Name) {
  Add(ckMethod, IfFastUpperCase(Name), Method, nullptr);
}

void TScRuntimeClass::AddVirtualMethod(const TScNativeAdapter* Method, std::string_view Name) {
  Add(ckVirtualMethod, IfFastUpperCase(Name), Method, nullptr);
}

void TScRuntimeClass::AddAbstractMethod(TClass, const TScNativeAdapter* Method, std::string_view Name) {
  // The implementing class's override is what C++ dispatches to.
  Add(ckVirtualMethod, std::string(Name), Method, nullptr);
}

void TScRuntimeClass::AddConstructor(const TScNativeAdapter* Constructor, std::string_view Name) {
  Add(ckConstructor, IfFastUpperCase(Name), Constructor, nullptr);
}

namespace {

// Adapter target for virtual constructors registered without their own: the object is made through
// whichever class descriptor arrives with the call.
TObject* CreateFromDescriptor(TClass Class, TComponent* AOwner) { return Class->Create(AOwner); }

}  // namespace

void TScRuntimeClass::AddVirtualConstructor(std::string_view Name, const TScNativeAdapter* Constructor) {
  Add(ckVirtualConstructor, IfFastUpperCase(Name), Constructor ? Constructor : &ScConstructor<&CreateFromDescriptor>,
      nullptr);
}

// Read goes to Proc1 and Write to Proc2. Either may be null, in which case MemberFits refuses an
// import for that direction.
void TScRuntimeClass::AddPropertyHelper(const TScNativeAdapter* Read, const TScNativeAdapter* Write,
                                        std::string_view Name) {
  Add(ckPropertyHelper, IfFastUpperCase(Name), Read, Write);
}

void TScRuntimeClass::AddEventPropertyHelper(const TScNativeAdapter* Read, const TScNativeAdapter* Write,
                                             std::string_view Name) {
  Add(ckEventPropertyHelper, IfFastUpperCase(Name), Read, Write);
}

// Searches from newest to oldest, which is what lets a later registration override an earlier one.
// The hash only filters quickly; the string comparison settles collisions. Counting down with i--
// > 0 also handles an empty list without wrapping the unsigned index.
const TClassItem* TScRuntimeClass::FindMember(std::string_view Name) const {
  const std::uint32_t hash = IfNameHash(Name);
  for (std::size_t i = Members.size(); i-- > 0;)
    if (Members[i]->NameHash == hash && Members[i]->Name == Name) return Members[i].get();
  return nullptr;
}

// Returns the existing record when the upper-cased name is already known, so repeated imports
// share one member list and the first ClassRef is kept. The importer owns the record, and its
// address does not change as Classes grows.
TScRuntimeClass* TScRuntimeClassImporter::ImportClass(TClass Class) {
  if (!Class) return nullptr;
  const std::string name = IfFastUpperCase(Class->ClassName);
  if (TScRuntimeClass* found = FindRuntimeClass(name)) return found;
  Classes.push_back(std::make_unique<TScRuntimeClass>(Class));
  return Classes.back().get();
}

TScRuntimeClass* TScRuntimeClassImporter::FindRuntimeClass(std::string_view Name) const {
  const std::uint32_t hash = IfNameHash(Name);
  for (std::size_t i = Classes.size(); i-- > 0;)
    if (Classes[i]->ClassNameHash == hash && Classes[i]->ClassName == Name) return Classes[i].get();
  return nullptr;
}

// The importer travels as a plain integer and no ownership passes with it. Resolved procedures
// keep that address in Ext2 and ScClassCast reads it at run time, so the importer must outlive
// them.
void ScInstallClassImporter(TScExec* Exec, TScRuntimeClassImporter* Importer) {
  Exec->AddSpecialImport("class", &ScClassImportResolver, reinterpret_cast<std::uintptr_t>(Importer));
}

void ScRaiseCustomError(TScExec* Exec, std::uint8_t Code, const std::string& Param) {
  Exec->RaiseError(Code, Param, nullptr);
}

// ---------------------------------------------------------------------------
// Binding.

namespace {

// Copies the first four bytes in host byte order; memcpy avoids an unaligned read. The caller must
// have checked that Tail holds at least four bytes.
std::uint32_t TailCount(std::string_view Tail) {
  std::uint32_t p = 0;
  std::memcpy(&p, Tail.data(), 4);
  return p;
}

// Whether the adapter of a member can serve the import as the script's
// declaration describes it (Tail).
bool MemberFits(const TClassItem& Item, bool Write, std::string_view Tail) {
  switch (Item.Kind) {
    case ckMethod:
    case ckVirtualMethod:
    case ckConstructor:
    case ckVirtualConstructor: {
      // Byte 0 of Tail is the calling convention and the rest are the modes. Requiring two bytes
      // leaves modes with at least one, without which the insert at position 1 below would throw.
      if (!Item.Proc1 || Tail.size() < 2 || static_cast<std::uint8_t>(Tail[0]) > ScLastCallingConvention) return false;
      // For a constructor, modes R A B become R 0 A B: the first byte stays in front and the flag
      // takes the place of the first parameter.
      std::string modes(Tail.substr(1));
      // A constructor receives the allocation flag before its parameters.
      if (Item.Kind == ckConstructor || Item.Kind == ckVirtualConstructor) modes.insert(1, 1, '\0');
      return ScModesMatch(Item.Proc1->Sig, modes);
    }
    case ckPropertyHelper:
    case ckEventPropertyHelper: {
      if (Tail.size() < 4) return false;
      const std::uint32_t p = TailCount(Tail);
      // Zero is refused because p - 1 below would wrap around, and because the checks of Params[0]
      // need at least one parameter.
      if (p == 0) return false;
      const TScNativeAdapter* helper = Write ? Item.Proc2 : Item.Proc1;
      if (!helper) return false;
      const TScNativeSig& sig = helper->Sig;
      // The count p includes the property value itself. With p = 2, a setter takes two parameters,
      // the first by value; a getter returning a result takes one; a getter without a result takes
      // two and fills the first by reference.
      if (Write) {
        if (sig.HasResult() || sig.ParamCount != p || sig.Params[0].ByRef) return false;
        return Item.Kind == ckPropertyHelper || sig.Params[0].Shape == shMethod;
      }
      // An event getter must return its method as a result; the by-reference form is accepted for
      // ordinary properties only.
      if (Item.Kind == ckEventPropertyHelper) return sig.Result.Shape == shMethod && sig.ParamCount == p - 1;
      if (sig.HasResult()) return sig.ParamCount == p - 1;
      return sig.ParamCount == p && sig.Params[0].ByRef;
    }
    default:
      return false;
  }
}

}  // namespace

// Binds Proc from a declaration made of a six-character prefix, then either one of the signs - + *
// or class|member|tail. A trailing @ on the member asks for the write side: TFOO|SIZE@|tail gives
// class TFOO, member SIZE, write. Whenever false is returned, Proc has not been changed.
bool ScClassImportResolver(TScExec* Exec, TScProcRec* Proc, std::uintptr_t Tag) {
  auto* importer = reinterpret_cast<TScRuntimeClassImporter*>(Tag);
  if (!importer || Proc->ExportDecl.size() < 6) return false;
  const std::string r = Proc->ExportDecl.substr(6);
  if (r == "-" || r == "+" || r == "*") {
    Proc->Handler = r == "-" ? &ScClassSetNil : r == "+" ? &ScClassCast : &ScClassEqual;
    Proc->Ext1 = 0;
    Proc->Ext2 = r == "-" ? 0 : Tag;
    return true;
  }
  const std::size_t bar1 = r.find('|');
  if (bar1 == std::string::npos) return false;
  TScRuntimeClass* cls = importer->FindRuntimeClass(std::string_view(r).substr(0, bar1));
  if (!cls) return false;
  const std::size_t bar2 = r.find('|', bar1 + 1);
  if (bar2 == std::string::npos) return false;
  std::string member = r.substr(bar1 + 1, bar2 - bar1 - 1);
  const bool write = !member.empty() && member.back() == '@';
  if (write) member.pop_back();
  const std::string tail = r.substr(bar2 + 1);
  if (const TClassItem* item = cls->FindMember(member)) {
    // A listed member that does not fit ends the import here; there is no fallback to a published
    // property of the same name.
    if (!MemberFits(*item, write, tail)) return false;
    (void)Exec;
    const auto proc1 = reinterpret_cast<std::uintptr_t>(item->Proc1);
    const auto proc2 = reinterpret_cast<std::uintptr_t>(item->Proc2);
    switch (item->Kind) {
      case ckMethod:
      case ckVirtualMethod:
        Proc->Handler = &ScClassCallMethod;
        Proc->Ext1 = proc1;
        Proc->Ext2 = item->Kind == ckVirtualMethod ? 1 : 0;
        break;
      case ckConstructor:
      case ckVirtualConstructor:
        Proc->Handler = item->Kind == ckConstructor ? &ScClassCallConstructor : &ScClassCallVirtualConstructor;
        Proc->Ext1 = proc1;
        Proc->Ext2 = Tag;
        break;
      case ckPropertyHelper:
      case ckEventPropertyHelper:
        Proc->Handler =
            item->Kind == ckPropertyHelper ? &ScClassCallPropertyHelper : &ScClassCallEventPropertyHelper;
        // Just one slot is nonzero, Ext1 for reading or Ext2 for writing, since MemberFits has
        // already refused a missing helper.
        Proc->Ext1 = write ? 0 : proc1;
        Proc->Ext2 = write ? proc2 : 0;
        break;
      default:
        return false;
    }
    // Only the tail is kept, so the class and member names can't be resolved from this Proc again.
    Proc->ExportDecl = tail;
    return true;
  }
  // Not listed: a published property of the platform class.
  const TPropInfo* prop = cls->ClassRef ? cls->ClassRef->FindProp(member) : nullptr;
  if (!prop || (write ? !prop->Writable() : !prop->Readable())) return false;
  Proc->Handler = &ScClassPublishedProperty;
  Proc->Ext1 = reinterpret_cast<std::uintptr_t>(prop);
  // Here Ext2 is a direction flag, 1 for read and 0 for write, because Ext1 holds the property in
  // both cases.
  Proc->Ext2 = write ? 0 : 1;
  Proc->ExportDecl = tail;
  return true;
}

// ---------------------------------------------------------------------------
// The special handlers.

namespace {

// The value Depth places below the top (0: the top), one pointer followed.
TScValueRec* FromTop(TScValueList* Stack, std::uint32_t Depth) {
  // This check keeps the unsigned subtraction below from wrapping. With three values, depth 2
  // gives index 0 and depth 3 gives null.
  if (Stack->Count() <= Depth) return nullptr;
  return ScDerefPointer(Stack->ItemAt(Stack->Count() - 1 - Depth));
}

}  // namespace

bool ScClassSetNil(TScExec*, TScProcRec*, TScValueList*, TScValueList* Stack) {
  TScValueRec* value = FromTop(Stack, 0);
  if (!ScIsClassValue(value)) return false;
  // Clears only the reference in the script variable; the object it pointed to is not freed.
  value->Data.Words[0] = 0;
  return true;
}

// Expects the type number deepest, then the object, with the result on top. Mismatched base types
// return false without raising an error here, unlike a failed cast.
bool ScClassCast(TScExec* Exec, TScProcRec* Proc, TScValueList*, TScValueList* Stack) {
  TScValueRec* typeNo = FromTop(Stack, 2);
  TScValueRec* object = FromTop(Stack, 1);
  TScValueRec* result = FromTop(Stack, 0);
  if (ScBaseOf(typeNo) != btU32 || ScBaseOf(object) != btResourcePointer || ScBaseOf(result) != btResourcePointer)
    return false;
  TObject* obj = ScObjectOfValue(object);
  // Nil casts to nil before the type is looked up, so it succeeds even for a type the importer
  // does not know.
  if (!obj) {
    ScSetObjectValue(result, nullptr);
    return true;
  }
  TScTypeRec* type = Exec->TypeAt(typeNo->Data.U32);
  auto* importer = reinterpret_cast<TScRuntimeClassImporter*>(Proc->Ext2);
  TScRuntimeClass* cls = type && importer ? importer->FindRuntimeClass(type->ExportName) : nullptr;
  // A class without a record or descriptor counts as a failed cast too. The message then falls
  // back to the type's export name, or to "?" when the type number yields no type.
  if (!cls || !cls->ClassRef || !obj->InheritsFrom(cls->ClassRef)) {
    const std::string target = cls && cls->ClassRef ? cls->ClassRef->ClassName : type ? type->ExportName : "?";
    Exec->RaiseErrorCode(erCouldNotCallProc,
                         std::string("The object of class ") + obj->ClassName() + " is not a " + target + ".");
    return false;
  }
  ScSetObjectValue(result, obj);
  return true;
}

// Compares the references, not the contents of the objects, so two nil values are equal. The
// operands lie below the result, which must be a btU8 and receives 1 or 0.
bool ScClassEqual(TScExec*, TScProcRec*, TScValueList*, TScValueList* Stack) {
  TScValueRec* a = FromTop(Stack, 2);
  TScValueRec* b = FromTop(Stack, 1);
  TScValueRec* result = FromTop(Stack, 0);
  if (ScBaseOf(a) != btResourcePointer || ScBaseOf(b) != btResourcePointer || ScBaseOf(result) != btU8)
    return false;
  result->Data.U8 = a->Data.Words[0] == b->Data.Words[0] ? 1 : 0;
  return true;
}

}  // namespace qn
