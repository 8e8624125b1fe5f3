// How the interpreter reads its operands and its code: index and condition
// values of every ordinal type, the place an operand error names, code cut
// short at any byte, and the statement hook of derived and plain
// interpreters. The run loop reads the common operands a short way and the
// rest the general way; both must answer alike.
#include <set>

#include "tests/engine/ExecFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

class Operands : public ExecFixture {};

// The cells the globals hold, with everything they reach: after a halted
// run the pool holds exactly these.
std::uint32_t CellsOfGlobals(TScExec& E) {
  std::set<TScValueRec*> seen;
  auto visit = [&](auto& Self, TScValueRec* Cell) -> void {
    if (!Cell || !seen.insert(Cell).second) return;
    switch (ScBaseOf(Cell)) {
      case btRecord:
      case btArray:
      case btStaticArray:
        if (Cell->Data.Block)
          for (TScValueRec* e : *Cell->Data.Block) Self(Self, e);
        break;
      case btVariant: Self(Self, Cell->Data.Nested); break;
      case btPointer: Self(Self, Cell->Data.Target); break;
      default: break;
    }
  };
  for (std::uint32_t i = 0; i < E.Globals.Count(); ++i) visit(visit, E.Globals.ItemAt(i));
  return static_cast<std::uint32_t>(seen.size());
}

}  // namespace

// An element index is the index variable's value read by its own type:
// signed types are sign-extended (so a negative index is out of range, not
// a small one), and only the type's own bytes count.
TEST_F(Operands, IndexValuesOfEveryOrdinalType) {
  struct {
    std::uint8_t base;
    std::int64_t value;
    std::int32_t element;  // -1: out of range
  } cases[] = {
      {btU8, 2, 2},       {btU8, 255, 255},   {btS8, 5, 5},           {btS8, -1, -1},       {btU16, 258, 258},
      {btS16, 299, 299},  {btS16, -1, -1},    {btU32, 259, 259},      {btU32, 0x10000, -1}, {btS32, 17, 17},
      {btS32, -300, -1},  {btProcPtr, 4, 4},  {btProcPtr, 0x100000, -1},
  };
  for (const auto& t : cases) {
    TProgram p;
    const std::uint32_t s32 = p.Type(btS32);
    const std::uint32_t arr = p.Var(p.StaticArray(s32, 300));
    const std::uint32_t idx = p.Var(p.Type(t.base));
    TCode c;
    c.Assign(G(idx), p.Int(t.base, t.value));
    const std::uint32_t at = c.Size();
    c.Assign(IdxElem(G(arr), G(idx)), p.Int(btS32, 7)).Ret();
    p.SetMain(p.Proc(c));
    TScExec exec;
    ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
    const std::string what = "type " + std::to_string(t.base) + " value " + std::to_string(t.value);
    if (t.element < 0) {
      EXPECT_FALSE(exec.RunLoop()) << what;
      EXPECT_EQ(exec.ExceptionCode, erOutofRecordRange) << what;
      EXPECT_EQ(exec.ExceptionPos, at + 1 + 9) << what << ": after the element operand";
      continue;
    }
    ASSERT_TRUE(exec.RunLoop()) << what << " error " << int(exec.ExceptionCode);
    const TScElementBlock& block = *exec.Globals.ItemAt(arr)->Data.Block;
    for (std::uint32_t i = 0; i < block.size(); ++i)
      EXPECT_EQ(block[i]->Data.S32, i == static_cast<std::uint32_t>(t.element) ? 7 : 0) << what << " element " << i;
  }
}

// The index variable may be a pointer, followed once; a nil pointer or a
// Variant is not an index.
TEST_F(Operands, IndexVariablesBehindPointersAndVariants) {
  struct {
    const char* what;
    bool setPointer;
    bool variant;
    std::uint8_t error;
  } cases[] = {
      {"pointer to the index", true, false, ErNoError},
      {"nil pointer", false, false, ErTypeMismatch},
      {"Variant holding the index", false, true, ErTypeMismatch},
  };
  for (const auto& t : cases) {
    TProgram p;
    const std::uint32_t s32 = p.Type(btS32);
    const std::uint32_t arr = p.Var(p.StaticArray(s32, 3));
    const std::uint32_t idx = p.Var(p.Type(btU16));
    const std::uint32_t ref = p.Var(p.Type(t.variant ? btVariant : btPointer));
    TCode c;
    c.Assign(G(idx), p.Int(btU16, 2));
    if (t.setPointer) c.SetPtr(G(ref), G(idx));
    if (t.variant) c.Assign(G(ref), G(idx));
    c.Assign(IdxElem(G(arr), G(ref)), p.Int(btS32, 7)).Ret();
    p.SetMain(p.Proc(c));
    TScExec exec;
    ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
    EXPECT_EQ(exec.RunLoop(), t.error == ErNoError) << t.what;
    EXPECT_EQ(exec.ExceptionCode, t.error) << t.what;
    if (t.error == ErNoError) {
      EXPECT_EQ((*exec.Globals.ItemAt(arr)->Data.Block)[2]->Data.S32, 7) << t.what;
    }
  }
}

// Conditions (COND_GOTO, COND_NOT_GOTO, SETFLAG) are true for any value
// other than 0 of the type's own bytes, also behind a pointer or in a Variant.
TEST_F(Operands, ConditionValuesOfEveryOrdinalType) {
  struct {
    std::uint8_t base;
    std::int64_t value;
  } cases[] = {
      {btU8, 0},        {btU8, 0x80},           {btS8, -128},         {btU16, 0},         {btU16, 0x100},
      {btS16, -32768},  {btU32, 0},             {btU32, 0x80000000},  {btS32, 0x1000000}, {btS32, -1},
      {btProcPtr, 0},   {btProcPtr, 0x10000},
  };
  enum { Direct, ThroughPointer, InVariant };
  for (const auto& t : cases) {
    for (int way : {Direct, ThroughPointer, InVariant}) {
      TProgram p;
      const std::uint32_t s32 = p.Type(btS32);
      const std::uint32_t v = p.Var(p.Type(t.base));
      const std::uint32_t outs[4] = {p.Var(s32), p.Var(s32), p.Var(s32), p.Var(s32)};
      TCode c;
      c.Assign(G(v), p.Int(t.base, t.value));
      Opd cond = G(v);
      if (way == ThroughPointer) {
        const std::uint32_t ptr = p.Var(p.Type(btPointer));
        c.SetPtr(G(ptr), G(v));
        cond = G(ptr);
      } else if (way == InVariant) {
        const std::uint32_t var = p.Var(p.Type(btVariant));
        c.Assign(G(var), G(v));
        cond = G(var);
      }
      // Each out is 1 when its jump was taken.
      c.CondGoto("a", cond).Goto("a2").Label("a").Assign(G(outs[0]), p.Int(btS32, 1)).Label("a2");
      c.CondNotGoto("b", cond).Goto("b2").Label("b").Assign(G(outs[1]), p.Int(btS32, 1)).Label("b2");
      c.SetFlag(cond, false).FlagGoto("c").Goto("c2").Label("c").Assign(G(outs[2]), p.Int(btS32, 1)).Label("c2");
      c.SetFlag(cond, true).FlagGoto("d").Goto("d2").Label("d").Assign(G(outs[3]), p.Int(btS32, 1)).Label("d2");
      c.Ret();
      p.SetMain(p.Proc(c));
      TScExec exec;
      ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
      const std::string what =
          "type " + std::to_string(t.base) + " value " + std::to_string(t.value) + " way " + std::to_string(way);
      ASSERT_TRUE(exec.RunLoop()) << what << " error " << int(exec.ExceptionCode);
      const std::int32_t set = t.value != 0 ? 1 : 0;
      EXPECT_EQ(exec.Globals.ItemAt(outs[0])->Data.S32, set) << what << " COND_GOTO";
      EXPECT_EQ(exec.Globals.ItemAt(outs[1])->Data.S32, 1 - set) << what << " COND_NOT_GOTO";
      EXPECT_EQ(exec.Globals.ItemAt(outs[2])->Data.S32, set) << what << " SETFLAG";
      EXPECT_EQ(exec.Globals.ItemAt(outs[3])->Data.S32, 1 - set) << what << " SETFLAG inverted";
    }
  }
}

// An operand that cannot be read fails with its own error, and the error's
// place is the reading position just after that operand, whichever operand
// of the instruction it is.
TEST_F(Operands, ErrorsNameTheOperandAndItsPlace) {
  struct {
    const char* what;
    std::function<void(TProgram&, TCode&)> build;
    std::uint8_t code;
    std::uint32_t pos;
  } cases[] = {
      {"missing global as the source",
       [](TProgram& p, TCode& c) { c.Assign(G(p.Var(p.Type(btS32))), G(40)); }, erOutOfGlobalVarsRange, 11},
      {"missing global as the destination",
       [](TProgram& p, TCode& c) { c.Assign(G(40), p.Int(btS32, 1)); }, erOutOfGlobalVarsRange, 6},
      {"missing local above the frame",
       [](TProgram& p, TCode& c) { c.Calc(coAdd, L(3), p.Int(btS32, 1)); }, erOutOfStackRange, 7},
      {"parameter below the main block's frame",
       [](TProgram& p, TCode& c) { c.Assign(G(p.Var(p.Type(btS32))), P(0)); }, erOutOfStackRange, 11},
      {"constant of a missing type",
       [](TProgram& p, TCode& c) { c.Assign(G(p.Var(p.Type(btS32))), K(40, Le(1, 4))); }, erInvalidType, 11},
      {"nil pointer as a CALC destination",
       [](TProgram& p, TCode& c) { c.Calc(coAdd, G(p.Var(p.Type(btPointer))), p.Int(btS32, 1)); },
       erNullPointerException, 7},
      {"Null Variant as a CALC source",
       [](TProgram& p, TCode& c) { c.Calc(coAdd, G(p.Var(p.Type(btS32))), G(p.Var(p.Type(btVariant)))); },
       erNullVariantError, 12},
      {"missing local as the right side of a comparison",
       [](TProgram& p, TCode& c) {
         const std::uint32_t s32 = p.Type(btS32);
         c.Compare(cpLess, G(p.Var(p.Type(btU8))), G(p.Var(s32)), L(0));
       },
       erOutOfStackRange, 17},
      {"nil pointer as a condition",
       [](TProgram& p, TCode& c) { c.CondGoto("x", G(p.Var(p.Type(btPointer)))).Label("x"); },
       erNullPointerException, 10},
      {"Null Variant pushed", [](TProgram& p, TCode& c) { c.Push(G(p.Var(p.Type(btVariant)))); },
       erNullVariantError, 6},
  };
  for (auto& t : cases) {
    TProgram p;
    TScExec exec;
    ASSERT_TRUE(LoadMain(exec, p, t.build)) << t.what;
    EXPECT_FALSE(exec.RunLoop()) << t.what;
    EXPECT_EQ(exec.ExceptionCode, t.code) << t.what << "\n" << p.Listing();
    EXPECT_EQ(exec.ExceptionPos, t.pos) << t.what << "\n" << p.Listing();
    EXPECT_EQ(exec.ExceptionProc, 0u) << t.what;
  }
}

// The loader does not check where instructions end: code cut short at any
// byte, inside an opcode, an operand, a constant or a jump, is refused when
// the run reaches the cut, at the cut, without leaving a cell behind.
TEST_F(Operands, CodeCutShortIsRefusedAtEveryByte) {
  TProgram base;
  const std::uint32_t s32 = base.Type(btS32);
  const std::uint32_t g = base.Var(s32);
  const std::uint32_t flag = base.Var(base.Type(btU8));
  const std::uint32_t str = base.Var(base.Type(btString));
  const std::uint32_t var = base.Var(base.Type(btVariant));
  const std::uint32_t ptr = base.Var(base.Type(btPointer));
  const std::uint32_t arr = base.Var(base.StaticArray(s32, 3));
  const std::uint32_t idx = base.Var(base.Type(btS8));
  const std::uint32_t dbl = base.Var(base.Type(btDouble));
  const std::uint32_t rec = base.Var(base.Record({s32, base.Type(btString)}));
  const std::uint32_t ptrType = base.Type(btPointer);

  // Each code keeps the ranges of its PUSHTYPE instructions: a cut inside
  // one is refused as a missing type.
  struct TCut {
    TCode code;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pushTypes;
  };
  TCut callee;  // procedure(var x: Integer); local y: Integer; y := x + 3; x := y
  {
    TCode& c = callee.code;
    c.PushType(s32);
    callee.pushTypes.push_back({0, c.Size()});
    c.Assign(L(0), P(0)).Calc(coAdd, L(0), base.Int(btS32, 3)).Assign(P(0), L(0)).Pop().Ret();
  }
  const std::uint32_t calleeNo = 0;
  const std::uint32_t mainNo = 1;
  TCut main;
  {
    TCode& c = main.code;
    c.Assign(G(g), base.Int(btS32, 5))
        .Assign(G(str), base.Str("abc"))
        .Assign(G(var), G(g))
        .SetPtr(G(ptr), G(g))
        .Calc(coAdd, G(ptr), base.Int(btS32, 1))
        .Calc(coAdd, G(var), base.Int(btS32, 2))
        .Assign(G(idx), base.Int(btS8, 2))
        .Assign(IdxElem(G(arr), G(idx)), G(g))
        .Assign(Elem(G(rec), 1), base.Str("x"))
        .Assign(Elem(G(rec), 0), Elem(G(arr), 2))
        .Assign(G(dbl), base.Real(btDouble, 1.5))
        .Compare(cpLess, G(flag), G(g), base.Int(btS32, 100))
        .CondGoto("skip", G(flag))
        .Calc(coAdd, G(g), base.Int(btS32, 1000))
        .Label("skip")
        .SetFlag(G(flag), true)
        .FlagGoto("skip2")
        .Label("skip2");
    const std::uint32_t pt = c.Size();
    c.PushType(ptrType);
    main.pushTypes.push_back({pt, c.Size()});
    c.SetPtr(L(0), G(g)).Call(calleeNo).Pop();
    c.PushVar(G(g)).Call(calleeNo).Pop();
    c.Push(base.Int(btS32, 9)).Push(base.Str("t")).Pop().Pop();
    c.Not(G(flag)).Neg(G(g)).BitNot(G(g)).CondNotGoto("end", G(flag)).Label("end").Ret();
  }
  // The whole program runs.
  {
    TProgram p = base;
    ASSERT_EQ(p.Proc(callee.code), calleeNo);
    ASSERT_EQ(p.Proc(main.code), mainNo);
    p.SetMain(mainNo);
    TScExec exec;
    ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
    ASSERT_TRUE(exec.RunLoop()) << "error " << int(exec.ExceptionCode) << " at " << exec.ExceptionPos << "\n"
                                << p.Listing();
    EXPECT_EQ(exec.Globals.ItemAt(g)->Data.S32, ~-(5 + 1 + 3 + 3));
    EXPECT_EQ(exec.Pool.UsedCells(), CellsOfGlobals(exec));
  }
  for (const bool cutCallee : {false, true}) {
    const TCut& cut = cutCallee ? callee : main;
    const std::string bytes = cut.code.Bytes();
    // A proc without any code is refused by the loader already.
    for (std::uint32_t n = 1; n < bytes.size(); ++n) {
      TProgram p = base;
      const TCode shortCode = TCode().Raw(bytes.substr(0, n));
      p.Proc(cutCallee ? shortCode : callee.code);
      p.Proc(cutCallee ? main.code : shortCode);
      p.SetMain(mainNo);
      TScExec exec;
      const std::string what = std::string(cutCallee ? "callee" : "main") + " cut at " + std::to_string(n);
      ASSERT_TRUE(exec.LoadBytecode(p.Bytecode())) << what << " error " << int(exec.ExceptionCode);
      EXPECT_FALSE(exec.RunLoop()) << what;
      std::uint8_t expected = ErOutOfRange;
      for (const auto& [from, to] : cut.pushTypes)
        if (n > from && n < to) expected = erInvalidType;
      EXPECT_EQ(exec.ExceptionCode, expected) << what;
      EXPECT_EQ(exec.ExceptionPos, n) << what;
      EXPECT_EQ(exec.ExceptionProc, cutCallee ? calleeNo : mainNo) << what;
      EXPECT_EQ(exec.Status, isPaused) << what;
      exec.Halt();
      EXPECT_EQ(exec.Stack.Count(), 0u) << what;
      EXPECT_EQ(exec.Pool.UsedCells(), CellsOfGlobals(exec)) << what;
      EXPECT_EQ(exec.Globals.ItemAt(g)->RefCount, exec.Globals.ItemAt(ptr)->Data.Target ? 1u : 0u) << what;
    }
  }
}

namespace {

class TCountingExec : public TScExec {
 public:
  void StatementHook() override {
    ++Hooks;
    TScExec::StatementHook();
  }
  int Hooks = 0;
};

int RunLines = 0;

}  // namespace

// A derived interpreter's hook runs before the first instruction and after
// every instruction, without OnRunLine; a plain interpreter calls OnRunLine
// also when a native sets it in the middle of the run, and stops when a
// native clears it.
TEST_F(Operands, StatementHookAndOnRunLine) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t g = Prog.Var(s32);
  const std::uint32_t on = Prog.External("HOOKON");
  const std::uint32_t off = Prog.External("HOOKOFF");
  TCode c;
  c.Assign(G(g), Prog.Int(btS32, 1)).Assign(G(g), Prog.Int(btS32, 2));  // 2 instructions
  c.Call(on);                                                              // its hook is called
  c.Calc(coAdd, G(g), Prog.Int(btS32, 1)).Calc(coAdd, G(g), Prog.Int(btS32, 1));
  c.Call(off);
  c.Calc(coAdd, G(g), Prog.Int(btS32, 1)).Ret();  // 8 instructions in all
  Prog.SetMain(Prog.Proc(c));
  auto hookOn = [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
    E->OnRunLine = [](TScExec*) { ++RunLines; };
    return true;
  };
  auto hookOff = [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
    E->OnRunLine = nullptr;
    return true;
  };

  TCountingExec counting;
  counting.RegisterNativeProc("HOOKON", [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return true; },
                              0, 0);
  counting.RegisterNativeProc("HOOKOFF", [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return true; },
                              0, 0);
  ASSERT_TRUE(counting.LoadBytecode(Prog.Bytecode()));
  ASSERT_TRUE(counting.RunLoop());
  EXPECT_EQ(counting.Hooks, 1 + 8);

  Exec.RegisterNativeProc("HOOKON", hookOn, 0, 0);
  Exec.RegisterNativeProc("HOOKOFF", hookOff, 0, 0);
  RunLines = 0;
  ASSERT_TRUE(Load());
  ASSERT_TRUE(Exec.RunLoop()) << State();
  EXPECT_EQ(RunLines, 3) << "after the CALL that set it and the two CALCs";
  EXPECT_EQ(Global(g)->Data.S32, 5);
}
