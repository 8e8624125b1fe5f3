// The standard types and routines every compilation starts with, declared
// through the ordinary registration operations before OnUses("SYSTEM").
//
// The interpreter implements the routines itself, under the same names.
// The order of the types is part of the bytecode: every compiled script's
// type table starts with the fifteen simple types entered below.
//
// The declarations are the same for every compilation, and reading their
// texts cost more than compiling a short script: they are read once per
// process into a compilation that stops right after them, and every
// compilation then starts from copies of what they made. The copies are the
// compilation's own (it changes routines' declarations and types' use as
// it goes); the kept original is never changed, so one compilation cannot
// leave anything to the next.
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"

namespace qn {

namespace {

constexpr const char* StandardRoutines[] = {
    "function inttostr(i: Longint): string;",
    "function strtoint(s: string): Longint;",
    "function strtointdef(s: string; def: Longint): Longint;",
    "function copy(s: string; ifrom, icount: Longint): string;",
    "function pos(substr, s: string): Longint;",
    "procedure delete(var s: string; ifrom, icount: Longint);",
    "procedure insert(s: string; var s2: string; ipos: Longint);",
    "function getarraylength: integer;",
    "procedure setarraylength;",
    "Function StrGet(var S : String; I : Integer) : Char;",
    "procedure StrSet(c : Char; I : Integer; var s : String);",
    "Function AnsiUppercase(s : string) : string;",
    "Function AnsiLowercase(s : string) : string;",
    "Function Uppercase(s : string) : string;",
    "Function Lowercase(s : string) : string;",
    "Function Trim(s : string) : string;",
    "Function Length(s : String) : Longint;",
    "procedure SetLength(var S: String; L: Longint);",
    "Function Sin(e : Extended) : Extended;",
    "Function Cos(e : Extended) : Extended;",
    "Function Sqrt(e : Extended) : Extended;",
    "Function Round(e : Extended) : Longint;",
    "Function Trunc(e : Extended) : Longint;",
    "Function Int(e : Extended) : Extended;",
    "Function Pi : Extended;",
    "Function Abs(e : Extended) : Extended;",
    "function StrToFloat(s: string): Extended;",
    "Function FloatToStr(e : Extended) : String;",
    "Function Padl(s : string;I : longInt) : string;",
    "Function Padr(s : string;I : longInt) : string;",
    "Function Padz(s : string;I : longInt) : string;",
    "Function Replicate(c : char;I : longInt) : string;",
    "Function StringOfChar(c : char;I : longInt) : string;",
};

constexpr const char* ErrorRoutines[] = {
    "procedure RaiseLastException;",
    "procedure RaiseException(Ex: TScException; Param: string);",
    "function ExceptionType: TScException;",
    "function ExceptionParam: string;",
    "function ExceptionProc: Cardinal;",
    "function ExceptionPos: Cardinal;",
    "function ExceptionToString(er: TScException; Param: string): string;",
};

// What the standard declarations leave in a compilation's lists.
struct TScStandardDeclarations {
  std::vector<std::unique_ptr<TScType>> Types;
  std::vector<TScRegProc> Routines;
  std::vector<TScConstant> Constants;
  std::vector<std::uint32_t> UsedTypes;  // indexes into Types
  TScTypeNo BooleanType = tnNone;
};

// A copy of a type of the kinds the declarations make; null for another
// kind, which has parts a plain copy would share.
std::unique_ptr<TScType> CopyType(const TScType& Type) {
  const std::type_info& kind = typeid(Type);
  if (kind == typeid(TScType)) return std::make_unique<TScType>(Type);
  if (kind == typeid(TScEnumType)) return std::make_unique<TScEnumType>(static_cast<const TScEnumType&>(Type));
  if (kind == typeid(TScTypeLink)) return std::make_unique<TScTypeLink>(static_cast<const TScTypeLink&>(Type));
  if (kind == typeid(TScArrayType)) return std::make_unique<TScArrayType>(static_cast<const TScArrayType&>(Type));
  return nullptr;
}

TScConstant CopyConstant(const TScConstant& Constant) {
  TScConstant copy;
  copy.NameHash = Constant.NameHash;
  copy.Name = Constant.Name;
  if (Constant.Value) copy.Value = std::make_unique<TScTypeConst>(*Constant.Value);
  return copy;
}

// Set while the declarations are read for keeping: that compilation
// declares them itself.
thread_local bool gReadingStandard = false;

// The declarations as a compilation that stops after them leaves them (its
// OnUses("SYSTEM") takes them and refuses the unit); null when they hold
// something that cannot be copied, and compilations then read them each.
std::unique_ptr<const TScStandardDeclarations> ReadStandardDeclarations() {
  auto kept = std::make_unique<TScStandardDeclarations>();
  bool complete = false;
  TScPascalCompiler compiler;
  compiler.OnUses = [&](TScPascalCompiler* C, const std::string&) {
    std::unordered_map<const TScType*, std::uint32_t> numbers;
    for (std::uint32_t i = 0; i < C->Types->Count(); ++i) {
      const TScType* type = C->Types->ItemAt(i);
      std::unique_ptr<TScType> copy = CopyType(*type);
      if (!copy) return false;
      numbers.emplace(type, i);
      kept->Types.push_back(std::move(copy));
    }
    for (std::uint32_t i = 0; i < C->UsedTypes->Count(); ++i) {
      const auto found = numbers.find(C->UsedTypes->ItemAt(i));
      if (found == numbers.end()) return false;
      kept->UsedTypes.push_back(found->second);
    }
    for (std::uint32_t i = 0; i < C->RegisteredProcs->Count(); ++i)
      kept->Routines.push_back(*C->RegisteredProcs->ItemAt(i));
    for (std::uint32_t i = 0; i < C->Constants->Count(); ++i)
      kept->Constants.push_back(CopyConstant(*C->Constants->ItemAt(i)));
    kept->BooleanType = C->BooleanType;
    // Nothing else may have been made: the main procedure only.
    complete = C->Procs->Count() == 1 && C->GlobalVars->Count() == 0 && C->ImportedClasses->Count() == 0 &&
               C->MessageCount() == 0;
    return false;
  };
  gReadingStandard = true;
  try {
    compiler.CompileSource("");
  } catch (...) {
    gReadingStandard = false;
    return nullptr;
  }
  gReadingStandard = false;
  if (!complete) return nullptr;
  return kept;
}

}  // namespace

void TScPascalCompiler::DeclareStandard() {
  // A listener of the declarations sees them made.
  if (!gReadingStandard && !ScDeclarationHook) {
    static const std::unique_ptr<const TScStandardDeclarations> kept = ReadStandardDeclarations();
    // Declared first, into lists that hold only the main procedure.
    if (kept && Types->Count() == 0 && UsedTypes->Count() == 0 && RegisteredProcs->Count() == 0 &&
        Constants->Count() == 0) {
      std::vector<TScType*> types;
      types.reserve(kept->Types.size());
      for (const auto& type : kept->Types) {
        types.push_back(CopyType(*type).release());
        Types->Append(types.back());
      }
      for (const std::uint32_t i : kept->UsedTypes) UsedTypes->Append(types[i]);
      for (const TScRegProc& routine : kept->Routines) RegisteredProcs->Append(new TScRegProc(routine));
      for (const TScConstant& constant : kept->Constants) Constants->Append(new TScConstant(CopyConstant(constant)));
      BooleanType = kept->BooleanType;
      return;
    }
  }
  AddBaseType("Byte", btU8);
  BooleanType = TypeNumberOf(AddTypeFromText("Boolean", "(False, True)"));
  AddBaseType("Char", btChar);
  AddBaseType("WideChar", btWideChar);
  AddBaseType("WideString", btWideString);
  AddBaseType("ShortInt", btS8);
  AddBaseType("Word", btU16);
  AddBaseType("SmallInt", btS16);
  AddBaseType("LongInt", btS32);
  AddBaseType("LongWord", btU32);
  AddTypeAliasByName("Integer", "LONGINT");
  AddTypeAliasByName("Cardinal", "LONGWORD");
  AddBaseType("string", btString);
  AddBaseType("Int64", btS64);
  AddBaseType("Single", btSingle);
  AddBaseType("Double", btDouble);
  AddBaseType("Extended", btExtended);
  // Every script's type table starts with these, the last declared first.
  for (std::uint32_t i = Types->Count(); i-- > 0;) UsedTypeNo(TScTypeNo(static_cast<std::int32_t>(i)));
  AddBaseType("PChar", btPChar);
  AddBaseType("Variant", btVariant);
  auto* variantArray = static_cast<TScArrayType*>(AddBaseType("TVariantArray", btArray));
  variantArray->ArrayElementType = FindTypeNo("VARIANT");

  NewRegProcName(AddFunctionDecl("function Assigned(I: Longint): Boolean;"), "!ASSIGNED");
  for (const char* decl : StandardRoutines) AddFunctionDecl(decl);
  // The array-length routines take an argument of any type by reference,
  // which no heading can say.
  const std::string integer = IfIntToStr(ScNo(FindTypeNo("INTEGER")));
  for (std::uint32_t i = 0; i < RegisteredProcs->Count(); ++i) {
    TScRegProc* proc = RegisteredProcs->ItemAt(i);
    if (proc->Name == "GETARRAYLENGTH") proc->Decl += " !ARR -1";
    else if (proc->Name == "SETARRAYLENGTH") proc->Decl += " !ARR -1 @LENGTH " + integer;
  }
  AddTypeFromText("TVarType",
                  "(vtNull, vtString, vtU64, vtS32, vtU32, vtS16, vtU16, vtS8, vtU8, vtSingle, vtDouble, vtExtended, "
                  "vtResourcePointer, vtArray, vtRecord, vtChar, vtWideString, vtWideChar)");
  AddFunctionDecl("function VarGetType(x: Variant): TVarType;");
  AddFunctionDecl("function Null: Variant;");
  AddTypeFromText("TScException",
                  "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode, "
                  "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange, "
                  "erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,"
                  "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
                  "erNullVariantError, erCustomError)");
  for (const char* decl : ErrorRoutines) AddFunctionDecl(decl);
}

}  // namespace qn
