// Strings without copies: a string handed to a native as a value parameter
// is the caller's text, not a copy of it, and a string that a statement
// appends to and assigns back to itself grows where it is, with room to
// spare, instead of being copied whole by every append. What scripts see of
// these values is tested by the reference runs (StringValues.pas) and by the
// translation tests; here the texts themselves are looked at.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qn/engine/scDebugExec.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "tests/engine/ScriptFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// What the natives below saw: for each call, whether the argument's text was
// the global's own, and where the global's text was.
struct TSeen {
  std::vector<bool> SameText;
  std::vector<const char*> GlobalText;
  std::string Output;
};

TSeen* SeenOf(TScExec* Exec) { return static_cast<TSeen*>(Exec->HostData); }

// Peek(s): s is a value parameter; the global 0 is the variable passed.
bool PeekNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  const TScValueRec* arg = ScDerefPointer(Stack->Last());
  const TScValueRec* global = Exec->Globals.ItemAt(0);
  SeenOf(Exec)->SameText.push_back(!ScStringOf(global).empty() &&
                                   ScStringOf(arg).data() == ScStringOf(global).data());
  return true;
}

// Note(s): where the text of the string passed is now (the argument shares
// it).
bool NoteNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  SeenOf(Exec)->GlobalText.push_back(ScStringOf(ScDerefPointer(Stack->Last())).data());
  return true;
}

bool OutNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  std::string s;
  ScGetStringParam(Stack, Stack->Count() - 1, s);
  SeenOf(Exec)->Output += s + "\n";
  return true;
}

// The ways a script runs: the interpreter without a hook, the reference
// decoder alone, a debugging interpreter whose hook runs at statements (as
// the host runs scripts while it debugs), and one whose hook is counted at
// loops and calls (as it runs them otherwise).
enum TWay { wPlain, wReference, wStatements, wCounted };
const char* const WayNames[] = {"plain", "reference", "hook at statements", "hook counted at loops and calls"};

TSeen RunWay(const std::string& Text, TWay Way) {
  TSeen seen;
  TScPascalCompiler c;
  ScriptHost(c);
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") {
      Sender->AddFunctionDecl("procedure WriteLn(s: string);");
      Sender->AddFunctionDecl("procedure Peek(s: string);");
      Sender->AddFunctionDecl("procedure Note(s: string);");
    }
    return true;
  };
  std::string bytecode, debugData;
  if (!c.CompileSource(Text) || !c.GetBytecode(bytecode) || !c.GetDebugData(debugData)) {
    ADD_FAILURE() << Text << "\n" << AllMessages(c);
    return seen;
  }
  TScDebugExec debugging;
  TScExec plain;
  TScExec& exec = Way == wStatements || Way == wCounted ? debugging : plain;
  exec.UseTranslation = Way != wReference;
  exec.HostData = &seen;
  exec.RegisterNativeProc("WRITELN", OutNative, 0, 0);
  exec.RegisterNativeProc("PEEK", PeekNative, 0, 0);
  exec.RegisterNativeProc("NOTE", NoteNative, 0, 0);
  if (!exec.LoadBytecode(bytecode)) {
    ADD_FAILURE() << "does not load: " << Text;
    return seen;
  }
  if (Way == wStatements || Way == wCounted) {
    debugging.LoadDebugData(debugData);
    exec.HookStatementsOnly = true;
    exec.HookLoopsAndCalls = Way == wCounted;
    exec.HookAtStatements = Way == wStatements;
    exec.LoopHookInterval = 3;
    exec.OnRunLine = [](TScExec*) {};
  }
  EXPECT_TRUE(exec.RunLoop()) << WayNames[Way] << ": " << Text << "\n"
                              << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
  return seen;
}

}  // namespace

// A value parameter of a native is the caller's text itself (shared until
// either side changes it), however large: Length and Copy of a long text
// cost nothing for its length.
TEST(StringValues, NativeArgumentsShareTheCallersText) {
  const char* const texts[] = {
      // A global, a text made by a built-in, and one grown by appends.
      "var s: string; begin s := 'a text'; Peek(s); end.",
      "var s: string; begin s := StringOfChar('x', 100000); Peek(s); end.",
      "var s: string; i: Integer; begin for i := 1 to 100 do s := s + 'y'; Peek(s); end.",
  };
  for (const char* text : texts) {
    for (const TWay way : {wPlain, wReference, wStatements}) {
      const TSeen seen = RunWay(text, way);
      ASSERT_EQ(seen.SameText.size(), 1u) << text;
      EXPECT_TRUE(seen.SameText[0]) << WayNames[way] << ": the argument is a copy in " << text;
    }
  }
}

// Appending to a string and assigning the sum back to it, in every form the
// compiler writes for it, grows the text in place: out of 300 appends only
// the few that outgrow its room move it. That holds too when parts after the
// first are computed by calls (built-ins, script functions, a list's
// separator and number), for every holder of the string. The texts are
// right too.
TEST(StringValues, AppendsGrowTheTextInPlace) {
  struct TCase {
    const char* Text;
    const char* Output;
  };
  const TCase cases[] = {
      {"var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + 'x'; Note(s); end;"
       " WriteLn(IntToStr(Length(s)) + Copy(s, 299, 5)); end.",
       "300xx\n"},
      {"var s, t: string; c: Char; i: Integer; begin c := 'c'; t := 'tt';"
       " for i := 1 to 300 do begin s := s + c + t + 'k'; Note(s); end;"
       " WriteLn(IntToStr(Length(s)) + Copy(s, 1, 6)); end.",
       "1200cttkct\n"},
      // Parts computed by calls, before the add that takes them.
      {"var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + Chr(48 + i mod 10); Note(s); end;"
       " WriteLn(Copy(s, 1, 4)); end.",
       "1234\n"},
      {"var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + IntToStr(i mod 10) + ';'; Note(s); end;"
       " WriteLn(Copy(s, 1, 6)); end.",
       "1;2;3;\n"},
      // The global appended to through a var parameter.
      {"var s: string; procedure Add(var x: string; y: string); begin x := x + y; end;"
       " var i: Integer; begin for i := 1 to 300 do begin Add(s, 'z'); Note(s); end; WriteLn(Copy(s, 1, 3)); end.",
       "zzz\n"},
      // Parts computed by calls after the first add: a list, a script
      // function's result, Copy, several calls in one statement.
      {"var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + ',' + IntToStr(i); Note(s); end;"
       " WriteLn(Copy(s, 1, 8) + Copy(s, Length(s) - 3, 4)); end.",
       ",1,2,3,4,300\n"},
      {"function F(n: Integer): string; begin Result := Chr(65 + n mod 26); end;"
       " var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + 'x' + F(i); Note(s); end;"
       " WriteLn(Copy(s, 1, 6)); end.",
       "xBxCxD\n"},
      {"var s, t: string; i: Integer; begin t := 'abcdef';"
       " for i := 1 to 300 do begin s := s + Copy(t, i mod 5 + 1, 2) + ';' + IntToStr(i mod 7) + t[2]; Note(s); end;"
       " WriteLn(Copy(s, 1, 14)); end.",
       "bc;1bcd;2bde;3\n"},
      {"var s: string; i: Integer; begin for i := 1 to 300 do"
       " begin s := s + IntToStr(i mod 10) + '=' + IntToStr(i mod 10 * 2) + ' '; Note(s); end;"
       " WriteLn(Copy(s, 1, 12)); end.",
       "1=2 2=4 3=6 \n"},
      // Each kind of holder: a local, a record field, an array element, a
      // var parameter.
      {"function F(n: Integer): string; begin Result := Chr(65 + n mod 26); end;"
       " procedure P; var t: string; i: Integer; begin for i := 1 to 300 do begin t := t + 'x' + F(i); Note(t); end;"
       " WriteLn(Copy(t, 1, 6)); end; begin P; end.",
       "xBxCxD\n"},
      {"function F(n: Integer): string; begin Result := Chr(65 + n mod 26); end;"
       " var r: record k: Integer; n: string; end; i: Integer;"
       " begin for i := 1 to 300 do begin r.n := r.n + 'x' + F(i); Note(r.n); end; WriteLn(Copy(r.n, 1, 6)); end.",
       "xBxCxD\n"},
      {"function F(n: Integer): string; begin Result := Chr(65 + n mod 26); end;"
       " var a: array of string; i: Integer; begin SetArrayLength(a, 3);"
       " for i := 1 to 300 do begin a[1] := a[1] + 'x' + F(i); Note(a[1]); end; WriteLn(Copy(a[1], 1, 6)); end.",
       "xBxCxD\n"},
      {"function F(n: Integer): string; begin Result := Chr(65 + n mod 26); end;"
       " procedure Add(var x: string; n: Integer); begin x := x + 'x' + F(n); Note(x); end;"
       " var s: string; i: Integer; begin for i := 1 to 300 do Add(s, i); WriteLn(Copy(s, 1, 6)); end.",
       "xBxCxD\n"},
      // Holders two steps down (a field of an array element, of a record
      // field, an element of an array field), which the statement reaches
      // through a pointer it keeps below the sum.
      {"function F(n: Integer): string; begin Result := Chr(65 + n mod 26); end;"
       " type TItem = record k: Integer; n: string; end; var a: array[1..2] of TItem; i, j: Integer;"
       " begin j := 2; for i := 1 to 300 do begin a[j].n := a[j].n + 'x' + F(i); Note(a[j].n); end;"
       " WriteLn(Copy(a[2].n, 1, 6)); end.",
       "xBxCxD\n"},
      {"type TInner = record n: string; end; var r: record k: Integer; Inner: TInner; end; i: Integer;"
       " begin for i := 1 to 300 do begin r.Inner.n := r.Inner.n + ',' + IntToStr(i mod 10) + 'k'; Note(r.Inner.n); end;"
       " WriteLn(Copy(r.Inner.n, 1, 6)); end.",
       ",1k,2k\n"},
      {"var r: record k: Integer; a: array[1..2] of string; end; i: Integer;"
       " begin for i := 1 to 300 do begin r.a[1] := r.a[1] + 'x'; Note(r.a[1]); end; WriteLn(Copy(r.a[1], 1, 3)); end.",
       "xxx\n"},
  };
  for (const TCase& c : cases) {
    for (const TWay way : {wPlain, wStatements, wCounted}) {
      const TSeen seen = RunWay(c.Text, way);
      EXPECT_EQ(seen.Output, c.Output) << WayNames[way] << ": " << c.Text;
      ASSERT_EQ(seen.GlobalText.size(), 300u) << c.Text;
      std::size_t moves = 0;
      for (std::size_t i = 1; i < seen.GlobalText.size(); ++i) moves += seen.GlobalText[i] != seen.GlobalText[i - 1];
      EXPECT_LE(moves, 20u) << WayNames[way] << ": " << c.Text;
    }
  }
}
