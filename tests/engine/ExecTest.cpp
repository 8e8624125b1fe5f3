// The interpreter: instructions, operands, calls, the run loop and the host's
// calls of script procs.
#include <stdexcept>

#include "platform/rtl/rtlExceptions.h"
#include "tests/engine/ExecFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// gtest builds a new fixture object for each test, so no program, global, native or stack content
// carries over from one test to the next.
class Interpreter : public ExecFixture {};

}  // namespace

// The caller pushes the argument first and a cell for the result last, so inside the proc the
// result is P(0) and the argument P(1). Twice copies 21 into P(0), adds P(1) to it, and the caller
// finds 42 in its own L(1).
TEST_F(Interpreter, AssignCalcAndAFunctionCall) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t g = Prog.Var(s32);
  // function Twice(x: Integer): Integer; result := x + x
  TCode twice;
  twice.Assign(P(0), P(1)).Calc(coAdd, P(0), P(1)).Ret();
  // The declaration text names the result first and then one entry for each parameter: a single @6
  // here, two of them for Sub in the next test.
  const std::uint32_t fn = Prog.Proc(twice, "TWICE", "6 @6");
  TCode main;
  // A call leaves the argument and result cells to the caller, hence the two POPs; without them
  // the stack count checked below would not be zero.
  main.PushType(s32).Assign(L(0), Prog.Int(btS32, 21)).PushType(s32).Call(fn).Assign(G(g), L(1)).Pop().Pop();
  Main(Prog, main);
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(g)->Data.S32, 42);
  EXPECT_EQ(Exec.Status, isLoaded);
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  EXPECT_EQ(Exec.Pool.UsedCells(), 1u) << "only the global is left";
}

// The host builds the same stack shape that script code would: parameters from last to first, then
// the result cell. The run must leave the stack empty and the status at isLoaded, after a failed
// call as well as after a good one.
TEST_F(Interpreter, CallProcByNumberLeavesTheStackAsItWas) {
  const std::uint32_t s32 = Prog.Type(btS32);
  // function Sub(a, b: Integer): Integer; result := a - b
  TCode sub;
  // Sub computes in a local of its own and never pops it. The empty stack checked after the call
  // shows that returning drops the callee's locals.
  sub.PushType(s32).Assign(L(0), P(1)).Calc(coSub, L(0), P(2)).Assign(P(0), L(0)).Ret();
  const std::uint32_t fn = Prog.Proc(sub, "SUB", "6 @6 @6");
  ASSERT_TRUE(Load()) << State();
  TScValueList params;
  TScValueRec* b = ScCreateValue(Exec.Pool, Exec.TypeAt(s32));
  TScValueRec* a = ScCreateValue(Exec.Pool, Exec.TypeAt(s32));
  TScValueRec* result = ScCreateValue(Exec.Pool, Exec.TypeAt(s32));
  a->Data.S32 = 50;
  b->Data.S32 = 8;
  // The append order decides what the proc sees: result, appended last, is P(0), a is P(1) and b
  // is P(2), giving 50 - 8 = 42. Swapping a and b would give -42.
  params.Append(b);
  params.Append(a);
  params.Append(result);
  EXPECT_TRUE(Exec.CallProcByNumber(&params, fn)) << State();
  EXPECT_EQ(result->Data.S32, 42);
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  EXPECT_EQ(Exec.Status, isLoaded);
  // The same list and cells serve a second call, so a call must not free or take over the cells it
  // is given.
  EXPECT_TRUE(Exec.CallProcByNumber(&params, fn)) << "and again";
  // Number 7 lies beyond the procs of this program. The call fails with an error code but does not
  // leave the interpreter paused, unlike an error inside RunLoop.
  EXPECT_FALSE(Exec.CallProcByNumber(&params, 7));
  EXPECT_EQ(Exec.ExceptionCode, erOutOfProcRange);
  EXPECT_EQ(Exec.Status, isLoaded);
  params.Append(nullptr);
  EXPECT_FALSE(Exec.CallProcByNumber(&params, fn)) << "a null entry fails before anything is pushed";
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  // The test created these cells itself and read the result after the call, so it also has to hand
  // them back to the pool.
  for (TScValueRec* c : {a, b, result}) ScDisposeValue(Exec.Pool, c);
}

// The final count tells which jumps were taken, because each stretch of code adds a different
// amount: 1 for a round of the loop, 100 and 1000 for the two stretches behind it.
TEST_F(Interpreter, JumpsAndLoops) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t u8 = Prog.Type(btU8);
  const std::uint32_t count = Prog.Var(s32);
  const std::uint32_t flag = Prog.Var(u8);
  TCode c;
  c.Goto("next").Label("next");  // offset 0
  // The comparison follows the addition, so the loop runs until count is 10: at 9 the flag is
  // still 1 and the jump is taken, at 10 it becomes 0 and control falls through.
  c.Label("loop")
      .Calc(coAdd, G(count), Prog.Int(btS32, 1))
      .Compare(cpLess, G(flag), G(count), Prog.Int(btS32, 10))
      .CondGoto("loop", G(flag));
  // The variable flag is 0 here, and SETFLAG with false carries that over unchanged, so FlagGoto
  // does not jump and 100 is added. CondNotGoto does jump on the same 0 and passes over the 1000,
  // which leaves 10 + 100 = 110.
  c.SetFlag(G(flag), false).FlagGoto("skip").Calc(coAdd, G(count), Prog.Int(btS32, 100)).Label("skip");
  c.CondNotGoto("end", G(flag)).Calc(coAdd, G(count), Prog.Int(btS32, 1000)).Label("end");
  Main(Prog, c);
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(count)->Data.S32, 110) << Prog.Listing();
}

TEST_F(Interpreter, InstructionErrors) {
  // Each entry writes a main block that loads but fails when it runs. In the GOTO case with
  // 0xFFFFFFFA, the instruction takes five bytes, so the distance of -6 counts from position 5 and
  // lands on -1, which is 0xFFFFFFFF as an unsigned number.
  struct {
    const char* what;
    std::function<void(TProgram&, TCode&)> build;
    std::uint8_t code;
  } cases[] = {
      {"COND_GOTO on a string", [](TProgram& p, TCode& c) { c.CondGoto("x", G(p.Var(p.Type(btString)))).Label("x"); },
       erInvalidType},
      {"POP on an empty stack", [](TProgram&, TCode& c) { c.Pop(); }, erOutOfStackRange},
      {"CALL of the proc count", [](TProgram&, TCode& c) { c.Call(1); }, erOutOfProcRange},
      {"opcode 22", [](TProgram&, TCode& c) { c.Raw("\x16"); }, erInvalidOpcode},
      {"operand kind 4", [](TProgram& p, TCode& c) { c.Assign(G(p.Var(p.Type(btS32))), RawKind(4, 0)); },
       erInvalidOpcodeParameter},
      {"constant of a record type",
       [](TProgram& p, TCode& c) {
         // A record has no constant form, so the type is refused before the empty data could
         // matter.
         const std::uint32_t r = p.Record({p.Type(btS32)});
         c.Push(K(r, ""));
       },
       erInvalidType},
      {"missing global", [](TProgram&, TCode& c) { c.Push(G(3)); }, erOutOfGlobalVarsRange},
      {"missing stack cell", [](TProgram&, TCode& c) { c.Push(L(0)); }, erOutOfStackRange},
      {"record element index = count",
       [](TProgram& p, TCode& c) {
         // The two fields have the indices 0 and 1, so 2 is the first index outside the record.
         const std::uint32_t v = p.Var(p.Record({p.Type(btS32), p.Type(btS32)}));
         c.Push(Elem(G(v), 2));
       },
       erOutofRecordRange},
      {"array element index = count",
       [](TProgram& p, TCode& c) {
         // Static array elements count from 0 as well: 3 elements end at index 2, and the error
         // code is the one records use.
         const std::uint32_t v = p.Var(p.StaticArray(p.Type(btS32), 3));
         c.Push(Elem(G(v), 3));
       },
       erOutofRecordRange},
      {"empty dynamic array",
       [](TProgram& p, TCode& c) { c.Push(Elem(G(p.Var(p.Array(p.Type(btS32)))), 0)); }, erOutofRecordRange},
      {"element of a non-container", [](TProgram& p, TCode& c) { c.Push(Elem(G(p.Var(p.Type(btS32))), 0)); },
       erInvalidType},
      {"string index variable",
       [](TProgram& p, TCode& c) {
         // The array itself is valid here; it is the type of the variable holding the index that
         // fails, so the code is a type mismatch and not a range error.
         const std::uint32_t a = p.Var(p.StaticArray(p.Type(btS32), 3));
         c.Push(IdxElem(G(a), G(p.Var(p.Type(btString)))));
       },
       ErTypeMismatch},
      {"assignment to a constant", [](TProgram& p, TCode& c) { c.Assign(p.Int(btS32, 1), p.Int(btS32, 2)); },
       erInvalidOpcodeParameter},
      {"CALC into a constant", [](TProgram& p, TCode& c) { c.Calc(coAdd, p.Int(btS32, 1), p.Int(btS32, 2)); },
       erInvalidOpcodeParameter},
      {"PUSHTYPE of a missing type", [](TProgram&, TCode& c) { c.PushType(40); }, erInvalidType},
      {"PUSHTYPE cut short", [](TProgram&, TCode& c) { c.Raw("\x0B\x01"); }, erInvalidType},
      {"GOTO cut short", [](TProgram&, TCode& c) { c.Raw("\x06\x01"); }, ErOutOfRange},
      // The offset wraps round to position 0xFFFFFFFF, where no instruction
      // starts: a jump like any other, not a mark of "no jump".
      {"GOTO before the code", [](TProgram&, TCode& c) { c.Raw("\x06" + Le(0xFFFFFFFAu, 4)); }, ErOutOfRange},
      {"dereferencing a nil pointer", [](TProgram& p, TCode& c) { c.Push(G(p.Var(p.Type(btPointer)))); },
       erNullPointerException},
      {"dereferencing a Null variant", [](TProgram& p, TCode& c) { c.Push(G(p.Var(p.Type(btVariant)))); },
       erNullVariantError},
      {"SETPTR to a non-pointer",
       [](TProgram& p, TCode& c) { c.SetPtr(G(p.Var(p.Type(btS32))), G(p.Var(p.Type(btS32)))); },
       erInvalidOpcodeParameter},
      {"CALLVAR on a string", [](TProgram& p, TCode& c) { c.CallVar(p.Str("x")); }, ErTypeMismatch},
      {"CALLVAR of the main proc", [](TProgram& p, TCode& c) { c.CallVar(p.Int(btU32, 0)); }, erOutOfProcRange},
      {"SETFLAG on a real", [](TProgram& p, TCode& c) { c.SetFlag(G(p.Var(p.Type(btDouble))), false); },
       erInvalidType},
  };
  // A program and interpreter of its own for each entry keep the numbering of types, globals and
  // procs starting afresh. The entries rely on that, for example CALL 1, which is out of range
  // just because the main block is the sole proc.
  for (auto& t : cases) {
    TProgram p;
    TScExec exec;
    ASSERT_TRUE(LoadMain(exec, p, t.build)) << t.what;
    EXPECT_FALSE(exec.RunLoop()) << t.what;
    EXPECT_EQ(exec.ExceptionCode, t.code) << t.what << "\n" << p.Listing();
    // After an error the run stays paused, so that its place can still be read; proc 0 is the main
    // block.
    EXPECT_EQ(exec.Status, isPaused) << t.what;
    EXPECT_EQ(exec.ExceptionProc, 0u) << t.what;
  }
}

TEST_F(Interpreter, ErrorPlaceIsTheReadingPosition) {
  const std::uint32_t g = Prog.Var(Prog.Type(btS32));
  TCode c;
  c.Assign(G(g), Prog.Int(btS32, 1));       // 15 bytes
  c.Calc(coDiv, G(g), Prog.Int(btS32, 0));  // 16 bytes
  Main(Prog, c);
  // Run also answers false when loading fails, but then it reports a test failure itself, so a
  // load problem cannot pass for the expected error.
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, ErDivideByZero);
  // The operands have been read by the time the division fails, so the position is 15 + 16 = 31,
  // the start of the next instruction, and not 15, where the CALC begins.
  EXPECT_EQ(Exec.ExceptionPos, 31u) << "after the whole CALC";
  EXPECT_EQ(Exec.ExceptionProc, 0u);
}

TEST_F(Interpreter, IndexedElementsAndPointers) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t arr = Prog.Var(Prog.StaticArray(s32, 3));
  const std::uint32_t i = Prog.Var(Prog.Type(btU8));
  const std::uint32_t ptr = Prog.Var(Prog.Type(btPointer));
  const std::uint32_t out = Prog.Var(s32);
  TCode c;
  c.Assign(G(i), Prog.Int(btU8, 2)).Assign(IdxElem(G(arr), G(i)), Prog.Int(btS32, 77));
  // The second SETPTR resolves its source through the pointer it is about to overwrite: ptr refers
  // to the whole array first, then to element 2. CALC and ASSIGN afterwards follow the pointer by
  // themselves, so 77 becomes 78 inside the array.
  c.SetPtr(G(ptr), G(arr)).SetPtr(G(ptr), Elem(G(ptr), 2));  // ptr := @arr[2]
  c.Calc(coAdd, G(ptr), Prog.Int(btS32, 1));                  // through the pointer
  c.Assign(G(out), G(ptr));
  Main(Prog, c);
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ((*Global(arr)->Data.Block)[2]->Data.S32, 78);
  EXPECT_EQ(Global(out)->Data.S32, 78);
  // The count covers references from pointers and not the array's own hold on its element, which
  // is why one pointer gives 1.
  EXPECT_EQ((*Global(arr)->Data.Block)[2]->RefCount, 1u) << "the pointer holds one reference";
}

TEST_F(Interpreter, VarParametersWriteBack) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t ptrType = Prog.Type(btPointer);
  const std::uint32_t g = Prog.Var(s32);
  // procedure Inc(var x: Integer); x := x + 5
  TCode inc;
  // A procedure has no result cell, so its first parameter is P(0). CALC writes through the
  // pointer to the caller's variable.
  inc.Calc(coAdd, P(0), Prog.Int(btS32, 5)).Ret();
  const std::uint32_t fn = Prog.Proc(inc);
  TCode c;
  // The pointer cell made by PUSHTYPE and SETPTR adds a reference to the global, and POP has to
  // release it again. The two calls add 5 each to the starting 1, so g ends at 11 with a reference
  // count of 0.
  c.Assign(G(g), Prog.Int(btS32, 1)).PushType(ptrType).SetPtr(L(0), G(g)).Call(fn).Pop();
  // The same through PUSHVAR, which pushes the cell itself.
  c.PushVar(G(g)).Call(fn).Pop();
  Main(Prog, c);
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(g)->Data.S32, 11);
  EXPECT_EQ(Global(g)->RefCount, 0u);
}

TEST_F(Interpreter, SetStackType) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t str = Prog.Type(btString);
  TCode proc;
  // Slots count from the base of the proc's frame: slot 1 is L(0), which changes from an integer
  // to a string and can then take the text. The last instruction tries slot 0, which must keep its
  // type for the return to work.
  proc.PushType(s32).SetStackType(str, 1).Assign(L(0), Prog.Str("retyped")).SetStackType(str, 0).Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.Call(fn);
  Main(Prog, c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, erInvalidType) << "slot 0 is the return address";
  // The error is placed in the called proc and not in the main block that called it.
  EXPECT_EQ(Exec.ExceptionProc, fn);
}

TEST_F(Interpreter, ConstantsOfEveryKind) {
  const std::uint32_t set = Prog.Set(12);
  const std::uint32_t gs = Prog.Var(set);
  const std::uint32_t gw = Prog.Var(Prog.Type(btWideString));
  const std::uint32_t ge = Prog.Var(Prog.Type(btExtended));
  const std::uint32_t gi = Prog.Var(Prog.Type(btS64));
  TCode c;
  // Each constant is stored in the layout of its type. The wide string has a count of two
  // characters and then two bytes for each, low byte first, so 0D 01 reads as U+010D. Its length
  // of 4 is passed to std::string explicitly, since the zero byte after A would otherwise end the
  // literal.
  c.Assign(G(gs), K(set, "\x05\x80"))
      .Assign(G(gw), K(Prog.Type(btWideString), Le(2, 4) + std::string("A\0\x0D\x01", 4)))
      .Assign(G(ge), Prog.Real(btExtended, 1.25L))
      .Assign(G(gi), Prog.Int(btS64, -5000000000LL));
  Main(Prog, c);
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(ScStringOf(Global(gs)), "\x05\x80");
  EXPECT_EQ(ScWideStringOf(Global(gw)), u"A\u010D");
  EXPECT_EQ(ScGetExtended(Global(ge)), 1.25L);
  EXPECT_EQ(Global(gi)->Data.S64, -5000000000LL);
}

// A program without a main block still loads; RunLoop then refuses to start and leaves the status
// alone.
TEST_F(Interpreter, RunLoopWithoutMainBlock) {
  Prog.Var(Prog.Type(btS32));
  ASSERT_TRUE(Load());
  EXPECT_FALSE(Exec.RunLoop());
  EXPECT_EQ(Exec.Status, isLoaded);
}

// RunLoop answers true for a suspended run as well as for a finished one, so the caller has to
// look at Status to tell them apart. A paused run goes on where it stopped, while a loaded one
// starts again from the beginning.
TEST_F(Interpreter, SuspendAndResume) {
  const std::uint32_t g = Prog.Var(Prog.Type(btS32));
  TCode c;
  c.Assign(G(g), Prog.Int(btS32, 1)).Assign(G(g), Prog.Int(btS32, 2));
  Main(Prog, c);
  int hooks = 0;
  Exec.OnRunLine = [&](TScExec* E) {
    // The second hook call comes after one instruction, so the run stops with g at 1 and the
    // assignment of 2 still to come.
    if (++hooks == 2) E->Suspend();
  };
  ASSERT_TRUE(Load());
  EXPECT_TRUE(Exec.RunLoop());
  EXPECT_EQ(Exec.Status, isPaused);
  EXPECT_EQ(Global(g)->Data.S32, 1);
  EXPECT_TRUE(Exec.RunLoop());
  EXPECT_EQ(Global(g)->Data.S32, 2);
  EXPECT_EQ(Exec.Status, isLoaded) << "the resumed main block ended the run";
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  hooks = 10;
  // Clearing the global shows that the third RunLoop really executes the block again, rather than
  // leaving the earlier 2 in place.
  Global(g)->Data.S32 = 0;
  EXPECT_TRUE(Exec.RunLoop()) << "a new run of the main block";
  EXPECT_EQ(Global(g)->Data.S32, 2);
  EXPECT_EQ(Exec.Status, isLoaded);
}

TEST_F(Interpreter, HaltFromTheHookEndsTheRun) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t g = Prog.Var(s32);
  TCode c;
  // The loop has no exit and the local is never popped, so both the end of the run and the removal
  // of that cell depend on Halt.
  c.PushType(s32).Label("loop").Calc(coAdd, G(g), Prog.Int(btS32, 1)).Goto("loop");
  Main(Prog, c);
  Exec.ResetGlobalsAfterRun = true;
  int hooks = 0;
  Exec.OnRunLine = [&](TScExec* E) {
    // By the 20th hook call 19 instructions have run: PUSHTYPE and nine rounds of CALC and GOTO.
    // So g is 9 when the halt comes, and the 0 checked below must come from the reset.
    if (++hooks == 20) E->Halt();
  };
  ASSERT_TRUE(Load());
  EXPECT_TRUE(Exec.RunLoop());
  EXPECT_EQ(Exec.Status, isLoaded);
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  EXPECT_EQ(Global(g)->Data.S32, 0) << "globals are reset after the run";
}

// A host exception from the hook leaves the run where it was; once the host
// halts it, the next run of the main block starts on an empty stack and
// does not take the abandoned run's cells for its own locals.
TEST_F(Interpreter, ARunAbandonedByAHookExceptionLeavesNothingToTheNext) {
  const std::uint32_t str = Prog.Type(btString);
  const std::uint32_t g = Prog.Var(str);
  TCode c;
  // The block appends to its fresh local and does not assign to it, so a leftover cell would show:
  // taking over the abandoned local, which already holds one x, would give "xx".
  c.PushType(str).Calc(coAdd, L(0), Prog.Str("x")).Assign(G(g), L(0)).Pop();
  Main(Prog, c);
  int hooks = 0;
  Exec.OnRunLine = [&](TScExec*) {
    // Before the loop, after PUSHTYPE, after CALC.
    if (++hooks == 3) throw std::runtime_error("host");
  };
  ASSERT_TRUE(Load());
  EXPECT_THROW(Exec.RunLoop(), std::runtime_error);
  // The exception passes straight through RunLoop, which leaves the status at isRunning; Halt is
  // what drops the remaining cells and makes a new start possible.
  EXPECT_EQ(Exec.Status, isRunning);
  Exec.Halt();
  Exec.OnRunLine = nullptr;
  ASSERT_TRUE(Exec.RunLoop()) << State();
  EXPECT_EQ(ScStringOf(Global(g)), "x");
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  EXPECT_EQ(Exec.Pool.UsedCells(), 1u);
}

TEST_F(Interpreter, NativesRegistration) {
  auto handler = [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return true; };
  auto other = [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return false; };
  TScNativeProc* first = Exec.RegisterNativeProc("MYNATIVE", handler, 1, 2);
  ASSERT_NE(first, nullptr);
  // A name can be registered once. The second attempt answers null and leaves the first handler in
  // place, which is why the two handlers are different functions.
  EXPECT_EQ(Exec.RegisterNativeProc("MYNATIVE", other, 3, 4), nullptr);
  EXPECT_EQ(Exec.FindNativeProc("MYNATIVE")->Handler, first->Handler);
  EXPECT_EQ(Exec.FindNativeProc("MYNATIV"), nullptr);
  Exec.AddCleanup([](TScExec*, void*) {}, nullptr);
  // A lambda without captures can still use a static local, and having no captures is what lets it
  // convert to a plain function pointer.
  static int cleaned = 0;
  auto clean = [](TScExec*, void* Data) { cleaned += *static_cast<int*>(Data); };
  int one = 1, ten = 10;
  Exec.AddCleanup(clean, &one);
  Exec.AddCleanup(clean, &ten);
  // The search runs downwards and a start beyond the end means the last entry. On success the
  // index is left one below the entry found, ready for the next call: ten sits at 2 and leaves 1,
  // one sits at 1 and leaves 0, and entry 0 belongs to another function, so the search ends at -1.
  std::int32_t index = 100;
  EXPECT_EQ(Exec.FindCleanup(clean, index), &ten);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Exec.FindCleanup(clean, index), &one);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Exec.FindCleanup(clean, index), nullptr);
  EXPECT_EQ(index, -1);
  // Clear calls each cleanup with its data, 1 + 10 = 11, and empties the list. The data are locals
  // of this test and Exec outlives them, so the entries must be gone before the test returns.
  Exec.Clear();
  EXPECT_EQ(cleaned, 11);
  EXPECT_EQ(Exec.CleanupList.Count(), 0u);
}

TEST_F(Interpreter, NativeFailuresAndExceptions) {
  Exec.RegisterNativeProc("FAILS", [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return false; }, 0, 0);
  Exec.RegisterNativeProc("THROWS",
                          [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) -> bool {
                            // The body has no return statement, so the lambda needs its explicit
                            // bool result; it would be deduced as void otherwise.
                            throw EConvertError("'x' is not a valid integer value");
                          },
                          0, 0);
  Exec.RegisterNativeProc("THROWSINT", [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) -> bool { throw 5; },
                          0, 0);
  const std::uint32_t fails = Prog.External("FAILS");
  const std::uint32_t throws = Prog.External("THROWS");
  const std::uint32_t throwsInt = Prog.External("THROWSINT");
  // An answer of false and a thrown exception lead to different codes. The message of an exception
  // becomes the error parameter, while a thrown int has no message and leaves it empty.
  struct {
    TCode code;
    std::uint8_t error;
    std::string param;
  } cases[] = {
      {TCode().Call(fails), erCouldNotCallProc, ""},
      {TCode().Call(throws), erException, "'x' is not a valid integer value"},
      {TCode().Call(throwsInt), erException, ""},
      // Through a proc variable the same guard applies.
      {TCode().CallVar(Prog.Int(btProcPtr, throws)), erException, "'x' is not a valid integer value"},
      {TCode().CallVar(Prog.Int(btProcPtr, fails)), erCouldNotCallProc, ""},
  };
  std::vector<std::uint32_t> mains;
  // Each case becomes a proc of its own, so one loaded program serves the whole table; RET is
  // added to a copy, and the table keeps its code unchanged.
  for (auto& c : cases) mains.push_back(Prog.Proc(TCode(c.code).Ret()));
  ASSERT_TRUE(Load());
  for (std::size_t i = 0; i < mains.size(); ++i) {
    EXPECT_FALSE(Exec.CallProcByNumber(nullptr, mains[i])) << i;
    EXPECT_EQ(Exec.ExceptionCode, cases[i].error) << i;
    EXPECT_EQ(Exec.ExceptionParam, cases[i].param) << i;
    EXPECT_EQ(Exec.Stack.Count(), 0u) << i;
  }
  // The last case of the loop failed without an exception, so the throwing one is called again to
  // have its exception object at hand.
  EXPECT_FALSE(Exec.CallProcByNumber(nullptr, mains[1]));
  ASSERT_TRUE(Exec.ExceptionObject);
  try {
    // Rethrowing gives back the host's exception with its original class, which the code and
    // message alone would not preserve. The assertion before it matters, since rethrowing a null
    // pointer is undefined.
    std::rethrow_exception(Exec.ExceptionObject);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

// A native that calls back into the script: the host's event handlers and
// iterating natives do this.
TEST_F(Interpreter, NestedCallsFromANative) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t g = Prog.Var(s32);
  TCode cb;
  cb.Calc(coAdd, G(g), Prog.Int(btS32, 1)).Ret();
  const std::uint32_t callback = Prog.Proc(cb, "CALLBACK");
  Exec.RegisterNativeProc("TWICE",
                          [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
                            const std::int32_t no = E->FindExportedProc("CALLBACK");
                            // Each nested call must come back here when the callback returns, and
                            // not run on into the main block. Two calls of TWICE with two
                            // callbacks each make 4.
                            return E->CallProcByNumber(nullptr, no) && E->CallProcByNumber(nullptr, no);
                          },
                          0, 0);
  const std::uint32_t twice = Prog.External("TWICE");
  TCode c;
  // The local lies on the stack while the nested calls run, so they have to work above it and
  // leave it for the final POP.
  c.PushType(s32).Call(twice).Call(twice).Pop();
  Main(Prog, c);
  (void)callback;
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(g)->Data.S32, 4);
  EXPECT_EQ(Exec.Status, isLoaded);
}

TEST_F(Interpreter, HaltInANestedCallKeepsTheCallersCells) {
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t g = Prog.Var(s32);
  TCode cb;
  cb.Assign(G(g), Prog.Int(btS32, 1)).Assign(G(g), Prog.Int(btS32, 2)).Ret();
  Prog.Proc(cb, "CALLBACK");
  static TScValueRec* hostCell = nullptr;
  Exec.RegisterNativeProc("HOSTCALL",
                          [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
                            TScValueList params;
                            hostCell = ScCreateValue(E->Pool, E->TypeAt(0));
                            params.Append(hostCell);
                            // The host's cell is on the stack when the halt comes. Halt must
                            // remove it from there without freeing it, as the native still writes
                            // to it and disposes of it.
                            E->CallProcByNumber(&params, E->FindExportedProc("CALLBACK"));
                            // The cell is still ours after a halted call.
                            hostCell->Data.S32 = 5;
                            ScDisposeValue(E->Pool, hostCell);
                            return true;
                          },
                          0, 0);
  const std::uint32_t host = Prog.External("HOSTCALL");
  TCode c;
  c.PushType(s32).Call(host).Assign(G(g), Prog.Int(btS32, 99)).Pop();
  Main(Prog, c);
  Exec.OnRunLine = [&](TScExec* E) {
    // The condition first holds after the callback's first assignment, so neither its second one
    // nor the caller's 99 is carried out, although the native itself answers true.
    if (E->CurrentProc && E->Position > 0 && Global(g)->Data.S32 == 1) E->Halt();
  };
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(Exec.Status, isLoaded);
  EXPECT_EQ(Global(g)->Data.S32, 1) << "the halt ends the outer run too";
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  // Just the global remains: a host cell that was never freed would make the count higher.
  EXPECT_EQ(Exec.Pool.UsedCells(), 1u);
}

TEST_F(Interpreter, ResetGlobals) {
  const std::uint32_t g = Prog.Var(Prog.Type(btString));
  TCode c;
  c.Assign(G(g), Prog.Str("set"));
  Main(Prog, c);
  ASSERT_TRUE(Run());
  EXPECT_EQ(ScStringOf(Global(g)), "set") << "kept without ResetGlobalsAfterRun";
  // The reset gives the global its empty starting value but keeps the cell, so it can be read by
  // the same number.
  Exec.ResetGlobals();
  EXPECT_EQ(ScStringOf(Global(g)), "");
}
