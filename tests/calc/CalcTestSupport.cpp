#include "tests/calc/CalcTestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>

#include "platform/rtl/rtlStreams.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnEngineScripts.h"
#include "tests/support/qnFpcRun.h"
#include "tests/support/qnTestProcess.h"

namespace qn::test {

TCalcScriptResult RunCalcScript(const std::string& Source) {
  TCalcScriptResult r;
  TQnEngineScript script(qnNoOwner);
  TStringStream output;
  script.StdOut = &output;
  try {
    script.SetSource(Source);
    script.Run();
    r.Ok = true;
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  r.Output = output.DataString();
  return r;
}

std::vector<std::vector<std::string>> PythonCases(const std::string& Program, const std::vector<std::string>& Args) {
  std::vector<std::string> argv{"python3", (std::filesystem::path(QN_FIXTURES) / "calc" / Program).string()};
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
  for (std::size_t p; (p = S.find(Separator, start)) != std::string::npos; start = p + 1)
    parts.push_back(S.substr(start, p - start));
  parts.push_back(S.substr(start));
  return parts;
}

double ToDouble(const std::string& S) {
  double d = 0;
  const auto r = std::from_chars(S.data(), S.data() + S.size(), d);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == S.data() + S.size()) << S;
  return d;
}

TQnDocument* NewDocument(const std::string& Xml) {
  auto* d = new TQnDocument(qnNoOwner);
  d->SetXmlString(Xml);
  return d;
}

}  // namespace qn::test
