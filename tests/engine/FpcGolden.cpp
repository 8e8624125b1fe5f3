// Running the golden-table programs under Free Pascal.
#include "tests/engine/FpcGolden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/qnTestSupport.h"

namespace qn::test {

std::vector<std::string> FpcGoldenLines(const std::string& ProgramName) {
  const std::filesystem::path dir = qnTestRoot() / ("fpc-" + ProgramName);
  std::filesystem::create_directories(dir);
  const std::string source = std::string(QN_FIXTURES) + "/engine/" + ProgramName + ".pas";
  const std::string command = "cd '" + dir.string() + "' && fpc -Mdelphi -FE. '" + source + "' > build.log 2>&1 && ./" +
                              ProgramName;
  std::vector<std::string> lines;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return lines;
  }
  std::string line;
  for (int c = fgetc(p); c != EOF; c = fgetc(p)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += static_cast<char>(c);
    }
  }
  if (pclose(p) != 0) ADD_FAILURE() << "Free Pascal failed: see " << (dir / "build.log").string();
  return lines;
}

}  // namespace qn::test
