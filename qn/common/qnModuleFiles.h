// Modules the program loads at their first use (dlopen), so that a start
// does not map the libraries behind them: the web engine, the sound player.
#pragma once

#include <dlfcn.h>

#include <string>

namespace qn {

// The module's file: the one the environment variable EnvVariable names,
// else FileName beside the program, else BuildFile (where the build put it).
std::string qnModuleFile(const char* EnvVariable, const char* FileName, const char* BuildFile);

// Loads the module at Path for the rest of the process and answers its
// symbol Entry; throws Exception "Cannot load the <What> <Path>: <why>".
void* qnModuleEntry(const std::string& Path, const char* Entry, const std::string& What);

// Sets Target to the routine Name of a library loaded with dlopen; when it
// lacks one, adds Name to Missing (", " between names), so that a load
// names every routine missing at once.
template <class F>
void qnLibrarySymbol(void* Library, const char* Name, F& Target, std::string& Missing) {
  Target = reinterpret_cast<F>(dlsym(Library, Name));
  if (!Target) Missing += std::string(Missing.empty() ? "" : ", ") + Name;
}

}  // namespace qn
