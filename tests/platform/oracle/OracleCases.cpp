// Helpers of the command-table reference runs.
#include "tests/platform/oracle/OracleCases.h"

#include <fstream>

#include "platform/rtl/rtlExceptions.h"

namespace qn::test {

std::string OracleEsc(const std::string& S) {
  std::string r;
  for (char ch : S) {
    // Where char is signed, byte 200 would be -56 and print as "#-56". The cast makes it "#200".
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c > 126) r += "#" + std::to_string(c);
    else r += ch;
  }
  return r;
}

std::string OracleUnescape(const std::string& S) {
  std::string r;
  for (size_t i = 0; i < S.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (S[i] == '\\' && i + 1 < S.size()) {
      const char k = S[++i];
      if (k == 'r') r += '\r';
      else if (k == 'n') r += '\n';
      else if (k == 't') r += '\t';
      else if (k == 'x') {
        r += static_cast<char>(std::stoi(S.substr(i + 1, 2), nullptr, 16));
        // i stands on the 'x' here. Skipping two puts it on the last digit, and the loop's own
        // step moves past it.
        i += 2;
      } else r += k;
    } else {
      r += S[i];
    }
  }
  return r;
}

std::string OracleTake(std::string& S) {
  const size_t p = S.find(' ');
  // Without a blank p is npos, so the whole text becomes the word and S ends up empty.
  std::string word = S.substr(0, p);
  S = p == std::string::npos ? std::string() : S.substr(p + 1);
  return word;
}

std::vector<std::string> OracleCaseLines(const std::string& Path) {
  std::vector<std::string> lines;
  std::ifstream in(Path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The binary open leaves the carriage return of a CRLF line in place, and it would otherwise
    // end up in the last argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.rfind("//", 0) != 0) lines.push_back(line);
  }
  return lines;
}

void TOracleRunner::Run(const std::string& Line) {
  std::string rest = Line;
  const std::string cmd = OracleTake(rest);
  // Echoed before the command runs, so lines printed before a raise stay between the echo and
  // "error".
  Out.push_back("> " + Line);
  try {
    Command(cmd, rest);
  } catch (const Exception&) {
    Out.push_back("error");
  }
}

}  // namespace qn::test
