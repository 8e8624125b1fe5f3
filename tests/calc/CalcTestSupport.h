// Shared pieces of the calculation tests: running a script text through the
// script host, reading the python3 oracle's cases, and documents from text.
#pragma once

#include <string>
#include <vector>

namespace qn {

class TQnDocument;

namespace test {

// What running a script gave: its output, or the error that stopped it.
struct TCalcScriptResult {
  bool Ok = false;
  std::string Output;
  std::string Error;
};
// Compiles and runs Source with a fresh StdOut.
TCalcScriptResult RunCalcScript(const std::string& Source);

// The lines of the python3 program tests/fixtures/calc/Program with Args,
// split at tabs; fails the test when it does not run.
std::vector<std::vector<std::string>> PythonCases(const std::string& Program, const std::vector<std::string>& Args);

// Splits S at Separator; an empty S gives nothing.
std::vector<std::string> Split(const std::string& S, char Separator);
// A double from its text (the oracles write Python's repr).
double ToDouble(const std::string& S);

// A document of its own (no owner) holding Xml; the caller frees it.
TQnDocument* NewDocument(const std::string& Xml);

}  // namespace test
}  // namespace qn
