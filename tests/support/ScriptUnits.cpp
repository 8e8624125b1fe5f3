/*
 * Compiles script sources with a compiler whose uses clause is answered by a callback, and reports
 * the outcome as a string. The overload that takes only a source makes its own compiler and
 * executor and forwards to the other, which installs the callback before compiling. Listing a
 * unit's registrations takes the same path: a global hook collects them while a program that
 * merely uses the unit compiles.
 */
#include "tests/support/ScriptUnits.h"

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"

namespace qn::test {

void qnUseProgramUnits(TScPascalCompiler& C, TScExec& Exec) {
  C.AcceptEndWithoutBegin = true;
  C.AcceptMissingMainBlock = true;
  // The callback holds a reference to Exec, so Exec must outlive every compile made with C.
  C.OnUses = [&Exec](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") {
      ScCompileImportStd(Sender);
      ScRuntimeImportStd(RuntimeClassImporter());
      return true;
    }
    if (Unit == "CLASSES") {
      ScCompileImportClasses(Sender, true);
      ScRuntimeImportClasses(RuntimeClassImporter(), true);
      return true;
    }
    return ImportScriptUnit(Unit, Sender, &Exec);
  };
}

std::string qnCompileScript(TScPascalCompiler& C, TScExec& Exec, const std::string& Source) {
  qnUseProgramUnits(C, Exec);
  if (C.CompileSource(Source)) return std::string();
  for (std::uint32_t i = 0; i < C.MessageCount(); ++i)
    if (C.MessageAt(i)->KindName() == "Error") return C.MessageAt(i)->MessageText();
  // Compilation failed without an Error message; a non-empty text keeps callers from reading that
  // as success.
  return "no error";
}

std::string qnCompileScript(const std::string& Source) {
  TScPascalCompiler c;
  TScExec exec;
  return qnCompileScript(c, exec, Source);
}

std::vector<std::string> qnRegisteredMembers(const std::string& Unit) {
  std::vector<std::string> seen;
  // Clears the global hook on every way out, the throw included, because its lambda refers to
  // locals of this call.
  struct TReset {
    ~TReset() { DumpHook = nullptr; }
  } reset;
  DumpHook = [&seen, &Unit](const std::string& U, const std::string& ClassName, const std::string& Kind,
                const std::string& Name, const std::string& Declaration, const std::string& Access) {
    if (qnAnsiSameText(U, Unit)) seen.push_back(ClassName + "|" + Kind + "|" + Name + "|" + Declaration + "|" + Access);
  };
  const std::string error = qnCompileScript("uses " + Unit + ";\r\nbegin\r\nend.");
  if (!error.empty()) throw Exception("uses " + Unit + ": " + error);
  return seen;
}

}  // namespace qn::test
