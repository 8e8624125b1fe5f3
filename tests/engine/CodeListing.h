// The code the compiler writes for a procedure, disassembled: for golden
// tests of code shapes. Types are read from the compilation while it is
// still alive (at its closing checks).
#pragma once

#include <string>
#include <vector>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scCompilerModel.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/engine/scTestAsm.h"

namespace qn::test {

// The listing of procedure ProcNo (0 is the main block), or "failed: " and
// the messages.
inline std::string CodeListing(const std::string& Text, std::uint32_t ProcNo = 0,
                               const std::function<void(TScPascalCompiler&)>& Prepare = nullptr) {
  TScPascalCompiler c;
  ScriptHost(c);
  if (Prepare) Prepare(c);
  std::string listing;
  bool done = false;
  c.ExportFilter = [&](TScPascalCompiler* C, TScInternalProcedure*, const std::string&) {
    if (done) return true;
    done = true;
    std::vector<std::uint8_t> bases;
    std::vector<std::uint32_t> sets;
    for (std::uint32_t i = 0; i < C->UsedTypes->Count(); ++i) {
      const TScType* type = C->UsedTypes->ItemAt(i);
      std::uint8_t base = type->BaseType;
      if (base == btEnum) base = btU8;
      if (base == btClass) base = btResourcePointer;
      bases.push_back(base);
      sets.push_back(base == btSet ? SetByteSize(static_cast<const TScSetType*>(type)) : 0);
    }
    const auto* proc = dynamic_cast<const TScInternalProcedure*>(C->Procs->ItemAt(ProcNo));
    listing = proc ? Disassemble(proc->Code, bases, sets) : std::string("no such procedure");
    return true;
  };
  if (!c.CompileSource(Text)) return "failed: " + AllMessages(c);
  return listing;
}

}  // namespace qn::test
