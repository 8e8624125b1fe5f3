// Compile-time classes, their members, the class import of the compiler and
// the procedures made for the members scripts use.
#include "qn/engine/scCompileTimeClasses.h"

#include "platform/rtl/rtlClasses.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

// Keeps the compiler's picture of imported host classes and turns the members a script uses into
// external procedures. Importing a class creates its member list, a class type and the
// TScHostClass that answers for that type; the host then adds declarations, which are stored as
// text with type numbers in place of names. When the code generator finds a member and asks for
// its procedure, the first request builds the import text and MakeProc registers it, and later
// requests return the stored number. The tail of that text has to match what the run-time handlers
// read from the stack.
std::uint32_t WordCount(std::string Text) {
  std::uint32_t count = 0;
  std::string word;
  while (!Text.empty()) {
    IfGrabFirstWord(Text, word);
    ++count;
  }
  return count;
}

// Property kinds the compiler can describe with a declared type.
bool PublishableKind(TTypeKind Kind) {
  // Kinds not listed here are passed over when published properties are added.
  switch (Kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkFloat:
    case tkString:
    case tkSet:
    case tkClass:
    case tkMethod:
    case tkLString:
    case tkWString:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TScCompileTimeClass

TScCompileTimeClass::TScCompileTimeClass(const TClassInfo* PlatformClass, TScPascalCompiler* Compiler)
    : PlatformClass(PlatformClass), Compiler(Compiler) {
  DisplayName = PlatformClass ? PlatformClass->ClassName : "";
  // Lookups compare upper-case names, so the hash has to be taken from the upper-case form too.
  // Without a platform class the name is empty.
  Name = IfFastUpperCase(DisplayName);
  NameHash = IfNameHash(Name);
}

std::unique_ptr<TScCompileTimeClass> TScCompileTimeClass::CreateByName(std::string_view Name,
                                                                      TScPascalCompiler* Compiler) {
  // The default constructor is private, so std::make_unique cannot be used here. PlatformClass
  // stays null, which makes AddPublishedProperties do nothing for such a class.
  std::unique_ptr<TScCompileTimeClass> cls(new TScCompileTimeClass());
  cls->DisplayName.assign(Name);
  cls->Name = IfFastUpperCase(Name);
  cls->NameHash = IfNameHash(cls->Name);
  cls->Compiler = Compiler;
  return cls;
}

bool TScCompileTimeClass::AddMethodDecl(std::string_view Decl) {
  bool isConstructor = false;
  std::string name;
  std::string text;
  // A heading that does not parse leaves the class unchanged. One that does is appended even if
  // the name exists already, and the search from the end then finds the newer one.
  if (!Compiler->ParseMethodDecl(Name, Decl, isConstructor, name, text)) return false;
  auto item = std::make_unique<TScClassMember>();
  item->Owner = this;
  item->Name = name;
  item->NameHash = IfNameHash(name);
  item->Kind = isConstructor ? ciConstructor : ciMethod;
  item->Decl = text;
  Members.push_back(std::move(item));
  if (ScDeclarationHook) ScDeclarationHook({Compiler->UsesUnit, "method", DisplayName, name, Decl});
  return true;
}

void TScCompileTimeClass::AddProperty(std::string_view Name, std::string_view TypeList, std::uint8_t Access) {
  std::string rest(TypeList);
  std::string numbers;
  std::string word;
  while (!rest.empty()) {
    IfGrabFirstWord(rest, word);
    if (word.empty()) continue;
    const TScTypeNo type = Compiler->FindTypeNo(IfFastUpperCase(word));
    // The type names are resolved before the member is created, so one unknown name drops the
    // whole property rather than leaving it with too few types. If String were type 5 and Integer
    // type 3, "String Integer" would be stored as "5 3".
    if (type == tnNone) return;
    if (!numbers.empty()) numbers += ' ';
    numbers += IfIntToStr(ScNo(type));
  }
  auto item = std::make_unique<TScClassMember>();
  item->Owner = this;
  item->Name = IfFastUpperCase(Name);
  item->NameHash = IfNameHash(item->Name);
  item->Kind = ciProperty;
  item->Decl = numbers;
  item->Access = Access;
  Members.push_back(std::move(item));
  if (ScDeclarationHook) ScDeclarationHook({Compiler->UsesUnit, "property", DisplayName, Name, TypeList, Access});
}

// Looks at this class alone, so an ancestor's property of the same name does not keep a class from
// getting its own.
bool TScCompileTimeClass::HasOwnProperty(std::string_view Name) const {
  const std::string up = IfFastUpperCase(Name);
  for (const auto& item : Members)
    if (item->Kind == ciProperty && item->Name == up) return true;
  return false;
}

void TScCompileTimeClass::AddPublishedProperties() {
  if (!PlatformClass) return;
  const std::vector<const TPropInfo*> props = PlatformClass->PropList();
  // Because a name already present is skipped, a name listed twice keeps the later entry, provided
  // its type is known.
  for (std::size_t i = props.size(); i-- > 0;) {
    const TPropInfo* prop = props[i];
    if (!PublishableKind(prop->Kind)) continue;
    const bool read = prop->Readable();
    const bool write = prop->Writable();
    if (!read && !write) continue;
    if (HasOwnProperty(prop->Name)) continue;
    const std::uint8_t access = read && write ? paReadWrite : read ? paReadOnly : paWriteOnly;
    AddProperty(prop->Name, prop->PropTypeName(), access);
  }
}

// Name must already be in upper case, as it is compared without conversion. The kind is part of
// the match, so a property does not hide an ancestor's method of the same name.
TScClassMember* TScCompileTimeClass::FindMember(std::string_view Name, std::uint8_t Kind) const {
  const std::uint32_t hash = IfNameHash(Name);
  for (const TScCompileTimeClass* cls = this; cls; cls = cls->ParentClass) {
    for (std::size_t i = cls->Members.size(); i-- > 0;) {
      TScClassMember* item = cls->Members[i].get();
      if (item->Kind == Kind && item->NameHash == hash && item->Name == Name) return item;
    }
  }
  return nullptr;
}

// A class counts as its own ancestor, and a null Other gives false.
bool TScCompileTimeClass::IsAncestorOf(const TScCompileTimeClass* Other) const {
  for (const TScCompileTimeClass* cls = Other; cls; cls = cls->ParentClass)
    if (cls == this) return true;
  return false;
}

// ---------------------------------------------------------------------------
// TScHostClass

std::int32_t TScHostClass::MakeProc(const std::string& Decl, const std::string& ImportDecl) {
  TScExternalProcedure* external = nullptr;
  const std::int32_t no = Compiler->AddExternalProc(external);
  // The declaration is already in number form, which is not a heading to parse. A placeholder
  // heading therefore creates the routine record, and its name, declaration and import text are
  // replaced afterwards.
  TScRegProc* routine = Compiler->AddFunctionDecl("procedure a;");
  TScPascalCompiler::NewRegProcName(routine, "");
  routine->Decl = Decl;
  routine->ImportDecl = ImportDecl;
  external->RegProc = routine;
  return no;
}

bool TScHostClass::IsHostClassType(TScUsedTypeNo TypeNo) const {
  // The type must be a class type and its ClassInfo a TScHostClass; a class type answered by
  // another kind of external class is refused.
  const auto* type = dynamic_cast<const TScClassType*>(Compiler->UsedTypeAt(TypeNo));
  return type && type->BaseType == btClass && dynamic_cast<const TScHostClass*>(type->ClassInfo.get());
}

TScUsedTypeNo TScHostClass::SelfType() {
  // The type is created on first use and found by name afterwards. A Pascal identifier cannot
  // begin with an exclamation mark, so no script type can clash with it.
  TScTypeNo type = Compiler->FindTypeNo("!SCCLASS");
  if (type == tnNone) {
    auto* resource = static_cast<TScResourcePtrType*>(Compiler->AddBaseType("!ScClass", btResourcePointer));
    resource->ResourceName = "Class";
    type = Compiler->FindTypeNo("!SCCLASS");
  }
  return Compiler->UsedTypeNo(type);
}

bool TScHostClass::FindConstructor(std::string_view Name, TScClassMember*& Member) {
  Member = CompileTimeClass->FindMember(Name, ciConstructor);
  return Member != nullptr;
}

bool TScHostClass::FindMethod(std::string_view Name, TScClassMember*& Member) {
  Member = CompileTimeClass->FindMember(Name, ciMethod);
  return Member != nullptr;
}

bool TScHostClass::FindProperty(std::string_view Name, TScClassMember*& Member) {
  Member = CompileTimeClass->FindMember(Name, ciProperty);
  return Member != nullptr;
}

bool TScHostClass::CallMethod(TScClassMember* Member, std::int32_t& ProcNo) {
  if (Member->ProcNo < 0) {
    // Rewrites the declaration in place from Types to UsedTypes numbers. It must happen only once,
    // which the ProcNo check ensures, and before MakeProc copies the text.
    Compiler->ConvertDeclToUsed(Member->Decl);
    std::string import = "class:" + Member->Owner->Name + "|" + Member->Name + "|";
    import += '\0';
    // The tail has the layout ScClassCallMethod reads: a convention byte, a result byte, then one
    // byte for each parameter. The declaration starts with the result type, or -1 for none,
    // followed by pairs of a name and a type number, where a leading exclamation mark means var.
    // "4 !K 9 !J 9" thus gives the bytes 0, 1, 1, 1.
    std::string rest = Member->Decl;
    std::string word;
    IfGrabFirstWord(rest, word);
    import += static_cast<char>(word != "-1" ? 1 : 0);
    while (!rest.empty()) {
      IfGrabFirstWord(rest, word);
      import += static_cast<char>(!word.empty() && word[0] == '!' ? 1 : 0);
      IfGrabFirstWord(rest, word);
    }
    Member->ProcNo = MakeProc(Member->Decl, import);
  }
  ProcNo = Member->ProcNo;
  return true;
}

// A constructor's import text has the same form as a method's, so the same code builds it.
bool TScHostClass::CallConstructor(TScClassMember* Member, std::int32_t& ProcNo) { return CallMethod(Member, ProcNo); }

bool TScHostClass::PropertyTypes(TScClassMember* Member, std::string& Types) {
  Types = Member->Decl;
  return true;
}

bool TScHostClass::PropertyReader(TScClassMember* Member, std::int32_t& ProcNo) {
  if (Member->ProcNo < 0) {
    if (Member->Access == paWriteOnly) return false;
    // Only the property's own type goes into the declaration, as the result. Member->Decl keeps
    // its Types numbers, unlike a method's, because PropertyTypes hands it out and the writer
    // counts its words.
    const std::string decl =
        IfIntToStr(ScNo(Compiler->UsedTypeNo(TScTypeNo(IfStrToIntDef(IfFirstWord(Member->Decl), -1)))));
    std::string import = "class:" + Member->Owner->Name + "|" + Member->Name + "|";
    // This count is the p of CallHelper. A property with one index has two type numbers, so the
    // tail is 2 and the call needs three stack values.
    ScPutLong(import, WordCount(Member->Decl));
    Member->ProcNo = MakeProc(decl, import);
  }
  ProcNo = Member->ProcNo;
  return true;
}

bool TScHostClass::PropertyWriter(TScClassMember* Member, std::int32_t& ProcNo) {
  if (Member->WriteProcNo < 0) {
    if (Member->Access == paReadOnly) return false;
    // The @ after the name distinguishes writing from reading. The number goes into WriteProcNo,
    // so a property can have both procedures at once.
    std::string import = "class:" + Member->Owner->Name + "|" + Member->Name + "@|";
    ScPutLong(import, WordCount(Member->Decl));
    Member->WriteProcNo = MakeProc("-1", import);
  }
  ProcNo = Member->WriteProcNo;
  return true;
}

bool TScHostClass::CompatibleWith(TScExternalClass* Other) {
  auto* other = dynamic_cast<TScHostClass*>(Other);
  // The test has a direction: a class accepts itself and its descendants, while a descendant asked
  // about its ancestor answers false.
  return other && CompileTimeClass->IsAncestorOf(other->CompileTimeClass);
}

bool TScHostClass::NilProc(std::int32_t& ProcNo) {
  // The procedure has no result and one var parameter of this class type, so it can change the
  // variable itself. It is made once for each class type.
  if (NilProcNo < 0)
    NilProcNo = MakeProc("-1 !VARNO " + IfIntToStr(ScNo(Compiler->UsedTypeNo(TypeNo))), "class:-");
  ProcNo = NilProcNo;
  return true;
}

bool TScHostClass::CastProc(TScUsedTypeNo Target, std::int32_t& ProcNo) {
  if (CastProcNo < 0) {
    if (!IsHostClassType(Target)) return false;
    // The target class is not part of the declaration. Its type number is passed as a parameter at
    // run time, so one procedure serves casts to different classes.
    CastProcNo = MakeProc("-1 !VARTO " + IfIntToStr(ScNo(Compiler->UsedTypeNo(TypeNo))) + " !TYPENO " +
                              IfIntToStr(ScNo(Compiler->UsedTypeOfBase(btU32))),
                          "class:+");
  }
  ProcNo = CastProcNo;
  return true;
}

bool TScHostClass::CompareProc(TScUsedTypeNo Other, std::int32_t& ProcNo) {
  if (CompareProcNo < 0) {
    if (Other != utNone && !IsHostClassType(Other)) return false;
    // Both operands are declared as TObject instead of their own classes, so the cached procedure
    // fits different class pairs.
    const std::string object = IfIntToStr(ScNo(Compiler->UsedTypeNo(Compiler->FindTypeNo("TOBJECT"))));
    CompareProcNo = MakeProc(IfIntToStr(ScNo(Compiler->UsedTypeNo(Compiler->BooleanType))) + " !K " + object +
                                 " !J " + object,
                             "class:*");
  }
  ProcNo = CompareProcNo;
  return true;
}

// ---------------------------------------------------------------------------
// The class import of the compiler.

namespace {

TScCompileTimeClass* AddImportedClass(TScPascalCompiler& C, std::unique_ptr<TScCompileTimeClass> Class,
                                      TScCompileTimeClass* Parent) {
  TScCompileTimeClass* cls = Class.get();
  cls->ParentClass = Parent;
  // The list takes over ownership here; cls stays usable as a plain pointer for the rest of the
  // function and for the caller.
  C.ImportedClasses->Append(Class.release());
  if (ScDeclarationHook)
    ScDeclarationHook({C.UsesUnit, "class", {}, cls->DisplayName, Parent ? std::string_view(Parent->DisplayName) : ""});
  auto* type = static_cast<TScClassType*>(C.AddBaseType(cls->Name, btClass));
  // A constructor call finds its run-time class through the type's exported name, so the type has
  // to be exported with it.
  type->ExportName = true;
  // TScHostClass refers to its type by number, so the type must be registered before the host
  // class can be made.
  const TScTypeNo typeNo = C.TypeNumberOf(type);
  type->ClassInfo = std::make_unique<TScHostClass>(&C, typeNo, cls);
  return cls;
}

}  // namespace

TScCompileTimeClass* TScPascalCompiler::FindImportedClass(std::string_view ClassName) const {
  if (!ImportedClasses) return nullptr;
  const std::string name = IfFastUpperCase(ClassName);
  const std::uint32_t hash = IfNameHash(name);
  for (std::uint32_t i = 0; i < ImportedClasses->Count(); ++i) {
    TScCompileTimeClass* cls = ImportedClasses->ItemAt(i);
    if (cls->NameHash == hash && cls->Name == name) return cls;
  }
  return nullptr;
}

TScCompileTimeClass* TScPascalCompiler::ImportHostClass(TScCompileTimeClass* Parent, const TClassInfo* PlatformClass) {
  if (!PlatformClass) return nullptr;
  // A class already imported under this name is returned as it is, even if it was imported by name
  // only; the parent and platform class given here are then not applied. Repeated imports
  // therefore share one class and its members.
  if (TScCompileTimeClass* found = FindImportedClass(PlatformClass->ClassName)) return found;
  return AddImportedClass(*this, std::make_unique<TScCompileTimeClass>(PlatformClass, this), Parent);
}

TScCompileTimeClass* TScPascalCompiler::ImportClassByName(TScCompileTimeClass* Parent, std::string_view ClassName) {
  // The search ignores letter case, so a different spelling returns the existing class with its
  // first DisplayName.
  if (TScCompileTimeClass* found = FindImportedClass(ClassName)) return found;
  return AddImportedClass(*this, TScCompileTimeClass::CreateByName(ClassName, this), Parent);
}

}  // namespace qn
