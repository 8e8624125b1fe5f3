// Building and running Free Pascal programs in Delphi mode: the tests'
// independent reference for what the platform's run-time library and the
// script dialect share with Pascal.
//
// Each program is built in a folder of its own under the test process's
// temporary root ("fpc-" and the source's stem), with its units there too,
// so that programs never share objects. No shell stands between the test
// and fpc or the program: arguments arrive byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qn {

struct TQnFpcProgram {
  std::filesystem::path Source;                  // the program's .pas file
  std::vector<std::filesystem::path> UnitPaths;  // further folders of units and include files
  std::vector<std::string> Args;                 // the program's arguments
};

// Builds and runs the program; true with its standard output. When it does
// not build, or ends with a status other than 0, the test fails with fpc's
// messages or the output so far, and the answer is false.
bool qnFpcRun(const TQnFpcProgram& Program, std::string& Output);

// Output split at line feeds, carriage returns left out (the programs write
// the platform's CR LF); a last line without its line feed counts, an empty
// one does not.
std::vector<std::string> qnOutputLines(const std::string& Output);

}  // namespace qn
