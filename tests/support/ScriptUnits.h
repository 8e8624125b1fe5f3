// Compiling script texts with the program's classes as the script host
// does, without running them: for tests of a class's script members.
//
// SYSTEM and CLASSES come from the engine's imports (compile-time and
// run-time halves, which add nothing when imported again); every other unit
// is a program class of the registry, imported with ImportScriptUnit.
#pragma once

#include <string>
#include <vector>

namespace qn {

class TScPascalCompiler;
class TScExec;

namespace test {

// Makes C resolve its uses clause as the host does, the program classes'
// functions entering Exec; accepts a missing main block and "end." without
// "begin", as the host's compiler does.
void qnUseProgramUnits(TScPascalCompiler& C, TScExec& Exec);
// Compiles Source with qnUseProgramUnits: the text of the compiler's first
// error, or "" when it compiled.
std::string qnCompileScript(TScPascalCompiler& C, TScExec& Exec, const std::string& Source);
// The same with a compiler and executor of its own.
std::string qnCompileScript(const std::string& Source);

// What "uses Unit" registers, as the interface dump sees it: one line
// "ClassName|Kind|Name|Declaration|Access" per registration the class of
// Unit makes (its ancestors' included, its required classes' not), in
// order. Raises when the unit does not compile.
std::vector<std::string> qnRegisteredMembers(const std::string& Unit);

}  // namespace test
}  // namespace qn
