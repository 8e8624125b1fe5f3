// The registration API through which a host declares, inside OnUses, what
// scripts may use, and the readers of registration declaration strings
// (routine headings for AddFunctionDecl, method and native headings for
// ParseMethodDecl, with the open-array parameter types made on demand).
//
// Failures raise EScCompilerException; OnUses turns them into error 36.
// ParseMethodDecl only answers false.
#include <charconv>
#include <cmath>
#include <vector>

#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

// Turns the names, values and heading texts a host passes in into entries of the running
// compilation's type, constant and routine lists. A type number is a position in Types, so a type
// has to be added before an alias, constant or heading names it. Routine headings go through
// ParseRegisteredHeading, which reads them token by token and packs them into a string of type
// numbers that is stored as the routine's Decl. The Add operations need a compilation in progress
// and throw without one. ScDeclarationHook is optional: when set, it is told of types, constants
// and functions together with the unit being used.
TScDeclarationHook ScDeclarationHook;

namespace {

constexpr const char* NotCompilingMessage = "This function can only be called from within the OnUses event";
// The bytecode stores the name of an external procedure with a 1-byte length.
constexpr std::size_t MaxRoutineName = 255;

// One row per element base type: the name the open-array type is registered and found under, and
// the Pascal text it is read from when first needed. A base type appears in one row only, since
// OpenArrayType searches the whole table without stopping at a match.
struct TOpenArray {
  std::uint8_t Base;
  const char* Name;
  const char* Text;
};

constexpr TOpenArray OpenArrays[] = {
    {btU8, "!OPENARRAYOFU8", "array of byte"},
    {btS8, "!OPENARRAYOFS8", "array of ShortInt"},
    {btU16, "!OPENARRAYOFU16", "array of Word"},
    {btS16, "!OPENARRAYOFS16", "array of SmallInt"},
    {btU32, "!OPENARRAYOFU32", "array of Cardinal"},
    {btS32, "!OPENARRAYOFS32", "array of Longint"},
    {btSingle, "!OPENARRAYOFSINGLE", "array of Single"},
    {btDouble, "!OPENARRAYOFDOUBLE", "array of Double"},
    {btExtended, "!OPENARRAYOFEXTENDED", "array of Extended"},
    {btString, "!OPENARRAYOFSTRING", "array of String"},
    {btPChar, "!OPENARRAYOFPCHAR", "array of PChar"},
    {btVariant, "!OPENARRAYOFVARIANT", "array of variant"},
    {btS64, "!OPENARRAYOFS64", "array of Int64"},
    {btChar, "!OPENARRAYOFCHAR", "array of Char"},
    {btWideString, "!OPENARRAYOFWIDESTRING", "array of WideString"},
    {btWideChar, "!OPENARRAYOFWIDECHAR", "array of WideChar"},
    {btClass, "!OPENARRAYOFTOBJECT", "array of TObject"},
};

}  // namespace

// A compilation is taken to be running exactly when Procs is set; the other lists are then used
// without a test of their own.
void TScPascalCompiler::CheckCompiling() const {
  if (!Procs) throw EScCompilerException(NotCompilingMessage);
}

// ---------------------------------------------------------------------------
// Types and constants.

TScTypeNo TScPascalCompiler::FindTypeNo(std::string_view Name) const {
  // With no type list the name is simply unknown, so callers that must not throw can ask at any
  // time.
  if (!Types) return tnNone;
  const std::string upper = IfFastUpperCase(Name);
  const std::uint32_t hash = IfNameHash(upper);
  for (std::uint32_t i = 0; i < Types->Count(); ++i) {
    const TScType* type = Types->ItemAt(i);
    // The hash is compared first to spare most string comparisons. Both sides are upper case,
    // which makes the lookup ignore case, and of two types with the same name the one added first
    // is found. A link is answered as itself, not as its target.
    if (type->NameHash == hash && type->Name == upper) return TScTypeNo(static_cast<std::int32_t>(i));
  }
  return tnNone;
}

// The class of the object has to match BaseType, because other code casts on the strength of
// BaseType alone, as AddConstant does for btTypeLink. The name is not checked against the types
// already there.
TScType* TScPascalCompiler::AddBaseType(std::string_view Name, std::uint8_t BaseType) {
  CheckCompiling();
  std::unique_ptr<TScType> type;
  switch (BaseType) {
    case btRecord: type = std::make_unique<TScRecordType>(); break;
    case btArray: type = std::make_unique<TScArrayType>(); break;
    case btResourcePointer: type = std::make_unique<TScResourcePtrType>(); break;
    case btProcPtr: type = std::make_unique<TScProceduralType>(); break;
    case btStaticArray: type = std::make_unique<TScStaticArrayType>(); break;
    case btClass: type = std::make_unique<TScClassType>(); break;
    case btTypeLink: type = std::make_unique<TScTypeLink>(); break;
    // Sets and enumerations get their own classes too: the writer and the
    // set sizes read their added fields, which a plain type does not have.
    case btSet: type = std::make_unique<TScSetType>(); break;
    case btEnum: type = std::make_unique<TScEnumType>(); break;
    default: type = std::make_unique<TScType>(); break;
  }
  type->Name = IfFastUpperCase(Name);
  type->NameHash = IfNameHash(type->Name);
  type->DisplayName.assign(Name);
  type->BaseType = BaseType;
  type->DeclarePos = -1;
  type->DeclareRow = 0;
  type->DeclareCol = 0;
  // A class's type is told as the class.
  if (ScDeclarationHook && BaseType != btClass) ScDeclarationHook({UsesUnit, "type", {}, Name, {}});
  return AppendType(std::move(type));
}

TScConstant* TScPascalCompiler::AddConstant(std::string_view Name, TScTypeNo TypeNo) {
  CheckCompiling();
  const TScType* type = TypeAt(TypeNo);
  // The constant gets the target's number and base type, not the link's. One step is enough for
  // aliases made here, as AddTypeAlias never stores a link to a link.
  if (type && type->BaseType == btTypeLink) {
    TypeNo = static_cast<const TScTypeLink*>(type)->LinkTypeNo;
    type = TypeAt(TypeNo);
  }
  if (!type) throw EScCompilerException("Unable to register constant " + std::string(Name));
  auto* constant = new TScConstant();
  constant->Name = IfFastUpperCase(Name);
  constant->NameHash = IfNameHash(constant->Name);
  constant->Value = std::make_unique<TScTypeConst>();
  // The value is set up for its type but gets no content of the caller's; AddOrdinalConstant and
  // AddDoubleConstant fill in the number afterwards. The hook is not told here, since the value is
  // not known yet.
  InitValue(*constant->Value, TypeNo, type->BaseType);
  Constants->Append(constant);
  return constant;
}

TScConstant* TScPascalCompiler::AddConstantOfType(std::string_view Name, std::string_view TypeName) {
  CheckCompiling();
  const TScTypeNo type = FindTypeNo(TypeName);
  if (type == tnNone) throw EScCompilerException("Unable to register constant " + std::string(Name));
  return AddConstant(Name, type);
}

TScConstant* TScPascalCompiler::AddOrdinalConstant(std::string_view Name, std::string_view TypeName,
                                                   std::int32_t Value) {
  TScConstant* constant = AddConstantOfType(Name, TypeName);
  TScConstNum& num = constant->Value->Num;
  // The base type selects the field to write, and the value is cut to that width: 300 for a btU8
  // type is kept as 44. Base types not listed, such as btS64 or btDouble, are refused.
  switch (constant->Value->BaseType) {
    case btU8:
    case btChar: num.U8 = static_cast<std::uint8_t>(Value); break;
    case btS8: num.S8 = static_cast<std::int8_t>(Value); break;
    case btU16:
    case btWideChar: num.U16 = static_cast<std::uint16_t>(Value); break;
    case btS16: num.S16 = static_cast<std::int16_t>(Value); break;
    case btU32:
    case btS32: num.S32 = Value; break;
    default: throw EScCompilerException("Unable to register constant " + std::string(Name));
  }
  if (ScDeclarationHook) ScDeclarationHook({UsesUnit, "const", {}, Name, IfIntToStr(Value)});
  return constant;
}

// Depends on a type named Double having been added already; otherwise AddConstantOfType throws.
TScConstant* TScPascalCompiler::AddDoubleConstant(std::string_view Name, double Value) {
  TScConstant* constant = AddConstantOfType(Name, "Double");
  constant->Value->Num.Double = Value;
  if (ScDeclarationHook) {
    // Written as a script would write the number: the language has no
    // exponent part, so all digits, and a real keeps its decimal point.
    std::string text = "NaN";
    if (std::isinf(Value)) {
      text = Value > 0 ? "Infinity" : "-Infinity";
    } else if (!std::isnan(Value)) {
      // Fixed notation of a double can run to over 300 characters, for very large and very small
      // values alike, so the buffer has to be this long. The shortest digits that read back to the
      // same value are written: 0.1 gives "0.1", and 5 gives "5", which becomes "5.0" below.
      char digits[400];
      char* end = std::to_chars(digits, digits + sizeof digits, Value, std::chars_format::fixed).ptr;
      text.assign(digits, end);
      if (text.find('.') == std::string::npos) text += ".0";
    }
    ScDeclarationHook({UsesUnit, "const", {}, Name, text});
  }
  return constant;
}

TScType* TScPascalCompiler::AddTypeAlias(std::string_view Name, TScTypeNo TypeNo) {
  CheckCompiling();
  const TScType* target = TypeAt(TypeNo);
  if (!target) throw EScCompilerException("Unable to register type " + std::string(Name));
  // Links are flattened when made: an alias of Integer, itself a link to LONGINT, stores the
  // number of LONGINT. Code that follows a link once therefore reaches a real type.
  if (target->BaseType == btTypeLink) TypeNo = static_cast<const TScTypeLink*>(target)->LinkTypeNo;
  auto link = std::make_unique<TScTypeLink>();
  link->Name = IfFastUpperCase(Name);
  link->NameHash = IfNameHash(link->Name);
  link->DisplayName.assign(Name);
  link->BaseType = btTypeLink;
  link->LinkTypeNo = TypeNo;
  return AppendType(std::move(link));
}

TScType* TScPascalCompiler::AddTypeAliasByName(std::string_view Name, std::string_view TypeName) {
  CheckCompiling();
  const TScTypeNo type = FindTypeNo(TypeName);
  if (type == tnNone) throw EScCompilerException("Unable to register type " + std::string(Name));
  // The hook is called here because AddTypeAlias, which takes a bare number, has no target name to
  // report.
  if (ScDeclarationHook) ScDeclarationHook({UsesUnit, "type", {}, Name, TypeName});
  return AddTypeAlias(Name, type);
}

TScType* TScPascalCompiler::AddTypeFromText(std::string_view Name, std::string_view TypeText) {
  CheckCompiling();
  TScPascalParser parser;
  parser.LoadText(TypeText);
  // The type's text is read by the same ReadType that takes a parser, so it follows the language's
  // own syntax and may name only types that can be found at this point.
  const TScTypeNo type = ReadType(Name, parser);
  if (type == tnNone) throw EScCompilerException("Unable to register type " + std::string(Name));
  if (ScDeclarationHook) ScDeclarationHook({UsesUnit, "type", {}, Name, TypeText});
  return TypeAt(type);
}

std::int32_t TScPascalCompiler::AddExternalProc(TScExternalProcedure*& Proc) {
  CheckCompiling();
  auto external = std::make_unique<TScExternalProcedure>();
  // The pointer is taken before ownership moves to AppendProc. The caller gets it to fill in the
  // procedure, along with the procedure's number, and must not delete it.
  Proc = external.get();
  return AppendProc(std::move(external));
}

// ---------------------------------------------------------------------------
// Declaration strings.

TScTypeNo TScPascalCompiler::OpenArrayType(std::string_view ElementName, bool OfConst) {
  const char* name = "!OPENARRAYOFCONST";
  const char* text = "array of variant";
  if (!OfConst) {
    // Outside a compilation the lookup answers -1 and the heading fails.
    const TScTypeNo named = FindTypeNo(ElementName);
    if (named == tnNone) return tnNone;
    // Aliases are followed so that array of Integer and array of Longint, both btS32, end up as
    // the one type !OPENARRAYOFS32.
    TScType* element = ResolveTypeLink(TypeAt(named));
    if (!element) return tnNone;
    // Elements of a class are accepted only for platform classes, and they all share the array of
    // TObject type whatever class was named.
    if (element->BaseType == btClass) {
      const auto* cls = dynamic_cast<const TScClassType*>(element);
      if (!cls || !cls->ClassInfo || !cls->ClassInfo->IsPlatformClass()) return tnNone;
    }
    name = nullptr;
    for (const TOpenArray& entry : OpenArrays) {
      if (entry.Base == element->BaseType) {
        name = entry.Name;
        text = entry.Text;
      }
    }
    if (!name) return tnNone;
  }
  // Looking the name up first keeps one type per element kind in a compilation, however many
  // headings use it. The array of const type has a name of its own, so it stays distinct from an
  // array of variant though both are read from the same text.
  TScTypeNo type = FindTypeNo(name);
  if (type != tnNone) return type;
  try {
    TScType* made = AddTypeFromText(name, text);
    made->ExportName = true;
  } catch (const EScCompilerException&) {
    return tnNone;
  }
  return FindTypeNo(name);
}

// Packs a heading into DeclText: the result's type number, then a mode mark with the name and a
// type number for each parameter. With T as type 3 and U as type 8, "function F(var A: T; B, C:
// U): T" gives "3 !A 3 @B 8 @C 8"; a procedure starts with -1. On false DeclText is left as it
// was, but Name may already be set.
bool TScPascalCompiler::ParseRegisteredHeading(std::string_view ClassName, std::string_view Decl, bool MethodMode,
                                               bool& IsConstructor, std::string& Name, std::string& DeclText) {
  TScPascalParser p;
  p.LoadText(Decl);
  Name.clear();
  IsConstructor = false;
  bool isFunction = false;
  switch (p.TokenId()) {
    case CSTII_function: isFunction = true; break;
    case CSTII_procedure: break;
    case CSTII_constructor:
      // A constructor needs a class to return, so it is refused for plain routines, which pass an
      // empty ClassName.
      if (!MethodMode || ClassName.empty()) return false;
      IsConstructor = true;
      break;
    default: return false;
  }
  p.NextToken();
  if (p.TokenId() != CSTI_Identifier) return false;
  Name = p.Token();
  p.NextToken();
  std::string params;
  if (p.TokenId() == CSTI_OpenRound) {
    p.NextToken();
    if (p.TokenId() != CSTI_CloseRound) {
      for (;;) {
        // '@' marks a parameter passed by value and '!' one passed by reference. A const parameter
        // gets '@' too, so its constness is not recorded.
        char mode = '@';
        if (p.TokenId() == CSTII_const) {
          p.NextToken();
        } else if (p.TokenId() == CSTII_var) {
          mode = '!';
          p.NextToken();
        }
        std::vector<std::string> names;
        for (;;) {
          if (p.TokenId() != CSTI_Identifier) return false;
          names.push_back(p.Token());
          p.NextToken();
          if (p.TokenId() == CSTI_Colon) break;
          if (p.TokenId() != CSTI_Comma) return false;
          p.NextToken();
        }
        p.NextToken();
        TScTypeNo type = tnNone;
        // Only method mode takes open arrays. Otherwise the array keyword leaves the type at
        // tnNone and the heading fails below, as it does for an unknown type name.
        if (MethodMode && p.TokenId() == CSTII_array) {
          p.NextToken();
          if (p.TokenId() != CSTII_of) return false;
          p.NextToken();
          if (p.TokenId() == CSTII_const) type = OpenArrayType("", true);
          else if (p.TokenId() == CSTI_Identifier) type = OpenArrayType(p.Token(), false);
        } else if (p.TokenId() == CSTI_Identifier) {
          type = FindTypeNo(p.Token());
        }
        if (type == tnNone) return false;
        p.NextToken();
        // Names declared together share the type but each gets its own mark and number, so readers
        // can take the parameters as pairs of words.
        for (const std::string& name : names) params += " " + std::string(1, mode) + name + " " + IfIntToStr(ScNo(type));
        if (p.TokenId() == CSTI_CloseRound) break;
        if (p.TokenId() != CSTI_SemiColon) return false;
        p.NextToken();
      }
    }
    p.NextToken();
  }
  TScTypeNo result = tnNone;
  if (isFunction) {
    if (p.TokenId() != CSTI_Colon) return false;
    p.NextToken();
    if (p.TokenId() != CSTI_Identifier) return false;
    result = FindTypeNo(p.Token());
    if (result == tnNone) return false;
  } else if (IsConstructor) {
    // A constructor's result is its class, found as a type by name, so that type has to be
    // registered before its constructors are parsed.
    result = FindTypeNo(ClassName);
    if (result == tnNone) return false;
  }
  DeclText = IfIntToStr(ScNo(result)) + params;
  return true;
}

TScRegProc* TScPascalCompiler::AddFunctionDecl(std::string_view Decl) {
  CheckCompiling();
  bool isConstructor = false;
  std::string name;
  std::string text;
  if (!ParseRegisteredHeading("", Decl, false, isConstructor, name, text) || name.size() > MaxRoutineName)
    throw EScCompilerException("Unable to register function " + name);
  auto* proc = new TScRegProc();
  // The routine returned is the one in the list, so a caller may still change it: DeclareStandard
  // renames Assigned to !ASSIGNED and extends the Decl of the array-length routines.
  NewRegProcName(proc, name);
  proc->Decl = text;
  proc->NativeFlag = 1;
  RegisteredProcs->Append(proc);
  if (ScDeclarationHook) ScDeclarationHook({UsesUnit, "function", {}, name, Decl});
  return proc;
}

bool TScPascalCompiler::ParseMethodDecl(std::string_view ClassName, std::string_view Decl, bool& IsConstructor,
                                        std::string& Name, std::string& DeclText) {
  return ParseRegisteredHeading(ClassName, Decl, true, IsConstructor, Name, DeclText);
}

TScRegProc* TScPascalCompiler::AddNativeFunctionDecl(std::string_view Decl) {
  CheckCompiling();
  bool isConstructor = false;
  std::string name;
  std::string text;
  // Goes through the method reader to accept open-array parameters, which AddFunctionDecl does
  // not. The empty class name rules out constructors.
  if (!ParseMethodDecl("", Decl, isConstructor, name, text) || name.size() > MaxRoutineName)
    throw EScCompilerException("Unable to register function " + std::string(Decl));
  auto* proc = new TScRegProc();
  NewRegProcName(proc, name);
  proc->Decl = text;
  proc->NativeFlag = 1;
  // The call bridge's mode string: the result, then one mark per parameter.
  std::string modes;
  std::string rest = text;
  std::string word;
  IfGrabFirstWord(rest, word);
  // The marks are the byte values 0 and 1, not digits, so the string holds zero bytes and has to
  // be used with its length. "3 !A 3 @B 8 @C 8" gives 1, 1, 0, 0: there is a result, A is by
  // reference, B and C are by value.
  modes += static_cast<char>(word != "-1" ? 1 : 0);
  while (!rest.empty()) {
    IfGrabFirstWord(rest, word);
    modes += static_cast<char>(!word.empty() && word[0] == '!' ? 1 : 0);
    // Skips the parameter's type number, so that the next round starts at a mode mark again.
    IfGrabFirstWord(rest, word);
  }
  proc->ImportDecl = modes;
  RegisteredProcs->Append(proc);
  if (ScDeclarationHook) ScDeclarationHook({UsesUnit, "function", {}, name, Decl});
  return proc;
}

}  // namespace qn
