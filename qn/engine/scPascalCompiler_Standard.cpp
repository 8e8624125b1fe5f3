// The standard types and routines every compilation starts with, declared
// through the ordinary registration operations before OnUses("SYSTEM").
//
// The interpreter implements the routines itself, under the same names.
// The order of the types is part of the bytecode: every compiled script's
// type table starts with the fifteen simple types entered below.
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

}  // namespace

void TScPascalCompiler::DeclareStandard() {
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
