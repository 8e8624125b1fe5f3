// Script procedures as host event handlers: method values, arguments both
// ways, results, script errors, and method values that outlive their
// interpreter or are called from another thread.
#include <thread>

#include "qn/engine/scClassImport.h"
#include "qn/engine/scEventThunks.h"
#include "tests/engine/BridgeFixture.h"

namespace qn {
QN_EVENT_TYPE(TCloseQueryEvent, void(TObject* Sender, bool& CanClose));
QN_EVENT_TYPE(TSum5Event, std::int32_t(std::int32_t A, std::int32_t B, std::int32_t C, std::int32_t D,
                                       std::int32_t E));
QN_EVENT_TYPE(TTextEvent, std::string(const std::string& S, std::int32_t& N));
}  // namespace qn

using namespace qn;
using namespace qn::test;

namespace {

struct TThunkListener {
  int Count = 0;
  void Fire(TObject*) { ++Count; }
};

class EventThunks : public BridgeFixture {
 protected:
  std::uint32_t S32 = 0, U8 = 0, Str = 0, Cls = 0;
  std::uint32_t Seen = 0;  // global the handlers write
  std::uint32_t CloseProc = 0, SumProc = 0, TextProc = 0, FailProc = 0;

  void SetUp() override {
    S32 = Prog.Type(btS32);
    U8 = Prog.Type(btU8);
    Str = Prog.Type(btString);
    Cls = Prog.NewType(btResourcePointer, Le(5, 4) + "Class", "TCOMPONENT");
    Seen = Prog.Var(Cls);
    // Proc 0 is the main block, as the compiler numbers it: method values
    // take 0 for "no procedure".
    TCode main;
    main.Ret();
    Prog.SetMain(Prog.Proc(main));
    const std::string s32 = std::to_string(S32);
    // procedure CloseQuery(Sender: TObject; var CanClose: Boolean): Seen := Sender; CanClose := False
    TCode close;
    close.Assign(G(Seen), P(0)).Assign(P(1), Prog.Int(btU8, 0)).Ret();
    CloseProc = Prog.Proc(close, "CLOSEQUERY", "-1 @" + std::to_string(Cls) + " !" + std::to_string(U8));
    // function Sum5(a, b, c, d, e: Integer): Integer = a + 2b + 3c + 4d + 5e
    TCode sum;
    sum.Assign(P(0), P(1));
    for (std::uint32_t i = 2; i <= 5; ++i)
      for (std::uint32_t k = 0; k < i; ++k) sum.Calc(coAdd, P(0), P(i));
    sum.Ret();
    SumProc = Prog.Proc(sum, "SUM5", s32 + " @" + s32 + " @" + s32 + " @" + s32 + " @" + s32 + " @" + s32);
    // function Text(S: string; var N: Integer): string = S + S; N := N + 1
    TCode text;
    text.Assign(P(0), P(1)).Calc(coAdd, P(0), P(1)).Calc(coAdd, P(2), Prog.Int(btS32, 1)).Ret();
    TextProc = Prog.Proc(text, "TEXT", std::to_string(Str) + " @" + std::to_string(Str) + " !" + s32);
    // procedure Fail(Sender: TObject): raises a custom error
    const std::uint32_t raise = Prog.External("RAISEEXCEPTION");
    TCode fail;
    fail.PushType(Str).Assign(L(0), Prog.Str("from the script")).PushType(S32);
    fail.Assign(L(1), Prog.Int(btS32, erCustomError)).Call(raise).Pop().Pop().Ret();
    FailProc = Prog.Proc(fail, "FAIL", "-1 @" + std::to_string(Cls));
    ASSERT_TRUE(Load()) << State();
  }

  template <class E>
  E Make(std::uint32_t ProcNo) {
    TMethod m;
    std::string why;
    EXPECT_TRUE(ScMakeScriptMethod(&Exec, ProcNo, E::TypeInfo(), m, &why)) << why;
    return E(m);
  }
};

TEST_F(EventThunks, MethodValuesAndProcNumbers) {
  TMethod a, b;
  ASSERT_TRUE(ScMakeScriptMethod(&Exec, SumProc, TSum5Event::TypeInfo(), a));
  ASSERT_TRUE(ScMakeScriptMethod(&Exec, SumProc, TSum5Event::TypeInfo(), b));
  EXPECT_EQ(a, b) << "one thunk record per proc";
  EXPECT_EQ(ScThunkData(&Exec, SumProc), ScThunkData(&Exec, SumProc));
  EXPECT_EQ(ScScriptMethodProcNo(a), SumProc);
  TMethod empty;
  ASSERT_TRUE(ScMakeScriptMethod(&Exec, 0, TSum5Event::TypeInfo(), empty));
  EXPECT_FALSE(empty.Assigned());
  TThunkListener host;
  TNotifyEvent foreign = TNotifyEvent::Of<&TThunkListener::Fire>(&host);
  EXPECT_EQ(ScScriptMethodProcNo(foreign.Method()), 0u) << "a host's own handler";
  TMethod odd{a.Code, reinterpret_cast<void*>(std::uintptr_t{0x12345})};
  EXPECT_EQ(ScScriptMethodProcNo(odd), 0u);
  std::string why;
  TMethod m;
  EXPECT_FALSE(ScMakeScriptMethod(&Exec, SumProc, TNotifyEvent::TypeInfo(), m, &why));
  EXPECT_EQ(why, "the procedure has 5 parameters, the event 1");
  EXPECT_FALSE(ScMakeScriptMethod(&Exec, CloseProc, TTextEvent::TypeInfo(), m, &why));
  EXPECT_FALSE(ScMakeScriptMethod(&Exec, 999, TNotifyEvent::TypeInfo(), m, &why));
}

TEST_F(EventThunks, ArgumentsAndResults) {
  TComponent sender(nullptr);
  bool canClose = true;
  Make<TCloseQueryEvent>(CloseProc)(&sender, canClose);
  EXPECT_FALSE(canClose) << "the var argument is written back";
  EXPECT_EQ(ScObjectOfValue(Global(Seen)), &sender);
  EXPECT_EQ(Make<TSum5Event>(SumProc)(1, 2, 3, 4, 5), 1 + 4 + 9 + 16 + 25);
  std::int32_t n = 41;
  EXPECT_EQ(Make<TTextEvent>(TextProc)("ab", n), "abab");
  EXPECT_EQ(n, 42);
  EXPECT_EQ(Exec.Stack.Count(), 0u);
}

// A handler's declaration is the one read with the bytecode: making method
// values and raising events do not read the text again.
TEST_F(EventThunks, TheDeclarationIsReadWhenLoaded) {
  Exec.Procs.ItemAt(SumProc)->ExportDecl = "not a declaration";
  TMethod m;
  std::string why;
  ASSERT_TRUE(ScMakeScriptMethod(&Exec, SumProc, TSum5Event::TypeInfo(), m, &why)) << why;
  EXPECT_EQ(TSum5Event(m)(1, 2, 3, 4, 5), 1 + 4 + 9 + 16 + 25);
}

TEST_F(EventThunks, ScriptErrorsReachTheHost) {
  TNotifyEvent e = Make<TNotifyEvent>(FailProc);
  try {
    e(nullptr);
    FAIL() << "no exception";
  } catch (const EScException& x) {
    EXPECT_EQ(x.Message(), ScErrorText(erCustomError, "from the script"));
    EXPECT_EQ(x.Exec, &Exec);
    EXPECT_EQ(x.ProcNumber, FailProc);
  }
  // The interpreter stays usable.
  EXPECT_EQ(Make<TSum5Event>(SumProc)(1, 0, 0, 0, 0), 1);
}

TEST_F(EventThunks, StaleAndForeignThreadCalls) {
  TSum5Event e = Make<TSum5Event>(SumProc);
  bool raised = false;
  std::thread t([&] {
    try {
      e(1, 1, 1, 1, 1);
    } catch (const EScException&) {
      raised = true;
    }
  });
  t.join();
  EXPECT_TRUE(raised) << "another thread may not enter the interpreter";
  Exec.Clear();
  EXPECT_THROW(e(1, 1, 1, 1, 1), EScException) << "the interpreter was cleared";
  EXPECT_EQ(ScScriptMethodProcNo(e.Method()), 0u);
}

}  // namespace
