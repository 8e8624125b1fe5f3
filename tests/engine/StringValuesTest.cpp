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

// Note: where the text of global 0 is now.
bool NoteNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList*) {
  SeenOf(Exec)->GlobalText.push_back(ScStringOf(Exec->Globals.ItemAt(0)).data());
  return true;
}

bool OutNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  std::string s;
  ScGetStringParam(Stack, Stack->Count() - 1, s);
  SeenOf(Exec)->Output += s + "\n";
  return true;
}

// The ways a script runs: the interpreter without a hook, the reference
// decoder alone, and a debugging interpreter whose hook runs at statements
// (as the host runs scripts).
enum TWay { wPlain, wReference, wStatements };
const char* const WayNames[] = {"plain", "reference", "hook at statements"};

TSeen RunWay(const std::string& Text, TWay Way) {
  TSeen seen;
  TScPascalCompiler c;
  ScriptHost(c);
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") {
      Sender->AddFunctionDecl("procedure WriteLn(s: string);");
      Sender->AddFunctionDecl("procedure Peek(s: string);");
      Sender->AddFunctionDecl("procedure Note;");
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
  TScExec& exec = Way == wStatements ? debugging : plain;
  exec.UseTranslation = Way != wReference;
  exec.HostData = &seen;
  exec.RegisterNativeProc("WRITELN", OutNative, 0, 0);
  exec.RegisterNativeProc("PEEK", PeekNative, 0, 0);
  exec.RegisterNativeProc("NOTE", NoteNative, 0, 0);
  if (!exec.LoadBytecode(bytecode)) {
    ADD_FAILURE() << "does not load: " << Text;
    return seen;
  }
  if (Way == wStatements) {
    debugging.LoadDebugData(debugData);
    exec.HookStatementsOnly = true;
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
// the few that outgrow its room move it. The texts are right too.
TEST(StringValues, AppendsGrowTheTextInPlace) {
  struct TCase {
    const char* Text;
    const char* Output;
  };
  const TCase cases[] = {
      {"var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + 'x'; Note; end;"
       " WriteLn(IntToStr(Length(s)) + Copy(s, 299, 5)); end.",
       "300xx\n"},
      {"var s, t: string; c: Char; i: Integer; begin c := 'c'; t := 'tt';"
       " for i := 1 to 300 do begin s := s + c + t + 'k'; Note; end;"
       " WriteLn(IntToStr(Length(s)) + Copy(s, 1, 6)); end.",
       "1200cttkct\n"},
      // Parts computed by calls, before the add that takes them.
      {"var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + Chr(48 + i mod 10); Note; end;"
       " WriteLn(Copy(s, 1, 4)); end.",
       "1234\n"},
      {"var s: string; i: Integer; begin for i := 1 to 300 do begin s := s + IntToStr(i mod 10) + ';'; Note; end;"
       " WriteLn(Copy(s, 1, 6)); end.",
       "1;2;3;\n"},
      // The global appended to through a var parameter.
      {"var s: string; procedure Add(var x: string; y: string); begin x := x + y; end;"
       " var i: Integer; begin for i := 1 to 300 do begin Add(s, 'z'); Note; end; WriteLn(Copy(s, 1, 3)); end.",
       "zzz\n"},
  };
  for (const TCase& c : cases) {
    for (const TWay way : {wPlain, wStatements}) {
      const TSeen seen = RunWay(c.Text, way);
      EXPECT_EQ(seen.Output, c.Output) << WayNames[way] << ": " << c.Text;
      ASSERT_EQ(seen.GlobalText.size(), 300u) << c.Text;
      std::size_t moves = 0;
      for (std::size_t i = 1; i < seen.GlobalText.size(); ++i) moves += seen.GlobalText[i] != seen.GlobalText[i - 1];
      EXPECT_LE(moves, 20u) << WayNames[way] << ": " << c.Text;
    }
  }
}
