// The random program generator of the reference runs.
#include "tests/engine/oracle/OracleGenerator.h"

#include <random>
#include <vector>

namespace qn::test {

namespace {

// Has to agree with the names v0 to v5 written out in Make's declarations and in the initial
// FVars.
constexpr int VariableCount = 6;
// At this depth Statement picks only simple statements, which ends the nesting. Names are numbered
// by depth minus one, so the three loop variables and three counters of each routine are enough.
constexpr int MaxDepth = 3;

// Writes one random Pascal program as text. All choices come from one seeded engine, so with the
// same compiler and standard library a seed gives the same program again. The flags and name lists
// describe the place being written, and the statement writers consult them to stay within valid
// Pascal.
class TGenerator {
 public:
  TGenerator(std::uint32_t Seed, bool Arrays, bool Calls) : FRandom(Seed), FArrays(Arrays), FCalls(Calls) {}

  // Routines are written first, then the main part, because the text of a call depends on what has
  // been declared. The closing WriteLn lines print the final variables, so a difference in any
  // earlier step that reached them shows in the output.
  TGeneratedProgram Make(const std::string& Name) {
    TGeneratedProgram p;
    p.Name = Name;
    p.Declarations = "var\n  v0, v1, v2, v3, v4, v5: LongInt;\n  i0, i1, i2, c0, c1, c2: LongInt;\n  f0: Boolean;\n";
    if (FArrays) p.Declarations += "  a0: array[0..7] of LongInt;\n  d0: array of LongInt;\n  b0: Byte;\n";
    FFunctions = FCalls ? Pick(1, 3) : Pick(0, 2);
    FProcedures = FCalls ? 1 : Pick(0, 1);
    if (FCalls) p.Declarations += CallHelpers;
    for (int k = 0; k < FFunctions; ++k) {
      // Function k may call only H0 to H(k - 1), so no function can reach itself: H2 may call H0
      // and H1, and H0 neither of them.
      FCallable = k;
      p.Declarations += Function(k);
    }
    // From here on all functions are declared, so the procedure and the main part may call any of
    // them.
    FCallable = FFunctions;
    for (int k = 0; k < FProcedures; ++k) p.Declarations += Procedure(k);
    std::string body;
    // Gives d0 the same bounds as a0, 0 to 7, so one index expression serves both arrays.
    if (FArrays) body += "  SetArrayLength(d0, 8);\n";
    // The variables need a value before random statements read them; as locals of a procedure they
    // would otherwise start undefined.
    for (int i = 0; i < VariableCount; ++i) body += "  v" + std::to_string(i) + " := " + Literal(true) + ";\n";
    body += "  f0 := False;\n";
    const int count = Pick(4, 10);
    for (int i = 0; i < count; ++i) body += Statement(1, "  ");
    for (int i = 0; i < VariableCount; ++i)
      body += "  WriteLn('v" + std::to_string(i) + " ' + inttostr(v" + std::to_string(i) + "));\n";
    body += "  if f0 then WriteLn('f0 True') else WriteLn('f0 False');\n";
    if (FArrays) {
      for (int i = 0; i < 8; ++i)
        body += "  WriteLn(inttostr(a0[" + std::to_string(i) + "]) + ' ' + inttostr(d0[" + std::to_string(i) + "]));\n";
      body += "  WriteLn(inttostr(b0));\n";
    }
    p.Body = body;
    return p;
  }

 private:
  // Both ends are included, so the callers pass the last index and not the count.
  int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRandom); }
  bool Chance(int Percent) { return Pick(1, 100) <= Percent; }

  // A literal: mostly small, sometimes anywhere in the LongInt range but
  // its lowest value; negative ones in parentheses.
  std::string Literal(bool Wide) {
    std::int64_t v = 0;
    if (Wide && Chance(30)) v = std::uniform_int_distribution<std::int64_t>(-2147483647, 2147483647)(FRandom);
    else v = Pick(-40, 40);
    // The parentheses keep a negative literal valid after an operator, as in v0 - (-7).
    if (v < 0) return "(" + std::to_string(v) + ")";
    return std::to_string(v);
  }

  // Draws from the variables of the routine being written: x, y and t0 inside a routine, v0 to v5
  // in the main part.
  std::string Variable() { return FVars[static_cast<std::size_t>(Pick(0, static_cast<int>(FVars.size()) - 1))]; }

  // Six times in ten a variable, two in ten a loop variable and two in ten a literal; outside a
  // for loop the literal takes the share of the loop variable.
  std::string Atom() {
    const int k = Pick(1, 10);
    if (k <= 6) return Variable();
    if (k <= 8 && !FLoopVars.empty())
      return FLoopVars[static_cast<std::size_t>(Pick(0, static_cast<int>(FLoopVars.size()) - 1))];
    return Literal(true);
  }

  // A variable, for the left side of an operation: two literals would be
  // folded by Free Pascal in 64 bits.
  std::string Operand() {
    if (!FLoopVars.empty() && Chance(25))
      return FLoopVars[static_cast<std::size_t>(Pick(0, static_cast<int>(FLoopVars.size()) - 1))];
    return Variable();
  }

  // One operator at most, apart from what calls and conditions bring along, so an expression stays
  // short and nothing here depends on operator precedence.
  std::string Expression() {
    switch (Pick(0, 15)) {
      case 0: return Atom();
      case 1: return "not " + Operand();
      case 2: return "(-" + Variable() + ")";
      case 3: return Operand() + " + " + Atom();
      case 4: return Operand() + " - " + Atom();
      case 5: return Operand() + " * " + Atom();
      case 6: return Operand() + " div " + Divisor();
      case 7: return Operand() + " mod " + Divisor();
      case 8: return Operand() + " and " + Atom();
      case 9: return Operand() + " or " + Atom();
      case 10: return Operand() + " xor " + Atom();
      case 11: return Operand() + " shl " + Count();
      case 12: return Operand() + " shr " + Count();
      case 13:
        if (FCalls) return Call();
        // Without call-heavy mode only the main part calls the functions, and the arguments are
        // plain atoms.
        if (FFunctions > 0 && !FInRoutine)
          return "H" + std::to_string(Pick(0, FFunctions - 1)) + "(" + Atom() + ", " + Atom() + ")";
        return Operand() + " + 1";
      case 14: return "Ord(" + Condition() + ")";
      default: return Operand() + " * " + std::to_string(Pick(2, 9));
    }
  }

  // A call of a helper or of a function declared before the routine being
  // written, its arguments atoms or calls in turn.
  std::string Call() {
    // A call has at most two such arguments, each a call again with a chance of 25%. That is half
    // a nested call on average, so the recursion dies out by itself.
    const auto argument = [this] { return Chance(25) ? Call() : Atom(); };
    // With functions to call, half of the draws go to them; with none, Pick(0, FCallable - 1)
    // would have an empty range, so only the helpers are drawn.
    switch (Pick(0, FCallable > 0 ? 3 : 1)) {
      // The recursion depth is a literal of at most 12, never a variable, which could ask for
      // billions of levels.
      case 0: return "R0(" + std::to_string(Pick(0, 12)) + ", " + argument() + ")";
      // The second argument is E0's divisor. "and 1" makes it 0 for every even value, so the
      // division often fails inside the callee.
      case 1: return "E0(" + argument() + ", " + (Chance(50) ? Variable() + " and 1" : Atom()) + ")";
      default: return "H" + std::to_string(Pick(0, FCallable - 1)) + "(" + argument() + ", " + argument() + ")";
    }
  }

  // A try statement whose protected part calls what may fail in a callee.
  std::string TryCall(int Depth, const std::string& Indent) {
    const std::string inner = Indent + "  ";
    // The statement before the call may already have changed variables; those changes must survive
    // when the call fails and control goes to the except part.
    std::string s = Indent + "try\n" + Statement(Depth + 1, inner) + inner + Variable() + " := " + Call() + ";\n";
    if (!FInRoutine && Chance(50)) s += inner + "Q0(" + std::to_string(Pick(0, 9)) + ", " + Variable() + ");\n";
    // The except part assigns a variable, so that a caught failure leaves a trace in the printed
    // values.
    return s + Indent + "except\n" + inner + Variable() + " := " + Variable() + " + 1;\n" + Indent + "end;\n";
  }

  // Never 0 and never negative: "and 1023" gives 0 to 1023 even for a negative variable, and
  // adding 1 makes it 1 to 1024. With -1, for example, the divisor is 1024. Division by zero is
  // thus left to E0, and the lowest LongInt is never divided by -1.
  std::string Divisor() {
    if (Chance(50)) return std::to_string(Pick(1, 100));
    return "((" + Variable() + " and 1023) + 1)";
  }

  // Keeps shift counts within 0 to 31, the width of a LongInt; a variable holding -1 gives 31.
  std::string Count() {
    if (Chance(50)) return std::to_string(Pick(0, 31));
    return "(" + Variable() + " and 31)";
  }

  std::string Comparison() {
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    return Atom() + " " + ops[Pick(0, 5)] + " " + Atom();
  }

  // The comparisons stand in parentheses because Pascal's and, or, xor and not bind tighter than =
  // or <. f0 belongs to the main part, so routines fall back to a comparison.
  std::string Condition() {
    switch (Pick(0, 6)) {
      case 0: return "(" + Comparison() + ") and (" + Comparison() + ")";
      case 1: return "(" + Comparison() + ") or (" + Comparison() + ")";
      case 2: return "not (" + Comparison() + ")";
      case 3: return "(" + Comparison() + ") xor (" + Comparison() + ")";
      case 4: return FInRoutine ? Comparison() : "f0";
      default: return Comparison();
    }
  }

  std::string Assignment(const std::string& Indent) {
    return Indent + Variable() + " := " + Expression() + ";\n";
  }

  // An element of one of the arrays: mostly within bounds, now and then
  // out of them.
  std::string Element() {
    const std::string array = Chance(50) ? "a0" : "d0";
    // A for loop starts at -3 to 6 and ends at most 6 steps beyond, so its variable lies between
    // -9 and 12 and can miss the bounds 0 to 7 on either side.
    if (!FLoopVars.empty() && Chance(30))
      return array + "[" + FLoopVars[static_cast<std::size_t>(Pick(0, static_cast<int>(FLoopVars.size()) - 1))] + "]";
    if (Chance(10)) return array + "[" + Variable() + "]";
    return array + "[" + Variable() + " and 7]";
  }

  // Statements on the arrays and the Byte (with Arrays only).
  std::string ArrayStatement(int Depth, const std::string& Indent) {
    const std::string inner = Indent + "  ";
    switch (Pick(0, 5)) {
      case 0: return Indent + Element() + " := " + Expression() + ";\n";
      case 1: return Indent + Variable() + " := " + Element() + " + " + Atom() + ";\n";
      case 2: return Indent + Element() + " := " + Element() + ";\n";
      // The sum is computed wider than the Byte it is stored in, and the store keeps the low 8
      // bits: 250 + 10 leaves 4.
      case 3: return Indent + "b0 := b0 + " + Atom() + ";\n";
      case 4:
        return Indent + "if (" + Element() + " > " + Atom() + ") or (b0 < " + std::to_string(Pick(0, 255)) +
               ") then " + Variable() + " := b0;\n";
      default: {
        // Moves a value down while its neighbour is larger, as an
        // insertion sort does.
        const std::string c = FCountPrefix + std::to_string(Depth - 1);
        const std::string v = Variable();
        // In the loop body the counter is 1 to 8, and "and 7" turns 8 into 0: the first round from
        // 8 compares a0[7] with a0[0].
        std::string s = Indent + c + " := " + std::to_string(Pick(1, 8)) + ";\n";
        s += Indent + "while (" + c + " > 0) and (a0[" + c + " - 1] > a0[" + c + " and 7]) do\n";
        s += Indent + "begin\n" + inner + v + " := a0[" + c + " - 1];\n" + inner + "a0[" + c + " - 1] := a0[" + c +
             " and 7];\n" + inner + "a0[" + c + " and 7] := " + v + ";\n" + inner + c + " := " + c + " - 1;\n";
        // Comes after the counter has been lowered, so a "continue" cannot repeat the same round
        // forever.
        if (Chance(30)) s += inner + "if " + Condition() + " then " + (Chance(50) ? "break" : "continue") + ";\n";
        return s + Indent + "end;\n";
      }
    }
  }

  std::string Statement(int Depth, const std::string& Indent) {
    const bool deep = Depth >= MaxDepth;
    if (FArrays && !FInRoutine && Chance(25)) return ArrayStatement(Depth, Indent);
    // Cases 0 to 3 write a single statement without a nested block; the higher ones recurse with
    // Depth + 1 and are therefore closed once the limit is reached.
    const int k = Pick(0, deep ? 3 : 13);
    const std::string inner = Indent + "  ";
    switch (k) {
      case 0:
      case 1:
        return Assignment(Indent);
      case 2:
        if (FInRoutine) return Assignment(Indent);
        return Indent + "WriteLn('" + Variable() + "=' + inttostr(" + Variable() + "));\n";
      case 3:
        // This case writes jumps, which a finally part may not contain, so an assignment takes its
        // place.
        if (FInFinally) return Assignment(Indent);
        if (FInLoop && Chance(40)) return Indent + "if " + Condition() + " then " + (Chance(50) ? "break" : "continue") + ";\n";
        // Only routines get an exit: in the main part it would skip the closing WriteLn lines.
        if (FInRoutine && Chance(30)) return Indent + "if " + Condition() + " then exit;\n";
        // The first parameter of P0 is a VAR parameter, so it must be given a variable; an atom
        // could be a literal or a loop variable.
        if (!FInRoutine && FProcedures > 0 && Chance(50))
          return Indent + "P0(" + FVars[static_cast<std::size_t>(Pick(0, VariableCount - 1))] + ", " + Atom() + ");\n";
        if (!FInRoutine) return Indent + "f0 := " + Condition() + ";\n";
        return Assignment(Indent);
      case 4:
      case 5: {
        const bool otherwise = Chance(50);
        // Pascal allows no semicolon before else, so the first block ends with a bare "end" when
        // an else part follows.
        std::string s = Indent + "if " + Condition() + " then\n" + Block(Depth + 1, inner, !otherwise);
        if (otherwise) s += Indent + "else\n" + Block(Depth + 1, inner);
        return s;
      }
      case 6: {
        const std::string v = FLoopPrefix + std::to_string(Depth - 1);
        const bool up = Chance(70);
        const int a = Pick(-3, 6);
        // The offset -1 gives a loop that does not run at all, such as 3 to 2; the largest, 6,
        // gives seven rounds.
        const int b = up ? a + Pick(-1, 6) : a - Pick(-1, 6);
        std::string s = Indent + "for " + v + " := " + std::to_string(a) + (up ? " to " : " downto ") + std::to_string(b) + " do\n";
        return s + LoopBody(Depth, inner, v);
      }
      case 7: {
        const std::string c = FCountPrefix + std::to_string(Depth - 1);
        std::string s = Indent + c + " := 0;\n" + Indent + "while " + c + " < " + std::to_string(Pick(0, 6)) + " do\n";
        // The counter is raised before any random statement, so a "continue" in the body cannot
        // skip it and the loop ends after at most 6 rounds. Random assignments never name a
        // counter.
        s += Indent + "begin\n" + inner + c + " := " + c + " + 1;\n";
        const bool loop = FInLoop;
        // Saved and restored rather than cleared, since this loop may itself stand inside another
        // one.
        FInLoop = true;
        for (int i = Pick(1, 3); i > 0; --i) s += Statement(Depth + 1, inner);
        FInLoop = loop;
        return s + Indent + "end;\n";
      }
      case 8: {
        const std::string c = FCountPrefix + std::to_string(Depth - 1);
        std::string s = Indent + c + " := 0;\n" + Indent + "repeat\n" + inner + c + " := " + c + " + 1;\n";
        const bool loop = FInLoop;
        FInLoop = true;
        for (int i = Pick(1, 3); i > 0; --i) s += Statement(Depth + 1, inner);
        FInLoop = loop;
        // The counter bounds the loop at 6 rounds whatever the random comparison says; the
        // comparison can only end it sooner.
        return s + Indent + "until (" + c + " >= " + std::to_string(Pick(1, 6)) + ") or (" + Comparison() + ");\n";
      }
      case 9: {
        std::string s = Indent + "case " + Variable() + " and 7 of\n";
        std::vector<int> labels;
        // A repeated label would not compile, so a second draw of the same one is dropped. The
        // first is always kept, which leaves one to four branches for the eight selector values 0
        // to 7.
        for (int i = Pick(1, 4); i > 0; --i) {
          int label = Pick(0, 7);
          bool seen = false;
          for (int l : labels) seen = seen || l == label;
          if (seen) continue;
          labels.push_back(label);
          s += inner + std::to_string(label) + ":\n" + Block(Depth + 1, inner + "  ");
        }
        if (Chance(50)) s += inner + "else\n" + Block(Depth + 1, inner + "  ");
        return s + Indent + "end;\n";
      }
      case 10:
      case 11: {
        if (FCalls && !FInFinally && Chance(50)) return TryCall(Depth, Indent);
        // This form is built around a jump out of the try part, and there is none to write outside
        // loops and routines.
        if (!FInLoop && !FInRoutine) return Assignment(Indent);
        std::string s = Indent + "try\n";
        s += Statement(Depth + 1, inner);
        // Placed between two statements, so the finally part is entered both by the jump and by
        // running to the end.
        if (FInLoop) s += inner + "if " + Condition() + " then " + (Chance(50) ? "break" : "continue") + ";\n";
        else s += inner + "if " + Condition() + " then exit;\n";
        s += Statement(Depth + 1, inner);
        s += Indent + "finally\n" + inner + Variable() + " := " + Variable() + " + 1;\n";
        // Free Pascal lets no jump leave a finally part: only plain
        // statements there.
        if (Chance(40)) {
          FInFinally = true;
          s += Statement(MaxDepth, inner);
          FInFinally = false;
        }
        return s + Indent + "end;\n";
      }
      default:
        return Block(Depth + 1, Indent);
    }
  }

  // Offers the loop variable to expressions only while the body is written, because Pascal leaves
  // its value undefined after a for loop. It is never in FVars, so no statement assigns to it.
  std::string LoopBody(int Depth, const std::string& Indent, const std::string& LoopVar) {
    const bool loop = FInLoop;
    FInLoop = true;
    FLoopVars.push_back(LoopVar);
    std::string s = Block(Depth + 1, Indent);
    FLoopVars.pop_back();
    FInLoop = loop;
    return s;
  }

  // BEGIN ... END, closed by ";" unless an ELSE follows.
  std::string Block(int Depth, const std::string& Indent, bool Semicolon = true) {
    std::string s = Indent + "begin\n";
    for (int i = Pick(1, 3); i > 0; --i) s += Statement(Depth, Indent + "  ");
    return s + Indent + (Semicolon ? "end;\n" : "end\n");
  }

  // A function of two values on its own variables.
  std::string Function(int K) {
    const std::vector<std::string> saved = FVars;
    FVars = {"x", "y", "t0"};
    FInRoutine = true;
    FLoopPrefix = "k";
    FCountPrefix = "d";
    std::string s = "function H" + std::to_string(K) + "(x, y: LongInt): LongInt;\nvar\n  t0, k0, k1, k2, d0, d1, d2: LongInt;\nbegin\n";
    // Result is set before the random statements because one of them may exit early.
    s += "  t0 := " + Literal(false) + ";\n  Result := 0;\n";
    // Starting at depth 2 leaves room for one nested level, which keeps routines small.
    for (int i = Pick(1, 4); i > 0; --i) s += Statement(2, "  ");
    s += "  Result := t0 + x - y;\nend;\n";
    FInRoutine = false;
    FLoopPrefix = "i";
    FCountPrefix = "c";
    FVars = saved;
    return s;
  }

  // A procedure that changes its VAR parameter.
  std::string Procedure(int K) {
    const std::vector<std::string> saved = FVars;
    FVars = {"x", "y", "t0"};
    FInRoutine = true;
    FLoopPrefix = "k";
    FCountPrefix = "d";
    std::string s = "procedure P" + std::to_string(K) + "(var x: LongInt; y: LongInt);\nvar\n  t0, k0, k1, k2, d0, d1, d2: LongInt;\nbegin\n  t0 := 1;\n";
    for (int i = Pick(1, 4); i > 0; --i) s += Statement(2, "  ");
    s += "  x := x + t0;\nend;\n";
    FInRoutine = false;
    FLoopPrefix = "i";
    FCountPrefix = "c";
    FVars = saved;
    return s;
  }

  // The helpers of call-heavy programs: a recursion, a recursion through a
  // VAR parameter and a function whose division may fail inside it.
  static constexpr const char* CallHelpers =
      "function R0(n, x: LongInt): LongInt;\n"
      "begin\n"
      "  if n <= 0 then Result := x else Result := R0(n - 1, x xor n) + (n and 3);\n"
      "end;\n"
      "procedure Q0(n: LongInt; var acc: LongInt);\n"
      "begin\n"
      "  if n > 0 then\n"
      "  begin\n"
      "    acc := acc + n * 3;\n"
      "    Q0(n - 1, acc);\n"
      "  end;\n"
      "end;\n"
      "function E0(x, y: LongInt): LongInt;\n"
      "begin\n"
      "  Result := x div y + R0(y and 7, x);\n"
      "end;\n";

  std::mt19937 FRandom;
  bool FArrays = false;
  bool FCalls = false;
  // The functions a call may name: those declared before the routine being
  // written.
  int FCallable = 0;
  // The variables that statements may assign and expressions may read in the routine being
  // written.
  std::vector<std::string> FVars{"v0", "v1", "v2", "v3", "v4", "v5"};
  // The variables of the enclosing for loops, innermost last; for reading only.
  std::vector<std::string> FLoopVars;
  // Tell which jumps are valid at the current place: break and continue need FInLoop, exit needs
  // FInRoutine, and FInFinally forbids them all.
  bool FInLoop = false;
  bool FInRoutine = false;
  bool FInFinally = false;
  // Names of loop variables and loop counters, by depth; routines may not
  // reuse the names of the program's variables.
  std::string FLoopPrefix = "i";
  std::string FCountPrefix = "c";
  // Set by Make before any text is written, since expressions and statements use the counts to
  // choose callees.
  int FFunctions = 0;
  int FProcedures = 0;
};

}  // namespace

TGeneratedProgram GenerateProgram(std::uint32_t Seed, const std::string& Name, bool Arrays) {
  return TGenerator(Seed, Arrays, false).Make(Name);
}

TGeneratedProgram GenerateCallProgram(std::uint32_t Seed, const std::string& Name) {
  return TGenerator(Seed, false, true).Make(Name);
}

// The directives are part of the comparison: {$B+} evaluates both sides of and and or, so a call
// on the right runs in any case, and {$Q-} and {$R-} let the random arithmetic overflow without a
// run-time error.
std::string ProgramText(const TGeneratedProgram& P) {
  return "program " + P.Name + "; {$mode delphi}{$B+}{$Q-}{$R-}{$H+}\nuses QnDialect;\n" + P.Declarations +
         "begin\n" + P.Body + "end.\n";
}

// The same program wrapped as a procedure, without header, directives or uses clause, which the
// surrounding program has to supply. Its variables and routines become local, so several such
// procedures can stand side by side although all declare v0 or H0.
std::string ProcedureText(const TGeneratedProgram& P) {
  return "procedure " + P.Name + ";\n" + P.Declarations + "begin\n" + P.Body + "end;\n";
}

}  // namespace qn::test
