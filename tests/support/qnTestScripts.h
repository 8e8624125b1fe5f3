// Compiling a script text against the standard units and the program's
// script classes, as the script host does, for tests that check what a
// class declares to scripts. Header only: the test executables that use it
// link the engine and the class binding themselves.
#pragma once

#include <string>

#include "qn/common/qnObjects_Binding.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"

namespace qn {

// Compiles Source (a missing main block accepted) with SYSTEM, CLASSES and
// the program classes its uses clause names, their functions entering Exec;
// the compiler's first message, or empty when it compiled.
inline std::string qnTestCompileScript(const std::string& Source, TScExec& Exec, TScPascalCompiler& Compiler) {
  Compiler.AcceptMissingMainBlock = true;
  Compiler.OnUses = [&Exec](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") {
      ScCompileImportStd(Sender);
      return true;
    }
    if (Unit == "CLASSES") {
      ScCompileImportClasses(Sender, true);
      return true;
    }
    return ImportScriptUnit(Unit, Sender, &Exec);
  };
  if (Compiler.CompileSource(Source)) return std::string();
  return Compiler.MessageAt(0) ? Compiler.MessageAt(0)->MessageText() : "failed";
}

inline std::string qnTestCompileScript(const std::string& Source) {
  TScPascalCompiler c;
  TScExec exec;
  return qnTestCompileScript(Source, exec, c);
}

}  // namespace qn
