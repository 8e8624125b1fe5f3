// The compile-time model: the two type numberings, names, declaration
// texts, constant values and temporaries.
#include <gtest/gtest.h>

#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scValues.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

// Most tests compile a short script through Inspect and examine the compiler's tables inside the
// callback. A type has one number in Types, given when it is declared, and may get another in
// UsedTypes, given when UsedTypeNo first asks for it. The order of calls inside a callback
// matters, because such a lookup can add an entry that later counts and numbers depend on. The
// last two tests need no compiler and build procedures and value nodes by hand.
TEST(CompilerModel, UsedTypeNumbers) {
  TScPascalCompiler c;
  Inspect(c, "type T = Integer; R = record a: T; b: Char; end;", [](TScPascalCompiler& C) {
    const std::uint32_t used = C.UsedTypes->Count();
    // Both names are aliases that end at LONGINT, which already has its place among the used
    // types, so neither call adds an entry.
    EXPECT_EQ(C.UsedTypeNo(C.FindTypeNo("T")), TScUsedTypeNo(uLongInt));
    EXPECT_EQ(C.UsedTypeNo(C.FindTypeNo("INTEGER")), TScUsedTypeNo(uLongInt));
    EXPECT_EQ(C.UsedTypes->Count(), used);
    EXPECT_EQ(C.UsedTypeNo(tnNone), utNone);
    // UsedIndexOf only looks a number up and never enters the type, so R has none until UsedTypeNo
    // is called for it below.
    EXPECT_EQ(C.UsedIndexOf(C.FindTypeNo("R")), utNone);
    // A record enters after its fields, with its field types renumbered.
    const TScUsedTypeNo r = C.UsedTypeNo(C.FindTypeNo("R"));
    // The types of both fields were in the table already, so the record takes the very next index,
    // the count read at the start.
    EXPECT_EQ(ScNo(r), static_cast<std::int32_t>(used));
    EXPECT_EQ(C.UsedTypeNo(C.FindTypeNo("R")), r);
    EXPECT_EQ(C.UsedIndexOf(C.FindTypeNo("R")), r);
    const auto* record = static_cast<TScRecordType*>(C.UsedTypeAt(r));
    ASSERT_EQ(record->RecValCount(), 2u);
    EXPECT_EQ(record->RecValAt(0)->UsedFieldType, TScUsedTypeNo(uLongInt));
    EXPECT_EQ(record->RecValAt(1)->UsedFieldType, TScUsedTypeNo(uChar));
    EXPECT_EQ(record->RecValAt(2), nullptr);

    EXPECT_EQ(C.UsedTypeOfBase(btString), TScUsedTypeNo(uString));
    const std::uint32_t types = C.Types->Count();
    // The code declares no type of this base, so a nameless one is added to Types with -1 for its
    // missing place in the text. Asking again finds that entry instead of adding a second.
    const TScUsedTypeNo pointer = C.UsedTypeOfBase(btPointer);
    EXPECT_EQ(C.Types->Count(), types + 1);
    EXPECT_EQ(C.UsedTypeAt(pointer)->DeclarePos, -1);
    EXPECT_TRUE(C.UsedTypeAt(pointer)->Name.empty());
    EXPECT_EQ(C.UsedTypeOfBase(btPointer), pointer);
    // A declared but unused type of the code is taken before a new one.
    const TScUsedTypeNo pchar = C.UsedTypeOfBase(btPChar);
    EXPECT_EQ(C.UsedTypeAt(pchar)->Name, "PCHAR");
    EXPECT_EQ(C.Types->Count(), types + 1);
    // TypeOfBase answers with a number in Types, while UsedTypeOfBase answers with one in
    // UsedTypes; the two must not be mixed.
    EXPECT_EQ(C.TypeOfBase(btVariant), C.FindTypeNo("VARIANT"));
  });
}

TEST(CompilerModel, ProceduralTypesAndDeclarationTexts) {
  TScPascalCompiler c;
  Inspect(c,
          "type TP = procedure(x: Byte; var s: string); TF = function(const a: Integer): Boolean;\n"
          "procedure Same(y: Byte; var t: string); begin end;\n"
          "procedure Other(y: Word; var t: string); begin end;\n"
          "procedure ByValue(y: Byte; t: string); begin end;",
          [](TScPascalCompiler& C) {
            auto* tp = static_cast<TScProceduralType*>(C.TypeAt(C.FindTypeNo("TP")));
            auto* tf = static_cast<TScProceduralType*>(C.TypeAt(C.FindTypeNo("TF")));
            // The result type comes first, -1 for none, then a mark, a name and a type number for
            // each parameter, with ! for var and @ otherwise. The numbers still index Types: 0 is
            // BYTE, 1 BOOLEAN, 10 INTEGER and 12 STRING.
            EXPECT_EQ(tp->ProcDeclaration, "-1 @X 0 !S 12");
            EXPECT_EQ(tf->ProcDeclaration, "1 @A 10");
            // These two calls are made for their side effect: entering a procedural type rewrites
            // its declaration in place with UsedTypes numbers. BYTE goes from 0 to 14, STRING from
            // 12 to 4, BOOLEAN from 1 to 13, and INTEGER from 10 to the 6 of LONGINT, since the
            // alias is followed.
            C.UsedTypeNo(C.FindTypeNo("TP"));
            C.UsedTypeNo(C.FindTypeNo("TF"));
            EXPECT_EQ(tp->ProcDeclaration, "-1 @X 14 !S 4");
            EXPECT_EQ(tf->ProcDeclaration, "13 @A 6");
            // Parameter names do not count, so y and t match x and s. OTHER fails on the type of
            // its first parameter and BYVALUE on the missing var mark; a type that is not
            // procedural or a procedure number out of range gives false.
            EXPECT_TRUE(C.ProcMatchesType(tp, C.FindProc("SAME")));
            EXPECT_FALSE(C.ProcMatchesType(tp, C.FindProc("OTHER")));
            EXPECT_FALSE(C.ProcMatchesType(tp, C.FindProc("BYVALUE")));
            EXPECT_FALSE(C.ProcMatchesType(C.TypeAt(C.FindTypeNo("BYTE")), C.FindProc("SAME")));
            EXPECT_FALSE(C.ProcMatchesType(tp, 999));
            // The numbers are read as UsedTypes numbers, the parameter names are dropped and the
            // marks stay. A missing result, -1, is written as 0.
            EXPECT_EQ(C.DeclToTypeNames("13 @A 6 !B 4"), "BOOLEAN @LONGINT !STRING");
            EXPECT_EQ(C.DeclToTypeNames("-1"), "0");
          });
}

TEST(CompilerModel, FindProcEntersRegisteredRoutines) {
  TScPascalCompiler c;
  Inspect(c, "procedure Mine; begin end;", [](TScPascalCompiler& C) {
    const std::uint32_t procs = C.Procs->Count();
    EXPECT_EQ(C.FindProc("MINE"), 1);
    EXPECT_EQ(C.FindProc("NOTHING"), -1);
    const std::int32_t copy = C.FindProc("COPY");
    // The first lookup of a registered routine appends it to Procs, so its number is the old
    // count; the second lookup finds that entry.
    EXPECT_EQ(copy, static_cast<std::int32_t>(procs));
    EXPECT_EQ(C.FindProc("COPY"), copy);
    const auto* external = static_cast<TScExternalProcedure*>(C.Procs->ItemAt(static_cast<std::uint32_t>(copy)));
    // The routine's declaration now holds UsedTypes numbers.
    EXPECT_EQ(external->RegProc->Decl, "4 @S 4 @IFROM 6 @ICOUNT 6");
    EXPECT_TRUE(C.IsDuplicateName("COPY"));
    // Unlike COPY, TRIM has not gone through FindProc here, so its name still counts as free.
    EXPECT_FALSE(C.IsDuplicateName("TRIM"));
    EXPECT_TRUE(C.IsDuplicateName("RESULT"));
    EXPECT_TRUE(C.IsDuplicateName("TRUE"));
    EXPECT_TRUE(C.IsDuplicateName("TVARIANTARRAY"));
  });
}

TEST(CompilerModel, ConstantValues) {
  TScPascalCompiler c;
  Inspect(c, "type TS = set of Char; TE = (a, b, c, d, e, f, g, h, i); TES = set of TE;", [](TScPascalCompiler& C) {
    TScTypeConst set;
    C.InitValue(set, C.FindTypeNo("TS"), btSet);
    // A set of Char needs one bit for each of 256 values, hence 32 bytes. An empty set is that
    // many zero bytes, not an empty string.
    EXPECT_EQ(set.Str, std::string(32, '\0'));
    C.InitValue(set, C.FindTypeNo("TES"), btSet);
    EXPECT_EQ(set.Str, std::string(2, '\0'));
    auto* tes = static_cast<TScSetType*>(C.TypeAt(C.FindTypeNo("TES")));
    // TE has nine elements, so nine bits, which round up to two bytes.
    EXPECT_EQ(SetBitSize(tes), 9u);
    EXPECT_EQ(SetByteSize(tes), 2u);

    TScTypeConst wide;
    C.InitValue(wide, C.FindTypeNo("WIDECHAR"), btWideChar);
    wide.Num.U16 = 0x1234;
    TScUsedConst copy;
    // The target has its own type number, from the other numbering, so CopyValue must carry over
    // the base type and the value but leave TypeNo as it was set here.
    copy.TypeNo = TScUsedTypeNo(uWideChar);
    CopyValue(wide, copy);
    EXPECT_EQ(copy.BaseType, btWideChar);
    EXPECT_EQ(copy.Num.U16, 0x1234);
    EXPECT_EQ(copy.TypeNo, TScUsedTypeNo(uWideChar));
    TScTypeConst text;
    C.InitValue(text, C.FindTypeNo("STRING"), btString);
    text.Str = "abc";
    TScTypeConst other;
    CopyValue(text, other);
    EXPECT_EQ(other.Str, "abc");
    FinalizeValue(other);
    EXPECT_TRUE(other.Str.empty());
  });
}

TEST(CompilerModel, TemporariesPopInReverseOrder) {
  TScInternalProcedure proc;
  for (int i = 0; i < 2; ++i) {
    auto* var = new TScProcVar();
    var->Name = "L" + std::to_string(i);
    proc.ProcVars.Append(var);
  }
  auto* a = new TScValueAllocatedStackVar();
  // The destructor reaches the procedure through Proc, so proc has to outlive both temporaries.
  a->Proc = &proc;
  proc.ProcVars.Append(new TScProcVar());
  a->VarNo = 2;
  auto* b = new TScValueAllocatedStackVar();
  b->Proc = &proc;
  proc.ProcVars.Append(new TScProcVar());
  b->VarNo = 3;
  // Each destructor removes the topmost variable and appends one byte to Code, so temporaries go
  // newest first: b holds index 3 and a index 2. The count falls from four to three to two, which
  // leaves the declared L0 and L1 in place.
  delete b;
  EXPECT_EQ(proc.ProcVars.Count(), 3u);
  EXPECT_EQ(proc.Code, "\x04");
  delete a;
  EXPECT_EQ(proc.ProcVars.Count(), 2u);
  EXPECT_EQ(proc.Code, "\x04\x04");
  EXPECT_EQ(proc.ProcVars.ItemAt(1)->Name, "L1");
}

TEST(CompilerModel, SameVariable) {
  // Builds a global variable with a path of field numbers: global(1, {2, 3}) is field 3 of field 2
  // of global 1. Each path item is moved into the variable, which then owns it.
  auto global = [](std::uint32_t No, std::vector<std::uint32_t> Fields) {
    auto v = std::make_unique<TScValueGlobalVar>();
    v->VarNo = No;
    for (std::uint32_t f : Fields) {
      auto sub = std::make_unique<TScSubNumber>();
      sub->SubNo = f;
      v->AddRecItem(std::move(sub));
    }
    return v;
  };
  EXPECT_TRUE(SameVariable(global(1, {}).get(), global(1, {}).get()));
  EXPECT_TRUE(SameVariable(global(1, {2, 3}).get(), global(1, {2, 3}).get()));
  EXPECT_FALSE(SameVariable(global(1, {2, 3}).get(), global(1, {2, 4}).get()));
  // A path that is only the beginning of the other does not match; lengths must be equal too.
  EXPECT_FALSE(SameVariable(global(1, {2}).get(), global(1, {2, 3}).get()));
  EXPECT_FALSE(SameVariable(global(1, {}).get(), global(2, {}).get()));
  TScValueLocalVar local;
  local.VarNo = 1;
  // The number alone is not enough: global 1 and local 1 are different variables.
  EXPECT_FALSE(SameVariable(global(1, {}).get(), &local));
  TScValueData data;
  // A plain value is no variable, so it does not even match itself.
  EXPECT_FALSE(SameVariable(&data, &data));
  // Index expressions match only as the very same node.
  auto indexed = std::make_unique<TScValueParamVar>();
  auto sub = std::make_unique<TScSubValue>();
  sub->SubValue = std::make_unique<TScValueData>();
  indexed->AddRecItem(std::move(sub));
  auto same = std::make_unique<TScValueParamVar>();
  auto sameSub = std::make_unique<TScSubValue>();
  sameSub->SubValue = std::make_unique<TScValueData>();
  same->AddRecItem(std::move(sameSub));
  EXPECT_TRUE(SameVariable(indexed.get(), indexed.get()));
  EXPECT_FALSE(SameVariable(indexed.get(), same.get()));
  same->RemoveRecItem(0);
  EXPECT_EQ(same->RecItemCount(), 0u);
}
