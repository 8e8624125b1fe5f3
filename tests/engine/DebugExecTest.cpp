// Debugging execution: positions, stepping, pausing, inspection by name and
// position, and the debugger's value display.
#include <gtest/gtest.h>

#include <limits>

#include "qn/engine/scCallBridge.h"
#include "qn/engine/scDebugExec.h"
#include "tests/engine/scTestAsm.h"

namespace qn {

// The inner object of the dotted paths in ValueDisplay: a path such as Font.FaceName reaches it
// through the owner's Font property.
class TFontish : public TComponent {
  QN_CLASS(TFontish, TComponent)

 public:
  using TComponent::TComponent;
  std::string FaceName = "Arial";
  // As a property this shows as 1.500000000000, with twelve decimals, while a Double cell holding
  // the same 1.5 shows in exponent form.
  double Height = 1.5;
};
// The value display finds members by these registered names, so a field left out here would show
// as Unknown Identifier, as Color does.
QN_DEFINE_CLASS_PROPS(TFontish, qnProp<&TFontish::FaceName, &TFontish::FaceName>("FaceName"),
                      qnProp<&TFontish::Height, &TFontish::Height>("Height"));

class TWithFont : public TComponent {
  QN_CLASS(TWithFont, TComponent)

 public:
  using TComponent::TComponent;
  // May be null: a path that has to go through it then shows nil instead of reaching the property
  // behind it.
  TFontish* Font = nullptr;
  bool Visible = true;
};
QN_DEFINE_CLASS_PROPS(TWithFont, qnProp<&TWithFont::Font, &TWithFont::Font>("Font"),
                      qnProp<&TWithFont::Visible, &TWithFont::Visible>("Visible"));

}  // namespace qn

using namespace qn;
using namespace qn::test;

namespace {

// Builds one position record of 21 bytes: the tag 4, then proc number, code offset, source
// position, row and column in four bytes each. The source position is the row times 100, so a test
// can check one against the other.
std::string Position(std::uint32_t Proc, std::uint32_t Code, std::uint32_t Row) {
  return std::string(1, '\x04') + Le(Proc, 4) + Le(Code, 4) + Le(Row * 100, 4) + Le(Row, 4) + Le(1, 4);
}

// P2 (proc 0): one statement, row 20. P1 (proc 1): rows 10 (calls P2) and 11.
// Main (proc 2): rows 1 (calls P1) and 2.
struct TSteppingProgram {
  TProgram Prog;
  std::string Debug;
  // Index of the one global. The procs add 100, 10 and 1 to it, so 111 after a run shows that each
  // statement ran exactly once.
  std::uint32_t Global = 0;

  // The order of the Proc calls fixes the numbers 0, 1 and 2, which Call and the position records
  // use. Adding a proc in between would shift them.
  TSteppingProgram() {
    const std::uint32_t s32 = Prog.Type(btS32);
    Global = Prog.Var(s32);
    TCode p2;
    p2.Calc(coAdd, G(Global), Prog.Int(btS32, 100)).Ret();
    Prog.Proc(p2);
    TCode p1;
    p1.Call(0);
    // The size right after the call is the code offset where the next statement starts; row 11 is
    // tied to it below.
    const std::uint32_t p1Second = p1.Size();
    p1.Calc(coAdd, G(Global), Prog.Int(btS32, 10)).Ret();
    Prog.Proc(p1);
    TCode main;
    main.Call(1);
    const std::uint32_t mainSecond = main.Size();
    main.Calc(coAdd, G(Global), Prog.Int(btS32, 1)).Ret();
    Prog.SetMain(Prog.Proc(main));
    Debug = Position(0, 0, 20) + Position(1, 0, 10) + Position(1, p1Second, 11) + Position(2, 0, 1) +
            Position(2, mainSecond, 2);
    // The record with tag 0 lists the proc names by number. Byte 1 ends each name and a zero byte
    // ends the list; the two ends in a row leave the main block's name empty.
    Debug += std::string(1, '\x00') + "P2\x01P1\x01\x01" + std::string(1, '\0');
  }
};

struct TPause {
  std::int32_t Proc;
  std::uint32_t Row;
};

TEST(DebugExec, StepIntoPausesAtEveryStatementWithAPosition) {
  TSteppingProgram p;
  TScDebugExec exec;
  ASSERT_TRUE(exec.LoadBytecode(p.Prog.Bytecode()));
  // Debug data follows the bytecode it describes, since its records refer to that program's proc
  // numbers and code offsets.
  exec.LoadDebugData(p.Debug);
  std::vector<std::uint32_t> reported;
  std::vector<TPause> pauses;
  exec.OnSourcePosition = [&](TScExec*, std::uint32_t SourcePos, std::uint32_t Row, std::uint32_t Col) {
    reported.push_back(Row);
    EXPECT_EQ(SourcePos, Row * 100);
    EXPECT_EQ(Col, 1u);
  };
  exec.OnWhilePaused = [&](TScExec*) {
    pauses.push_back({exec.CurrentProcNo(), exec.CurrentRow});
    // Choosing a mode inside the handler lets the script go on; stepping into again brings it back
    // here at the next position.
    exec.SetStepIntoMode();
  };
  // Set before the run, so that already the first statement pauses.
  exec.SetStepIntoMode();
  ASSERT_TRUE(exec.RunLoop());
  // The rows follow the calls: 1 enters P1 at 10, which enters P2 at 20, then control returns to
  // 11 and at last to 2.
  EXPECT_EQ(reported, (std::vector<std::uint32_t>{1, 10, 20, 11, 2}));
  ASSERT_EQ(pauses.size(), 5u);
  EXPECT_EQ(pauses[2].Proc, 0);
  EXPECT_EQ(pauses[2].Row, 20u);
  EXPECT_EQ(exec.Globals.ItemAt(p.Global)->Data.S32, 111);
  EXPECT_EQ(exec.ProcNames().StringAt(1), "P1");
}

TEST(DebugExec, StepOverStaysInTheProcAndItsCallers) {
  TSteppingProgram p;
  TScDebugExec exec;
  ASSERT_TRUE(exec.LoadBytecode(p.Prog.Bytecode()));
  exec.LoadDebugData(p.Debug);
  std::vector<std::uint32_t> rows;
  exec.OnWhilePaused = [&](TScExec*) {
    rows.push_back(exec.CurrentRow);
    // Row 1 must be stepped into, because the step over under test starts inside P1, at row 10.
    if (exec.CurrentRow == 1) exec.SetStepIntoMode();
    else exec.SetStepOverMode();
  };
  exec.SetStepIntoMode();
  ASSERT_TRUE(exec.RunLoop());
  // 1 (into) -> 10; step over at 10 skips P2's 20 and stops at 11; step over
  // at 11 does not stop in the main block, whose stack base is the largest.
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{1, 10, 11}));

  // From the main block, step over stops in the called proc.
  ASSERT_TRUE(exec.LoadBytecode(p.Prog.Bytecode()));
  exec.LoadDebugData(p.Debug);
  rows.clear();
  exec.OnWhilePaused = [&](TScExec*) {
    rows.push_back(exec.CurrentRow);
    // Steps over once and then runs freely, so the second pause is the place where that single
    // step ended.
    if (rows.size() == 1) exec.SetStepOverMode();
    else exec.SetRunMode();
  };
  exec.SetStepIntoMode();
  ASSERT_TRUE(exec.RunLoop());
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{1, 10}));
}

TEST(DebugExec, WithoutDebugDataOrPauseHandler) {
  TSteppingProgram p;
  TScDebugExec exec;
  ASSERT_TRUE(exec.LoadBytecode(p.Prog.Bytecode()));
  int reported = 0;
  exec.OnSourcePosition = [&](TScExec*, std::uint32_t, std::uint32_t, std::uint32_t) { ++reported; };
  exec.SetStepIntoMode();
  // A value no position record sets, so that the 0 expected below proves the run itself cleared
  // it.
  exec.CurrentRow = 7;
  ASSERT_TRUE(exec.RunLoop());
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(exec.CurrentRow, 0u);
  EXPECT_EQ(exec.Globals.ItemAt(p.Global)->Data.S32, 111);

  // Suspend without OnWhilePaused does not stop the script.
  exec.LoadDebugData(p.Debug);
  exec.OnRunLine = [&](TScExec* E) { E->Suspend(); };
  ASSERT_TRUE(exec.RunLoop());
  EXPECT_EQ(exec.Status, isLoaded);
  EXPECT_EQ(exec.Globals.ItemAt(p.Global)->Data.S32, 222);

  // Halting from the pause ends the run.
  exec.OnRunLine = nullptr;
  // The pause comes before the statement of row 1 is carried out, so halting here leaves the
  // global at 222.
  exec.OnWhilePaused = [&](TScExec* E) { E->Halt(); };
  exec.SetStepIntoMode();
  exec.RunLoop();
  EXPECT_EQ(exec.Status, isLoaded);
  // The step mode set before the run does not outlast the halt.
  EXPECT_EQ(exec.DebugMode, dmRun);
  EXPECT_EQ(exec.Globals.ItemAt(p.Global)->Data.S32, 222) << "halted at the first statement";
}

TEST(DebugExec, NamesAndValuesOfTheRunningProc) {
  TProgram prog;
  const std::uint32_t s32 = prog.Type(btS32);
  // function F(A: Integer): Integer; var X: Integer; X := A; Result := A + 1
  TCode f;
  // PushType creates the local X. Parameter 0 is the result cell and parameter 1 is A, so both X
  // and the result receive A's value.
  f.PushType(s32).Assign(L(0), P(1)).Assign(P(0), P(1));
  // Taken before the addition: at the pause the result cell still holds 41 and not the final 42.
  const std::uint32_t pausePos = f.Size();
  f.Calc(coAdd, P(0), prog.Int(btS32, 1)).Pop().Ret();
  prog.Proc(f, "F", std::to_string(s32) + " @" + std::to_string(s32));
  TCode main;
  // The argument is pushed first and the result cell last, so the parameters count down from the
  // top of the stack. The caller removes both after the call.
  main.PushType(s32).Assign(L(0), prog.Int(btS32, 41)).PushType(s32).Call(0).Pop().Pop().Ret();
  prog.SetMain(prog.Proc(main));
  // The sole position record, so even in step mode the script pauses nowhere but here, and not in
  // the main block.
  std::string debug = Position(0, pausePos, 5);
  // Tag 2 gives the parameter names of a proc and tag 3 its local names. The literal is split
  // before "A" because \x01A would be read as the single character 0x1A.
  debug += std::string(1, '\x02') + Le(0, 4) + "RESULT\x01" + "A\x01" + std::string(1, '\0');
  debug += std::string(1, '\x03') + Le(0, 4) + "X\x01" + std::string(1, '\0');
  TScDebugExec exec;
  ASSERT_TRUE(exec.LoadBytecode(prog.Bytecode()));
  exec.LoadDebugData(debug);
  // The checks sit inside the handler and would be skipped silently if it never ran; this flag
  // catches that.
  bool seen = false;
  exec.OnWhilePaused = [&](TScExec*) {
    seen = true;
    ASSERT_NE(exec.CurrentParamNames(), nullptr);
    EXPECT_EQ(exec.CurrentParamNames()->StringAt(0), "RESULT");
    EXPECT_EQ(exec.CurrentParamNames()->StringAt(1), "A");
    EXPECT_EQ(exec.CurrentLocalNames()->StringAt(0), "X");
    EXPECT_EQ(exec.ParamValue(0)->Data.S32, 41) << "the result cell";
    EXPECT_EQ(exec.ParamValue(1)->Data.S32, 41);
    EXPECT_EQ(exec.LocalVarValue(0)->Data.S32, 41);
    // An index past the last local or parameter gives null rather than an error: F has one local
    // and two parameters.
    EXPECT_EQ(exec.LocalVarValue(5), nullptr);
    EXPECT_EQ(exec.ParamValue(9), nullptr);
    exec.SetRunMode();
  };
  exec.SetStepIntoMode();
  ASSERT_TRUE(exec.RunLoop());
  EXPECT_TRUE(seen);
  exec.Clear();
  EXPECT_EQ(exec.CurrentDebugInfo, nullptr);
  EXPECT_EQ(exec.ProcNames().Count(), 0u);
}

TEST(DebugExec, ValueDisplay) {
  TScVariantMemoryManager pool;
  auto typeOf = [](std::uint8_t Base) {
    TScTypeRec t;
    t.BaseType = Base;
    return t;
  };
  TScTypeRec u8 = typeOf(btU8), s32 = typeOf(btS32), str = typeOf(btString);
  TScTypeRec rec = typeOf(btRecord);
  // Field and element types are pointers to the local type records, which therefore have to live
  // as long as the values made from them.
  rec.FieldTypes = {&u8, &str};
  TScTypeRec set = typeOf(btSet);
  set.SetByteSize = 1;
  TScTypeRec ptr = typeOf(btPointer), dbl = typeOf(btDouble), arr = typeOf(btArray);
  arr.ElementType = &s32;
  TScTypeRec cls = typeOf(btResourcePointer);
  // With this procedure the cell holds an object, and the display can follow property paths into
  // it.
  cls.ResourceProc = ScClassResourceProc;
  std::string text;

  TScValueRec* r = ScCreateValue(pool, &rec);
  (*r->Data.Block)[0]->Data.U8 = 7;
  ScSetString((*r->Data.Block)[1], "it's");
  ScValueToText(r, "", text);
  // A quote inside a string is doubled, as Pascal source would write it.
  EXPECT_EQ(text, "[7, 'it''s']");

  TScValueRec* s = ScCreateValue(pool, &set);
  ScValueToText(s, "", text);
  EXPECT_EQ(text, "[Invalid]");

  TScValueRec* n = ScCreateValue(pool, &s32);
  n->Data.S32 = -3;
  TScValueRec* p1 = ScCreateValue(pool, &ptr);
  TScValueRec* p2 = ScCreateValue(pool, &ptr);
  p1->Data.Target = n;
  // A pointer to a pointer is followed down to the final value, so p2 shows the -3 of n.
  p2->Data.Target = p1;
  ScValueToText(p2, "", text);
  EXPECT_EQ(text, "-3");
  TScValueRec* nilPtr = ScCreateValue(pool, &ptr);
  ScValueToText(nilPtr, "", text);
  EXPECT_EQ(text, "Nil");

  TScValueRec* d = ScCreateValue(pool, &dbl);
  d->Data.Double = 1.5;
  ScValueToText(d, "", text);
  // The text is 23 characters wide: a blank or minus sign, one digit, fourteen decimals and a
  // four-digit exponent.
  EXPECT_EQ(text, " 1.50000000000000E+0000");
  d->Data.Double = -2.5e-10;
  ScValueToText(d, "", text);
  EXPECT_EQ(text, "-2.50000000000000E-0010");

  TScValueRec* t = ScCreateValue(pool, &str);
  ScSetString(t, "a\rb");
  ScValueToText(t, "", text);
  // A control character leaves the quotes and becomes a number: the carriage return is #13 between
  // two quoted pieces.
  EXPECT_EQ(text, "'a'#13'b'");
  EXPECT_EQ(ScQuoteString(""), "''");
  EXPECT_EQ(ScQuoteString("\t"), "#9");

  TScValueRec* a = ScCreateValue(pool, &arr);
  ScValueToText(a, "", text);
  EXPECT_EQ(text, "[]");

  TWithFont owner(nullptr);
  TFontish* font = new TFontish(&owner);
  owner.Font = font;
  TScValueRec* c = ScCreateValue(pool, &cls);
  ScSetObjectValue(c, &owner);
  // Blanks around the path's parts are ignored, an object shows its class name, and a path that
  // goes on past a plain value stops at it, so Visible.More shows True.
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {"", "TWithFont"},
           {"Font.FaceName", "'Arial'"},
           {" Font . Height", "1.500000000000"},
           {"Font", "TFontish"},
           {"Visible", "True"},
           {"Visible.More", "True"},
           {"Color", "Unknown Identifier"},
       }) {
    ScValueToText(c, path, text);
    EXPECT_EQ(text, expected) << path;
  }
  owner.Font = nullptr;
  ScValueToText(c, "Font.FaceName", text);
  EXPECT_EQ(text, "nil");
  ScSetObjectValue(c, nullptr);
  ScValueToText(c, "", text);
  EXPECT_EQ(text, "nil");

  // The loop disposes n before p1 and p1 before p2, so the pointers are cleared first; otherwise
  // they would refer to cells already disposed of.
  p1->Data.Target = nullptr;
  p2->Data.Target = nullptr;
  for (TScValueRec* v : {r, s, n, p1, p2, nilPtr, d, t, a, c}) ScDisposeValue(pool, v);
}

// Reals display like the runtime's Str(X:23) of an Extended (texts taken from
// fpc -Mdelphi): one rounding from the value's own digits, ties away from zero,
// the sign of zero kept, and the special values right-aligned.
TEST(DebugExec, RealDisplayMatchesRuntimeStr) {
  TScVariantMemoryManager pool;
  TScTypeRec ext;
  ext.BaseType = btExtended;
  TScTypeRec sgl;
  sgl.BaseType = btSingle;
  const long double inf = std::numeric_limits<long double>::infinity();
  // Fifteen significant digits are kept. 1000000000000005 has sixteen and ends in a tie, so it
  // rounds up to 1.00000000000001E+0015, and 0.99999999999999999 carries over into 1.
  const std::vector<std::pair<long double, std::string>> cases = {
      {1.5L, " 1.50000000000000E+0000"},
      {-1.5L, "-1.50000000000000E+0000"},
      {0.0L, " 0.00000000000000E+0000"},
      {-0.0L, "-0.00000000000000E+0000"},
      {1e100L, " 1.00000000000000E+0100"},
      {123456789.123456789L, " 1.23456789123457E+0008"},
      {1e-5L, " 1.00000000000000E-0005"},
      {1e4000L, " 1.00000000000000E+4000"},
      {1.0L / 3, " 3.33333333333333E-0001"},
      {9.999999999999995L, " 9.99999999999999E+0000"},
      {0.99999999999999999L, " 1.00000000000000E+0000"},
      {1000000000000005.0L, " 1.00000000000001E+0015"},
      {1000000000000025.0L, " 1.00000000000003E+0015"},
      {inf, "                   +Inf"},
      {-inf, "                   -Inf"},
      {std::numeric_limits<long double>::quiet_NaN(), "                    Nan"},
  };
  TScValueRec* cell = ScCreateValue(pool, &ext);
  std::string text;
  for (const auto& [value, expected] : cases) {
    ScSetExtended(cell, value);
    ScValueToText(cell, "", text);
    EXPECT_EQ(text, expected) << expected;
  }
  TScValueRec* single = ScCreateValue(pool, &sgl);
  // A Single shows the digits of the value it really stores: 0.1f is about 0.100000001490116,
  // which the display does not shorten to 0.1.
  single->Data.Single = 0.1f;
  ScValueToText(single, "", text);
  EXPECT_EQ(text, " 1.00000001490116E-0001");
  ScDisposeValue(pool, cell);
  ScDisposeValue(pool, single);
}

}  // namespace
