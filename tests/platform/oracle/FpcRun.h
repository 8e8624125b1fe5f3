// Running the reference programs of tests/fixtures/platform under Free
// Pascal, and comparing their lines with ours.
#pragma once

#include <string>
#include <vector>

namespace qn::test {

// Compiles tests/fixtures/platform/<ProgramName>.pas in Delphi mode, runs it
// with Args and answers its output lines without line ends; fails the test
// and answers nothing when it cannot be built or run.
std::vector<std::string> FpcRunLines(const std::string& ProgramName, const std::vector<std::string>& Args = {});

// Compares line by line, naming the first differing line and its
// neighbourhood.
void ExpectSameLines(const std::vector<std::string>& Expected, const std::vector<std::string>& Actual);

// A fixture file of tests/fixtures/platform.
std::string FixturePath(const std::string& Name);
// A Boolean as Free Pascal's WriteLn prints it.
inline std::string Bool(bool B) { return B ? "TRUE" : "FALSE"; }

}  // namespace qn::test
