// Registration of host routines against their Pascal declarations: the
// declaration a script compiles against is compared, type by type and mode
// by mode, with the C++ signature of the adapter that will serve it.
//
// A host declares a routine to a compilation with a declaration text and
// registers an adapter with the interpreter; a routine whose C++ parameters
// do not say what the declaration says would read its arguments wrongly.
// These operations refuse such a pair loudly: at compile time with
// EScCompilerException naming the declaration and the first difference
// (inside OnUses it becomes the compilation's error), and at load time the
// binding compares the mode text of the bytecode again (scCallBridge).
//
// What counts as agreeing: the same number of parameters, the same var
// marks, a result exactly when the declaration is a function, and per
// parameter a C++ type of the script type's kind (integers of the same width
// and sign, enumerations as unsigned integers of their size or bool, reals of
// the same size, strings, PChar, WideString, Variant, sets, records, class
// types as object pointers, procedure types as events, open arrays and
// dynamic arrays of the same element kind, array of const as TVarRec spans).
#pragma once

#include <string>
#include <string_view>

#include "qn/engine/scCallBridge.h"
#include "qn/engine/scPascalCompiler.h"

namespace qn {

// Compares an internal declaration text (result type number, then per
// parameter its mode and name word and its type number) of the compilation
// with the adapter's signature. A constructor's adapter takes the allocation
// flag first and its result is the class, which is not compared.
bool ScDeclMatchesAdapter(const TScPascalCompiler& Compiler, std::string_view InternalDecl, const TScNativeSig& Sig,
                          bool IsConstructor, std::string* Why = nullptr);

// Declares a native routine to the compilation (AddNativeFunctionDecl) and
// compares it with the adapter; a mismatch raises EScCompilerException.
TScRegProc* ScAddNativeFunction(TScPascalCompiler& Compiler, std::string_view Decl,
                                const TScNativeAdapter& Adapter);

// Reads a method or constructor heading of a class (ParseMethodDecl) and
// compares it with the adapter; a heading that does not parse or does not
// match raises EScCompilerException.
void ScCheckMethodDecl(TScPascalCompiler& Compiler, std::string_view ClassName, std::string_view Decl,
                       const TScNativeAdapter& Adapter);

}  // namespace qn
