// The corpus of real programs the reference runs compare (the fixtures under
// tests/fixtures/engine/oracle, without the dialect unit itself), and the
// random edits the robustness tests make to them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qn/engine/scPascalCompiler.h"

namespace qn::test {

// The options of the reference runs: the dialect unit declares WriteLn,
// other units are accepted and declare nothing.
inline void PrepareDialect(TScPascalCompiler& C) {
  C.AcceptEndWithoutBegin = true;
  C.AcceptMissingMainBlock = true;
  C.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "QNDIALECT") Sender->AddFunctionDecl("procedure WriteLn(s: string);");
    return true;
  };
}

// The program texts, sorted, so that a seed picks the same one everywhere.
inline std::vector<std::string> CorpusPrograms() {
  std::vector<std::string> programs;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QN_FIXTURES) + "/engine/oracle")) {
    if (entry.path().extension() != ".pas" || entry.path().stem() == "QnDialect") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    programs.push_back(all.str());
  }
  std::sort(programs.begin(), programs.end());
  return programs;
}

// One to four edits: a cut, an inserted token or a byte replaced at random.
inline std::string MangledProgram(std::string Text, std::mt19937& Random) {
  static const char* const pieces[] = {"begin", "end", ";", "(", ")", "[", "]", ":=", ".", ",", "if", "then", "else",
                                       "try", "finally", "except", "case", "of", "with", "do", "goto", "break", "nil",
                                       "'", "#", "$", "@", "^", "{", "}", "1", "x", "not", "-", "*", "until", "repeat"};
  for (int edits = 1 + Random() % 4; edits > 0; --edits) {
    const std::size_t at = Random() % Text.size();
    switch (Random() % 3) {
      case 0: Text.erase(at, 1 + Random() % 12); break;
      case 1: Text.insert(at, std::string(" ") + pieces[Random() % std::size(pieces)] + " "); break;
      default: Text[at] = static_cast<char>(Random() % 256); break;
    }
    if (Text.empty()) Text = "x";
  }
  return Text;
}

}  // namespace qn::test
