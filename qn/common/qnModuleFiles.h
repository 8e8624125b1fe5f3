// Modules of the program loaded at their first use (dlopen), so that a start
// does not map the libraries behind them: the web engine, the sound player,
// the TLS layer.
//
// A module is looked for only where the user put it: beside the program, or
// where the environment variable named for it says. Never at the path where
// the build made it: a program copied away from its build folder would
// otherwise run whatever stands at that path later, with the user's rights.
//
// A module's entry is a function taking the text of the interface the
// program was built with; it answers its table only when that is the
// interface it was built with itself, and none otherwise. So a module of
// another build is refused instead of being called through a table of
// another shape.
#pragma once

#include <string>

namespace qn {

// The module's file: the one the environment variable EnvVariable names,
// else FileName in the program's folder (whether it is there or not, so
// that a failed load names where it was looked for).
std::string qnModuleFile(const char* EnvVariable, const char* FileName);

// Loads the module at Path for the rest of the process and answers what its
// entry Entry answers for Interface: its table, or nullptr for a module of
// another build (no such entry, or an entry that refuses Interface). Throws
// Exception "Cannot load the <What> <Path>: <the loader's reason>" when the
// module cannot be loaded at all.
const void* qnModuleEntry(const std::string& Path, const char* Entry, const char* Interface, const std::string& What);

// The text of the failure of a module of another build.
inline constexpr const char* kQnModuleOfAnotherBuild = "built for another version";

// A module's entry: its table for Interface, or nullptr.
using TQnModuleEntry = const void* (*)(const char* Interface);

}  // namespace qn
