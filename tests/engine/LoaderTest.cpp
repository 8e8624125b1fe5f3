// The bytecode loader: what it accepts and the error code of what it refuses.
#include <gtest/gtest.h>

#include "qn/engine/scExec.h"
#include "tests/engine/scTestAsm.h"

using namespace qn;
using namespace qn::test;

namespace {

// Loads Bytecode into a fresh interpreter; answers the error code (0 loaded)
// and checks that a failed load leaves nothing behind.
std::uint8_t LoadCode(const std::string& Bytecode, std::string* Param = nullptr,
                      std::uint32_t* CallbackProc = nullptr) {
  TScExec exec;
  // The handler writes only when it is called, so a caller that presets its variable can tell from
  // a changed value that the error was reported.
  exec.OnException = [&](TScExec*, std::uint8_t, const std::string&, std::exception_ptr, std::uint32_t ProcNo,
                         std::uint32_t) {
    if (CallbackProc) *CallbackProc = ProcNo;
  };
  const bool ok = exec.LoadBytecode(Bytecode);
  // Copied before either return, because exec and its text are gone once the function ends.
  if (Param) *Param = exec.ExceptionParam;
  if (ok) {
    EXPECT_EQ(exec.Status, isLoaded);
    EXPECT_EQ(exec.ExceptionCode, ErNoError);
    return ErNoError;
  }
  EXPECT_EQ(exec.Status, isNotLoaded);
  // The counts are added up so that one check covers all three tables: the sum is 0 when none of
  // them kept an entry.
  EXPECT_EQ(exec.Types.Count() + exec.Procs.Count() + exec.Globals.Count(), 0u);
  EXPECT_NE(exec.ExceptionCode, ErNoError);
  return exec.ExceptionCode;
}

std::string Header(std::uint32_t Build, std::uint32_t Types, std::uint32_t Procs, std::uint32_t Vars,
                   std::uint32_t Main = ScNoMainProc) {
  // Seven fields of four bytes make 28 bytes: magic, build, the counts of types, procs and
  // variables, the main proc, and a last field that is zero in these tests. The offsets computed
  // in ProcRecords rely on this size.
  return Le(ScBytecodeMagic, 4) + Le(Build, 4) + Le(Types, 4) + Le(Procs, 4) + Le(Vars, 4) + Le(Main, 4) + Le(0, 4);
}

}  // namespace

TEST(Loader, Header) {
  EXPECT_EQ(LoadCode(""), erInvalidHeader);
  // One byte short of the full 28.
  EXPECT_EQ(LoadCode(Header(20, 0, 0, 0).substr(0, 27)), erInvalidHeader);
  EXPECT_EQ(LoadCode("QNBX" + Header(20, 0, 0, 0).substr(4)), erInvalidHeader);
  // Builds 12 to 20 are accepted; both ends are tried together with their outer neighbours 11 and
  // 21.
  EXPECT_EQ(LoadCode(Header(11, 0, 0, 0)), erInvalidHeader);
  EXPECT_EQ(LoadCode(Header(21, 0, 0, 0)), erInvalidHeader);
  EXPECT_EQ(LoadCode(Header(12, 0, 0, 0)), ErNoError);
  EXPECT_EQ(LoadCode(Header(20, 0, 0, 0)), ErNoError);
  // Main proc 0 is refused here because the program has no procs at all.
  EXPECT_EQ(LoadCode(Header(20, 0, 0, 0, 0)), erNoMainProc);
}

TEST(Loader, TypeRecords) {
  struct {
    const char* what;
    // The number of records the header announces, which may be more than the bytes supply, as in
    // the row for a missing record.
    std::uint32_t count;
    // Raw records, one after another, each starting with its code byte. A set top bit marks an
    // exported type, whose name follows as a length and its characters, so \x86 is the exported
    // form of \x06. The zero code needs the counted string constructor, as a literal would end at
    // that byte.
    std::string types;
    std::uint8_t code;
  } cases[] = {
      {"code 0", 1, std::string(1, '\0'), erInvalidType},
      {"code 24", 1, "\x18", erInvalidType},
      {"exported code 0", 1, "\x80", erInvalidType},
      {"every plain code", 15, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0D\x0E\x10\x11\x12", ErNoError},
      {"and the rest", 3, "\x13\x14\x15", ErNoError},
      {"record of 0 fields", 1, "\x0B" + Le(0, 4), erUnexpectedEof},
      {"record naming a later type", 1, "\x0B" + Le(1, 4) + Le(0, 4), erInvalidType},
      {"record", 2, "\x06\x0B" + Le(2, 4) + Le(0, 4) + Le(0, 4), ErNoError},
      {"record cut short", 2, "\x06\x0B" + Le(2, 4) + Le(0, 4), erUnexpectedEof},
      {"array of itself", 1, "\x0C" + Le(0, 4), ErTypeMismatch},
      {"array", 2, "\x06\x0C" + Le(0, 4), ErNoError},
      {"static array", 2, "\x06\x16" + Le(0, 4) + Le(3, 4), ErNoError},
      {"static array too long", 2, "\x06\x16" + Le(0, 4) + Le(0x20000000, 4), erUnexpectedEof},
      {"set of 9 bits", 1, "\x17" + Le(9, 4), ErNoError},
      {"set of 256 bits", 1, "\x17" + Le(256, 4), ErNoError},
      {"set of 257 bits", 1, "\x17" + Le(257, 4), ErTypeMismatch},
      {"class", 1, "\x0F" + Le(5, 4) + "Class", ErNoError},
      {"class name is case-sensitive", 1, "\x0F" + Le(5, 4) + "CLASS", erCannotImport},
      {"class name too long", 1, "\x0F" + Le(256, 4) + std::string(256, 'x'), erUnexpectedEof},
      {"exported", 1, "\x86" + Le(3, 4) + "INT", ErNoError},
      {"export name too long", 1, "\x86" + Le(0x40000001, 4), erInvalidType},
      {"export name cut short", 1, "\x86" + Le(10, 4) + "INT", erUnexpectedEof},
      {"missing record", 2, "\x06", erUnexpectedEof},
  };
  // A record may refer only to types before it: type 0 with a field of type 0 is an invalid type,
  // and an array of itself is a type mismatch. Limits are tried on both sides where the table has
  // them, such as sets of 256 and 257 bits.
  for (const auto& c : cases) {
    EXPECT_EQ(LoadCode(Header(20, c.count, 0, 0) + c.types), c.code) << c.what;
  }
  std::string param;
  // The error parameter carries the class name as written, so the user can be told which class
  // could not be imported.
  EXPECT_EQ(LoadCode(Header(20, 1, 0, 0) + "\x0F" + Le(6, 4) + "Widget", &param), erCannotImport);
  EXPECT_EQ(param, "Widget");
}

TEST(Loader, TypeDetails) {
  TProgram p;
  // The builder numbers types in the order they are added: this one is 0, the set 1, the static
  // array 2 and the exported byte 3. The checks below use those numbers.
  const std::uint32_t s32 = p.Type(btS32);
  p.Set(9);
  p.StaticArray(s32, 4);
  p.NewType(btU8, "", "MYBYTE");
  TScExec exec;
  ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
  // Nine bits need two bytes, as the size is rounded up.
  EXPECT_EQ(exec.TypeAt(1)->SetByteSize, 2u);
  EXPECT_EQ(exec.TypeAt(1)->SetBitCount, 9u);
  EXPECT_EQ(exec.TypeAt(2)->ElementType, exec.TypeAt(0));
  EXPECT_EQ(exec.TypeAt(2)->ElementCount, 4u);
  EXPECT_EQ(exec.FindExportedType("MYBYTE"), 3);
  // An unknown export name answers -1, and a base code that no type has answers a null pointer.
  EXPECT_EQ(exec.FindExportedType("OTHER"), -1);
  std::uint32_t no = 0;
  EXPECT_EQ(exec.FindType(1, btU8, no), exec.TypeAt(3));
  EXPECT_EQ(no, 3u);
  EXPECT_EQ(exec.TypeByBaseCode(btDouble), nullptr);
}

TEST(Loader, ProcRecords) {
  const std::string types = std::string("\x06", 1);
  const std::string h = Header(20, 1, 1, 0);
  // Code offsets count from the start of the bytecode. With 28 bytes of header, one of types and
  // nine for the proc record (a flag byte and two fields of four), the code begins at 38.
  const std::uint32_t codeAt = static_cast<std::uint32_t>(h.size() + types.size() + 9);
  EXPECT_EQ(LoadCode(h + types + '\0' + Le(codeAt, 4) + Le(1, 4) + "\x09"), ErNoError);
  EXPECT_EQ(LoadCode(h + types + '\0' + Le(codeAt, 4) + Le(0, 4) + "\x09"), erUnexpectedEof) << "empty code";
  // The bytecode is 39 bytes long, so two bytes from 38 would end at 40. The next row passes the
  // end by moving the start instead.
  EXPECT_EQ(LoadCode(h + types + '\0' + Le(codeAt, 4) + Le(2, 4) + "\x09"), erUnexpectedEof) << "past the end";
  EXPECT_EQ(LoadCode(h + types + '\0' + Le(codeAt + 1, 4) + Le(1, 4) + "\x09"), erUnexpectedEof);
  EXPECT_EQ(LoadCode(h + types + '\0' + Le(codeAt, 4)), erUnexpectedEof);
  // Externals bind to registered natives, or fail naming what was missing.
  std::string param;
  // Flag 1 is followed by a one-byte length and the name of the native.
  EXPECT_EQ(LoadCode(h + types + "\x01\x08INTTOSTR"), ErNoError);
  EXPECT_EQ(LoadCode(h + types + "\x01\x07NOTHERE", &param), erCannotImport);
  EXPECT_EQ(param, "NOTHERE");
  std::uint32_t callbackProc = 0;
  // Flag 3 adds a declaration after the name, with a length of four bytes. The name is empty here,
  // so the error parameter names the declaration instead. callbackProc starts at 0, so the value
  // checked below also proves that the handler ran.
  EXPECT_EQ(LoadCode(h + types + "\x03" + '\0' + Le(10, 4) + "class:X|Y@", &param, &callbackProc), erCannotImport);
  EXPECT_EQ(param, "class:X|Y@");
  EXPECT_EQ(callbackProc, 0xFFFFFFFFu) << "the loader's errors name no proc";
  EXPECT_EQ(LoadCode(h + types + "\x03\x03POS" + Le(100, 4) + "x"), erUnexpectedEof) << "declaration too long";
  // The main proc must exist.
  EXPECT_EQ(LoadCode(Header(20, 1, 1, 0, 1) + types + '\0' + Le(codeAt, 4) + Le(1, 4) + "\x09"), erNoMainProc);
  EXPECT_EQ(LoadCode(Header(20, 1, 1, 0, 0) + types + '\0' + Le(codeAt, 4) + Le(1, 4) + "\x09"), ErNoError);
}

TEST(Loader, ExportsAndSpecialImports) {
  TProgram p;
  TCode ret;
  ret.Ret();
  p.Proc(ret);
  p.Proc(ret, "ONCLICK", "-1 @6");
  const std::uint32_t special = p.External("", "class:TFoo|Bar", true);
  p.Var(p.Type(btS32), "COUNTER");
  TScExec exec;
  // Static, so that the resolver below can write to it without capturing anything.
  static int resolved = 0;
  // A second resolver that also answers true. If it were picked by mistake, the load would still
  // succeed, but resolved and Ext1 would not have the values checked below.
  exec.AddSpecialImport("other", [](TScExec*, TScProcRec*, std::uintptr_t) { return true; }, 0);
  // Resolvers must be registered before the load, which is when externals are bound. The part of
  // the declaration before the colon selects one, and the number given at registration comes back
  // as Tag.
  exec.AddSpecialImport("class",
                        [](TScExec*, TScProcRec* Proc, std::uintptr_t Tag) {
                          resolved = static_cast<int>(Tag);
                          Proc->Ext1 = 99;
                          return true;
                        },
                        7);
  ASSERT_TRUE(exec.LoadBytecode(p.Bytecode())) << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
  EXPECT_EQ(resolved, 7);
  EXPECT_EQ(exec.Procs.ItemAt(special)->Ext1, 99u);
  EXPECT_EQ(exec.FindExportedProc("ONCLICK"), 1);
  // The declaration is kept as text and also parsed: -1 means no result, and @6 is one parameter
  // of type 6.
  EXPECT_EQ(exec.Procs.ItemAt(1)->ExportDecl, "-1 @6");
  const TScProcRec* onClick = exec.Procs.ItemAt(1);
  EXPECT_TRUE(onClick->DeclValid);
  EXPECT_TRUE(onClick->Decl.Known);
  EXPECT_EQ(onClick->Decl.Result, -1);
  ASSERT_EQ(onClick->Decl.Params.size(), 1u);
  EXPECT_EQ(onClick->Decl.Params[0].TypeNo, 6u);
  // Exported names are compared with their case.
  EXPECT_EQ(exec.FindExportedProc("onclick"), -1);
  ASSERT_EQ(exec.ExportedVars.Count(), 1u);
  EXPECT_EQ(exec.ExportedVars.ItemAt(0)->Name, "COUNTER");
  EXPECT_EQ(exec.ExportedVars.ItemAt(0)->VarNo, 0u);
}

// A routine's declaration text: the result's type number, then per
// parameter a mode mark ('!' by reference) and a type number, blank-separated.
TEST(Loader, ProcDeclarations) {
  struct {
    const char* Text;
    bool Valid;
    bool Known;
    std::int32_t Result;
    const char* Params;  // per parameter 'v' or 'r' and the type number
  } cases[] = {
      {"", true, false, -1, ""},
      {"-1", true, true, -1, ""},
      {"14 @6 !4", true, true, 14, "v6 r4"},
      {"  14   @6 !4  ", true, true, 14, "v6 r4"},  // extra blanks separate nothing
      {"3 x12", true, true, 3, "v12"},                 // any mark but '!' passes by value
      {" ", false, false, -1, ""},
      {"x", false, false, -1, ""},
      {"-2", false, false, -1, ""},
      {"14 @", false, false, -1, ""},
      {"14 @6 !", false, false, -1, ""},
      {"14 @x", false, false, -1, ""},
      {"14 @-3", false, false, -1, ""},
  };
  for (const auto& c : cases) {
    TScProcDecl decl;
    // Preset to a value no row expects, so the -1 of empty and refused texts shows that the parser
    // resets the field.
    decl.Result = 77;
    EXPECT_EQ(ScParseProcDecl(c.Text, decl), c.Valid) << c.Text;
    // Empty text is valid but not Known, which keeps a routine without a declaration apart from
    // one declared with no result and no parameters.
    EXPECT_EQ(decl.Known, c.Known) << c.Text;
    EXPECT_EQ(decl.Result, c.Result) << c.Text;
    std::string params;
    for (const TScProcDecl::TParam& p : decl.Params)
      params += (params.empty() ? "" : " ") + std::string(p.ByRef ? "r" : "v") + std::to_string(p.TypeNo);
    // Refused texts must leave no parameters, even where some were read: "14 @6 !" fails at its
    // second parameter, and the first one is dropped as well.
    EXPECT_EQ(params, c.Params) << c.Text;
  }
  // A long text costs one pass: a hundred thousand parameters.
  std::string text = "-1";
  for (int i = 0; i < 100000; ++i) text += " @6";
  TScProcDecl decl;
  ASSERT_TRUE(ScParseProcDecl(text, decl));
  EXPECT_EQ(decl.Params.size(), 100000u);
}

TEST(Loader, VariableRecords) {
  const std::string types = "\x06";
  // A variable record is a type number of four bytes and a flag byte; flag 1 adds a name length of
  // four bytes and the name.
  EXPECT_EQ(LoadCode(Header(20, 1, 0, 1) + types + Le(0, 4) + '\0'), ErNoError);
  EXPECT_EQ(LoadCode(Header(20, 1, 0, 1) + types + Le(1, 4) + '\0'), erInvalidType);
  EXPECT_EQ(LoadCode(Header(20, 1, 0, 1) + types + Le(0, 4)), erUnexpectedEof);
  // The name announces four characters and only two follow.
  EXPECT_EQ(LoadCode(Header(20, 1, 0, 1) + types + Le(0, 4) + '\1' + Le(4, 4) + "AB"), erUnexpectedEof);
}

// A value is made whole when it is created, so the loader refuses a type,
// or globals together, of more than 4194304 cells before making any.
TEST(Loader, CellBudget) {
  const std::string byte = "\x01";
  auto staticArray = [](std::uint32_t Element, std::uint32_t Count) {
    return "\x16" + Le(Element, 4) + Le(Count, 4);
  };
  // The zero flag means no exported name, so each variable takes five bytes.
  auto var = [](std::uint32_t Type) { return Le(Type, 4) + '\0'; };
  struct {
    const char* what;
    std::string bytecode;
    std::uint8_t code;
  } cases[] = {
      {"one global of 0x1FFFFFFF bytes (43 bytes of bytecode)",
       Header(20, 2, 0, 1) + byte + staticArray(0, 0x1FFFFFFF) + var(1), erOutOfMemory},
      {"a type at the budget, with its own cell", Header(20, 2, 0, 0) + byte + staticArray(0, 0x3FFFFF), ErNoError},
      {"a type one cell over it", Header(20, 2, 0, 0) + byte + staticArray(0, 0x400000), erOutOfMemory},
      {"4096 arrays of 4096 bytes", Header(20, 3, 0, 0) + byte + staticArray(0, 4096) + staticArray(1, 4096),
       erOutOfMemory},
      {"levels whose product wraps around 64 bits",
       Header(20, 4, 0, 0) + byte + staticArray(0, 0x1FFFFFFF) + staticArray(1, 0x1FFFFFFF) +
           staticArray(2, 0x1FFFFFFF),
       erOutOfMemory},
      {"Variants count their nested cell", Header(20, 2, 0, 0) + "\x10" + staticArray(0, 0x200000), erOutOfMemory},
      {"a record of two large arrays",
       Header(20, 3, 0, 0) + byte + staticArray(0, 3000000) + "\x0B" + Le(2, 4) + Le(1, 4) + Le(1, 4),
       erOutOfMemory},
      {"two globals of a large array", Header(20, 2, 0, 2) + byte + staticArray(0, 3000000) + var(1) + var(1),
       erOutOfMemory},
      {"many small globals", Header(20, 2, 0, 3) + byte + staticArray(0, 1000) + var(1) + var(1) + var(0), ErNoError},
  };
  // An array counts one cell for itself plus those of its elements: 0x3FFFFF + 1 is exactly
  // 4194304, and one element more is over. A Variant counts two, so 0x200000 of them make 4194305
  // with the array's own cell. Two arrays of 3000001 cells each fit alone but not together,
  // whether as fields or as globals. The small globals need 1001 + 1001 + 1 = 2003.
  for (const auto& c : cases) EXPECT_EQ(LoadCode(c.bytecode), c.code) << c.what;
  // 28 of header, 1 for the byte type, 9 for the array and 5 for the variable: the size of the
  // input says nothing about the memory it asks for.
  EXPECT_EQ(cases[0].bytecode.size(), 43u);
}

TEST(Loader, ALoadReplacesThePreviousProgram) {
  TProgram p;
  p.Var(p.Type(btString));
  TScExec exec;
  ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
  // Without a value here, the empty string at the end would not prove that the second load created
  // the global anew.
  ScSetString(exec.Globals.ItemAt(0), "before");
  // Even a failed load discards the program that was loaded before it.
  ASSERT_FALSE(exec.LoadBytecode("garbage"));
  EXPECT_EQ(exec.Globals.Count(), 0u);
  ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
  EXPECT_EQ(ScStringOf(exec.Globals.ItemAt(0)), "");
}

TEST(DebugData, Records) {
  // A record starts with its type byte. Each name ends with \x01 and the list with \x00, so a lone
  // \x01 is an empty name. The zero bytes need the explicit length, or the string would be empty.
  const std::string names = std::string("\x00", 1) + "P1\x01" + "\x01" + std::string("\x00", 1);  // "P1" and ""
  const std::string globals = std::string("\x01") + "G\x01" + std::string("\x00", 1);
  const std::string params = std::string("\x02") + Le(1, 4) + "RESULT\x01" + "A\x01" + std::string("\x00", 1);
  const std::string locals = std::string("\x03") + Le(1, 4) + "I\x01" + std::string("\x00", 1);
  // A type byte and five fields of four bytes, 21 in all: proc, code position, source position,
  // row and column.
  const std::string position = std::string("\x04") + Le(1, 4) + Le(10, 4) + Le(55, 4) + Le(3, 4) + Le(7, 4);
  TScDebugData d;
  // The 2 is the number of procs in the program, against which the proc numbers in the records are
  // checked.
  ScReadDebugData(names + globals + params + locals + position, 2, d);
  ASSERT_EQ(d.ProcNames.Count(), 2u);
  EXPECT_EQ(d.ProcNames.StringAt(0), "P1");
  EXPECT_EQ(d.ProcNames.StringAt(1), "");
  EXPECT_EQ(d.GlobalNames.StringAt(0), "G");
  TScProcDebugInfo* info = d.Find(1);
  // Asserted, since the lines below go through the pointer.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ParamNames.Count(), 2u);
  EXPECT_EQ(info->ParamNames.StringAt(0), "RESULT");
  EXPECT_EQ(info->LocalNames.StringAt(0), "I");
  ASSERT_EQ(info->Positions.size(), 1u) << "a position record at the very end is kept";
  EXPECT_EQ(info->Positions[0].CodePos, 10u);
  EXPECT_EQ(info->Positions[0].SourcePos, 55u);
  EXPECT_EQ(info->Positions[0].Row, 3u);
  EXPECT_EQ(info->Positions[0].Col, 7u);
  // A cut record ends reading and keeps what came before.
  ScReadDebugData(names + position.substr(0, 20), 2, d);
  EXPECT_EQ(d.ProcNames.Count(), 2u);
  EXPECT_EQ(d.Procs.size(), 0u);
  // A proc that is not in the program ends reading.
  ScReadDebugData(std::string("\x02") + Le(9, 4) + "X\x01" + std::string("\x00", 1) + globals, 2, d);
  EXPECT_EQ(d.GlobalNames.Count(), 0u);
  // An unknown record type anywhere leaves nothing at all.
  ScReadDebugData(names + globals + "\x05" + params, 2, d);
  EXPECT_EQ(d.ProcNames.Count(), 0u);
  EXPECT_EQ(d.GlobalNames.Count(), 0u);
  EXPECT_EQ(d.Procs.size(), 0u);
}
