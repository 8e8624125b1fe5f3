// Building and running the reference programs.
#include "tests/platform/oracle/FpcRun.h"

#include <gtest/gtest.h>

#include "tests/support/qnFpcRun.h"

namespace qn::test {

std::string FixturePath(const std::string& Name) { return std::string(QN_FIXTURES) + "/platform/" + Name; }

std::vector<std::string> FpcRunLines(const std::string& ProgramName, const std::vector<std::string>& Args) {
  std::string output;
  // The empty answer marks a failed run, which is why the oracle tests assert that the list is not
  // empty before they compare.
  if (!qnFpcRun({FixturePath(ProgramName + ".pas"), {}, Args}, output)) return {};
  return qnOutputLines(output);
}

void ExpectSameLines(const std::vector<std::string>& Expected, const std::vector<std::string>& Actual) {
  const size_t n = std::min(Expected.size(), Actual.size());
  for (size_t i = 0; i < n; ++i) {
    if (Expected[i] != Actual[i]) {
      std::string context;
      // Starts up to three lines back. The test on i keeps the unsigned subtraction from wrapping:
      // i = 1 starts at 0, i = 5 at 2.
      for (size_t j = i >= 3 ? i - 3 : 0; j < i; ++j) context += "  " + Expected[j] + "\n";
      ADD_FAILURE() << "line " << i + 1 << " differs\n" << context << "expected: " << Expected[i]
                    << "\nactual:   " << Actual[i];
      return;
    }
  }
  // Reached only when the common lines agree, so it catches a run that stopped early or printed
  // more.
  EXPECT_EQ(Expected.size(), Actual.size()) << "line counts differ";
}

}  // namespace qn::test
