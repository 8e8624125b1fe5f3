// The compiler driver: the section loop, the uses clause and OnUses, the
// constant section, the closing checks, the output and its reading back by
// the interpreter's loader, and the limits on hostile text.
#include <gtest/gtest.h>

#include <stdexcept>

#include "qn/engine/scPascalCompiler.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// The bytecode of a script without declarations: the standard types and the
// main procedure with the code given.
std::string EmptyProgram(const std::string& MainCode) {
  // The main procedure's code comes right after the tables: 28 header bytes (seven 4-byte fields),
  // one byte for each of the 15 standard types, then the 9-byte procedure record of a flag byte,
  // code offset and code size. So the offset is 28 + 15 + 9 = 52, and it must change with any of
  // these layouts.
  const std::uint32_t codeAt = 28 + uStdCount + 9;
  return BytecodeHeader(uStdCount, 1, 0) + StdTypeRecords() + std::string(1, '\0') + Le(codeAt, 4) +
         Le(MainCode.size(), 4) + MainCode;
}

// Debug records 0 and 1 of a script with only the main procedure.
const std::string NoNames = std::string("\x00\x01\x00\x01\x00", 5);

}  // namespace

// Compares bytecode and debug data byte for byte, then loads both back, so the writer and the
// reader are checked against each other and not only against the expected bytes.
TEST(CompilerDriver, EmptyTextIsAnEmptyProgram) {
  TScPascalCompiler c;
  // CompileOk switches on AcceptMissingMainBlock, and without that an empty text is an error, as
  // the first case of SectionLoop shows.
  ASSERT_TRUE(CompileOk(c, ""));
  std::string bytecode;
  std::string debug;
  ASSERT_TRUE(c.GetBytecode(bytecode));
  ASSERT_TRUE(c.GetDebugData(debug));
  EXPECT_EQ(bytecode, EmptyProgram("\x09"));
  EXPECT_EQ(debug, NoNames);
  EXPECT_EQ(c.MessageCount(), 0u);

  TScExec exec;
  // Asserted rather than expected, because the counts, the run and the debug reader below all
  // depend on a loaded program.
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  EXPECT_EQ(exec.Types.Count(), uStdCount);
  EXPECT_EQ(exec.MainProc, 0u);
  EXPECT_TRUE(exec.RunLoop());
  TScDebugData names;
  ScReadDebugData(debug, exec.Procs.Count(), names);
  EXPECT_EQ(names.ProcNames.Count(), 1u);
  EXPECT_EQ(names.ProcNames.StringAt(0), "");
}

TEST(CompilerDriver, MainBlockWithOnePosition) {
  TScPascalCompiler c;
  // The text after "end." holds a character no Pascal statement could use, which shows that
  // reading stops at the period.
  ASSERT_TRUE(CompileOk(c, "begin\nend.\nignored ? text"));
  std::string bytecode;
  std::string debug;
  ASSERT_TRUE(c.GetBytecode(bytecode));
  ASSERT_TRUE(c.GetDebugData(debug));
  EXPECT_EQ(bytecode, EmptyProgram("\x09"));
  // The position belongs to the "end" token: "begin" and the line break take offsets 0 to 5, so it
  // stands at offset 6, row 2, column 1. The two zeros before that are procedure 0 and code offset
  // 0.
  EXPECT_EQ(debug, std::string(1, '\x04') + Le(0, 4) + Le(0, 4) + Le(6, 4) + Le(2, 4) + Le(1, 4) + NoNames);
  TScExec exec;
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  TScDebugData data;
  ScReadDebugData(debug, exec.Procs.Count(), data);
  ASSERT_NE(data.Find(0), nullptr);
  ASSERT_EQ(data.Find(0)->Positions.size(), 1u);
  EXPECT_EQ(data.Find(0)->Positions[0].Row, 2u);
}

TEST(CompilerDriver, SectionLoop) {
  // Each case sets its own options, because the same text can pass or fail by them: "end."
  // compiles with endWithoutBegin alone but not with missingMain alone. Errors at the end of the
  // text are placed one past the last character, so the 12 characters of "var a: Byte;" give
  // column 13.
  struct {
    const char* text;
    bool endWithoutBegin;
    bool missingMain;
    bool allowUnit;
    const char* error;  // null: compiles
  } cases[] = {
      {"", false, false, false, "[Error] (1:1): Unexpected end of file"},
      {"var a: Byte;", false, false, false, "[Error] (1:13): Unexpected end of file"},
      {"end.", true, false, false, nullptr},
      {"end.", false, true, false, "[Error] (1:1): 'BEGIN' expected"},
      {"end;", true, false, false, "[Error] (1:4): period ('.') expected"},
      {"program X; end.", true, false, false, nullptr},
      {"program X; program Y;", true, true, false, "[Error] (1:12): 'BEGIN' expected"},
      {"program 1;", true, true, false, "[Error] (1:9): Identifier expected"},
      {"program X", true, true, false, "[Error] (1:10): Semicolon (';') expected"},
      {"unit X;", true, true, false, "[Error] (1:1): 'BEGIN' expected"},
      {"unit X; interface procedure P; implementation procedure P; begin end; end.", false, false, true, nullptr},
      {"unit X; interface procedure P; implementation end.", false, false, true,
       "[Error] (1:29): Unsatisfied Forward P"},
      {"interface", true, true, true, "[Error] (1:1): 'BEGIN' expected"},
      {"program X; uses A; uses B;", true, true, false, "[Error] (1:20): 'BEGIN' expected"},
      {"var a: Byte; uses A;", true, true, false, "[Error] (1:14): 'BEGIN' expected"},
      {"x", true, true, false, "[Error] (1:1): 'BEGIN' expected"},
      {"begin end", true, true, false, "[Error] (1:10): period ('.') expected"},
      {"// only a comment without a line break", false, true, false, nullptr},
      {"var a: Byte; { never closed", true, true, false, "[Error] (1:14): Comment error"},
      {"var a: Byte;\nvar b: Byte = 'x", true, true, false, "[Error] (2:13): Semicolon (';') expected"},
      {"const S = 'never closed", true, true, false, "[Error] (1:11): String error"},
  };
  for (const auto& t : cases) {
    TScPascalCompiler c;
    c.AcceptEndWithoutBegin = t.endWithoutBegin;
    c.AcceptMissingMainBlock = t.missingMain;
    c.AllowUnit = t.allowUnit;
    // CompileSource is called directly, since CompileOk and FirstError would first overwrite the
    // option flags with the host's settings.
    const bool ok = c.CompileSource(t.text);
    std::string bytecode;
    if (!t.error) {
      EXPECT_TRUE(ok) << t.text << "\n" << MessageLines(c);
      EXPECT_TRUE(c.GetBytecode(bytecode)) << t.text;
      continue;
    }
    EXPECT_FALSE(ok) << t.text;
    EXPECT_FALSE(c.GetBytecode(bytecode)) << t.text;
    // Only the first message is compared, so a case may produce more. The assertion keeps
    // MessageAt(0) within range.
    ASSERT_GE(c.MessageCount(), 1u) << t.text;
    EXPECT_EQ(c.MessageAt(0)->FormatMessage(), t.error) << t.text;
  }
}

TEST(CompilerDriver, UsesClauseAndOnUses) {
  // The calls column holds the units in the order OnUses received them, in upper case. SYSTEM
  // comes first although no text names it, which is why "uses System;" is a duplicate. A repeated
  // unit is reported without a second call, while in "uses A B;" A has been passed on before the
  // missing separator is noticed.
  struct {
    const char* text;
    const char* calls;
    const char* error;
  } cases[] = {
      {"uses A, b;", "SYSTEM A B ", nullptr},
      {"program P; uses A; var x: Byte;", "SYSTEM A ", nullptr},
      {"uses A, B, A;", "SYSTEM A B ", "[Error] (1:12): Duplicate identifier 'A'"},
      {"uses System;", "SYSTEM ", "[Error] (1:6): Duplicate identifier 'SYSTEM'"},
      {"uses A B;", "SYSTEM A ", "[Error] (1:8): Semicolon (';') expected"},
      {"uses ;", "SYSTEM ", "[Error] (1:6): Identifier expected"},
      {"uses A,;", "SYSTEM A ", "[Error] (1:8): Identifier expected"},
  };
  for (const auto& t : cases) {
    TScPascalCompiler c;
    std::string calls;
    // Every unit is accepted, so any error here comes from parsing the clause. The trailing space
    // after each name keeps neighbouring names apart in the comparison.
    c.OnUses = [&](TScPascalCompiler*, const std::string& Unit) {
      calls += Unit + " ";
      return true;
    };
    if (!t.error) {
      CompileOk(c, t.text);
    } else {
      EXPECT_EQ(FirstError(c, t.text), t.error);
    }
    EXPECT_EQ(calls, t.calls) << t.text;
  }
}

TEST(CompilerDriver, OnUsesRefusesOrRaises) {
  {
    // A refusal fails the compilation; the host adds its own message.
    TScPascalCompiler c;
    HostOptions(c);
    // Must still answer true for SYSTEM, which is asked about first; a refusal there would fail
    // both texts below.
    c.OnUses = [](TScPascalCompiler*, const std::string& Unit) { return Unit != "X"; };
    EXPECT_FALSE(c.CompileSource("uses X;"));
    EXPECT_EQ(c.MessageCount(), 0u);
    // The same compiler accepts another unit afterwards, so a refusal leaves nothing behind.
    EXPECT_TRUE(c.CompileSource("uses Y;"));
  }
  {
    TScPascalCompiler c;
    HostOptions(c);
    c.OnUses = [](TScPascalCompiler*, const std::string& Unit) -> bool {
      if (Unit == "X") throw EConvertError("Unit X is broken");
      return true;
    };
    // An exception of the platform's family becomes an ordinary error message, placed at the unit
    // name being handled: row 2, column 6 is the X.
    EXPECT_FALSE(c.CompileSource("program P;\nuses X;"));
    ASSERT_EQ(c.MessageCount(), 1u);
    EXPECT_EQ(c.MessageAt(0)->FormatMessage(), "[Error] (2:6): Unit X is broken");
  }
  {
    // Raised for SYSTEM, before the text is read.
    TScPascalCompiler c;
    HostOptions(c);
    c.OnUses = [](TScPascalCompiler* Sender, const std::string&) -> bool {
      Sender->AddFunctionDecl("function F(x: NoSuchType): Byte;");
      return true;
    };
    // The text itself is valid, so the failure can only come from the registration made in the
    // callback.
    EXPECT_FALSE(c.CompileSource("begin end."));
    ASSERT_EQ(c.MessageCount(), 1u);
    EXPECT_EQ(c.MessageAt(0)->MessageText(), "Unable to register function F");
  }
  {
    // Exceptions outside the platform's family pass; the compiler stays usable.
    TScPascalCompiler c;
    HostOptions(c);
    c.OnUses = [](TScPascalCompiler*, const std::string& Unit) -> bool {
      if (Unit == "X") throw std::runtime_error("foreign");
      return true;
    };
    EXPECT_THROW(c.CompileSource("uses X;"), std::runtime_error);
    // BYTE is a standard type, so finding nothing shows that the lists of the abandoned
    // compilation are gone even though the exception left CompileSource early.
    EXPECT_EQ(c.FindTypeNo("BYTE"), tnNone);
    EXPECT_TRUE(c.CompileSource("uses Y;")) << MessageLines(c);
  }
}

TEST(CompilerDriver, RegistrationOutsideACompilation) {
  TScPascalCompiler c;
  const std::string message = "This function can only be called from within the OnUses event";
  // Fails when the call returns normally or raises with another text. An exception of a different
  // type is not caught here and fails the whole test.
  auto raises = [&](const std::function<void()>& Call) {
    try {
      Call();
      ADD_FAILURE() << "no exception";
    } catch (const EScCompilerException& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  raises([&] { c.AddConstant("X", TScTypeNo(0)); });
  raises([&] { c.AddConstantOfType("X", "Byte"); });
  raises([&] { c.AddFunctionDecl("procedure P;"); });
  raises([&] { c.AddNativeFunctionDecl("procedure P;"); });
  raises([&] { c.AddBaseType("X", 1); });
  raises([&] { c.AddTypeAlias("X", TScTypeNo(0)); });
  raises([&] { c.AddTypeAliasByName("X", "Byte"); });
  raises([&] { c.AddTypeFromText("X", "(A, B)"); });
  raises([&] { c.TypeAt(TScTypeNo(0)); });
  raises([&] {
    TScExternalProcedure* proc = nullptr;
    c.AddExternalProc(proc);
  });
  // Lookups behave differently from registrations: without a compilation they answer tnNone
  // instead of raising.
  EXPECT_EQ(c.FindTypeNo("Byte"), tnNone);
  bool isConstructor = false;
  std::string name;
  std::string decl;
  // A declaration with a parameter cannot be parsed without the type list, not even "array of
  // const", which names no type. The parameterless procedure needs no lookup and succeeds.
  EXPECT_FALSE(c.ParseMethodDecl("", "procedure P(x: Byte);", isConstructor, name, decl));
  EXPECT_FALSE(c.ParseMethodDecl("", "procedure P(x: array of Byte);", isConstructor, name, decl));
  EXPECT_FALSE(c.ParseMethodDecl("", "procedure P(x: array of const);", isConstructor, name, decl));
  EXPECT_TRUE(c.ParseMethodDecl("", "procedure P;", isConstructor, name, decl));
  EXPECT_EQ(decl, "-1");
}

TEST(CompilerDriver, RegistrationFailuresInsideOnUses) {
  // The messages name what was being registered, though not uniformly: a missing function name
  // leaves the end empty, and AddNativeFunctionDecl reports the whole declaration instead of the
  // name.
  struct {
    std::function<void(TScPascalCompiler&)> call;
    const char* text;
  } cases[] = {
      {[](TScPascalCompiler& C) { C.AddTypeFromText("TEnum", "(A, B"); }, "Unable to register type TEnum"},
      {[](TScPascalCompiler& C) { C.AddTypeAliasByName("TAlias", "Nothing"); }, "Unable to register type TAlias"},
      {[](TScPascalCompiler& C) { C.AddTypeAlias("TAlias", TScTypeNo(9999)); }, "Unable to register type TAlias"},
      {[](TScPascalCompiler& C) { C.AddConstant("K", TScTypeNo(-1)); }, "Unable to register constant K"},
      {[](TScPascalCompiler& C) { C.AddConstantOfType("K", "Nothing"); }, "Unable to register constant K"},
      {[](TScPascalCompiler& C) { C.AddFunctionDecl("function (x: Byte): Byte;"); }, "Unable to register function "},
      {[](TScPascalCompiler& C) { C.AddFunctionDecl("function G(x: Byte): Nothing;"); },
       "Unable to register function G"},
      {[](TScPascalCompiler& C) { C.AddNativeFunctionDecl("function G(x: Nothing): Byte;"); },
       "Unable to register function function G(x: Nothing): Byte;"},
      {[](TScPascalCompiler& C) { C.AddFunctionDecl("procedure " + std::string(256, 'L') + ";"); },
       "Unable to register function LLL"},
  };
  for (const auto& t : cases) {
    TScPascalCompiler c;
    HostOptions(c);
    c.OnUses = [&](TScPascalCompiler* Sender, const std::string& Unit) {
      // Registering waits for unit X, after SYSTEM has gone through, so names such as Byte are
      // already known. The callback never answers false, so the failure comes from the
      // registration call and not from a refusal.
      if (Unit == "X") t.call(*Sender);
      return true;
    };
    EXPECT_FALSE(c.CompileSource("uses X;")) << t.text;
    ASSERT_EQ(c.MessageCount(), 1u) << t.text;
    // Compares only as many characters as the expected text has, so the case with the 256-letter
    // name can be written with just its first three letters.
    EXPECT_EQ(c.MessageAt(0)->MessageText().substr(0, std::string(t.text).size()), t.text);
  }
}

TEST(CompilerDriver, ConstantSection) {
  TScPascalCompiler c;
  // With A = 2, B is 2 * 3 + 1 = 7. C is 2 - 7 - 1 = -6, which proves grouping from the left, as 2
  // - (7 - 1) would give -4. D takes its second "=" as a comparison: 2 against 7 * 2 + 1 = 15 is
  // false, stored as 0. The checks run inside Inspect because the constants are gone once the
  // compilation ends.
  ASSERT_TRUE(Inspect(c, "const A = 2; B = A * 3 + 1;\nconst C = A - B - 1; D = A = B * 2 + 1;", [](TScPascalCompiler& C) {
    const TScTypeConst* b = ConstantNamed(C, "B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->BaseType, 6);
    EXPECT_EQ(b->TypeNo, C.FindTypeNo("LONGINT"));
    EXPECT_EQ(b->Num.S32, 7);
    EXPECT_EQ(ConstantNamed(C, "C")->Num.S32, -6);
    const TScTypeConst* d = ConstantNamed(C, "D");
    EXPECT_EQ(d->TypeNo, C.BooleanType);
    EXPECT_EQ(d->BaseType, 129);
    EXPECT_EQ(d->Num.U32, 0u);
  }));
  // Names compare without regard to case, and duplicates are reported in upper case, while an
  // unknown identifier keeps the spelling of the text. "Result" is refused as a constant name even
  // outside a function.
  struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"const 1 = 2;", "[Error] (1:7): Identifier expected"},
      {"const A = 1; a = 2;", "[Error] (1:14): Duplicate identifier 'A'"},
      {"const Byte = 1;", "[Error] (1:7): Duplicate identifier 'BYTE'"},
      {"const Result = 1;", "[Error] (1:7): Duplicate identifier 'RESULT'"},
      {"var v: Byte; const V = 1;", "[Error] (1:20): Duplicate identifier 'V'"},
      {"const A := 1;", "[Error] (1:9): is ('=') expected"},
      {"const A = 1)", "[Error] (1:12): Semicolon (';') expected"},
      {"const A = 1", "[Error] (1:12): Unexpected end of file"},
      {"const A = Undefined;", "[Error] (1:11): Unknown identifier 'Undefined'"},
  };
  for (const auto& t : errors) EXPECT_EQ(FirstError(t.text), t.error) << t.text;
}

TEST(CompilerDriver, ClosingChecks) {
  // Neither label is set, and the first one declared is reported. The check waits for the end of
  // the text, hence column 14 after 13 characters.
  EXPECT_EQ(FirstError("label L1, L2;"), "[Error] (1:14): Label 'L1' not set");
  // Unlike the label error, this one points back at the declaration: column 11 is where the name
  // Later starts.
  EXPECT_EQ(FirstError("procedure Later; forward;\nprocedure Other; forward;"),
            "[Error] (1:11): Unsatisfied Forward LATER");
  {
    TScPascalCompiler c;
    ASSERT_TRUE(CompileOk(c, "var Used0: Byte;\n  Idle, Idle2: Word;"));
    // Hints stand at the semicolon that ends the declaration, not at the variable, so Idle and
    // Idle2 share column 20.
    EXPECT_EQ(MessageLines(c),
              "[Hint] (1:16): Variable 'USED0' never used\n"
              "[Hint] (2:20): Variable 'IDLE' never used\n"
              "[Hint] (2:20): Variable 'IDLE2' never used\n");
  }
  {
    // The export filter sees every script procedure, and can refuse one.
    TScPascalCompiler c;
    std::vector<std::string> seen;
    c.ExportFilter = [&](TScPascalCompiler*, TScInternalProcedure* Proc, const std::string& Decl) {
      seen.push_back(Proc->Name + ":" + Decl);
      return Proc->Name != "REFUSED";
    };
    ASSERT_TRUE(CompileOk(c, "function F(a: Integer; var s: string): Byte; begin end;"));
    // The main procedure passes through the filter too, and first. In a declaration the result
    // type leads, "@" marks a value parameter and "!" a var parameter, and Integer appears under
    // its base name LONGINT.
    EXPECT_EQ(seen, (std::vector<std::string>{"!MAIN:0", "F:BYTE @LONGINT !STRING"}));
    // The filter stays installed and keeps appending to this list, so it is emptied before the
    // second compilation.
    seen.clear();
    HostOptions(c);
    EXPECT_FALSE(c.CompileSource("procedure Refused; begin end; procedure After; begin end;"));
    // The two calls are for the main procedure and REFUSED. After is not asked about, because the
    // first refusal ends the pass.
    EXPECT_EQ(seen.size(), 2u);
  }
}

TEST(CompilerDriver, CompilerIsReusable) {
  TScPascalCompiler c;
  HostOptions(c);
  EXPECT_FALSE(c.CompileSource("var x: NoType;"));
  EXPECT_EQ(c.MessageCount(), 1u);
  std::string out;
  EXPECT_FALSE(c.GetBytecode(out));
  // The unused variable y gives one hint. A count of 2 below would mean that the error of the
  // failed compilation had been kept.
  EXPECT_TRUE(c.CompileSource("var y: Byte;")) << MessageLines(c);
  EXPECT_EQ(c.MessageCount(), 1u);  // the hint of this compilation only
  EXPECT_TRUE(c.GetBytecode(out));
  // Fails after a success on purpose: the bytecode of the earlier script must not be handed out as
  // the result of this one.
  EXPECT_FALSE(c.CompileSource("var z: Byte; ?"));
  EXPECT_FALSE(c.GetBytecode(out));
}

// Every compilation starts from the same standard declarations, whatever
// the compilations before it used of them (a routine's first use rewrites
// its declaration, a type's first use numbers it), in this compiler or
// another.
TEST(CompilerDriver, CompilationsStartFromTheSameDeclarations) {
  const std::string first =
      "var s: string; i: Integer; e: TScException; v: TVarType; a: TVariantArray;\n"
      "begin\n"
      "  SetArrayLength(a, 2); i := GetArrayLength(a) + Length('abc');\n"
      "  s := IntToStr(i) + Copy('abcd', 2, 2) + Trim(' x ');\n"
      "  e := erCustomError; if e = ErNoError then s := ''; v := vtString;\n"
      "  if v = vtNull then i := Round(Pi);\n"
      "end.";
  // Shares string, Integer and IntToStr with the first script but differs in its other types and
  // routines, so leftovers from either script would shift type numbers or declarations in the
  // other.
  const std::string second =
      "var w: string; d: Double; b: Boolean; c: Char;\n"
      "function Twice(x: Integer): Integer; begin Result := x * 2; end;\n"
      "begin\n"
      "  d := Sqrt(2) + StrToFloat('1.5'); w := 'x'; c := StrGet(w, 1);\n"
      "  b := Pos('a', 'cat') > 0; Delete(w, 1, 1); Insert('y', w, 1); w := IntToStr(Twice(Trunc(d)));\n"
      "end.";
  // Joins bytecode, debug data and messages into one string, so a single comparison catches a
  // difference in any of them.
  const auto compiled = [](TScPascalCompiler& C, const std::string& Text) {
    std::string bytecode, debug;
    CompileOk(C, Text);
    C.GetBytecode(bytecode);
    C.GetDebugData(debug);
    return bytecode + '|' + debug + '|' + MessageLines(C);
  };
  TScPascalCompiler once;
  const std::string firstAlone = compiled(once, first);
  // Despite its name, this result comes from a compiler that has already compiled the first
  // script. The comparison with the fresh compiler below is what shows that this made no
  // difference.
  const std::string secondAlone = compiled(once, second);
  TScPascalCompiler again;
  EXPECT_EQ(compiled(again, second), secondAlone);
  EXPECT_EQ(compiled(again, first), firstAlone);
  EXPECT_EQ(compiled(again, second), secondAlone);
  // Closes the circle on the older compiler: first, second, then first again must repeat the very
  // first result.
  EXPECT_EQ(compiled(once, first), firstAlone);
}

TEST(CompilerDriver, HostileNestingIsAnErrorNotACrash) {
  // Each text drives a different recursive path: brackets, signs, operator chains, array types,
  // record types and blocks. Without a depth limit, 100000 levels could exhaust the stack and end
  // the whole test program instead of failing one case.
  struct {
    std::string text;
  } cases[] = {
      {"const X = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";"},
      {"const X = " + std::string(100000, '-') + "1;"},
      {"const X = 1" + [] {
         // This chain is flat to the eye, with no brackets at all, yet its length counts against
         // the same limit.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "+1";
         return s;
       }() + ";"},
      {"type T = " + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "array of ";
         return s;
       }() + "Byte;"},
      {"type T = " + [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "record a: ";
         return s;
       }() + "Byte;"},
      {[] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "begin ";
         return s;
       }()},
  };
  for (const auto& t : cases) {
    TScPascalCompiler c;
    HostOptions(c);
    EXPECT_FALSE(c.CompileSource(t.text));
    bool found = false;
    // Searches all messages, because the depth error need not be the first one reported.
    for (std::uint32_t i = 0; i < c.MessageCount(); ++i)
      found = found || c.MessageAt(i)->MessageText() == "Nesting too deep";
    // The texts run to hundreds of thousands of characters, so a failure prints only the start of
    // the text and of the messages.
    EXPECT_TRUE(found) << t.text.substr(0, 40) << "\n" << MessageLines(c).substr(0, 300);
  }
  // Within the limit, deep nesting compiles.
  TScPascalCompiler c;
  // The counterpart to the refusals above: 100 brackets are well within the limit, and the value
  // must come through them unchanged.
  ASSERT_TRUE(Inspect(c, "const X = " + std::string(100, '(') + "7" + std::string(100, ')') + ";",
                      [](TScPascalCompiler& C) { EXPECT_EQ(ConstantNamed(C, "X")->Num.S32, 7); }));
}

TEST(CompilerDriver, LongChainsOfTypesDoNotRecurse) {
  // Each declaration is shallow, but using the last one enters all of them.
  std::string text = "type T0 = array of Byte;\n";
  // Builds T1 = array of T0 up to T9999 = array of T9998. Each declaration nests only one level,
  // so the depth limit does not apply, and the length of the chain is the only strain.
  for (int i = 1; i < 10000; ++i) text += "T" + std::to_string(i) + " = array of T" + std::to_string(i - 1) + ";\n";
  text += "var v: T9999;";
  TScPascalCompiler c;
  ASSERT_TRUE(CompileOk(c, text));
  std::string bytecode;
  ASSERT_TRUE(c.GetBytecode(bytecode));
  TScExec exec;
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  // T0 to T9999 make 10000 records on top of the 15 standard ones, 10015 in all. Byte, at the
  // bottom of the chain, is already among the standard types and adds none.
  EXPECT_EQ(exec.Types.Count(), uStdCount + 10000);
}
