// The switch list, the positional arguments, the switches file and the
// program path.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "tests/common/ChildProcess.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
namespace fs = std::filesystem;

namespace {

// Tests parse their own command lines; the process's own is put back after
// each, together with the current folder and the loader hook.
class Switches : public ::testing::Test {
 protected:
  void SetUp() override { FFolder = fs::current_path(); }
  void TearDown() override {
    // The folder goes back before the parse, because a parse fixes a relative program path against
    // the folder that is current at that moment.
    fs::current_path(FFolder);
    DocLoadFromURL = nullptr;
    qnParseCommandLine();
  }

 private:
  fs::path FFolder;
};

// The entries as the desktop start-up walks them: letter, "|", value.
std::vector<std::string> Walk() {
  std::vector<std::string> entries;
  // Only the first letter of a name shows here: a file entry "long name=v" walks as "l|v". A
  // switch without a value leaves the bar at the end, as in "X|".
  for (int i = 0; i < qnSwitchCount(); ++i) entries.push_back(std::string(1, qnSwitchLetter(i)) + "|" + qnSwitchItemValue(i));
  return entries;
}

std::vector<std::string> Params() {
  std::vector<std::string> params;
  // Item 0 is the program path, so the list has one entry even when no positional argument was
  // given.
  for (int i = 0; i < qnParamCount(); ++i) params.push_back(qnParamItem(i));
  return params;
}

std::string gSwitchesText;
std::string gLoadedUrl;
// Stands in for the document loader: it answers any URL with gSwitchesText and records the URL
// together with the cache flag, so a test can check both.
std::string SwitchesLoader(const std::string& URL, bool FromCache) {
  gLoadedUrl = URL + (FromCache ? " cached" : " fresh");
  return gSwitchesText;
}

}  // namespace

TEST_F(Switches, EachArgumentBecomesASwitchOrAPositionalArgument) {
  struct {
    std::vector<std::string> args;
    std::vector<std::string> walk;
    std::vector<std::string> params;
  } cases[] = {
      {{"/opt/qn/prog"}, {}, {"/opt/qn/prog"}},
      {{"/opt/qn/prog", "-ab=c"}, {"a|b=c"}, {"/opt/qn/prog"}},
      {{"/opt/qn/prog", "-X"}, {"X|"}, {"/opt/qn/prog"}},
      {{"/opt/qn/prog", "-F  a b"}, {"F|a b"}, {"/opt/qn/prog"}},
      {{"/opt/qn/prog", "-F\t a b \r\n"}, {"F|a b"}, {"/opt/qn/prog"}},
      {{"/opt/qn/prog", "-Sc:\\x\\p.exe"}, {"S|c:\\x\\p.exe"}, {"/opt/qn/prog"}},
      {{"/opt/qn/prog", "-", "doc.xml", "x-y"}, {}, {"/opt/qn/prog", "-", "doc.xml", "x-y"}},
      {{"/opt/qn/prog", "--verbose"}, {"-|verbose"}, {"/opt/qn/prog"}},
      {{"/opt/qn/prog", "a", "-x1", "b", "-X2"}, {"x|1", "X|2"}, {"/opt/qn/prog", "a", "b"}},
  };
  // On the command line the letter is one character and the rest is the value, so "-ab=c" gives a
  // with "b=c"; "=" separates nothing here. Blanks and control characters around the value are
  // trimmed, those inside it stay. A lone "-" has no letter and counts as a positional argument.
  for (const auto& c : cases) {
    qnParseCommandLine(c.args);
    EXPECT_EQ(Walk(), c.walk) << c.args.back();
    EXPECT_EQ(Params(), c.params) << c.args.back();
  }
}

TEST_F(Switches, FirstAndLastMatchIgnoringLetterCase) {
  // The last literal is split because "a" is a hex digit and would be taken into the escape. The
  // letter x comes twice, in both cases, so the first match is "1" and the last is "2".
  qnParseCommandLine({"/opt/qn/prog", "-x1", "-ab=c", "-X2", "-\x9e" "a"});  // "-ža"
  struct {
    char letter;
    bool has;
    const char* first;
    const char* last;
  } cases[] = {
      {'X', true, "1", "2"},
      {'x', true, "1", "2"},
      {'a', true, "b=c", "b=c"},
      {'A', true, "b=c", "b=c"},
      {'\x8e', true, "a", "a"},  // "Ž" finds "ž" by the code page's case table
      {'y', false, "", ""},
      {'=', false, "", ""},
  };
  for (const auto& c : cases) {
    // A missing switch and one without a value both read as an empty string, so only qnHasSwitch
    // can tell them apart.
    EXPECT_EQ(qnHasSwitch(c.letter), c.has) << c.letter;
    EXPECT_EQ(qnSwitchValue(c.letter), c.first) << c.letter;
    EXPECT_EQ(qnSwitchParam(c.letter), c.first) << c.letter;
    EXPECT_EQ(qnLastSwitchValue(c.letter), c.last) << c.letter;
  }
}

TEST_F(Switches, IndexesOutsideTheListsRaiseTheListError) {
  // One switch and the program path alone: index 0 is the only valid one in either list, and 1 and
  // -1 lie just outside.
  qnParseCommandLine({"/opt/qn/prog", "-a1"});
  EXPECT_THROW(qnSwitchLetter(1), EListError);
  EXPECT_THROW(qnSwitchLetter(-1), EListError);
  EXPECT_THROW(qnSwitchItemValue(1), EListError);
  EXPECT_THROW(qnParamItem(1), EListError);
  EXPECT_THROW(qnParamItem(-1), EListError);
  try {
    qnParamItem(5);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
}

TEST_F(Switches, TheSwitchesFileComesFirstAndTheCommandLineWinsTheLastMatch) {
  gSwitchesText = "f=list1\r\nY=/trace\r\n";
  DocLoadFromURL = SwitchesLoader;
  qnParseCommandLine({"/opt/qn/prog", "-Flist2", "-Y"});
  // Loading comes after the parse, yet puts the file's entries ahead of those already listed. The
  // first match for F is therefore the file's "list1", and the last is the command line's "list2".
  qnLoadSwitchesFile();
  EXPECT_EQ(gLoadedUrl, "file:self.exe!/switches fresh");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"f|list1", "Y|/trace", "F|list2", "Y|"}));
  EXPECT_EQ(qnSwitchValue('F'), "list1");
  EXPECT_EQ(qnLastSwitchValue('F'), "list2");
  EXPECT_EQ(qnSwitchParam('Y'), "/trace");
  // The bare "-Y" is the last match, so its empty value hides the file's "/trace"; the first match
  // above still finds it.
  EXPECT_EQ(qnLastSwitchValue('y'), "");
  // One level is also what the unit starts with, so the load has closed any wait level it opened.
  EXPECT_EQ(qnWaitCursorLevels(), 1);
  EXPECT_FALSE(qnWaitCursorBusy());
}

TEST_F(Switches, SwitchesFileLineRules) {
  // A line is a comment only if "#" is its first character: "#x=1" is dropped, while "  #x=1"
  // becomes an entry named "#x". Other lines are split at the first "=" and both sides trimmed, so
  // "  long name  =  v = w  " gives the name "long name" and the value "v = w". An empty name is
  // kept and shows as a blank.
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> walk;
  } cases[] = {
      {"comment only at the very start", "  #x=1\r\n#x=1\r\n", {"#|1"}},
      {"blank and control-only lines", "\r\n \t \r\n\x01\r\na=1", {"a|1"}},
      {"lines without =", "noequals\r\nb=2\r\n", {"b|2"}},
      {"empty name", " = 5\r\n", {" |5"}},
      {"name and value trimmed, value keeps its =", "  long name  =  v = w  \r\n", {"l|v = w"}},
      {"CR, LF and CR LF end lines", "a=1\rb=2\nc=3\r\nd=4", {"a|1", "b|2", "c|3", "d|4"}},
      {"LF CR is two line ends", "a=1\n\rb=2", {"a|1", "b|2"}},
      {"empty file", "", {}},
  };
  DocLoadFromURL = SwitchesLoader;
  for (const auto& c : cases) {
    gSwitchesText = c.text;
    // A fresh parse drops the entries of the case before. "-Zz" has to stay last each time, which
    // shows that the file's entries go in front of it.
    qnParseCommandLine({"/opt/qn/prog", "-Zz"});
    qnLoadSwitchesFile();
    std::vector<std::string> expected = c.walk;
    expected.push_back("Z|z");
    EXPECT_EQ(Walk(), expected) << c.name;
  }
}

TEST_F(Switches, NamesLongerThanOneLetterAreWalkedButNeverMatch) {
  gSwitchesText = " #x=1\r\nlong name=v\r\n = 5\r\n";
  DocLoadFromURL = SwitchesLoader;
  qnParseCommandLine({"/opt/qn/prog"});
  qnLoadSwitchesFile();
  ASSERT_EQ(qnSwitchCount(), 3);
  EXPECT_EQ(qnSwitchLetter(0), '#');
  EXPECT_EQ(qnSwitchLetter(2), ' ');
  // The letters shown for these entries are not their whole names. "#x" and "long name" are too
  // long to match one letter, and the blank shown for the empty name matches neither ' ' nor a
  // zero character.
  for (char letter : {'#', 'l', ' ', '\0'}) EXPECT_FALSE(qnHasSwitch(letter)) << static_cast<int>(letter);
}

TEST_F(Switches, AnUnreadableSwitchesFileChangesNothing) {
  qnParseCommandLine({"/opt/qn/prog", "-Fx"});
  qnLoadSwitchesFile();  // no loader installed
  DocLoadFromURL = [](const std::string&, bool) -> std::string { throw Exception("Document not found"); };
  EXPECT_NO_THROW(qnLoadSwitchesFile());
  // A loader is a hook of a higher unit: whatever it throws stays here.
  DocLoadFromURL = [](const std::string&, bool) -> std::string { throw 42; };
  EXPECT_NO_THROW(qnLoadSwitchesFile());
  EXPECT_EQ(Walk(), std::vector<std::string>{"F|x"});
  // The level has to come back on the throwing paths too, or the wait cursor would stay on after a
  // failed load.
  EXPECT_EQ(qnWaitCursorLevels(), 1);
  EXPECT_FALSE(qnWaitCursorBusy());
}

TEST_F(Switches, SelfPathIsAFullPath) {
  // The unit holds its paths in code page 1250 while the file system gives UTF-8, so the expected
  // text is converted before the comparison.
  const std::string here = qnUtf8ToCp1250(fs::current_path().string());
  struct {
    std::vector<std::string> args;
    const char* self;
    const char* folder;
  } cases[] = {
      {{"/opt/qn/prog"}, "/opt/qn/prog", "/opt/qn/"},
      {{"/opt/qn/prog", "-S/srv/app/p.exe"}, "/srv/app/p.exe", "/srv/app/"},
      {{"/opt/qn/prog", "-S\\srv\\app\\p.exe"}, "/srv/app/p.exe", "/srv/app/"},
      {{"/opt/qn/prog", "-S/srv/./x/../app//p.exe"}, "/srv/app/p.exe", "/srv/app/"},
      {{"/opt/qn/prog", "-S"}, "/opt/qn/prog", "/opt/qn/"},
      {{"/opt/qn/prog", "-s/lower/p"}, "/lower/p", "/lower/"},
  };
  // Backslashes become slashes, and ".", ".." and doubled slashes are resolved:
  // "/srv/./x/../app//p.exe" gives "/srv/app/p.exe". An empty "-S" falls back to the program
  // argument, the letter matches in either case, and the folder keeps its closing slash.
  for (const auto& c : cases) {
    qnParseCommandLine(c.args);
    EXPECT_EQ(qnSelfPath(), c.self) << c.args.back();
    EXPECT_EQ(qnSelfFolder(), c.folder) << c.args.back();
  }
  qnParseCommandLine({"/opt/qn/prog", "-Sp.exe"});
  EXPECT_EQ(qnSelfPath(), here + "/p.exe") << "a bare name lies in the current folder";
}

TEST_F(Switches, ARelativeSelfPathKeepsItsMeaningWhenTheCurrentFolderMoves) {
  fs::create_directories(qnTestRoot() / "start" / "sub");
  // The canonical form has links resolved, so it can be compared with paths built from the current
  // folder.
  const fs::path start = fs::canonical(qnTestRoot() / "start");
  fs::current_path(start);
  qnParseCommandLine({"/opt/qn/prog", "-Ssub\\p.exe"});
  const std::string expected = qnUtf8ToCp1250((start / "sub" / "p.exe").string());
  EXPECT_EQ(qnSelfPath(), expected);
  fs::current_path(start / "sub");  // as the start-up does
  // Resolved again from here, the path would be "start/sub/sub/p.exe"; it has to stay what the
  // parse made it.
  EXPECT_EQ(qnSelfPath(), expected);
}

TEST_F(Switches, ARelativeSelfPathFromTheSwitchesFileIsTakenFromTheFolderCurrentWhenItWasRead) {
  fs::create_directories(qnTestRoot() / "launch");
  fs::create_directories(qnTestRoot() / "program");
  const fs::path launch = fs::canonical(qnTestRoot() / "launch");
  const fs::path program = fs::canonical(qnTestRoot() / "program");
  gSwitchesText = "S=sub/p.exe";
  DocLoadFromURL = SwitchesLoader;
  struct {
    std::vector<std::string> args;
    fs::path expected;
  } cases[] = {
      {{"/opt/qn/prog"}, program / "sub" / "p.exe"},
      {{"/opt/qn/prog", "-Scmd/p.exe"}, program / "sub" / "p.exe"},  // the file's entry comes first
  };
  for (const auto& c : cases) {
    fs::current_path(launch);
    qnParseCommandLine(c.args);
    fs::current_path(program);  // as the start-up does before it reads the file
    qnLoadSwitchesFile();
    // The folder moves back before the question is asked, so the answer can only come from the
    // folder that was current during the load: "program/sub/p.exe", not "launch/sub/p.exe".
    fs::current_path(launch);
    EXPECT_EQ(qnSelfPath(), qnUtf8ToCp1250(c.expected.string())) << c.args.back();
  }
  // The command line's entry keeps the folder of its own parse.
  gSwitchesText = "Y=1";
  fs::current_path(launch);
  qnParseCommandLine({"/opt/qn/prog", "-Scmd/p.exe"});
  fs::current_path(program);
  qnLoadSwitchesFile();
  EXPECT_EQ(qnSelfPath(), qnUtf8ToCp1250((launch / "cmd" / "p.exe").string()));
}

TEST_F(Switches, ASwitchesFileSelfPathWinsTheFirstMatch) {
  gSwitchesText = "S=/from/file/p.exe";
  DocLoadFromURL = SwitchesLoader;
  qnParseCommandLine({"/opt/qn/prog", "-S/from/command/p.exe"});
  qnLoadSwitchesFile();
  EXPECT_EQ(qnSelfPath(), "/from/file/p.exe");
}

// The real start of the unit.

TEST_F(Switches, TheUnitStartsFromTheProcesssArguments) {
  const std::string exe = fs::canonical("/proc/self/exe").string();
  // Nothing is parsed here: the lists are those of the process's start, or the same arguments as
  // TearDown parsed them again after an earlier test.
  ASSERT_GE(qnParamCount(), 1);
  EXPECT_EQ(qnParamItem(0), qnUtf8ToCp1250(exe));
  EXPECT_EQ(qnProcessArguments().front(), qnUtf8ToCp1250(exe));
  EXPECT_EQ(qnWaitCursorLevels(), 1);
}

TEST_F(Switches, AChildStartedThroughARelativePathKnowsItsFullPath) {
  const fs::path exe = fs::canonical("/proc/self/exe");
  fs::create_directories(qnTestRoot() / "child");
  const fs::path folder = fs::canonical(qnTestRoot() / "child");
  // This path leads to the program only from the child's starting folder. Once the child has moved
  // it would point elsewhere, so the full path has to be worked out before that.
  const fs::path relative = fs::relative(exe, folder);
  ASSERT_TRUE(relative.is_relative());
  const auto lines = RunChild(folder, relative.string(), {"--print-start", "-F\xc5\xbelu\xc5\xa5"});  // "-Fžluť" in UTF-8
  EXPECT_EQ(lines.at("param0"), exe.string());
  EXPECT_EQ(lines.at("self"), exe.string());
  EXPECT_EQ(lines.at("cwd"), exe.parent_path().string()) << "the start-up did not move to the program folder";
  // The value is passed in UTF-8 and has to come back as the same bytes, although the unit works
  // in code page 1250.
  EXPECT_EQ(lines.at("F"), "\xc5\xbelu\xc5\xa5");
}

TEST_F(Switches, AChildWithARelativeSelfPathMovesIntoItsFolderOnce) {
  const fs::path exe = fs::canonical("/proc/self/exe");
  // Only the folder is made; the child can move into it without a "p.exe" being there.
  fs::create_directories(qnTestRoot() / "app" / "sub");
  const fs::path folder = fs::canonical(qnTestRoot() / "app");
  const auto lines = RunChild(folder, exe.string(), {"--print-start", "-Ssub/p.exe"});
  // Taken from the starting folder, "sub/p.exe" leads to "app/sub". Applied a second time after
  // the move it would lead to "app/sub/sub".
  EXPECT_EQ(lines.at("cwd"), (folder / "sub").string());
  EXPECT_EQ(lines.at("self"), (folder / "sub" / "p.exe").string());
}

TEST_F(Switches, OptionsTheApplicationObjectClaimsStillReachTheLists) {
  // The application object takes "-qmljsdebugger" and the argument after it
  // out of argv; the switch list must see the command line as it was given,
  // whether main handed it over or not.
  const fs::path exe = fs::canonical("/proc/self/exe");
  for (const std::string mode : {"--print-start", "--print-start-unhanded"}) {
    const auto lines = RunChild(qnTestRoot(), exe.string(), {mode, "-qmljsdebugger", "doc.xml", "", "-Fx"});
    // The empty argument counts as a positional one, which is why the joined list ends in a bar
    // after "doc.xml".
    EXPECT_EQ(lines.at("params"), "doc.xml|") << mode;
    // The mode is itself a switch with the letter "-". Cutting its two dashes leaves the value, so
    // "--print-start" is expected as "-=print-start".
    EXPECT_EQ(lines.at("switches"), "-=" + mode.substr(2) + "|q=mljsdebugger|F=x") << mode;
  }
}
