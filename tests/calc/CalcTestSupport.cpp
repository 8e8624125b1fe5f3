/*
 * Runs python3 fixture programs and cuts their output into rows of text, and makes the day
 * numbers, doubles and documents that calculation tests start from. A failed run or a text that is
 * no number is recorded through EXPECT, so the helper still returns and the calling test goes on
 * with whatever came back. Cells stay text until a test reads them as numbers.
 */
#include "tests/calc/CalcTestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>

#include "qn/common/qnCommon_Dates.h"
#include "qn/documents/qnDocuments.h"
#include "tests/support/qnFpcRun.h"
#include "tests/support/qnTestProcess.h"

namespace qn::test {

std::vector<std::vector<std::string>> PythonCases(const std::string& Program, const std::vector<std::string>& Args) {
  std::vector<std::string> argv{"/usr/bin/python3", (std::filesystem::path(QN_FIXTURES) / "calc" / Program).string()};
  argv.insert(argv.end(), Args.begin(), Args.end());
  const TQnProcessResult run = qnTestRun(argv);
  EXPECT_EQ(run.ExitCode, 0) << Program;
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : qnOutputLines(run.Output))
    if (!line.empty()) rows.push_back(Split(line, '\t'));
  return rows;
}

std::vector<std::string> Split(const std::string& S, char Separator) {
  std::vector<std::string> parts;
  if (S.empty()) return parts;
  std::size_t start = 0;
  // Adjacent separators and a trailing one give empty parts: "a,,b," at ',' becomes "a", "", "b",
  // "".
  for (std::size_t p; (p = S.find(Separator, start)) != std::string::npos; start = p + 1)
    parts.push_back(S.substr(start, p - start));
  parts.push_back(S.substr(start));
  return parts;
}

std::int32_t Day(int Y, int M, int D) { return static_cast<std::int32_t>(qnEncodeDate(Y, M, D)); }

double ToDouble(const std::string& S) {
  double d = 0;
  const auto r = std::from_chars(S.data(), S.data() + S.size(), d);
  // from_chars stops without an error at the first character that does not fit, so the end pointer
  // is checked too; "1.5x" would otherwise pass as 1.5.
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == S.data() + S.size()) << S;
  return d;
}

TQnDocument* NewDocument(const std::string& Xml) {
  auto* d = new TQnDocument(qnNoOwner);
  d->SetXmlString(Xml);
  return d;
}

}  // namespace qn::test
