// Declarations: types, variables, labels and procedures, their errors and
// hints, and the bytecode and debug data they produce.
#include <gtest/gtest.h>

#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// The check is EXPECT because a function that returns a value cannot hold the fatal ASSERT form.
// After a failure the caller still gets whatever is in out, and its own comparison reports too.
std::string Bytecode(TScPascalCompiler& C) {
  std::string out;
  EXPECT_TRUE(C.GetBytecode(out));
  return out;
}

std::string Debug(TScPascalCompiler& C) {
  std::string out;
  EXPECT_TRUE(C.GetDebugData(out));
  return out;
}

}  // namespace

TEST(CompilerDeclarations, ProcedureBytecodeAndDebugData) {
  const char* text =
      "var a: Byte;\n"
      "procedure P(x: Integer; var s: string);\n"
      "var l: Word;\n"
      "begin\n"
      "end;\n";
  TScPascalCompiler c;
  ASSERT_TRUE(CompileOk(c, text));
  // One instruction of five bytes makes the local l, with its type number as operand, and a
  // one-byte return follows: 6 bytes, the length given in P's record below.
  const std::string pCode = std::string("\x0B", 1) + Le(uWord, 4) + "\x09";
  // Code offsets count from the start of the bytecode. The header takes 28 bytes, two procedure
  // records 9 each and the record of a 5, which leaves 15 for the standard types: 28 + 15 + 18 + 5
  // = 66. Main is the single return byte at 66, so P starts at 67.
  const std::string expected = BytecodeHeader(uStdCount, 2, 1) + StdTypeRecords() +
                               std::string(1, '\0') + Le(66, 4) + Le(1, 4) +  // main
                               std::string(1, '\0') + Le(67, 4) + Le(6, 4) +  // P
                               Le(uByte, 4) + std::string(1, '\0') +         // a
                               "\x09" + pCode;
  EXPECT_EQ(Bytecode(c), expected);
  // Each block starts with its kind byte, and names end in \x01, a list of names in a zero byte.
  // Kinds 2, 3 and 4 carry the procedure number 1: parameters, locals, then one position (code
  // offset 5, source offset 72, row 5, column 1), which is the closing "end". Procedure names
  // follow, main's being empty, then globals. "\x01" "A" is split because A would be read as
  // another hex digit.
  const std::string debug = std::string("\x02", 1) + Le(1, 4) + "X\x01S\x01" + std::string(1, '\0') +
                            std::string("\x03", 1) + Le(1, 4) + "L\x01" + std::string(1, '\0') +
                            std::string("\x04", 1) + Le(1, 4) + Le(5, 4) + Le(72, 4) + Le(5, 4) + Le(1, 4) +
                            std::string("\x00\x01P\x01\x00", 5) + std::string("\x01" "A\x01\x00", 4);
  EXPECT_EQ(Debug(c), debug);
  // P is closed before the main block, so its local is reported first. Both columns point at the
  // semicolon that ends the declaration, not at the name. The unused parameters x and s give no
  // hint.
  EXPECT_EQ(MessageLines(c),
            "[Hint] (3:12): Variable 'L' never used\n"
            "[Hint] (1:12): Variable 'A' never used\n");

  TScExec exec;
  ASSERT_TRUE(LoadsInInterpreter(Bytecode(c), exec));
  ASSERT_EQ(exec.Procs.Count(), 2u);
  EXPECT_EQ(exec.Procs.ItemAt(1)->Code, pCode);
  EXPECT_EQ(exec.Globals.ItemAt(0)->FType->BaseType, btU8);
  TScDebugData data;
  ScReadDebugData(Debug(c), exec.Procs.Count(), data);
  EXPECT_EQ(data.ProcNames.StringAt(1), "P");
  EXPECT_EQ(data.GlobalNames.StringAt(0), "A");
  ASSERT_NE(data.Find(1), nullptr);
  EXPECT_EQ(data.Find(1)->ParamNames.StringAt(1), "S");
  EXPECT_EQ(data.Find(1)->LocalNames.StringAt(0), "L");
  ASSERT_EQ(data.Find(1)->Positions.size(), 1u);
  // Offset 5 is the return instruction, just behind the five bytes that make the local.
  EXPECT_EQ(data.Find(1)->Positions[0].CodePos, 5u);
}

TEST(CompilerDeclarations, FunctionDebugNamesAndResultHint) {
  TScPascalCompiler c;
  ASSERT_TRUE(CompileOk(c, "function F(a: Byte): Word;\nbegin\nend;"));
  // The result has no declaration of its own to point at, so the hint stands at the function's
  // name, column 10.
  EXPECT_EQ(MessageLines(c), "[Hint] (1:10): Variable 'Result' never used\n");
  const std::string debug = Debug(c);
  // The result is listed as the first parameter, ahead of a. The length is 5 bytes for the kind
  // and procedure number plus 10 for the list: 7 for RESULT with its end mark, 2 for A and 1 for
  // the closing zero.
  EXPECT_EQ(debug.substr(0, 5 + 10), std::string("\x02", 1) + Le(1, 4) + "RESULT\x01" "A\x01" + std::string(1, '\0'));
}

TEST(CompilerDeclarations, TypesInTheBytecode) {
  TScPascalCompiler c;
  ASSERT_TRUE(CompileOk(c,
                        "type TE = (e0, e1, e2); TSet = set of TE; TChars = set of Char; TBytes = set of Byte;\n"
                        "  R = record a: Byte; b, c: Word; end; S = array[-2..3] of Char; D = array of R;\n"
                        "  TP = procedure(x: Byte);\n"
                        "var ve: TE; vs: TSet; vc: TChars; vb: TBytes; vr: R; va: S; vd: D; vp: TP;"));
  // A set is written with its number of possible elements, 3 for TE and 256 for Char and Byte. S
  // runs from -2 to 3, so its length is 6. D refers to R by number: TE, TSet, TChars and TBytes
  // take uStdCount to uStdCount + 3, which makes R uStdCount + 4. A change in the order of the
  // types moves that number.
  const std::string types = std::string(1, '\x01') +            // TE, 3 values
                            std::string(1, '\x17') + Le(3, 4) +    // TSet
                            std::string(1, '\x17') + Le(256, 4) +  // TChars
                            std::string(1, '\x17') + Le(256, 4) +  // TBytes
                            std::string(1, '\x0B') + Le(3, 4) + Le(uByte, 4) + Le(uWord, 4) + Le(uWord, 4) +
                            std::string(1, '\x16') + Le(uChar, 4) + Le(6, 4) +  // S
                            std::string(1, '\x0C') + Le(uStdCount + 4, 4) +    // D of R
                            std::string(1, '\x15');                            // TP
  const std::string bytecode = Bytecode(c);
  // The type records start right behind the 28-byte header. Each standard type takes one byte, so
  // uStdCount serves as their length here.
  EXPECT_EQ(bytecode.substr(28, uStdCount + types.size()), StdTypeRecords() + types);
  TScExec exec;
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  EXPECT_EQ(exec.Types.Count(), uStdCount + 8);
  // Three possible elements need three bits, which fit in one byte.
  EXPECT_EQ(exec.Types.ItemAt(uStdCount + 1)->SetByteSize, 1u);
  // Global 5 is va: six one-byte characters.
  EXPECT_EQ(exec.Globals.ItemAt(5)->Data.Block->size(), 6u);
}

TEST(CompilerDeclarations, TypeSection) {
  TScPascalCompiler c;
  Inspect(c,
          "type T = Integer; U = T;\n"
          "var x: T; y: U; a: array of Integer; b: array of Integer; v: array of Variant;\n"
          "type N = array of Integer; var nn: N;\n"
          "const K = 4; type Z = array[1..0] of Byte; M = array[0..4194302] of Byte; Q = array[K..K*2-1] of Byte;",
          [](TScPascalCompiler& C) {
            EXPECT_EQ(C.TypeAt(C.FindTypeNo("T"))->BaseType, btTypeLink);
            // An alias of an alias is resolved when it is declared: U links straight to LONGINT,
            // not to T.
            EXPECT_EQ(static_cast<TScTypeLink*>(C.TypeAt(C.FindTypeNo("U")))->LinkTypeNo, C.FindTypeNo("LONGINT"));
            auto var = [&](std::uint32_t I) { return C.GlobalVars->ItemAt(I)->VarType; };
            EXPECT_EQ(var(0), TScUsedTypeNo(uLongInt));
            EXPECT_EQ(var(1), TScUsedTypeNo(uLongInt));
            // Two unnamed "array of Integer" types share one used type, and "array of Variant"
            // becomes the standard TVARIANTARRAY. The named type N stays apart from the unnamed
            // one although its elements are the same.
            EXPECT_EQ(var(2), var(3));
            EXPECT_EQ(C.UsedTypeAt(var(4))->Name, "TVARIANTARRAY");
            EXPECT_NE(var(5), var(2));
            auto length = [&](const char* Name) {
              return static_cast<TScStaticArrayType*>(C.TypeAt(C.FindTypeNo(Name)))->Length;
            };
            // An upper bound one below the lower gives an empty array and is allowed; the Errors
            // test shows that 5..3 is refused.
            EXPECT_EQ(length("Z"), 0u);
            EXPECT_EQ(length("M"), 4194303u);  // with its own cell, the whole budget
            // Bounds may be constant expressions: with K = 4 the range is 4..7, so the length is 4
            // and the start offset 4.
            EXPECT_EQ(length("Q"), 4u);
            EXPECT_EQ(static_cast<TScStaticArrayType*>(C.TypeAt(C.FindTypeNo("Q")))->StartOffset, 4);
          });
}

TEST(CompilerDeclarations, Errors) {
  // Several rows sit on a limit. 0..536870911 has 536870912 elements, one more than 0x1FFFFFFF.
  // The three nested arrays of 4096 make 2 to the 36th cells, which would wrap to 0 in 32 bits.
  // Two arrays of 3000000 fit singly but not together. If $FFFFFFFF were cut to 32 signed bits,
  // the range would be 0..-1, an empty array and therefore legal.
  struct {
    const char* text;
    // Row and column count from 1. If the text ends too early, the column is one past its last
    // character: "type T = Byte" has 13 characters and fails at column 14. Other errors stand at
    // the offending token or at the one after it, so the columns depend on the exact spacing of
    // the text.
    const char* error;
  } cases[] = {
      // Types.
      {"var x: Nothing;", "[Error] (1:8): Unknown type 'Nothing'"},
      {"var x: 1;", "[Error] (1:8): Identifier expected"},
      {"type = Byte;", "[Error] (1:6): Identifier expected"},
      {"type T Byte;", "[Error] (1:8): is ('=') expected"},
      {"type T = Byte", "[Error] (1:14): Semicolon (';') expected"},
      {"type Byte = Integer;", "[Error] (1:6): Duplicate identifier 'Byte'"},
      {"type E = (a, b;", "[Error] (1:15): Close round expected"},
      {"type E = (a, A);", "[Error] (1:14): Duplicate identifier 'A'"},
      {"type E = (a, True);", "[Error] (1:14): Duplicate identifier 'TRUE'"},
      {"type E = ();", "[Error] (1:11): Identifier expected"},
      {"type S = set of Integer;", "[Error] (1:17): Type mismatch"},
      {"type S = set of Word;", "[Error] (1:17): Type mismatch"},
      {"type S = set Byte;", "[Error] (1:14): 'OF' expected"},
      {"type S = set of 1;", "[Error] (1:17): Identifier expected"},
      {"type S = set of Nothing;", "[Error] (1:17): Unknown identifier 'Nothing'"},
      // The loader takes at most 0x1FFFFFFF elements.
      {"type A = array[0..536870911] of Byte;", "[Error] (1:28): Type mismatch"},
      {"type A = array[-1..536870910] of Byte;", "[Error] (1:29): Type mismatch"},
      {"type A = array[5..3] of Byte;", "[Error] (1:20): Type mismatch"},
      // Every cell of a value is made with it: a type, and all globals
      // together, stay within 4194304 cells (the array's own cell counts).
      {"type A = array[0..4194303] of Byte;", "[Error] (1:35): Type mismatch"},
      {"var a: array[0..4095] of array[0..4095] of array[0..4095] of Byte;", "[Error] (1:66): Type mismatch"},
      {"type A = array[0..2097151] of Variant;", "[Error] (1:38): Type mismatch"},
      {"type A = array[0..2999999] of Byte; R = record a: A; b: A; end;", "[Error] (1:60): Type mismatch"},
      {"type A = array[0..2999999] of Byte; var x: A; y: A;", "[Error] (1:51): Type mismatch"},
      {"type A = array[0..2999999] of Byte; var x, y: A;", "[Error] (1:48): Type mismatch"},
      // Bounds are 32-bit signed, never cut to their low bits.
      {"type A = array[0..$FFFFFFFF] of Byte;", "[Error] (1:28): Type mismatch"},
      {"type A = array[4294967296..4294967297] of Byte;", "[Error] (1:26): Type mismatch"},
      {"type A = array['a'..'b'] of Byte;", "[Error] (1:19): Type mismatch"},
      {"type A = array[1.5..2] of Byte;", "[Error] (1:19): Type mismatch"},
      {"type A = array[1] of Byte;", "[Error] (1:17): period ('.') expected"},
      {"type A = array[1..2; of Byte;", "[Error] (1:20): Close block(']') expected"},
      {"type A = array[1..2] Byte;", "[Error] (1:22): 'OF' expected"},
      {"type A = array of Nothing;", "[Error] (1:19): Unknown type 'Nothing'"},
      {"type R = record a: Byte; b: Word; a: Byte; end;", "[Error] (1:35): Duplicate identifier 'a'"},
      {"type R = record a, A: Byte; end;", "[Error] (1:20): Duplicate identifier 'A'"},
      {"type R = record end;", "[Error] (1:17): Identifier expected"},
      {"type R = record a Byte; end;", "[Error] (1:19): colon (':') expected"},
      {"type R = record a: Byte end;", "[Error] (1:25): Semicolon (';') expected"},
      {"type P = procedure(a Byte);", "[Error] (1:22): colon (':') expected"},
      {"type P = procedure(a: Nothing);", "[Error] (1:23): Unknown identifier 'Nothing'"},
      {"type P = procedure(a: Byte, b: Byte);", "[Error] (1:27): Semicolon (';') expected"},
      {"type P = function(a: Byte);", "[Error] (1:27): colon (':') expected"},
      {"type P = procedure();", "[Error] (1:20): Identifier expected"},
      // Variables.
      {"var a Byte;", "[Error] (1:7): colon (':') expected"},
      {"var a: Byte", "[Error] (1:12): Semicolon (';') expected"},
      {"var a,;", "[Error] (1:7): Identifier expected"},
      {"var ;", "[Error] (1:5): Identifier expected"},
      {"var a, A: Byte;", "[Error] (1:8): Duplicate identifier 'A'"},
      {"var Byte: Integer;", "[Error] (1:5): Duplicate identifier 'Byte'"},
      {"var a: Byte; var a: Word;", "[Error] (1:18): Duplicate identifier 'a'"},
      {"procedure P; begin end; var P: Byte;", "[Error] (1:29): Duplicate identifier 'P'"},
      {"procedure P; var P: Byte; begin end;", "[Error] (1:18): Duplicate identifier 'P'"},
      {"procedure P; var a: Byte; a: Word; begin end;", "[Error] (1:27): Duplicate identifier 'a'"},
      // A local may repeat a global variable's name, not a type's.
      {"procedure P; var Byte: Word; begin end;", "[Error] (1:18): Duplicate identifier 'Byte'"},
      // Labels.
      {"label a b;", "[Error] (1:9): comma (',') expected"},
      {"label ;", "[Error] (1:7): Identifier expected"},
      {"label a, A;", "[Error] (1:10): Duplicate identifier 'A'"},
      {"label Result;", "[Error] (1:7): Duplicate identifier 'Result'"},
      {"procedure P(x: Byte); label x; begin end;", "[Error] (1:29): Duplicate identifier 'x'"},
      {"procedure P(x: Byte); label P; begin end;", "[Error] (1:29): Duplicate identifier 'P'"},
      {"procedure P; var v: Byte; label v; begin end;", "[Error] (1:33): Duplicate identifier 'v'"},
      {"procedure P; label L; begin end;", "[Error] (1:33): Label 'L' not set"},
      // Procedures.
      {"procedure ;", "[Error] (1:11): Identifier expected"},
      {"procedure Byte; begin end;", "[Error] (1:11): Duplicate identifier 'BYTE'"},
      {"procedure P(const x: Byte); begin end;", "[Error] (1:13): Identifier expected"},
      {"procedure P(); begin end;", "[Error] (1:13): Identifier expected"},
      {"function F(): Byte; begin end;", "[Error] (1:12): Identifier expected"},
      {"procedure P(x Byte); begin end;", "[Error] (1:15): colon (':') expected"},
      {"procedure P(x: Byte, y: Byte); begin end;", "[Error] (1:20): Semicolon (';') expected"},
      {"procedure P(P: Byte); begin end;", "[Error] (1:13): Duplicate identifier 'P'"},
      {"procedure P(Result: Byte); begin end;", "[Error] (1:13): Duplicate identifier 'Result'"},
      {"procedure P(a, A: Byte); begin end;", "[Error] (1:16): Duplicate identifier 'A'"},
      {"procedure P(a: Byte; a: Byte); begin end;", "[Error] (1:22): Duplicate identifier 'a'"},
      {"procedure P(True: Byte); begin end;", "[Error] (1:13): Duplicate identifier 'True'"},
      {"function F(a: Byte) Byte; begin end;", "[Error] (1:21): colon (':') expected"},
      {"procedure P begin end;", "[Error] (1:13): Semicolon (';') expected"},
      {"procedure P; const C = 1; begin end;", "[Error] (1:14): 'BEGIN' expected"},
      {"procedure P; export begin end;", "[Error] (1:21): Semicolon (';') expected"},
      {"procedure P; begin end.", "[Error] (1:23): Semicolon (';') expected"},
      {"procedure P; forward; procedure P; forward;", "[Error] (1:36): 'BEGIN' expected"},
      {"procedure P(a: Byte); forward; procedure P(b: Byte); begin end;",
       "[Error] (1:54): Forward Parameter Mismatch"},
      {"procedure P(a: Byte); forward; procedure P(var a: Byte); begin end;",
       "[Error] (1:58): Forward Parameter Mismatch"},
      {"function F: Byte; forward; function F: Word; begin end;", "[Error] (1:46): Forward Parameter Mismatch"},
      {"procedure P; forward x", "[Error] (1:22): Semicolon (';') expected"},
      {"procedure P; external 'lib';", "[Error] (1:29): Cannot import external procedure 'lib'"},
      {"procedure P; external lib;", "[Error] (1:23): String Expected"},
      {"procedure P; external 'lib'", "[Error] (1:28): Semicolon (';') expected"},
      {"procedure P; begin", "[Error] (1:19): Unexpected end of file"},
  };
  // The text is added to the failure message because the loop gives no other sign of which row
  // failed.
  for (const auto& t : cases) EXPECT_EQ(FirstError(t.text), t.error) << t.text;
}

TEST(CompilerDeclarations, ForwardAndLocalNames) {
  TScPascalCompiler c;
  // In Q a local takes the name of a parameter, which is accepted, whereas a label with a
  // parameter's name is an error in the table above.
  Inspect(c,
          "procedure P(a: Byte); forward;\n"
          "procedure Q(x: Byte); var x: Word; begin end;\n"
          "procedure P(a: Byte); export; begin end;",
          [](TScPascalCompiler& C) {
            // Main, P and Q: the later body of P fills in the procedure made by the forward
            // declaration, so P keeps number 1, ahead of Q. Its declared position also stays that
            // of the forward line, row 1 and column 11.
            EXPECT_EQ(C.Procs->Count(), 3u);
            auto* p = static_cast<TScInternalProcedure*>(C.Procs->ItemAt(1));
            EXPECT_EQ(p->Name, "P");
            EXPECT_FALSE(p->Forwarded);
            EXPECT_EQ(p->ExportMode, 1);
            EXPECT_EQ(p->DeclareRow, 1);
            EXPECT_EQ(p->DeclareCol, 11);
            EXPECT_EQ(p->Decl, "-1 @A 14");
          });
  // The exported procedure carries its name and its declaration.
  TScExec exec;
  std::string bytecode;
  ASSERT_TRUE(c.GetBytecode(bytecode));
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  EXPECT_EQ(exec.FindExportedProc("P"), 1);
  // The exported text leaves out the parameter name: "-1 @A 14" in the compiler becomes "-1 @14"
  // in the bytecode.
  EXPECT_EQ(exec.Procs.ItemAt(1)->ExportDecl, "-1 @14");
  EXPECT_EQ(exec.FindExportedProc("Q"), -1);
}

TEST(CompilerDeclarations, ExternalDeclarationsThroughAHandler) {
  TScPascalCompiler c;
  std::string seen;
  // The handler decides what an "external" clause means. It returns a routine, whose ownership
  // passes to the compiler, or null to refuse, which becomes a compile error.
  c.ExternalDeclHandler = [&](TScPascalCompiler*, const std::string& Name, const std::string& Decl,
                              const std::string& External) -> std::unique_ptr<TScRegProc> {
    seen += Name + "|" + Decl + "|" + External + ";";
    if (External != "inttostr") return nullptr;
    auto proc = std::make_unique<TScRegProc>();
    TScPascalCompiler::NewRegProcName(proc.get(), "INTTOSTR");
    proc->Decl = Decl;
    return proc;
  };
  ASSERT_TRUE(CompileOk(c, "function Ext(i: Integer): string; external 'inttostr';"));
  EXPECT_EQ(seen, "EXT|4 @I 6|inttostr;");
  std::string bytecode;
  ASSERT_TRUE(c.GetBytecode(bytecode));
  TScExec exec;
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  ASSERT_EQ(exec.Procs.Count(), 2u);
  EXPECT_TRUE(exec.Procs.ItemAt(1)->External);
  // The same compiler is used again with the handler still set, so the error comes from its null
  // answer. This compile also appends to seen, which is why seen is checked earlier.
  EXPECT_EQ(FirstError(c, "procedure P; external 'refused';"),
            "[Error] (1:33): Cannot import external procedure 'refused'");
}

TEST(CompilerDeclarations, VariableNotifications) {
  TScPascalCompiler c;
  std::vector<std::string> calls;
  c.VariableNotify = [&](TScPascalCompiler*, std::uint8_t Kind, std::int32_t No, std::int32_t Proc, std::int32_t Pos,
                         const std::string& Path) {
    calls.push_back(std::to_string(Kind) + " " + std::to_string(No) + " " + std::to_string(Proc) + " @" +
                    std::to_string(Pos) + Path);
  };
  ASSERT_TRUE(CompileOk(c,
                        "var a, b: Byte;\n"
                        "procedure P(x: Byte; var y: Word); var l: Byte; begin end;\n"
                        "function F(x: Byte): Byte; begin end;"));
  // The fields are kind, number, procedure and source offset from 0. The kinds seen are 0 for a
  // global, 1 for a parameter and 2 for a local; globals have procedure -1. Numbers restart for
  // each kind within a procedure. The x of F is number 1, not 0, because the function result takes
  // the first place, as in the debug names.
  EXPECT_EQ(calls, (std::vector<std::string>{"0 0 -1 @4", "0 1 -1 @7", "1 0 1 @28", "1 1 1 @41", "2 0 1 @55",
                                             "1 1 2 @86"}));
}

TEST(CompilerDeclarations, SetsOfAliases) {
  TScPascalCompiler c;
  Inspect(c, "type TCh = Char; S = set of TCh;", [](TScPascalCompiler& C) {
    auto* s = static_cast<TScSetType*>(C.TypeAt(C.FindTypeNo("S")));
    // The set keeps the type behind the alias, not the link, so its size is that of Char: 256
    // elements.
    EXPECT_EQ(s->SetElementType, C.TypeAt(C.FindTypeNo("CHAR")));
    EXPECT_EQ(SetBitSize(s), 256u);
  });
}

TEST(CompilerDeclarations, SetsHoldAtMost256Elements) {
  auto enumeration = [](int Count) {
    // Builds "type E = (v0, v1, ...); S = set of E;" with Count values, so one helper gives both
    // sides of the limit.
    std::string text = "type E = (";
    for (int i = 0; i < Count; ++i) text += (i ? ", v" : "v") + std::to_string(i);
    return text + "); S = set of E;";
  };
  TScPascalCompiler c;
  Inspect(c, enumeration(256), [](TScPascalCompiler& C) {
    EXPECT_EQ(SetBitSize(static_cast<TScSetType*>(C.TypeAt(C.FindTypeNo("S")))), 256u);
  });
  const std::string text = enumeration(257);
  // The enumeration itself is accepted with 257 values; the set is refused. The text ends in "E;",
  // so E is the second character from the end, and its column, counted from 1, is the text's
  // length less 1.
  EXPECT_EQ(FirstError(text), "[Error] (1:" + std::to_string(text.size() - 1) + "): Type mismatch");
}
