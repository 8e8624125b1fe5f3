// TMemoryStream against Free Pascal's: the commands of memory_cases.txt run
// by MemoryStreamOracle.pas and here, their results compared line by line.
//
// Left out because we differ knowingly (StreamsTest holds them): the bytes
// of a gap made by writing past the end or by growing the size, which are
// zero here and whatever the memory held there; error texts.
#include <gtest/gtest.h>

#include <memory>

#include "platform/rtl/rtlStreams.h"
#include "tests/platform/oracle/FpcRun.h"
#include "tests/platform/oracle/OracleCases.h"
#include "tests/support/qnTestSupport.h"

namespace qn::test {
namespace {

std::string Content(TMemoryStream& S) { return std::string(S.Memory(), static_cast<size_t>(S.Size())); }

std::string Shown(TMemoryStream& S) {
  return "pos " + std::to_string(S.Position()) + " size " + std::to_string(S.Size()) + " [" +
         OracleEsc(Content(S)) + "]";
}

// Any word other than "b" or "c" counts as the end.
TSeekOrigin Origin(const std::string& S) { return S == "b" ? soBeginning : S == "c" ? soCurrent : soEnd; }

class TMemoryRunner : public TOracleRunner {
 public:
  using TOracleRunner::TOracleRunner;

 private:
  // Each branch parses its own arguments from rest, a copy that OracleTake shortens word by word.
  // An Exception raised by the stream is not caught here: Run turns it into an "error" line.
  void Command(const std::string& cmd, std::string rest) override {
    TMemoryStream& m = *M;
    // This frees the stream that m refers to, so nothing after it in this branch may use m.
    if (cmd == "new") M = std::make_unique<TMemoryStream>();
    else if (cmd == "write") {
      const std::string a = OracleUnescape(rest);
      Print(std::to_string(m.Write(a.data(), static_cast<int64_t>(a.size()))));
    } else if (cmd == "writebuf") m.WriteString(OracleUnescape(rest));
    else if (cmd == "read") {
      std::string a(100, '\0');
      const int64_t n = m.Read(a.data(), std::stoi(rest));
      // Read may deliver fewer bytes than asked for, so the buffer is cut to the count it returned
      // before it is printed.
      a.resize(static_cast<size_t>(n));
      Print(std::to_string(n) + " [" + OracleEsc(a) + "]");
    } else if (cmd == "readbuf") {
      const int n = std::stoi(rest);
      // The extra byte keeps the buffer non-empty when n is 0. The resize below drops it again.
      std::string a(static_cast<size_t>(n) + 1, '\0');
      m.ReadBuffer(a.data(), n);
      a.resize(static_cast<size_t>(n));
      Print("[" + OracleEsc(a) + "]");
    } else if (cmd == "seek") {
      // Taking the number leaves only the origin letter in rest, so "5 c" seeks 5 from the current
      // position.
      const int n = std::stoi(OracleTake(rest));
      Print(std::to_string(m.Seek(n, Origin(rest))));
    } else if (cmd == "setpos") m.SetPosition(std::stoi(rest));
    else if (cmd == "setsize") m.SetSize(std::stoi(rest));
    else if (cmd == "clear") m.Clear();
    else if (cmd == "show") Print(Shown(m));
    else if (cmd == "size") Print("pos " + std::to_string(m.Position()) + " size " + std::to_string(m.Size()));
    else if (cmd == "copyfrom") {
      // The order of the takes matters, as each one removes a word. "2 3 abcdef" gives p = 2, n =
      // 3 and the source text "abcdef", which may itself hold blanks.
      const int p = std::stoi(OracleTake(rest));
      const int n = std::stoi(OracleTake(rest));
      TStringStream src(OracleUnescape(rest));
      src.SetPosition(p);
      const int64_t copied = m.CopyFrom(&src, n);
      Print(std::to_string(copied) + " src at " + std::to_string(src.Position()));
    } else if (cmd == "load") {
      const int p = std::stoi(OracleTake(rest));
      TStringStream src(OracleUnescape(rest));
      src.SetPosition(p);
      m.LoadFromStream(&src);
      // The source position is printed because the load could leave it anywhere, and both programs
      // must agree on it.
      Print("src at " + std::to_string(src.Position()));
    } else if (cmd == "saveto") {
      TMemoryStream dest;
      // The two marker bytes show whether saving appends at the target's position or overwrites
      // from its start.
      dest.WriteBuffer(">>", 2);
      m.SaveToStream(&dest);
      Print(Shown(dest) + " own pos " + std::to_string(m.Position()));
    } else if (cmd == "file") {
      m.SaveToFile(FTempFile);
      TMemoryStream dest;
      // Old content that the load failed to replace would show up in the printed line.
      dest.WriteBuffer("stale", 5);
      dest.LoadFromFile(FTempFile);
      Print(Shown(dest));
    } else {
      Print("unknown command");
    }
  }

  // Created up front so that m is valid even when a case file does not begin with "new".
  std::unique_ptr<TMemoryStream> M = std::make_unique<TMemoryStream>();
};

TEST(MemoryStreamOracle, CommandsMatchFreePascal) {
  const std::string cases = FixturePath("memory_cases.txt");
  // The reference program and the runner write to different files, so neither can read what the
  // other left behind.
  const std::string fpcTemp = (qnTestRoot() / "fpc-memory.bin").string();
  const std::vector<std::string> expected = FpcRunLines("MemoryStreamOracle", {cases, fpcTemp});
  ASSERT_FALSE(expected.empty());
  TMemoryRunner runner((qnTestRoot() / "memory.bin").string());
  // One runner takes all lines, so the stream's content and position carry over from line to line
  // until a "new".
  for (const std::string& line : OracleCaseLines(cases)) runner.Run(line);
  ExpectSameLines(expected, runner.Out);
}

}  // namespace
}  // namespace qn::test
