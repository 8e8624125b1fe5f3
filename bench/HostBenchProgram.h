// The loop program the script host's benchmarks run: 90,000 turns of an
// inner loop of one statement, so that per-statement costs (profiling,
// debugging) dominate.
#pragma once

namespace qn {

inline constexpr const char* kQnHostBenchProgram =
    "var i, j, n: Integer;\n"
    "begin\n"
    "  n := 0;\n"
    "  for i := 1 to 300 do\n"
    "    for j := 1 to 300 do\n"
    "      n := n + (i xor j) mod 7;\n"
    "  if n < 0 then\n"
    "    n := 0;\n"
    "end.\n";

}  // namespace qn
