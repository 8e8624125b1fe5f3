// Helpers the compiler tests share: compiling a text as the host does,
// reading the messages, looking at the compilation while it is still alive,
// and the bytes every compiled script starts with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scExec.h"
#include "qn/engine/scPascalCompiler.h"
#include "tests/engine/scTestAsm.h"

namespace qn::test {

// UsedTypes numbers of the standard types every script's table starts with.
enum TStdUsed : std::uint32_t {
  uExtended = 0,
  uDouble,
  uSingle,
  uInt64,
  uString,
  uLongWord,
  uLongInt,
  uSmallInt,
  uWord,
  uShortInt,
  uWideString,
  uWideChar,
  uChar,
  uBoolean,
  uByte,
  uStdCount
};

// The type records of those fifteen types, as the bytecode holds them.
inline std::string StdTypeRecords() {
  const unsigned char codes[] = {9, 8, 7, 17, 10, 5, 6, 4, 3, 2, 19, 20, 18, 1, 1};
  return std::string(reinterpret_cast<const char*>(codes), sizeof codes);
}

inline std::string BytecodeHeader(std::uint32_t Types, std::uint32_t Procs, std::uint32_t Vars,
                                  std::uint32_t Main = 0) {
  return Le(ScBytecodeMagic, 4) + Le(ScBytecodeBuild, 4) + Le(Types, 4) + Le(Procs, 4) + Le(Vars, 4) + Le(Main, 4) +
         Le(0, 4);
}

// All messages, one FormatMessage line each.
inline std::string MessageLines(const TScPascalCompiler& C) {
  std::string lines;
  for (std::uint32_t i = 0; i < C.MessageCount(); ++i) lines += C.MessageAt(i)->FormatMessage() + "\n";
  return lines;
}

// The host's options: end of text and END. accepted in place of a main block.
inline void HostOptions(TScPascalCompiler& C) {
  C.AcceptEndWithoutBegin = true;
  C.AcceptMissingMainBlock = true;
}

// Compiles with the host's options; fails the test on an unexpected outcome.
inline bool CompileOk(TScPascalCompiler& C, const std::string& Text) {
  HostOptions(C);
  const bool ok = C.CompileSource(Text);
  EXPECT_TRUE(ok) << Text << "\n" << MessageLines(C);
  return ok;
}

// Compiles a text that must fail; answers the first error's formatted text.
inline std::string FirstError(TScPascalCompiler& C, const std::string& Text) {
  HostOptions(C);
  if (C.CompileSource(Text)) {
    ADD_FAILURE() << "compiled: " << Text;
    return std::string();
  }
  for (std::uint32_t i = 0; i < C.MessageCount(); ++i)
    if (C.MessageAt(i)->KindName() == "Error") return C.MessageAt(i)->FormatMessage();
  ADD_FAILURE() << "failed without an error: " << Text;
  return std::string();
}

inline std::string FirstError(const std::string& Text) {
  TScPascalCompiler c;
  return FirstError(c, Text);
}

// Compiles Text and runs Look once, at the closing checks, while the
// compilation's lists still exist.
inline bool Inspect(TScPascalCompiler& C, const std::string& Text, const std::function<void(TScPascalCompiler&)>& Look) {
  bool looked = false;
  C.ExportFilter = [&](TScPascalCompiler* Sender, TScInternalProcedure*, const std::string&) {
    if (!looked) Look(*Sender);
    looked = true;
    return true;
  };
  const bool ok = CompileOk(C, Text);
  C.ExportFilter = nullptr;
  EXPECT_TRUE(looked || !ok);
  return ok;
}

// The value of a named constant of the compilation (Types numbering).
inline const TScTypeConst* ConstantNamed(TScPascalCompiler& C, const std::string& Name) {
  for (std::uint32_t i = 0; i < C.Constants->Count(); ++i)
    if (C.Constants->ItemAt(i)->Name == Name) return C.Constants->ItemAt(i)->Value.get();
  ADD_FAILURE() << "no constant " << Name;
  return nullptr;
}

// Loads the bytecode into an interpreter with its built-ins.
inline bool LoadsInInterpreter(const std::string& Bytecode, TScExec& Exec) {
  const bool ok = Exec.LoadBytecode(Bytecode);
  EXPECT_TRUE(ok) << "load error " << int(Exec.ExceptionCode) << " " << Exec.ExceptionParam;
  return ok;
}

}  // namespace qn::test
