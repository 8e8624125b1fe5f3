// The authors' reference of the script interface (docs/reference.md): the
// committed page is what tools/qnreference writes from the program's
// registrations now, a script that names every unit it lists and uses one
// member of each compiles, and a note for a name the reference lacks is
// refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qn/common/qnCommon_Files.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

const fs::path kSource(QN_SOURCE_DIR);

// The tool with its arguments; standard error follows standard output.
TQnProcessResult RunReferenceTool(const std::string& First, const std::string& Second) {
  return qnTestRun({"sh", "-c", "exec \"$0\" \"$1\" \"$2\" 2>&1", QN_QNREFERENCE, First, Second});
}

std::string ReferenceText() { return qnFileToString((kSource / "docs" / "reference.md").string()); }

// The units of the reference ("## Name") with the names each declares: its
// types, constants, routines, properties and methods; a unit that declares
// none of its own (a class that only inherits) by its classes' names.
std::map<std::string, std::set<std::string>> ReferenceUnits(const std::string& Text) {
  std::map<std::string, std::set<std::string>> units, classes;
  std::string unit;
  const std::regex heading("^## (\\w+)$"), cls("^### (T\\w+)$"),
      routine("^- `(?:function|procedure|constructor) (\\w+)"), named("^- `(\\w+)");
  std::istringstream lines(Text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, heading)) {
      unit = m[1];
      units[unit];
    } else if (unit.empty()) {
      continue;
    } else if (std::regex_search(line, m, cls)) {
      classes[unit].insert(m[1]);
    } else if (std::regex_search(line, m, routine) || std::regex_search(line, m, named)) {
      units[unit].insert(m[1]);
    }
  }
  for (auto& [name, names] : units)
    if (names.empty()) names = classes[name];
  return units;
}

TEST(Reference, IsWhatTheToolWritesNow) {
  const fs::path written = qnTestRoot() / "reference.md";
  const TQnProcessResult r = RunReferenceTool((kSource / "tools" / "reference" / "notes.tsv").string(), written.string());
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  // A failure here means a registration or a note changed: run
  // tools/reference.sh and commit docs/reference.md.
  EXPECT_TRUE(qnFileToString(written.string()) == ReferenceText())
      << "docs/reference.md differs from what tools/reference.sh writes now";
}

TEST(Reference, AScriptUsingEveryUnitCompiles) {
  const std::map<std::string, std::set<std::string>> units = ReferenceUnits(ReferenceText());
  ASSERT_GT(units.size(), 30u);
  const fs::path script = fs::path(QN_FIXTURES) / "gui" / "reference" / "EveryUnit.qns";
  const std::string source = qnFileToString(script.string());
  const std::size_t usesAt = source.find("\nuses ") + 1;
  const std::size_t usesEnd = source.find(';', usesAt);
  ASSERT_NE(usesEnd, std::string::npos);
  std::set<std::string> used;
  const std::string uses = source.substr(usesAt + 5, usesEnd - usesAt - 5);
  const std::regex word("\\w+");
  for (auto it = std::sregex_iterator(uses.begin(), uses.end(), word); it != std::sregex_iterator(); ++it)
    used.insert(it->str());
  const std::string body = source.substr(usesEnd);
  for (const auto& [unit, names] : units) {
    if (unit == "System") continue;  // every script's without naming it
    EXPECT_TRUE(used.count(unit)) << "EveryUnit.qns does not use " << unit;
    bool member = false;
    for (const std::string& name : names)
      member = member || std::regex_search(body, std::regex("\\b" + name + "\\b"));
    EXPECT_TRUE(member) << "EveryUnit.qns uses nothing of " << unit;
  }
  for (const std::string& unit : used) EXPECT_TRUE(units.count(unit)) << unit << " is not in the reference";

  const TQnProcessResult r = RunReferenceTool("--compile", script.string());
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

// The guide sends its reader to the reference from every chapter that names
// a unit (in backquotes or in a uses clause).
TEST(Reference, EveryChapterOfTheGuideThatNamesAUnitLinksToIt) {
  const std::map<std::string, std::set<std::string>> units = ReferenceUnits(ReferenceText());
  const std::string guide = qnFileToString((kSource / "docs" / "applications.md").string());
  const std::regex heading("^#{2,3} .*$", std::regex::multiline);
  std::vector<std::pair<std::string, std::string>> chapters;  // heading, text
  std::size_t at = 0;
  std::string title = "(top)";
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), heading); it != std::sregex_iterator(); ++it) {
    chapters.emplace_back(title, guide.substr(at, static_cast<std::size_t>(it->position()) - at));
    title = it->str();
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  chapters.emplace_back(title, guide.substr(at));
  const std::regex quoted("`(\\w+)`"), uses("uses ([A-Za-z, ]+)"), word("\\w+");
  int linked = 0;
  for (const auto& [name, text] : chapters) {
    std::string named;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it)
      if ((*it)[1] != "System" && units.count((*it)[1])) named = (*it)[1];
    for (auto it = std::sregex_iterator(text.begin(), text.end(), uses); it != std::sregex_iterator(); ++it) {
      const std::string list = (*it)[1];
      for (auto w = std::sregex_iterator(list.begin(), list.end(), word); w != std::sregex_iterator(); ++w)
        if (w->str() != "System" && units.count(w->str())) named = w->str();
    }
    if (named.empty()) continue;
    ++linked;
    EXPECT_NE(text.find("](reference.md"), std::string::npos) << name << " names " << named;
  }
  EXPECT_GT(linked, 5);
}

TEST(Reference, RefusesANoteForANameItDoesNotHave) {
  const fs::path notes = qnTestRoot() / "stale-notes.tsv";
  std::ofstream(notes) << "# a note outliving its function\nqnNoSuchFunction\tGone.\n";
  const TQnProcessResult r = RunReferenceTool(notes.string(), (qnTestRoot() / "stale.md").string());
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("Reference note for an unknown name: qnNoSuchFunction"), std::string::npos) << r.Output;
  EXPECT_FALSE(fs::exists(qnTestRoot() / "stale.md"));
}

}  // namespace
}  // namespace qn
