// A program, an interpreter and the helpers the interpreter tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qn/engine/scExec.h"
#include "tests/engine/scTestAsm.h"

namespace qn::test {

// Loads into Exec a main block of P that Build writes (a RET is added after
// it); false when the bytecode does not load.
inline bool LoadMain(TScExec& Exec, TProgram& P, const std::function<void(TProgram&, TCode&)>& Build) {
  TCode c;
  Build(P, c);
  c.Ret();
  P.SetMain(P.Proc(c));
  return Exec.LoadBytecode(P.Bytecode());
}

class ExecFixture : public ::testing::Test {
 protected:
  TProgram Prog;
  TScExec Exec;

  // The last error with its place and the program's code, for messages.
  std::string State() {
    return "error " + std::to_string(Exec.ExceptionCode) + " \"" +
           ScErrorText(Exec.ExceptionCode, Exec.ExceptionParam) + "\" in proc " +
           std::to_string(static_cast<std::int32_t>(Exec.ExceptionProc)) + " at " +
           std::to_string(static_cast<std::int32_t>(Exec.ExceptionPos)) + ", status " + std::to_string(Exec.Status) +
           "\n" + Prog.Listing();
  }
  bool Load() { return Exec.LoadBytecode(Prog.Bytecode()); }
  // Loads and runs the main block.
  bool Run() {
    if (!Load()) {
      ADD_FAILURE() << "load failed: " << State();
      return false;
    }
    return Exec.RunLoop();
  }
  TScValueRec* Global(std::uint32_t No) { return Exec.Globals.ItemAt(No); }

  // A parameter of CallFn: a constant by value, or a global by reference.
  struct TArg {
    std::uint8_t Base;
    Opd Value;
    bool ByRef = false;
  };
  static TArg ByRef(std::uint32_t GlobalNo) { return {btPointer, G(GlobalNo), true}; }

  // Main block calling the native Name with the arguments (a function when
  // ResultBase is not 0xFF); the result goes to a new global, whose number is
  // answered. Natives see exactly the stack shape the compiler makes.
  std::uint32_t CallFn(const std::string& Name, std::uint8_t ResultBase, const std::vector<TArg>& Args,
                       TCode* Before = nullptr) {
    const std::uint32_t proc = Prog.External(Name);
    const std::uint32_t result = ResultBase == 0xFF ? 0 : Prog.Var(Prog.Type(ResultBase));
    TCode c;
    if (Before) c = *Before;
    std::uint32_t local = 0;
    for (std::size_t i = Args.size(); i-- > 0;) {
      c.PushType(Prog.Type(Args[i].Base));
      if (Args[i].ByRef) c.SetPtr(L(local), Args[i].Value);
      else c.Assign(L(local), Args[i].Value);
      ++local;
    }
    if (ResultBase != 0xFF) c.PushType(Prog.Type(ResultBase));
    c.Call(proc);
    if (ResultBase != 0xFF) c.Assign(G(result), L(local++));
    for (std::uint32_t i = 0; i < local; ++i) c.Pop();
    c.Ret();
    Prog.SetMain(Prog.Proc(c));
    return result;
  }
};

}  // namespace qn::test
