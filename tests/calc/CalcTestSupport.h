// Shared pieces of the calculation tests: the python3 oracle's cases and
// documents from text. Scripts run through tests/host/HostTestSupport.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

class TQnDocument;

namespace test {

// The lines of the python3 program tests/fixtures/calc/Program with Args,
// split at tabs; fails the test when it does not run.
std::vector<std::vector<std::string>> PythonCases(const std::string& Program, const std::vector<std::string>& Args);

// Splits S at Separator; an empty S gives nothing.
std::vector<std::string> Split(const std::string& S, char Separator);
// The day number of Y-M-D, as the calculation classes count days.
std::int32_t Day(int Y, int M, int D);
// A double from its text (the oracles write Python's repr).
double ToDouble(const std::string& S);

// A document of its own (no owner) holding Xml; the caller frees it.
TQnDocument* NewDocument(const std::string& Xml);

}  // namespace test
}  // namespace qn
