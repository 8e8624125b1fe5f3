// Golden tables computed by Free Pascal in Delphi mode: the tests compile a
// small program from tests/fixtures/engine at test time and read its lines.
#pragma once

#include <string>
#include <vector>

namespace qn::test {

// Compiles and runs the named program; answers its output lines, or fails
// the test and answers nothing.
std::vector<std::string> FpcGoldenLines(const std::string& ProgramName);

}  // namespace qn::test
