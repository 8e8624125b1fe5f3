// Bytecode from outside: the loader, then the interpreter on what loads (a
// bounded number of instructions), and the debug-data reader on the same
// bytes. The program runs both ways, translated and on the reference
// decoder alone, and the two runs must agree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/qnFuzzSupport.h"
#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  qn::fuzz::TQnFuzzRun runs[2];
  for (const bool translated : {true, false}) {
    // A run halted by a bound of memory is not compared: no second one.
    if (!translated && runs[0].HeapBound) break;
    qn::TScExec exec;
    exec.UseTranslation = translated;
    qn::fuzz::qnFuzzRegisterNatives(exec);
    runs[translated ? 0 : 1] = qn::fuzz::qnFuzzRecordRun(exec, exec.LoadBytecode(bytes));
    if (translated) {
      qn::TScDebugData debug;
      qn::ScReadDebugData(bytes, exec.Procs.Count(), debug);
    }
  }
  qn::fuzz::qnFuzzCheckSameRuns(runs[0], runs[1]);
  return 0;
}
