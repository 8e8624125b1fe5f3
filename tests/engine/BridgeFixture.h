// Scripts that call registered host routines, for the tests of the call
// bridge, the class import and the event thunks.
#pragma once

#include <string>
#include <vector>

#include "qn/engine/scCallBridge.h"
#include "tests/engine/ExecFixture.h"

namespace qn::test {

class BridgeFixture : public ExecFixture {
 protected:
  struct TCallArg {
    std::uint32_t TypeNo;  // the parameter's type
    Opd Value;             // a constant or a global; by reference: a global
    bool ByRef = false;
  };

  // The mode text of a routine: result flag, then the var flags.
  static std::string Modes(bool IsFunction, std::initializer_list<bool> VarFlags) {
    std::string m(1, IsFunction ? '\1' : '\0');
    for (bool v : VarFlags) m += v ? '\1' : '\0';
    return m;
  }

  // The main block calls the external proc Name (mode text Decl) with Args;
  // a function's result goes to a new global of ResultType, whose number is
  // answered (-1 for a procedure).
  std::int64_t CallExternal(const std::string& Name, const std::string& Decl, std::int64_t ResultType,
                            const std::vector<TCallArg>& Args) {
    const std::uint32_t proc = Prog.External(Name, Decl, true);
    return CallProc(proc, ResultType, Args);
  }

  std::int64_t CallProc(std::uint32_t ProcNo, std::int64_t ResultType, const std::vector<TCallArg>& Args,
                        TCode* Before = nullptr) {
    const std::uint32_t pointer = Prog.Type(btPointer);
    std::int64_t result = -1;
    if (ResultType >= 0) result = Prog.Var(static_cast<std::uint32_t>(ResultType));
    TCode c;
    if (Before) c = *Before;
    std::uint32_t local = 0;
    for (std::size_t i = Args.size(); i-- > 0;) {
      if (Args[i].ByRef) {
        c.PushType(pointer).SetPtr(L(local), Args[i].Value);
      } else {
        c.PushType(Args[i].TypeNo).Assign(L(local), Args[i].Value);
      }
      ++local;
    }
    if (ResultType >= 0) c.PushType(static_cast<std::uint32_t>(ResultType));
    c.Call(ProcNo);
    if (ResultType >= 0) c.Assign(G(static_cast<std::uint32_t>(result)), L(local++));
    for (std::uint32_t i = 0; i < local; ++i) c.Pop();
    c.Ret();
    Prog.SetMain(Prog.Proc(c));
    return result;
  }
};

}  // namespace qn::test
