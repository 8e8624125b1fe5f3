// Output of an independent command-line tool, for tests that check us
// against one.
#pragma once

#include <cstdio>
#include <string>

namespace qn {

// Runs Cmd through /bin/sh and returns what it wrote to standard output.
inline std::string qnCommandOutput(const std::string& Cmd) {
  FILE* pipe = popen(Cmd.c_str(), "r");
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace qn
