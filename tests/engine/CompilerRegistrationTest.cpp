// The registration API and declaration strings, the standard declarations
// every compilation starts with, and how registered routines reach the
// bytecode.
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// Follows a host's declarations from the text it registers, through the compiler's tables, to the
// bytes the interpreter loads. Hosts register either in the OnUses hook, which the compiler calls
// with a unit name, or directly on the compiler inside Inspect's callback. Declaration strings
// hold type numbers as text, and No gives that text for a named type where the expected string
// cannot fix the number. The bytecode tests compare raw bytes at known offsets and then load the
// same bytes into a TScExec, so writer and reader are held to one layout.
std::string No(TScPascalCompiler& C, const char* Type) { return IfIntToStr(ScNo(C.FindTypeNo(Type))); }

}  // namespace

TEST(CompilerRegistration, FunctionDeclarations) {
  TScPascalCompiler c;
  Inspect(c, "", [](TScPascalCompiler& C) {
    struct {
      const char* text;
      const char* name;
      // The numbers are positions in Types: 0 is BYTE, 10 INTEGER, 11 CARDINAL, 12 STRING, 16
      // EXTENDED and 19 TVARIANTARRAY. A const parameter gets the same @ as one passed by value,
      // and a shared "var b, c" is written out as two parameters, each with its own mark and
      // number.
      std::string decl;
    } cases[] = {
        {"function Add(A, B: Integer): Integer;", "ADD", "10 @A 10 @B 10"},
        {"procedure P(var S: string; const X: Byte);", "P", "-1 !S 12 @X 0"},
        {"procedure Empty();", "EMPTY", "-1"},
        {"procedure None; stdcall;", "NONE", "-1"},
        {"FUNCTION lower: byte", "LOWER", "0"},
        {"function G(a: Cardinal; var b, c: Extended): TVariantArray;", "G", "19 @A 11 !B 16 !C 16"},
    };
    for (const auto& t : cases) {
      TScRegProc* proc = C.AddFunctionDecl(t.text);
      EXPECT_EQ(proc->Name, t.name) << t.text;
      EXPECT_EQ(proc->NameHash, IfNameHash(t.name));
      EXPECT_EQ(proc->Decl, t.decl) << t.text;
      // A routine registered this way has flag 1 and no import declaration; AddNativeFunctionDecl
      // is the call that fills in the latter.
      EXPECT_EQ(proc->NativeFlag, 1);
      EXPECT_TRUE(proc->ImportDecl.empty());
      // The returned pointer is the list's own entry, so a caller that changes it changes the
      // registration.
      EXPECT_EQ(C.RegisteredProcs->Last(), proc);
    }
    const char* refused[] = {
        "const X = 1;", "function", "procedure P(x: Nothing);", "function F: Nothing;", "procedure P(x);",
        "procedure P(x: Byte", "procedure P(x: Byte,", "function F(x: Byte)", "procedure P(a: array of Byte);",
        "constructor Create;",
    };
    // Refusal is an exception here, where ParseMethodDecl returns false. An open array is refused
    // as well, although ParseMethodDecl accepts the same parameter.
    for (const char* text : refused) EXPECT_THROW(C.AddFunctionDecl(text), EScCompilerException) << text;
  });
}

TEST(CompilerRegistration, MethodDeclarationsAndOpenArrays) {
  TScPascalCompiler c;
  c.OnUses = [](TScPascalCompiler* C, const std::string&) {
    // The class is needed for the constructor below, and class and record both serve as element
    // types that an open array must refuse. Registering them in the hook puts them into Types
    // before the count is taken.
    C->AddBaseType("TComponent", btClass);
    C->AddTypeFromText("TPoint", "record X, Y: Integer; end");
    return true;
  };
  Inspect(c, "", [](TScPascalCompiler& C) {
    bool ctor = false;
    std::string name;
    std::string decl;
    const std::uint32_t types = C.Types->Count();
    ASSERT_TRUE(C.ParseMethodDecl("", "procedure Format(const Args: array of const);", ctor, name, decl));
    EXPECT_FALSE(ctor);
    EXPECT_EQ(name, "FORMAT");
    // The leading ! cannot occur in a Pascal identifier, so a script cannot declare a type that
    // clashes with the generated one.
    const TScTypeNo openConst = C.FindTypeNo("!OPENARRAYOFCONST");
    ASSERT_NE(openConst, tnNone);
    EXPECT_EQ(decl, "-1 @ARGS " + IfIntToStr(ScNo(openConst)));
    EXPECT_TRUE(C.TypeAt(openConst)->ExportName);
    // The elements of an "array of const" are Variants.
    EXPECT_EQ(static_cast<TScArrayType*>(C.TypeAt(openConst))->ArrayElementType, C.FindTypeNo("VARIANT"));
    ASSERT_TRUE(C.ParseMethodDecl("", "procedure Again(A: array of const; var B: Byte);", ctor, name, decl));
    // The second declaration reuses the type made by the first, so two declarations add a single
    // entry.
    EXPECT_EQ(C.Types->Count(), types + 1);

    struct {
      const char* element;
      const char* type;
      const char* elementType;
    } arrays[] = {
        {"Word", "!OPENARRAYOFU16", "WORD"},         {"SmallInt", "!OPENARRAYOFS16", "SMALLINT"},
        {"Integer", "!OPENARRAYOFS32", "LONGINT"},   {"Cardinal", "!OPENARRAYOFU32", "LONGWORD"},
        {"string", "!OPENARRAYOFSTRING", "STRING"},  {"Variant", "!OPENARRAYOFVARIANT", "VARIANT"},
        {"Extended", "!OPENARRAYOFEXTENDED", "EXTENDED"}, {"WideChar", "!OPENARRAYOFWIDECHAR", "WIDECHAR"},
        {"Byte", "!OPENARRAYOFU8", "BYTE"},           {"PChar", "!OPENARRAYOFPCHAR", "PCHAR"},
    };
    // The type is named after the base of the element, not after the word in the text, and aliases
    // are followed: "array of Integer" gives !OPENARRAYOFS32 with LONGINT as its element.
    for (const auto& a : arrays) {
      const std::string text = std::string("function F(x: array of ") + a.element + "): Byte;";
      ASSERT_TRUE(C.ParseMethodDecl("", text, ctor, name, decl)) << text;
      const TScTypeNo open = C.FindTypeNo(a.type);
      ASSERT_NE(open, tnNone) << a.type;
      EXPECT_EQ(decl, "0 @X " + IfIntToStr(ScNo(open)));
      EXPECT_EQ(static_cast<TScArrayType*>(C.TypeAt(open))->ArrayElementType, C.FindTypeNo(a.elementType))
          << a.type;
    }
    const char* refused[] = {
        "procedure P(x: array of Boolean);", "procedure P(x: array of TPoint);", "procedure P(x: array Byte);",
        "procedure P(x: array of TComponent);", "constructor Create;", "destructor Destroy;",
        "procedure P(x: Nothing);",
    };
    // Boolean, records and classes have no open array type, and "array Byte" lacks its "of". The
    // constructor and destructor fail because the class name passed in is empty.
    for (const char* text : refused) EXPECT_FALSE(C.ParseMethodDecl("", text, ctor, name, decl)) << text;

    // With a known class the constructor is accepted, and its result type is the class itself, so
    // the declaration starts with the number of TCOMPONENT. The directive after it leaves no trace
    // in the declaration.
    ASSERT_TRUE(C.ParseMethodDecl("TComponent", "constructor Create(AOwner: TComponent); virtual;", ctor, name, decl));
    EXPECT_TRUE(ctor);
    EXPECT_EQ(name, "CREATE");
    EXPECT_EQ(decl, No(C, "TCOMPONENT") + " @AOWNER " + No(C, "TCOMPONENT"));
    EXPECT_FALSE(C.ParseMethodDecl("TNothing", "constructor Create;", ctor, name, decl));
  });
}

TEST(CompilerRegistration, BaseTypesAliasesAndConstants) {
  TScPascalCompiler c;
  Inspect(c, "", [](TScPascalCompiler& C) {
    // The base code decides which class of type object is made. Hosts cast the result to fill in
    // its added fields, so a plain TScType here would break them.
    EXPECT_NE(dynamic_cast<TScRecordType*>(C.AddBaseType("R", btRecord)), nullptr);
    EXPECT_NE(dynamic_cast<TScResourcePtrType*>(C.AddBaseType("Res", btResourcePointer)), nullptr);
    EXPECT_NE(dynamic_cast<TScStaticArrayType*>(C.AddBaseType("SA", btStaticArray)), nullptr);
    EXPECT_NE(dynamic_cast<TScProceduralType*>(C.AddBaseType("PT", btProcPtr)), nullptr);
    // A type name may be registered twice, and the lookup then finds the first entry. Constants go
    // the other way, as NamedConstantsNewestFirst shows. Name is kept in upper case for lookups,
    // DisplayName as it was written.
    TScType* first = C.AddBaseType("Twice", btU8);
    TScType* second = C.AddBaseType("twice", btU16);
    EXPECT_EQ(first->DisplayName, "Twice");
    EXPECT_EQ(second->Name, "TWICE");
    EXPECT_EQ(first->DeclarePos, -1);
    EXPECT_EQ(C.TypeAt(C.FindTypeNo("TWICE")), first);

    // Integer is itself an alias, yet the new link points straight at LONGINT. AddConstantOfType
    // follows the link too, so K is a LONGINT with base btS32 and not a MyInt.
    TScType* alias = C.AddTypeAliasByName("MyInt", "Integer");
    EXPECT_EQ(static_cast<TScTypeLink*>(alias)->LinkTypeNo, C.FindTypeNo("LONGINT"));
    TScConstant* k = C.AddConstantOfType("K", "MyInt");
    EXPECT_EQ(k->Name, "K");
    EXPECT_EQ(k->Value->TypeNo, C.FindTypeNo("LONGINT"));
    EXPECT_EQ(k->Value->BaseType, btS32);
    TScConstant* s = C.AddConstant("S", C.FindTypeNo("STRING"));
    EXPECT_EQ(s->Value->BaseType, btString);
    EXPECT_TRUE(s->Value->Str.empty());
  });
}

// A registered real constant is told to the declaration hook (and so to the
// authors' reference) as a script writes the number: without an exponent,
// which the language lacks, and exactly the value.
TEST(CompilerRegistration, RealConstantsAreToldAsTheLanguageWritesThem) {
  const struct {
    double Value;
    // Whole values keep a ".0" so that they are read back as reals; as a plain run of digits, 1e22
    // would be far too long for an integer literal.
    const char* Text;
  } cases[] = {{1e-10, "0.0000000001"}, {0.5, "0.5"}, {-2.25, "-2.25"}, {5, "5.0"}, {1e22, "10000000000000000000000.0"}};
  for (const auto& c : cases) {
    std::string told;
    ScDeclarationHook = [&](const TScDeclaration& D) {
      if (D.Kind == "const" && D.Name == "K") told = std::string(D.Text);
    };
    TScPascalCompiler registering;
    registering.OnUses = [&](TScPascalCompiler* Sender, const std::string& Unit) {
      if (Unit == "SYSTEM") Sender->AddDoubleConstant("K", c.Value);
      return true;
    };
    const bool compiled = registering.CompileSource("begin end.");
    // The hook is global and holds references to this round's locals, so it is cleared before an
    // assertion can leave the test.
    ScDeclarationHook = nullptr;
    ASSERT_TRUE(compiled) << c.Text;
    EXPECT_EQ(told, c.Text);
    // Reading the text back must give the identical double, not just a close one, so no digit that
    // matters may be lost.
    double back = 0;
    EXPECT_EQ(std::from_chars(told.data(), told.data() + told.size(), back).ec, std::errc()) << told;
    EXPECT_EQ(back, c.Value) << told;
    TScPascalCompiler reading;
    // The same text must also pass as a literal in a script, which an exponent would not.
    EXPECT_TRUE(CompileOk(reading, "var d: Double;\nbegin\n  d := " + told + ";\nend.")) << told;
  }
}

TEST(CompilerRegistration, HostSetsAndEnumerationsReachTheBytecode) {
  // The host gets the class whose added fields it fills; a set left bare
  // has no elements.
  TScPascalCompiler c;
  c.OnUses = [](TScPascalCompiler* C, const std::string&) {
    auto* e = dynamic_cast<TScEnumType*>(C->AddBaseType("THostEnum", btEnum));
    EXPECT_NE(e, nullptr);
    // Values 0 to 299 do not fit in one byte, so the type needs a wider base than a small
    // enumeration.
    if (e) e->HighValue = 299;
    auto* s = dynamic_cast<TScSetType*>(C->AddBaseType("THostSet", btSet));
    EXPECT_NE(s, nullptr);
    if (s) s->SetElementType = C->TypeAt(C->FindTypeNo("CHAR"));
    C->AddBaseType("TBareSet", btSet);
    return true;
  };
  ASSERT_TRUE(CompileOk(c, "var e: THostEnum; s: THostSet; b: TBareSet;"));
  std::string bytecode;
  ASSERT_TRUE(c.GetBytecode(bytecode));
  // The enumeration is written as a single type byte, a set as its type byte and then its size in
  // bits in four bytes: 256 for a set of Char and 0 for the bare one.
  const std::string types = std::string(1, '\x03') + std::string(1, '\x17') + Le(256, 4) + std::string(1, '\x17') + Le(0, 4);
  // The first 28 bytes and one byte for each standard type come before the types of this test.
  EXPECT_EQ(bytecode.substr(28 + uStdCount, types.size()), types);
  TScExec exec;
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  EXPECT_EQ(exec.Types.Count(), uStdCount + 3);
}

TEST(CompilerRegistration, RegisteredRoutinesInTheBytecode) {
  TScPascalCompiler c;
  c.OnUses = [](TScPascalCompiler* C, const std::string&) {
    TScRegProc* native = C->AddNativeFunctionDecl("function NativeF(var a: Byte; b: Word): Byte;");
    // The first byte tells whether there is a result, then one byte per parameter tells whether it
    // is var: 1, 1, 0 for NativeF. The length is passed because a zero byte would otherwise end
    // the string early.
    EXPECT_EQ(native->ImportDecl, std::string("\x01\x01\x00", 3));
    EXPECT_EQ(C->AddNativeFunctionDecl("procedure NativeP(x: Byte);")->ImportDecl, std::string("\x00\x00", 2));
    return true;
  };
  Inspect(c, "function F(a: Integer; var s: string): Byte; begin end;", [](TScPascalCompiler& C) {
    // Numbers are handed out in the order of lookup. F already has 1, so these calls fix the order
    // in which the external routines appear in the bytecode below.
    EXPECT_EQ(C.FindProc("NATIVEF"), 2);
    EXPECT_EQ(C.FindProc("INTTOSTR"), 3);
    // A class member: no name, its "class:" text as the declaration.
    TScExternalProcedure* member = nullptr;
    // The call sets the pointer to the new procedure, which has no registration until RegProc is
    // assigned below.
    EXPECT_EQ(C.AddExternalProc(member), 4);
    TScRegProc* routine = C.AddFunctionDecl("procedure a;");
    TScPascalCompiler::NewRegProcName(routine, "");
    routine->NativeFlag = 0;
    routine->ImportDecl = "class:TX|M|";
    member->RegProc = routine;
    // With this export mode F is written with its name and declaration, which the interpreter
    // needs to find it by name.
    static_cast<TScInternalProcedure*>(C.Procs->ItemAt(1))->ExportMode = 2;
  });
  std::string bytecode;
  ASSERT_TRUE(c.GetBytecode(bytecode));
  // The script adds no types of its own, so the procedures start right after the standard ones.
  const std::string procs = bytecode.substr(28 + uStdCount);
  EXPECT_EQ(procs[0], '\0');
  // The eight bytes at 10 are copied from the output itself, because where the code of F lies and
  // how long it is are not under test. Name and declaration each follow a four-byte length, and
  // the declaration drops the parameter names: 14 is BYTE, 6 LONGINT and 4 STRING, eight
  // characters in total.
  const std::string f = std::string(1, '\x02') + procs.substr(10, 8) + Le(1, 4) + "F" + Le(8, 4) + "14 @6 !4";
  EXPECT_EQ(procs.substr(9, f.size()), f);
  // External names have a one-byte length, import declarations a four-byte one. INTTOSTR starts
  // with 1 and has no declaration; the other two start with 3 and have one. The class member has a
  // name of length zero followed by its eleven characters of text.
  const std::string externals = std::string("\x03\x07NATIVEF", 9) + Le(3, 4) + std::string("\x01\x01\x00", 3) +
                                std::string("\x01\x08INTTOSTR", 10) + std::string("\x03\x00", 2) + Le(11, 4) +
                                "class:TX|M|";
  EXPECT_EQ(procs.substr(9 + f.size(), externals.size()), externals);

  TScExec exec;
  // The native routine and the handler for the "class" prefix must be registered before loading,
  // so that the loader can resolve both imports. INTTOSTR is built into the interpreter.
  exec.RegisterNativeProc("NATIVEF", [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return true; }, 0, 0);
  exec.AddSpecialImport("class", [](TScExec*, TScProcRec*, std::uintptr_t) { return true; }, 0);
  ASSERT_TRUE(LoadsInInterpreter(bytecode, exec));
  EXPECT_EQ(exec.FindExportedProc("F"), 1);
  EXPECT_EQ(exec.Procs.ItemAt(1)->ExportDecl, "14 @6 !4");
  EXPECT_EQ(exec.Procs.ItemAt(4)->ExportDecl, "class:TX|M|");
  TScDebugData data;
  std::string debug;
  ASSERT_TRUE(c.GetDebugData(debug));
  ScReadDebugData(debug, exec.Procs.Count(), data);
  // The debug data has one name for each procedure, and the unnamed member keeps an empty one, so
  // that positions still match procedure numbers.
  EXPECT_EQ(data.ProcNames.Count(), 5u);
  EXPECT_EQ(data.ProcNames.StringAt(2), "NATIVEF");
  EXPECT_EQ(data.ProcNames.StringAt(4), "");
}

TEST(StandardDeclarations, TypesConstantsAndRoutines) {
  TScPascalCompiler c;
  Inspect(c, "const E = erCustomError; V = vtWideChar;", [](TScPascalCompiler& C) {
    const char* names[] = {"BYTE", "BOOLEAN", "CHAR", "WIDECHAR", "WIDESTRING", "SHORTINT", "WORD", "SMALLINT",
                           "LONGINT", "LONGWORD", "INTEGER", "CARDINAL", "STRING", "INT64", "SINGLE", "DOUBLE",
                           "EXTENDED", "PCHAR", "VARIANT", "TVARIANTARRAY", "TVARTYPE", "TSCEXCEPTION"};
    // The index in this list is the type number that declaration strings carry, so a new type in
    // the middle would change the numbers expected throughout these tests.
    for (std::uint32_t i = 0; i < sizeof names / sizeof names[0]; ++i)
      EXPECT_EQ(C.Types->ItemAt(i)->Name, names[i]) << i;
    EXPECT_EQ(C.BooleanType, TScTypeNo(1));
    // Aliases keep their own entry in Types, and ResolveTypeLink leads to the type behind them.
    // The lookup ignores case, as "cardinal" shows.
    EXPECT_EQ(C.ResolveTypeLink(C.TypeAt(C.FindTypeNo("INTEGER"))), C.TypeAt(C.FindTypeNo("LONGINT")));
    EXPECT_EQ(C.ResolveTypeLink(C.TypeAt(C.FindTypeNo("cardinal"))), C.TypeAt(C.FindTypeNo("LONGWORD")));
    EXPECT_EQ(ConstantNamed(C, "E")->Num.U32, 23u);
    EXPECT_EQ(ConstantNamed(C, "E")->TypeNo, C.FindTypeNo("TSCEXCEPTION"));
    EXPECT_EQ(ConstantNamed(C, "V")->Num.U32, 17u);
    EXPECT_EQ(ConstantNamed(C, "TRUE")->Num.U32, 1u);
    EXPECT_EQ(ConstantNamed(C, "ERNOERROR")->Num.U32, 0u);
    // The highest value equals the ordinal of erCustomError above, so a new exception code after
    // it must raise this number too.
    EXPECT_EQ(static_cast<TScEnumType*>(C.TypeAt(C.FindTypeNo("TSCEXCEPTION")))->HighValue, 23u);

    // Every routine is one the interpreter implements under the same name.
    TScExec exec;
    std::vector<std::string> routines;
    for (std::uint32_t i = 0; i < C.RegisteredProcs->Count(); ++i) {
      const TScRegProc* proc = C.RegisteredProcs->ItemAt(i);
      routines.push_back(proc->Name);
      EXPECT_NE(exec.FindNativeProc(proc->Name), nullptr) << proc->Name;
    }
    // The list is indexed below, so a wrong count has to end the callback here.
    ASSERT_EQ(routines.size(), 43u);
    EXPECT_EQ(routines.front(), "!ASSIGNED");
    EXPECT_EQ(routines[9], "SETARRAYLENGTH");
    EXPECT_EQ(routines.back(), "EXCEPTIONTOSTRING");
    EXPECT_EQ(C.RegisteredProcs->ItemAt(8)->Decl, "10 !ARR -1");
    // In first place -1 means no result; as the type of a parameter it means that no type is
    // fixed, which lets the routine take different arrays.
    EXPECT_EQ(C.RegisteredProcs->ItemAt(9)->Decl, "-1 !ARR -1 @LENGTH 10");
    const std::int32_t raise = C.FindProc("RAISEEXCEPTION");
    const auto* external = static_cast<TScExternalProcedure*>(C.Procs->ItemAt(static_cast<std::uint32_t>(raise)));
    // UsedIndexOf is enough here, because FindProc has already entered the types of the
    // declaration.
    EXPECT_EQ(external->RegProc->Decl, "-1 @EX " + IfIntToStr(ScNo(C.UsedIndexOf(C.FindTypeNo("TSCEXCEPTION")))) +
                                           " @PARAM " + std::to_string(uString));
    const std::int32_t length = C.FindProc("GETARRAYLENGTH");
    // Entering the routine turns the 10 of INTEGER into 6, while the -1 of the array is no type
    // number and stays.
    EXPECT_EQ(static_cast<TScExternalProcedure*>(C.Procs->ItemAt(static_cast<std::uint32_t>(length)))->RegProc->Decl,
              "6 !ARR -1");
  });
}
