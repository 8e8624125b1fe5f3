// Run-time errors: texts, recording, unwinding to try frames, and how
// returns and nested runs meet the frames.
#include <functional>
#include <stdexcept>

#include "tests/engine/ExecFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// Each test builds bytecode in Prog, runs it and reads the outcome from two globals: Log, a string
// that collects marks in the order the script executes them, and Code, the error number the script
// itself saw. A mark such as "never" sits on a path that must not run, so one comparison of the
// log checks both order and reach.
class Errors : public ExecFixture {
 protected:
  // The two externals are declared before any script procedure, so they take numbers 0 and 1 and a
  // test's first own procedure is number 2. One test calls this again after replacing Prog,
  // because the numbers kept in the fields belong to the program they were made in.
  void SetUp() override {
    S32 = Prog.Type(btS32);
    U8 = Prog.Type(btU8);
    Log = Prog.Var(Prog.Type(btString));
    Code = Prog.Var(U8);
    Fails = Prog.External("FAILS");
    ExceptionType = Prog.External("EXCEPTIONTYPE");
    // Answering false without raising anything is the simplest way to fail: the interpreter turns
    // it into erCouldNotCallProc, which is error 17. EXCEPTIONTYPE needs no registration here,
    // since a bare TScExec provides it too.
    Exec.RegisterNativeProc("FAILS", [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return false; }, 0, 0);
    Exec.OnException = [this](TScExec*, std::uint8_t C, const std::string&, std::exception_ptr, std::uint32_t,
                              std::uint32_t) { Raised.push_back(C); };
  }
  // Appends a mark to the log global.
  Opd Mark(const std::string& Text) { return Prog.Str(Text); }
  // The append is itself a script instruction, so a mark shows up only if execution really passes
  // this point. It returns the code it was given, which lets a test chain the next instruction
  // onto the mark.
  TCode& Note(TCode& C, const std::string& Text) { return C.Calc(coAdd, G(Log), Prog.Str(Text)); }
  // Code := ExceptionType.
  TCode& ReadType(TCode& C) { return C.PushType(U8).Call(ExceptionType).Assign(G(Code), L(0)).Pop(); }
  // Read this after the run; the globals keep their values even when the run ended in an error.
  std::string LogText() { return ScStringOf(Global(Log)); }

  // These are numbers within Prog, not values: S32 and U8 are type numbers, Log and Code global
  // variable numbers, Fails and ExceptionType procedure numbers.
  std::uint32_t S32 = 0, U8 = 0, Log = 0, Code = 0, Fails = 0, ExceptionType = 0;
  // Codes in the order OnException reported them, so its size tells whether an error was reported
  // again on its way through several frames.
  std::vector<std::uint8_t> Raised;
};


}  // namespace

// The parameter matters for some codes only. Code 1 uses it up to the carriage return, so
// "NAME\rdeclaration" gives "Cannot Import NAME"; code 20 puts a prefix before it; code 23 returns
// it unchanged. A number outside the table, such as 99, gets the same text as 24.
TEST(ErrorTexts, Table) {
  struct {
    std::uint8_t code;
    const char* param;
    const char* text;
  } cases[] = {
      {0, "", "No Error"},
      {1, "NAME\rdeclaration", "Cannot Import NAME"},
      {1, "X", "Cannot Import X"},
      {2, "", "Invalid Type"},
      {7, "", "no Main Proc"},
      {8, "", "Out of Global Vars range"},
      {12, "", "Type Mismatch"},
      {15, "", "divide by Zero"},
      {18, "", "Out of Record Fields Range"},
      {20, "boom", "Exception: boom"},
      {22, "", "Null variant error"},
      {23, "my own text", "my own text"},
      {24, "", "Unknown error"},
      {99, "", "Unknown error"},
  };
  // The cast makes a failure print the code as a number; a std::uint8_t would be streamed as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(ScErrorText(c.code, c.param), c.text) << int(c.code);
}

TEST_F(Errors, UncaughtErrorPausesTheRun) {
  TCode c;
  c.Call(Fails);
  Main(Prog, c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.Status, isPaused);
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(Exec.ExceptionProc, 2u) << "after the two externals";
  EXPECT_EQ(Exec.ExceptionPos, 5u);
  EXPECT_EQ(Raised, std::vector<std::uint8_t>{erCouldNotCallProc});
}

// The arguments of Try name the finally part, the except part, the second finally part and the
// end; EndTry 0 closes the protected block, 1 the finally, 2 the except and 3 the second finally.
// Here "a" is logged, Fails jumps to the handler, "b" is logged and 17 stored, then EndTry(2)
// clears the error and goes on at "end" with "c".
TEST_F(Errors, TryExceptCatchesAndClears) {
  TCode c;
  c.Try("", "except", "", "end");
  Note(c, "a").Call(Fails);
  Note(c, "never").EndTry(0).Label("except");
  Note(c, "b");
  ReadType(c).EndTry(2).Label("end");
  Note(c, "c");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "abc");
  EXPECT_EQ(Global(Code)->Data.U8, erCouldNotCallProc) << "the error stays recorded inside the except block";
  EXPECT_EQ(Exec.ExceptionCode, ErNoError);
  EXPECT_EQ(Exec.TryFrames.Count(), 0u);
}

// With no error, EndTry(0) removes the frame and jumps over the handler to "end". ReadType stands
// after the statement and stores 0, so no error is left recorded.
TEST_F(Errors, TryExceptWithoutErrorSkipsTheHandler) {
  TCode c;
  c.Try("", "except", "", "end");
  Note(c, "a").EndTry(0).Label("except");
  Note(c, "never").EndTry(2).Label("end");
  ReadType(c);
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "a");
  EXPECT_EQ(Global(Code)->Data.U8, 0);
}

// EndTry(1) raises the pending error again instead of going on at "end", which is why "never" is
// skipped and the outer handler logs "o". Passing the error on is not a new error, so OnException
// must not be called a second time.
TEST_F(Errors, TryFinallyRunsAndPassesTheErrorOn) {
  TCode c;
  c.Try("", "outer", "", "outerEnd");
  c.Try("finally", "", "", "end");
  Note(c, "a").Call(Fails).EndTry(0).Label("finally");
  Note(c, "f").EndTry(1).Label("end");
  Note(c, "never").EndTry(0).Label("outer");
  Note(c, "o").EndTry(2).Label("outerEnd");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "afo");
  EXPECT_EQ(Raised.size(), 1u) << "the callback sees an error once";
}

// The finally part runs first although no handler exists further out; the run pauses only when
// EndTry(1) finds no frame to pass the error to.
TEST_F(Errors, TryFinallyWithoutHandlerPauses) {
  TCode c;
  c.Try("finally", "", "", "end");
  Note(c, "a").Call(Fails).EndTry(0).Label("finally");
  Note(c, "f").EndTry(1).Label("end");
  Note(c, "never");
  Main(Prog, c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(LogText(), "af");
  EXPECT_EQ(Exec.Status, isPaused);
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
}

// Ret inside the protected block is held back: the finally part runs, and its EndTry(1) then
// completes the return to the caller. Going on at "end" instead would log "never2", and running
// the finally part twice would log "affr".
TEST_F(Errors, ReturnInsideTryFinallyRunsTheFinallyOnce) {
  TCode proc;
  proc.Try("", "", "", "e1").EndTry(0).Label("e1");  // an unrelated finished try
  proc.Try("finally", "", "", "end");
  Note(proc, "a").Ret();
  Note(proc, "never").EndTry(0).Label("finally");
  // A nested try inside the finally block must not resume the RET early.
  proc.Try("inner", "", "", "innerEnd").EndTry(0).Label("inner").EndTry(1).Label("innerEnd");
  Note(proc, "f").EndTry(1).Label("end");
  Note(proc, "never2").Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.Call(fn);
  Note(c, "r");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "afr");
  EXPECT_EQ(Exec.TryFrames.Count(), 0u);
}

// Ret must drop the frames its own call pushed. If the frame stayed, the later failure in the main
// block would jump into a procedure that has already returned and log "wrong handler".
TEST_F(Errors, ReturnFromTryExceptRemovesTheCallsFrames) {
  // procedure P; try exit; except ... end;
  TCode proc;
  proc.Try("", "except", "", "end").Ret().EndTry(0).Label("except");
  Note(proc, "wrong handler").EndTry(2).Label("end").Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.Call(fn).Call(Fails);
  Main(Prog, c);
  EXPECT_FALSE(Run()) << "the error after the call is not caught by the dead call's frame";
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
}

// The return crosses two frames. The inner one has just an except part, which a return does not
// run, so it is dropped; the outer one has a finally part, which must run before the return
// completes.
TEST_F(Errors, ExitFromTryExceptInsideTryFinallyRunsTheFinally) {
  TCode proc;
  proc.Try("finally", "", "", "end");
  proc.Try("", "except", "", "innerEnd").Ret().EndTry(0).Label("except").EndTry(2).Label("innerEnd");
  proc.EndTry(0).Label("finally");
  Note(proc, "f").EndTry(1).Label("end").Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.Call(fn);
  Note(c, "r");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "fr");
}

// Leaving the handler by Ret skips EndTry(2), the usual place where the error is cleared, so the
// return has to clear it. The caller's ReadType would otherwise store 17 instead of 0.
TEST_F(Errors, ExitFromAnExceptBlockEndsTheHandling) {
  TCode proc;
  proc.Try("", "except", "", "end").Call(Fails).EndTry(0).Label("except").Ret().EndTry(2).Label("end").Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.Call(fn);
  ReadType(c);
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(Global(Code)->Data.U8, 0);
}

TEST_F(Errors, ErrorInsideTheSecondFinallyRunsItOnce) {
  // try a except b finally f end, with the protected block ending normally
  // and an error inside f.
  TCode c;
  c.Try("", "outer", "", "outerEnd");
  c.Try("", "except", "finally2", "end");
  Note(c, "a").EndTry(0).Label("except");
  Note(c, "never").EndTry(2).Label("finally2");
  // The frame is already in its last part when this fails, so the error must go to the outer
  // frame. Entering finally2 again would log a second "f", and EndTry(3) is not reached at all.
  Note(c, "f").Call(Fails).EndTry(3).Label("end");
  Note(c, "never2").EndTry(0).Label("outer");
  Note(c, "o").EndTry(2).Label("outerEnd");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "afo");
}

// EndTry(2) ends the error and leads into finally2. As nothing is pending by then, EndTry(3) goes
// on at "end" and "z" is logged, unlike a finally part that runs for an unhandled error.
TEST_F(Errors, TryExceptFinallyAfterAnError) {
  TCode c;
  c.Try("", "except", "finally2", "end");
  Note(c, "a").Call(Fails).EndTry(0).Label("except");
  Note(c, "e").EndTry(2).Label("finally2");
  Note(c, "f").EndTry(3).Label("end");
  Note(c, "z");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "aefz");
}

TEST_F(Errors, PushExceptionHandlerChecksItsTargets) {
  TCode c;
  // One opcode byte and four targets of 4 bytes make 17 bytes, so the 100 in the except place
  // points far beyond this short procedure. The instruction must fail before it pushes a frame, or
  // a later error would jump outside the code.
  c.Raw(std::string("\x13") + Le(0xFFFFFFFF, 4) + Le(100, 4) + Le(0xFFFFFFFF, 4) + Le(0, 4));
  Main(Prog, c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, ErOutOfRange);
  EXPECT_EQ(Exec.TryFrames.Count(), 0u);
  TProgram p;
  TCode pop;
  pop.EndTry(0).Ret();
  p.SetMain(p.Proc(pop));
  // A separate interpreter, so the ErOutOfRange expected below cannot be left over from the run
  // above.
  TScExec exec;
  ASSERT_TRUE(exec.LoadBytecode(p.Bytecode()));
  EXPECT_FALSE(exec.RunLoop());
  EXPECT_EQ(exec.ExceptionCode, ErOutOfRange) << "POPEXCEPTIONHANDLER without a frame";
}

TEST_F(Errors, ANestedRunDoesNotUnwindIntoItsCallersHandlers) {
  // The callback fails; the native's caller has a try/except around the
  // native's call and catches the error there, after the native returned.
  TCode cb;
  Note(cb, "cb").Call(Fails);
  Note(cb, "never").Ret();
  Prog.Proc(cb, "CALLBACK");
  // Static because the native is a lambda without captures and could not reach a local variable
  // otherwise.
  static bool nativeReturned = false;
  Exec.RegisterNativeProc("RUNCALLBACK",
                          [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
                            // This starts a run inside the outer run. The callback's error has to
                            // end that inner run and come back as false; jumping straight to the
                            // outer handler would leave this C++ frame in the middle of its call,
                            // and nativeReturned would stay false.
                            const bool ok = E->CallProcByNumber(nullptr, E->FindExportedProc("CALLBACK"));
                            nativeReturned = true;
                            return ok;
                          },
                          0, 0);
  const std::uint32_t run = Prog.External("RUNCALLBACK");
  TCode c;
  c.Try("", "except", "", "end").Call(run);
  Note(c, "never").EndTry(0).Label("except");
  Note(c, "e");
  ReadType(c).EndTry(2).Label("end");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_TRUE(nativeReturned);
  EXPECT_EQ(LogText(), "cbe");
  EXPECT_EQ(Global(Code)->Data.U8, erCouldNotCallProc);
}

// The callback succeeds while the outer except block is handling error 17. Finishing the inner run
// must not reset the recorded error, so ReadType after the call still stores 17.
TEST_F(Errors, ANestedRunKeepsTheErrorItsCallerHandles) {
  TCode cb;
  Note(cb, "cb").Ret();
  Prog.Proc(cb, "CALLBACK");
  Exec.RegisterNativeProc("RUNCALLBACK",
                          [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
                            return E->CallProcByNumber(nullptr, E->FindExportedProc("CALLBACK"));
                          },
                          0, 0);
  const std::uint32_t run = Prog.External("RUNCALLBACK");
  TCode c;
  c.Try("", "except", "", "end").Call(Fails).EndTry(0).Label("except").Call(run);
  ReadType(c).EndTry(2).Label("end");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "cb");
  EXPECT_EQ(Global(Code)->Data.U8, erCouldNotCallProc);
}

// The native's own answer decides: it ignores the callback's failure and returns true, so the
// script goes on after the call as if nothing had failed.
TEST_F(Errors, ANativeMayHandleItsCallbacksFailure) {
  TCode cb;
  cb.Call(Fails).Ret();
  Prog.Proc(cb, "CALLBACK");
  Exec.RegisterNativeProc("TRYCALLBACK",
                          [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
                            E->CallProcByNumber(nullptr, E->FindExportedProc("CALLBACK"));
                            return true;
                          },
                          0, 0);
  TCode c;
  c.Call(Prog.External("TRYCALLBACK"));
  Note(c, "after");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "after");
}

// One value is pushed before the try, one inside it and two in the procedure. The error must drop
// the last three and keep the first, which the Pop at "end" removes. A wrong depth would show in
// the stack count or as extra cells in the pool.
TEST_F(Errors, ErrorsUnwindTheStackToTheFrame) {
  TCode proc;
  proc.PushType(S32).PushType(S32).Call(Fails).Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.PushType(S32).Try("", "except", "", "end").PushType(S32).Call(fn).EndTry(0).Label("except").EndTry(2);
  c.Label("end").Pop();
  Main(Prog, c);
  const std::uint32_t before = Exec.Pool.UsedCells();
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(Exec.Stack.Count(), 0u);
  EXPECT_EQ(Exec.Pool.UsedCells(), before + 2) << "only the two globals are left";
}

// A try statement inside an except block runs with the caught error still
// recorded; it neither re-raises that error when it ends normally nor runs
// its own except part for it, and an error it handles itself gives the
// enclosing handler's error back.
TEST_F(Errors, TryStatementsInsideAnExceptBlockLeaveItsErrorAlone) {
  struct {
    const char* what;
    std::function<void(TCode&)> inner;
    const char* log;
  } cases[] = {
      {"try/finally",
       [this](TCode& c) {
         c.Try("fin", "", "", "iend");
         Note(c, "b").EndTry(0).Label("fin");
         Note(c, "f").EndTry(1).Label("iend");
       },
       "abfz"},
      {"try/except",
       [this](TCode& c) {
         c.Try("", "iexc", "", "iend");
         Note(c, "b").EndTry(0).Label("iexc");
         Note(c, "never").EndTry(2).Label("iend");
       },
       "abz"},
      {"try/finally/except",
       [this](TCode& c) {
         // With the protected block ending normally, control goes from EndTry(0) to "fin", and
         // EndTry(1) must then jump over "iexc" to "iend". The recorded error belongs to the outer
         // handler and must not count as a reason to enter this except part.
         c.Try("fin", "iexc", "", "iend");
         Note(c, "b").EndTry(0).Label("fin");
         Note(c, "f").EndTry(1).Label("iexc");
         Note(c, "never").EndTry(2).Label("iend");
       },
       "abfz"},
      {"try/except/finally",
       [this](TCode& c) {
         c.Try("", "iexc", "fin2", "iend");
         Note(c, "b").EndTry(0).Label("iexc");
         Note(c, "never").EndTry(2).Label("fin2");
         Note(c, "f").EndTry(3).Label("iend");
       },
       "abfz"},
      {"try/except handling an error of its own",
       [this](TCode& c) {
         // An invalid opcode raises a different code than Fails does. That lets the check of Code
         // after the inner statement tell the outer error, 17, from the inner one that was just
         // handled.
         c.Try("", "iexc", "", "iend").Raw("\x16");  // invalid opcode
         Note(c, "never").EndTry(0).Label("iexc");
         Note(c, "i").EndTry(2).Label("iend");
       },
       "aiz"},
  };
  for (auto& t : cases) {
    // A fresh program per case keeps procedures and globals of the previous case out; SetUp then
    // declares the types, globals and externals again in it.
    Prog = TProgram();
    SetUp();
    TCode c;
    c.Try("", "except", "", "end");
    Note(c, "a").Call(Fails).EndTry(0).Label("except");
    t.inner(c);
    ReadType(c).EndTry(2).Label("end");
    Note(c, "z");
    Main(Prog, c);
    // Each case gets its own interpreter, so frames or errors left by one case cannot affect the
    // next. FAILS has to be registered again, as registrations belong to the interpreter.
    TScExec exec;
    exec.RegisterNativeProc("FAILS", [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) { return false; }, 0, 0);
    ASSERT_TRUE(exec.LoadBytecode(Prog.Bytecode())) << t.what;
    EXPECT_TRUE(exec.RunLoop()) << t.what << ": error " << int(exec.ExceptionCode) << "\n" << Prog.Listing();
    EXPECT_EQ(ScStringOf(exec.Globals.ItemAt(Log)), t.log) << t.what;
    EXPECT_EQ(exec.Globals.ItemAt(Code)->Data.U8, erCouldNotCallProc)
        << t.what << ": the handler still sees the error it caught";
    EXPECT_EQ(exec.ExceptionCode, ErNoError) << t.what;
    EXPECT_EQ(exec.TryFrames.Count(), 0u) << t.what;
  }
}

TEST_F(Errors, ATryStatementInsideAFinallyBlockKeepsTheErrorGoing) {
  TCode c;
  c.Try("", "outer", "", "outerEnd");
  c.Try("fin", "", "", "end");
  Note(c, "a").Call(Fails).EndTry(0).Label("fin");
  // This raises and handles a second error while 17 is still waiting for EndTry(1). Ending the
  // inner handler must bring 17 back rather than clear it, or the outer handler would not run and
  // Code would stay 0.
  c.Try("", "iexc", "", "iend").Raw("\x16").EndTry(0).Label("iexc").EndTry(2).Label("iend");
  Note(c, "f").EndTry(1).Label("end");
  Note(c, "never").EndTry(0).Label("outer");
  ReadType(c).EndTry(2).Label("outerEnd");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "af");
  EXPECT_EQ(Global(Code)->Data.U8, erCouldNotCallProc) << "the first error reaches the outer handler";
}

// Ret in the handler is held back until finally2 has run, and EndTry(3) then completes it. The log
// "fr" shows that "never" after "end" is skipped, and the 0 in Code that the caught error ended
// with the return.
TEST_F(Errors, ExitFromAnExceptBlockRunsItsFinallyPartAndReturns) {
  // procedure P; try Fails except exit finally f end;
  TCode proc;
  proc.Try("", "except", "finally2", "end").Call(Fails).EndTry(0).Label("except").Ret().EndTry(2).Label("finally2");
  Note(proc, "f").EndTry(3).Label("end");
  Note(proc, "never").Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.Call(fn);
  Note(c, "r");
  ReadType(c);
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "fr");
  EXPECT_EQ(Global(Code)->Data.U8, 0);
  EXPECT_EQ(Exec.TryFrames.Count(), 0u);
}

// Here Ret replaces the pending error: EndTry(1), which would raise it again, is not reached. The
// caller goes on normally and logs "r".
TEST_F(Errors, ExitFromAFinallyBlockRunningForAnErrorEndsThatError) {
  TCode proc;
  proc.Try("finally", "", "", "end").Call(Fails).EndTry(0).Label("finally");
  Note(proc, "f").Ret().EndTry(1).Label("end");
  Note(proc, "never").Ret();
  const std::uint32_t fn = Prog.Proc(proc);
  TCode c;
  c.Call(fn);
  Note(c, "r");
  Main(Prog, c);
  EXPECT_TRUE(Run()) << State();
  EXPECT_EQ(LogText(), "fr");
  EXPECT_EQ(Exec.ExceptionCode, ErNoError);
}

// Two errors are alive at once. While the native runs it sees the callback's erInvalidOpcode; once
// it returns true, the 17 the finally block runs for must be recorded again, so ReadType stores it
// and EndTry(1) raises it.
TEST_F(Errors, ANativeHandlingItsCallbacksFailureKeepsTheCallersError) {
  TCode cb;
  cb.Raw("\x16").Ret();
  Prog.Proc(cb, "CALLBACK");
  Exec.RegisterNativeProc("TRYCALLBACK",
                          [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
                            EXPECT_FALSE(E->CallProcByNumber(nullptr, E->FindExportedProc("CALLBACK")));
                            EXPECT_EQ(E->ExceptionCode, erInvalidOpcode) << "the native sees why its callback failed";
                            return true;
                          },
                          0, 0);
  const std::uint32_t tryCallback = Prog.External("TRYCALLBACK");
  TCode c;
  c.Try("finally", "", "", "end").Call(Fails).EndTry(0).Label("finally").Call(tryCallback);
  ReadType(c).EndTry(1).Label("end");
  Note(c, "never");
  Main(Prog, c);
  EXPECT_FALSE(Run()) << "the error the finally block runs for is not lost";
  EXPECT_EQ(Global(Code)->Data.U8, erCouldNotCallProc);
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(LogText(), "");
}

TEST_F(Errors, ANativeFailingAfterACallbackThatCaughtAnErrorStillFails) {
  // The callback raises and catches an error of its own, then the native
  // answers false for a reason of its own: that is error 17.
  TCode cb;
  cb.Try("", "except", "", "end").Raw("\x16").EndTry(0).Label("except").EndTry(2).Label("end").Ret();
  Prog.Proc(cb, "CALLBACK");
  Exec.RegisterNativeProc("CALLTHENFAIL",
                          [](TScExec* E, TScProcRec*, TScValueList*, TScValueList*) {
                            // The callback handled its own error, so the call counts as a success
                            // and leaves nothing recorded that could stand in for the native's
                            // failure.
                            EXPECT_TRUE(E->CallProcByNumber(nullptr, E->FindExportedProc("CALLBACK")));
                            return false;
                          },
                          0, 0);
  TCode c;
  c.Call(Prog.External("CALLTHENFAIL"));
  Note(c, "never");
  Main(Prog, c);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(Exec.Status, isPaused);
  EXPECT_EQ(LogText(), "");
}


namespace {

// A host whose error handler throws: the exception leaves the run, and the
// constant the failing instruction had read (a string cell of the pool)
// goes back to the pool instead of leaking (the sanitizer's leak check at
// exit sees it otherwise).
TEST_F(Errors, AThrowingHandlerLeaksNoConstantOfTheInstruction) {
  const std::uint32_t str = Prog.Type(btString);
  const std::uint32_t array = Prog.Var(Prog.StaticArray(str, 3));
  const std::uint32_t flag = Prog.Var(Prog.Type(btU8));
  TCode c;
  // The constant is read before the second operand, where index 7 is outside the array of 3. The
  // error therefore comes up while the instruction still holds the constant's cell.
  c.Compare(cpEqual, G(flag), Prog.Str("a string constant of the pool"), Elem(G(array), 7)).Ret();
  Prog.SetMain(Prog.Proc(c));
  Load();
  int calls = 0;
  // Replaces the fixture's handler. The throw passes through RunLoop itself, so the cell has to be
  // released during C++ unwinding, not by the interpreter's normal error path.
  Exec.OnException = [&calls](TScExec*, std::uint8_t, const std::string&, std::exception_ptr, std::uint32_t,
                              std::uint32_t) {
    ++calls;
    throw std::runtime_error("the host stops the script");
  };
  EXPECT_THROW(Exec.RunLoop(), std::runtime_error);
  EXPECT_EQ(calls, 1);
  Exec.Halt();
}

}  // namespace
