// Helpers of the command-table reference runs: the escapes of the case
// files and of the printed lines, shared with OracleCommon.inc.
#pragma once

#include <string>
#include <vector>

namespace qn::test {

// Bytes below 32 and above 126 as #<code>.
std::string OracleEsc(const std::string& S);
// \r \n \t \xHH and \<any> escapes of the case texts.
std::string OracleUnescape(const std::string& S);
// The first blank-separated word of S; S keeps the rest after one blank.
std::string OracleTake(std::string& S);
// The command lines of a case file: without empty lines and // comments.
std::vector<std::string> OracleCaseLines(const std::string& Path);

// Runs the command lines of a case file as the reference program does:
// each line is echoed as "> <line>", then its command runs; a command that
// raises prints "error". TempFile is a file the commands may write.
class TOracleRunner {
 public:
  explicit TOracleRunner(std::string TempFile) : FTempFile(std::move(TempFile)) {}
  virtual ~TOracleRunner() = default;
  std::vector<std::string> Out;
  void Run(const std::string& Line);

 protected:
  void Print(const std::string& S) { Out.push_back(S); }
  virtual void Command(const std::string& Cmd, std::string Rest) = 0;
  std::string FTempFile;
};

}  // namespace qn::test
