// Running the golden-table programs under Free Pascal.
#include "tests/engine/FpcGolden.h"

#include <filesystem>

#include "tests/support/qnFpcRun.h"

namespace qn::test {

std::vector<std::string> FpcGoldenLines(const std::string& ProgramName) {
  std::string output;
  if (!qnFpcRun({std::filesystem::path(QN_FIXTURES) / "engine" / (ProgramName + ".pas"), {}, {}}, output)) return {};
  return qnOutputLines(output);
}

}  // namespace qn::test
