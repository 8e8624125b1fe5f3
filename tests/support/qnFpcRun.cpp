// See qnFpcRun.h.
#include "tests/support/qnFpcRun.h"

#include <gtest/gtest.h>

#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {

bool qnFpcRun(const TQnFpcProgram& Program, std::string& Output) {
  namespace fs = std::filesystem;
  Output.clear();
  const std::string name = Program.Source.stem().string();
  const fs::path work = qnTestRoot() / ("fpc-" + name);
  fs::create_directories(work);
  // The executable (-FE) and the compiled units (-FU) both go to the work folder, which is why the
  // run below can find the program as work/name.
  std::vector<std::string> build = {"fpc", "-Mdelphi", "-O1", "-v0", "-FE" + work.string(), "-FU" + work.string()};
  for (const fs::path& dir : Program.UnitPaths) {
    build.push_back("-Fu" + dir.string());
    build.push_back("-Fi" + dir.string());
  }
  build.push_back(Program.Source.string());
  const TQnProcessResult built = qnTestRun(build);
  if (built.ExitCode != 0) {
    // ADD_FAILURE records the failure and carries on, so the caller still has to act on the false.
    ADD_FAILURE() << "fpc could not build " << Program.Source << " (status " << built.ExitCode << "):\n"
                  << built.Output;
    return false;
  }
  std::vector<std::string> run = {(work / name).string()};
  run.insert(run.end(), Program.Args.begin(), Program.Args.end());
  TQnProcessResult ran = qnTestRun(run);
  // Taken before the status is checked, so that a program that fails still hands over what it
  // printed.
  Output = std::move(ran.Output);
  if (ran.ExitCode != 0) {
    ADD_FAILURE() << name << " built by fpc ended with status " << ran.ExitCode << "; its output:\n" << Output;
    return false;
  }
  return true;
}

// Empty lines inside the text are kept: "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string> qnOutputLines(const std::string& Output) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : Output) {
    if (c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified contents; the next line must start empty.
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace qn
