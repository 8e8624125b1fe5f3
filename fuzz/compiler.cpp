// Script text from outside: the compiler with the standard imports, then
// what compiles is loaded into the debugging interpreter with its debug
// data, run for a bounded number of instructions, and its debug data read
// back; it runs both ways, translated and on the reference decoder alone,
// and the two runs must agree. The run-time class importer is not installed: a program that imports
// classes does not load, so no script reaches files through the class
// library.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "qn/engine/scBytecode.h"
#include "qn/engine/scDebugExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  qn::TScPascalCompiler compiler;
  compiler.AcceptEndWithoutBegin = true;
  compiler.AcceptMissingMainBlock = true;
  compiler.OnUses = [](qn::TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") {
      Sender->AddFunctionDecl("procedure WriteLn(s: string);");
      qn::ScCompileImportStd(Sender);
    } else if (Unit == "CLASSES") {
      qn::ScCompileImportClasses(Sender, true);
    }
    return true;
  };
  const bool compiled = compiler.CompileSource(text);
  for (std::uint32_t i = 0; i < compiler.MessageCount(); ++i) compiler.MessageAt(i)->FormatMessage();
  if (!compiled) return 0;
  std::string bytecode, debugData;
  compiler.GetBytecode(bytecode);
  compiler.GetDebugData(debugData);
  qn::fuzz::qnFuzzRunBothWays<qn::TScDebugExec>([&](qn::TScDebugExec& Exec, bool) {
    if (!Exec.LoadBytecode(bytecode)) return false;
    Exec.LoadDebugData(debugData);
    qn::fuzz::qnFuzzCheck(Exec.ProcNames().Count() == Exec.Procs.Count(), "debug data names every proc");
    qn::fuzz::qnFuzzCheck(Exec.GlobalNames().Count() == Exec.Globals.Count(), "debug data names every global");
    return true;
  });
  return 0;
}
