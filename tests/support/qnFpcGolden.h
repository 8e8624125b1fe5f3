// Golden tables written by Free Pascal in Delphi mode.
//
// A fixture program (tests/fixtures/golden/*.pas) prints one case a line,
// fields separated by tabs. The test compiles it with fpc into the test
// process's temporary folder, runs it and compares our results line by line.
// Free Pascal is an independent implementation of the platform's run-time
// library; the programs list only cases where it agrees with the platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/qnTestSupport.h"

namespace qn {

// The lines the compiled program prints, split at tabs. Fails the test (and
// returns nothing) when fpc is missing or the program does not build.
inline std::vector<std::vector<std::string>> qnFpcGoldenTable(const std::string& FixtureName) {
  namespace fs = std::filesystem;
  std::vector<std::vector<std::string>> rows;
  const fs::path source = fs::path(QN_FIXTURES) / "golden" / FixtureName;
  const fs::path work = qnTestRoot() / ("fpc-" + source.stem().string());
  fs::create_directories(work);
  const fs::path copy = work / source.filename();
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  const std::string build = "fpc -Mdelphi -O1 -FE'" + work.string() + "' '" + copy.string() + "' >'" +
                            (work / "fpc.log").string() + "' 2>&1";
  if (std::system(build.c_str()) != 0) {
    ADD_FAILURE() << "fpc could not build " << FixtureName << " (see " << (work / "fpc.log") << ")";
    return rows;
  }
  const std::string run = "'" + (work / source.stem()).string() + "'";
  FILE* p = popen(run.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << run;
    return rows;
  }
  std::string line;
  int c;
  auto flush = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
    line.clear();
  };
  while ((c = fgetc(p)) != EOF) {
    if (c == '\n') flush();
    else line += static_cast<char>(c);
  }
  flush();
  EXPECT_EQ(pclose(p), 0) << run;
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
