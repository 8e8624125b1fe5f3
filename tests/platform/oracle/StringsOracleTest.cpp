// TStringList against Free Pascal's: the commands of strings_cases.txt run
// by StringsOracle.pas and here, their results compared line by line.
//
// Left out because the platform differs knowingly (ListsTest holds them):
// Values[Name] := '' deletes the line here (Free Pascal keeps or adds
// "Name="); ValueFromIndex of a line without '=' is '' here (the whole line
// there); Exchange on a sorted list is refused here, as it would break the
// order; Move on a sorted list or to an index out of range changes nothing
// here (Free Pascal deletes the item, then fails); case-sensitive order is the platform's locale order
// (a A b B) rather than byte order; Sort is stable here, so the table has
// no equal keys whose order would differ; error texts and classes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "tests/platform/oracle/FpcRun.h"
#include "tests/platform/oracle/OracleCases.h"
#include "tests/support/qnTestSupport.h"

namespace qn::test {
namespace {

std::string Shown(const TStrings& L) {
  std::string r = "count " + std::to_string(L.Count());
  for (int i = 0; i < L.Count(); ++i) r += " [" + OracleEsc(L.Get(i)) + "]";
  return r;
}

TDuplicates Dup(const std::string& S) {
  if (S == "ignore") return dupIgnore;
  if (S == "accept") return dupAccept;
  return dupError;
}

std::string FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TStringsRunner : public TOracleRunner {
 public:
  using TOracleRunner::TOracleRunner;

 private:
  void Command(const std::string& cmd, std::string rest) override {
    TStringList& l = *L;
    if (cmd == "new") L = std::make_unique<TStringList>();
    else if (cmd == "sorted") l.SetSorted(rest == "1");
    else if (cmd == "dup") l.SetDuplicates(Dup(rest));
    else if (cmd == "case") l.SetCaseSensitive(rest == "1");
    else if (cmd == "add") Print(std::to_string(l.Add(OracleUnescape(rest))));
    else if (cmd == "insert") {
      const int i = std::stoi(OracleTake(rest));
      l.Insert(i, OracleUnescape(rest));
    } else if (cmd == "delete") l.Delete(std::stoi(rest));
    else if (cmd == "put") {
      const int i = std::stoi(OracleTake(rest));
      l.Put(i, OracleUnescape(rest));
    } else if (cmd == "get") Print("[" + OracleEsc(l.Get(std::stoi(rest))) + "]");
    else if (cmd == "text") l.SetText(OracleUnescape(rest));
    else if (cmd == "comma") l.SetCommaText(OracleUnescape(rest));
    else if (cmd == "delim") {
      l.SetDelimiter(rest[0]);
      l.SetQuoteChar(rest[1]);
      l.SetDelimitedText(OracleUnescape(rest.size() > 3 ? rest.substr(3) : std::string()));
    } else if (cmd == "chars") {
      l.SetDelimiter(rest[0]);
      l.SetQuoteChar(rest[1]);
    } else if (cmd == "setvalue") {
      const std::string a = OracleUnescape(rest);
      const size_t eq = a.find('=');
      l.SetValues(a.substr(0, eq), a.substr(eq + 1));
    } else if (cmd == "exchange") {
      const int i = std::stoi(OracleTake(rest));
      l.Exchange(i, std::stoi(rest));
    } else if (cmd == "move") {
      const int i = std::stoi(OracleTake(rest));
      l.Move(i, std::stoi(rest));
    } else if (cmd == "sort") l.Sort();
    else if (cmd == "find") {
      int j = -1;
      const bool found = l.Find(OracleUnescape(rest), j);
      Print(Bool(found) + " " + std::to_string(j));
    } else if (cmd == "indexof") Print(std::to_string(l.IndexOf(OracleUnescape(rest))));
    else if (cmd == "indexofname") Print(std::to_string(l.IndexOfName(OracleUnescape(rest))));
    else if (cmd == "value") Print("[" + OracleEsc(l.Values(OracleUnescape(rest))) + "]");
    else if (cmd == "names") {
      for (int i = 0; i < l.Count(); ++i) {
        std::string s = std::to_string(i) + " [" + OracleEsc(l.Names(i)) + "]";
        if (l.Get(i).find('=') != std::string::npos) s += " [" + OracleEsc(l.ValueFromIndex(i)) + "]";
        Print(s);
      }
    } else if (cmd == "show") Print(Shown(l));
    else if (cmd == "showtext") Print("[" + OracleEsc(l.Text()) + "]");
    else if (cmd == "showcomma") Print("[" + OracleEsc(l.CommaText()) + "]");
    else if (cmd == "showdelim") Print("[" + OracleEsc(l.DelimitedText()) + "]");
    else if (cmd == "keep") {
      Saved = std::make_unique<TStringList>();
      Saved->Assign(&l);
    } else if (cmd == "equals") Print(Bool(l.Equals(Saved.get())));
    else if (cmd == "load") {
      const int pos = std::stoi(OracleTake(rest));
      TStringStream ss(OracleUnescape(rest));
      ss.SetPosition(pos);
      l.LoadFromStream(&ss);
      Print("stream at " + std::to_string(ss.Position()));
    } else if (cmd == "save") {
      TMemoryStream ms;
      ms.WriteBuffer(">>", 2);
      l.SaveToStream(&ms);
      Print("[" + OracleEsc(std::string(ms.Memory(), static_cast<size_t>(ms.Size()))) + "] at " +
            std::to_string(ms.Position()));
    } else if (cmd == "file") {
      l.SaveToFile(FTempFile);
      Print("[" + OracleEsc(FileBytes(FTempFile)) + "]");
      TStringList other;
      other.Add("stale");
      other.LoadFromFile(FTempFile);
      Print(Shown(other));
    } else if (cmd == "loadfile") {
      std::ofstream(FTempFile, std::ios::binary | std::ios::trunc) << OracleUnescape(rest);
      l.LoadFromFile(FTempFile);
    } else {
      Print("unknown command");
    }
  }

  std::unique_ptr<TStringList> L = std::make_unique<TStringList>();
  std::unique_ptr<TStringList> Saved = std::make_unique<TStringList>();
};

TEST(StringsOracle, CommandsMatchFreePascal) {
  const std::string cases = FixturePath("strings_cases.txt");
  const std::string fpcTemp = (qnTestRoot() / "fpc-strings.txt").string();
  const std::vector<std::string> expected = FpcRunLines("StringsOracle", {cases, fpcTemp});
  ASSERT_FALSE(expected.empty());
  TStringsRunner runner((qnTestRoot() / "strings.txt").string());
  for (const std::string& line : OracleCaseLines(cases)) runner.Run(line);
  ExpectSameLines(expected, runner.Out);
}

}  // namespace
}  // namespace qn::test
