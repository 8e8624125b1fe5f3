// Golden tables written by Free Pascal in Delphi mode.
//
// A fixture program (tests/fixtures/golden/*.pas) prints one case a line,
// fields separated by tabs. The test compiles it with fpc into the test
// process's temporary folder, runs it and compares our results line by line.
// Free Pascal is an independent implementation of the platform's run-time
// library; the programs list only cases where it agrees with the platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/qnFpcRun.h"

namespace qn {

// The lines the compiled program prints, split at tabs. Fails the test (and
// returns nothing) when fpc is missing or the program does not build.
inline std::vector<std::vector<std::string>> qnFpcGoldenTable(const std::string& FixtureName) {
  std::vector<std::vector<std::string>> rows;
  std::string output;
  if (!qnFpcRun({std::filesystem::path(QN_FIXTURES) / "golden" / FixtureName, {}, {}}, output)) return rows;
  for (const std::string& line : qnOutputLines(output)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
  }
  return rows;
}

// A double from the 16 hexadecimal digits of its bits.
inline double qnDoubleFromBits(const std::string& Hex) {
  uint64_t bits = std::stoull(Hex, nullptr, 16);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace qn
