// Random integer programs for the reference runs: programs on LongInt
// variables with assignments, conditions, loops, CASE, helper functions and
// procedures with VAR parameters, and try/finally parts that BREAK, CONTINUE
// or EXIT leaves, written in the part of the dialect that Free Pascal in
// Delphi mode reads with the same meaning.
//
// The rules that keep the two meanings equal: every operation stores its
// result in a LongInt variable (no intermediate can leave 32 bits), divisors
// are positive, shift counts lie in 0..31, negative operands stand in
// parentheses (the dialect's unary minus takes a whole product), FOR bounds
// are literals and loop variables are not read after their loop, and WHILE
// and REPEAT loops count to a literal.
#pragma once

#include <cstdint>
#include <string>

namespace qn::test {

struct TGeneratedProgram {
  std::string Name;
  std::string Declarations;  // var section and routines
  std::string Body;          // the statements between BEGIN and END
};

// The program of a seed; the same seed gives the same program. With Arrays
// it also reads and writes a static and a dynamic array (indexes computed,
// loop variables and out of range too), a Byte that wraps, and runs WHILE
// loops whose test is compound and reads the arrays: the shapes the
// interpreter fuses, for its own tests (Free Pascal would not read it alike:
// it names the array routines otherwise and stops at no bound).
TGeneratedProgram GenerateProgram(std::uint32_t Seed, const std::string& Name, bool Arrays = false);

// A call-heavy program of a seed, for the engine alone: besides the above,
// recursions (one through a VAR parameter), calls inside routines and as
// arguments, and try/except statements around calls whose callee may fail
// with a division by zero, which Free Pascal reports otherwise.
TGeneratedProgram GenerateCallProgram(std::uint32_t Seed, const std::string& Name);

// A whole program for the engine (and for Free Pascal).
std::string ProgramText(const TGeneratedProgram& P);
// The same program as a procedure, so that many can share one Free Pascal
// build.
std::string ProcedureText(const TGeneratedProgram& P);

}  // namespace qn::test
