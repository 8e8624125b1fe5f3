// Running an independent tool from a test (python3, openssl, md5sum) without
// a shell, so that arguments reach it byte for byte.
#pragma once

#include <string>
#include <vector>

namespace qn {

struct TQnProcessResult {
  int ExitCode = -1;   // -1 when the program could not be started
  std::string Output;  // standard output
};

// Runs Args[0] (searched on PATH) with the other arguments, writes Input to
// its standard input and collects its standard output.
TQnProcessResult qnTestRun(const std::vector<std::string>& Args, const std::string& Input = {});

}  // namespace qn
