// Building and running the reference programs.
#include "tests/platform/oracle/FpcRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/qnTestSupport.h"

namespace qn::test {

std::string FixturePath(const std::string& Name) { return std::string(QN_FIXTURES) + "/platform/" + Name; }

std::vector<std::string> FpcRunLines(const std::string& ProgramName, const std::string& Args) {
  const std::filesystem::path dir = qnTestRoot() / ("fpc-" + ProgramName);
  std::filesystem::create_directories(dir);
  const std::string command = "cd '" + dir.string() + "' && fpc -Mdelphi -FE. '" +
                              FixturePath(ProgramName + ".pas") + "' > build.log 2>&1 && ./" + ProgramName +
                              " " + Args;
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
  if (!line.empty()) lines.push_back(line);
  if (pclose(p) != 0) ADD_FAILURE() << "Free Pascal failed: see " << (dir / "build.log").string();
  return lines;
}

void ExpectSameLines(const std::vector<std::string>& Expected, const std::vector<std::string>& Actual) {
  const size_t n = std::min(Expected.size(), Actual.size());
  for (size_t i = 0; i < n; ++i) {
    if (Expected[i] != Actual[i]) {
      std::string context;
      for (size_t j = i >= 3 ? i - 3 : 0; j < i; ++j) context += "  " + Expected[j] + "\n";
      ADD_FAILURE() << "line " << i + 1 << " differs\n" << context << "expected: " << Expected[i]
                    << "\nactual:   " << Actual[i];
      return;
    }
  }
  EXPECT_EQ(Expected.size(), Actual.size()) << "line counts differ";
}

}  // namespace qn::test
