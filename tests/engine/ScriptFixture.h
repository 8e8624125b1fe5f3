// Compiling and running whole scripts, as the host does: the compiler with
// the host's options, a WriteLn routine that collects the output, and an
// interpreter with its built-ins. Shared by the statement, expression and
// reference-run tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <functional>
#include <vector>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scErrors.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"

namespace qn::test {

// What compiling and running a script gave.
struct TScriptRun {
  bool Compiled = false;
  std::string Messages;  // one formatted message a line
  std::string Bytecode;
  bool Ran = false;
  std::string Output;  // the WriteLn lines, each ended by "\n"
  std::uint8_t ErrorCode = 0;
  std::string ErrorText;
};

inline bool ScWriteLnNative(TScExec* Exec, TScProcRec*, TScValueList*, TScValueList* Stack) {
  std::string s;
  ScGetStringParam(Stack, Stack->Count() - 1, s);
  *static_cast<std::string*>(Exec->HostData) += s + "\n";
  return true;
}

// Declares WriteLn for every compilation; units named in a uses clause are
// accepted and declare nothing.
inline void ScriptHost(TScPascalCompiler& C) {
  C.AcceptEndWithoutBegin = true;
  C.AcceptMissingMainBlock = true;
  C.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") Sender->AddFunctionDecl("procedure WriteLn(s: string);");
    return true;
  };
}

inline std::string AllMessages(const TScPascalCompiler& C) {
  std::string lines;
  for (std::uint32_t i = 0; i < C.MessageCount(); ++i) lines += C.MessageAt(i)->FormatMessage() + "\n";
  return lines;
}

// Runs already compiled bytecode; Prepare may install imports first.
inline void RunBytecode(TScriptRun& R, const std::function<void(TScExec&)>& Prepare = nullptr) {
  TScExec exec;
  exec.HostData = &R.Output;
  if (Prepare) Prepare(exec);
  exec.RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
  if (!exec.LoadBytecode(R.Bytecode)) {
    R.ErrorCode = exec.ExceptionCode;
    R.ErrorText = "load: " + ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
    return;
  }
  // Temporaries balance: when the main block reaches its final RET, every
  // cell it pushed has been popped again.
  std::uint32_t left = 0;
  if (!exec.OnRunLine) {
    exec.OnRunLine = [&left](TScExec* E) {
      const TScProcRec* main = E->Procs.ItemAt(E->MainProc);
      if (E->CurrentProc == main && E->Position + 1 == main->Code.size()) left = E->Stack.Count();
    };
  }
  R.Ran = exec.RunLoop();
  R.ErrorCode = exec.ExceptionCode;
  if (!R.Ran) R.ErrorText = ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
  if (R.Ran && left != 0) R.ErrorText = "stack left with " + std::to_string(left) + " cells";
}

// Compile prepares the compiler (after the host's options), Run the
// interpreter; both may be empty.
inline TScriptRun RunScript(const std::string& Text, const std::function<void(TScPascalCompiler&)>& Compile = nullptr,
                            const std::function<void(TScExec&)>& Run = nullptr) {
  TScriptRun r;
  TScPascalCompiler c;
  ScriptHost(c);
  if (Compile) Compile(c);
  r.Compiled = c.CompileSource(Text);
  r.Messages = AllMessages(c);
  if (!r.Compiled) return r;
  c.GetBytecode(r.Bytecode);
  RunBytecode(r, Run);
  return r;
}

// The output of a script that must compile and run without error.
inline std::string Output(const std::string& Text) {
  const TScriptRun r = RunScript(Text);
  EXPECT_TRUE(r.Compiled) << Text << "\n" << r.Messages;
  EXPECT_TRUE(r.Ran) << Text << "\n" << r.ErrorText;
  EXPECT_TRUE(r.ErrorText.empty()) << Text << "\n" << r.ErrorText;
  return r.Output;
}

// The first error message of a script that must not compile.
inline std::string CompileError(const std::string& Text) {
  TScPascalCompiler c;
  ScriptHost(c);
  if (c.CompileSource(Text)) {
    ADD_FAILURE() << "compiled: " << Text;
    return std::string();
  }
  for (std::uint32_t i = 0; i < c.MessageCount(); ++i)
    if (c.MessageAt(i)->KindName() == "Error") return c.MessageAt(i)->FormatMessage();
  return "no error";
}

}  // namespace qn::test
