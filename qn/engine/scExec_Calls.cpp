// Calls and the statement hook: where a hook before a call can be left to
// the callee.
//
// A host whose hook runs at statement starts, backward jumps and calls
// (HookLoopsAndCalls) needs the hook at a call only where the called code
// could go on without reaching a statement start. A script proc whose code
// begins with a statement hooks there at once, so the call before it need
// not: a recursion still meets the hook at every level, once instead of
// twice. Both ways of running (translated and reference) ask this one rule.
#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"

namespace qn {

bool TScExec::CallHooksInCallee(const TScProcRec* Proc, std::uint32_t Position) {
  if (!Proc || Proc->External) return false;
  const std::string& code = Proc->Code;
  if (Position >= code.size() || code.size() - Position < 5 || static_cast<std::uint8_t>(code[Position]) != CM_C)
    return false;
  std::uint32_t no = 0;
  for (int i = 4; i >= 1; --i) no = (no << 8) | static_cast<std::uint8_t>(code[Position + i]);
  const TScProcRec* callee = Procs.ItemAt(no);
  return callee && !callee->External && !callee->Code.empty() && IsStatementStart(callee, 0);
}

}  // namespace qn
