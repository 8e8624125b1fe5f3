// A small assembler and disassembler for the interpreter's bytecode, for
// tests only: until the compiler exists, tests write programs with it, and a
// failing test prints the code it ran.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qn/engine/scBytecode.h"
#include "qn/engine/scValues.h"

namespace qn::test {

std::string Le(std::uint64_t Value, int Bytes);

// One operand as the code holds it.
struct Opd {
  std::string Bytes;
};
Opd G(std::uint32_t Global);
// Local i of the running call (0 is the first cell above its return address).
Opd L(std::uint32_t Local);
// Parameter i: 0 is a function's result (or a procedure's first parameter).
Opd P(std::uint32_t Param);
Opd Ref(std::uint32_t VarRef);
Opd K(std::uint32_t TypeNo, const std::string& ValueBytes);
Opd Elem(const Opd& Container, std::uint32_t Index);
Opd IdxElem(const Opd& Container, const Opd& IndexVar);
Opd RawKind(std::uint8_t Kind, std::uint32_t Value);

class TCode {
 public:
  TCode& Assign(const Opd& D, const Opd& S);
  TCode& Calc(std::uint8_t Op, const Opd& D, const Opd& S);
  TCode& Push(const Opd& O);
  TCode& PushVar(const Opd& O);
  TCode& Pop();
  TCode& Call(std::uint32_t ProcNo);
  TCode& Goto(const std::string& Label);
  TCode& CondGoto(const std::string& Label, const Opd& O);
  TCode& CondNotGoto(const std::string& Label, const Opd& O);
  TCode& Ret();
  TCode& SetStackType(std::uint32_t TypeNo, std::uint32_t Slot);
  TCode& PushType(std::uint32_t TypeNo);
  TCode& Compare(std::uint8_t Op, const Opd& D, const Opd& L, const Opd& R);
  TCode& CallVar(const Opd& O);
  TCode& SetPtr(const Opd& D, const Opd& S);
  TCode& Not(const Opd& O);
  TCode& Neg(const Opd& O);
  TCode& SetFlag(const Opd& O, bool Invert);
  TCode& FlagGoto(const std::string& Label);
  // Labels of the finally, except, second finally and end blocks; "" for none.
  TCode& Try(const std::string& Finally, const std::string& Except, const std::string& Finally2,
             const std::string& End);
  TCode& EndTry(std::uint8_t Phase);
  TCode& BitNot(const Opd& O);
  TCode& Raw(const std::string& Bytes);
  TCode& Label(const std::string& Name);
  std::uint32_t Size() const { return static_cast<std::uint32_t>(FBytes.size()); }
  // The code with every jump resolved.
  std::string Bytes() const;

 private:
  struct TFixup {
    std::uint32_t At;
    std::uint32_t Base;
    std::string Label;
  };
  TCode& Op(std::uint8_t Opcode);
  TCode& Add(const std::string& Bytes);
  void Jump(const std::string& Label, std::uint32_t At, std::uint32_t Base);

  std::string FBytes;
  std::map<std::string, std::uint32_t> FLabels;
  std::vector<TFixup> FFixups;
};

// A whole program: types, procs and globals, written as bytecode.
class TProgram {
 public:
  // A type of a base code without payload; the same number for the same code.
  std::uint32_t Type(std::uint8_t Base);
  std::uint32_t NewType(std::uint8_t Base, const std::string& Payload = std::string(),
                        const std::string& ExportName = std::string());
  std::uint32_t Record(const std::vector<std::uint32_t>& Fields);
  std::uint32_t Array(std::uint32_t Element);
  std::uint32_t StaticArray(std::uint32_t Element, std::uint32_t Count);
  std::uint32_t Set(std::uint32_t Bits);
  std::uint32_t Class(const std::string& ResourceName = "Class");
  std::uint32_t Var(std::uint32_t TypeNo, const std::string& ExportName = std::string());
  std::uint32_t Proc(const TCode& Code, const std::string& ExportName = std::string(),
                     const std::string& ExportDecl = std::string());
  std::uint32_t External(const std::string& Name, const std::string& Decl = std::string(), bool WithDecl = false);
  void SetMain(std::uint32_t ProcNo) { FMain = ProcNo; }
  std::string Bytecode() const;
  // The code of every internal proc, disassembled.
  std::string Listing() const;

  // Constants of the program's types.
  Opd Int(std::uint8_t Base, std::int64_t Value);
  Opd Str(const std::string& Value);
  Opd Real(std::uint8_t Base, long double Value);

 private:
  struct TType {
    std::uint8_t Base;
    std::string Payload;
    std::string ExportName;
    std::uint32_t SetBytes = 0;
  };
  struct TProc {
    bool External;
    std::string Code;
    std::string Name;
    std::string Decl;
    bool WithDecl = false;
  };
  struct TVar {
    std::uint32_t Type;
    std::string Name;
  };
  std::vector<TType> FTypes;
  std::vector<TProc> FProcs;
  std::vector<TVar> FVars;
  std::uint32_t FMain = ScNoMainProc;
};

// Ends C with a return and makes it the program's main procedure; its number.
inline std::uint32_t Main(TProgram& P, TCode C) {
  C.Ret();
  const std::uint32_t no = P.Proc(C);
  P.SetMain(no);
  return no;
}

// One line per instruction: offset, name and operands. Constants are
// decoded with the base codes and set sizes given.
std::string Disassemble(const std::string& Code, const std::vector<std::uint8_t>& TypeBases,
                        const std::vector<std::uint32_t>& SetBytes);

}  // namespace qn::test
