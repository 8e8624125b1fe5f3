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
  qn::fuzz::qnFuzzRunBothWays<qn::TScExec>([bytes](qn::TScExec& Exec, bool Translated) {
    const bool loaded = Exec.LoadBytecode(bytes);
    if (Translated) {
      qn::TScDebugData debug;
      qn::ScReadDebugData(bytes, Exec.Procs.Count(), debug);
    }
    return loaded;
  });
  return 0;
}
