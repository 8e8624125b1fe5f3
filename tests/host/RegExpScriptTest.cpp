// Regular expressions as scripts use them: the registered and published
// members of TQnRegExp, the match cycle and the functions checked against
// python3's re where the two engines agree, pattern queries and rule-driven
// analysis into documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/engine/scDebugExec.h"
#include "qn/host/qnEngineScripts.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/ScriptUnits.h"
#include "tests/support/qnTestProcess.h"

using namespace qn;
using namespace qn::test;

namespace {

// The whole list is compared at once, so a member that is added, dropped, renamed or moved in the
// registration fails here. A deliberate change has to be made in both places and at the same
// position.
TEST(RegExpScriptClass, RegistersItsMembersInOrder) {
  // Free functions and the method type leave the first field empty, while members of the class
  // carry its name there. Parameter names and their grouping are part of the text, as in "const
  // S,Expression,Template: String".
  const std::vector<std::string> expected = {
      "TQnRegExp|class|TQnRegExp|TQnObject|",
      "|type|TAsyncMethod|procedure of object|",
      "TQnRegExp|method|Breakpoint|procedure Breakpoint;|",
      "TQnRegExp|method|Next|procedure Next;|",
      "TQnRegExp|method|Process|procedure Process(Query: TQnDocument; Data: TQnDocument);|",
      "TQnRegExp|property|Values|String String|R",
      "|function|qnRegExpSusbtitute|function qnRegExpSusbtitute(const S,Expression,Template: String): String;|",
      "|function|qnRegSplit|function qnRegSplit(var S: String; const Expression: String): String;|",
      "|function|qnReAnalyze|function qnReAnalyze(Rules,ResultTree: TQnDocument; const Data: String): Boolean;|",
  };
  EXPECT_EQ(qnRegisteredMembers("QnRegExp"), expected);
}

// Each property is checked twice, through the type information and by compiling small scripts,
// because a property could be published correctly and still be unusable from a script, or the
// other way round.
TEST(RegExpScriptClass, PublishesItsPropertiesInOrder) {
  const struct {
    const char* Name;
    const char* Type;
    bool Writable;
  } expected[] = {
      {"ModifierI", "Boolean", true}, {"ModifierR", "Boolean", true},  {"ModifierS", "Boolean", true},
      {"ModifierG", "Boolean", true}, {"ModifierM", "Boolean", true},  {"ModifierX", "Boolean", true},
      {"Expression", "String", true}, {"Input", "String", true},      {"EoF", "Boolean", false},
      {"MatchCount", "Integer", false},
  };
  const TClass c = TQnRegExp::StaticClass();
  // This has to stop the test on a mismatch: the loop runs over the class's own count and indexes
  // the table with it, so a surplus property would read past the table's end.
  ASSERT_EQ(c->PropCount, std::size(expected));
  for (std::size_t i = 0; i < c->PropCount; ++i) {
    const TPropInfo& p = c->Props[i];
    EXPECT_EQ(std::string(p.Name), expected[i].Name) << i;
    EXPECT_EQ(std::string(p.PropTypeName()), expected[i].Type) << p.Name;
    EXPECT_TRUE(p.Readable()) << p.Name;
    EXPECT_EQ(p.Writable(), expected[i].Writable) << p.Name;
    // And so a script sees it.
    const std::string variable = std::string(expected[i].Type) == "String"    ? "s"
                                 : std::string(expected[i].Type) == "Integer" ? "i"
                                                                              : "b";
    // One variable of each type that occurs is declared here, and the text ends inside the main
    // block so that a single statement completes it. A property of a further type needs its
    // variable here and a branch in the choice above, which otherwise falls back to the Boolean.
    const std::string head = "uses QnScript, QnDocument, QnRegExp;\r\nvar r: TQnRegExp; s: String; i: Integer; "
                             "b: Boolean;\r\nbegin\r\n  ";
    // An empty answer means that the script compiled. For EoF the statement is "b := r.EoF;".
    EXPECT_EQ(qnCompileScript(head + variable + " := r." + p.Name + ";\r\nend."), "") << p.Name;
    // The same pair the other way round: "r.Input := s;" has to compile, while "r.EoF := b;" and
    // "r.MatchCount := i;" have to be refused with some message, whose wording is not checked.
    const std::string write = qnCompileScript(head + "r." + p.Name + " := " + variable + ";\r\nend.");
    if (expected[i].Writable) EXPECT_EQ(write, "") << p.Name;
    else EXPECT_NE(write, "") << p.Name;
  }
}

// A script literal of a code page 1250 text.
std::string Literal(const std::string& S) { return ScQuoteString(S); }

// The script's way through every match: whole match, groups 1 and 2 and the
// match count, one line per match.
std::string MatchesByScript(const std::string& Expression, const std::string& Input, const std::string& Modifiers) {
  // The case of a letter is the value to set: "s" becomes "r.ModifierS := True;" and "M" becomes
  // "r.ModifierM := False;". An empty string sets nothing, so the object keeps the modifiers it
  // was created with.
  std::string setup;
  for (char m : Modifiers) setup += std::string("  r.Modifier") + static_cast<char>(std::toupper(m)) + " := " +
                                    (std::islower(m) ? "True" : "False") + ";\r\n";
  // The order of the assignments matters. Setting Expression already looks for the first match, so
  // the modifiers and the input have to be in place by then; the loop therefore prints before it
  // calls Next, and an input without a match prints nothing.
  const TScriptResult r = RunText(
      "uses QnScript, QnDocument, QnRegExp;\r\n"
      "var r: TQnRegExp;\r\n"
      "begin\r\n"
      "  r := TQnRegExp.Create(Temporary);\r\n" +
      setup + "  r.Input := " + Literal(Input) + ";\r\n  r.Expression := " + Literal(Expression) +
      ";\r\n"
      "  while not r.EoF do begin\r\n"
      "    WriteLn(r.Values['[$0]'] + r.Values['[$1][$2]'] + IntToStr(r.MatchCount));\r\n"
      "    r.Next;\r\n"
      "  end;\r\n"
      "end.");
  // A failed script comes back as text with a prefix, so a caller comparing outputs sees the
  // reason in its failure message and can also test for the prefix.
  return r.Ok ? r.Output : "error: " + r.Error;
}

// A JSON string of the bytes of S, each as the code point of its value.
std::string JsonBytes(const std::string& S) {
  std::string out = "\"";
  // The bytes are taken as unsigned: a negative char would be widened with its sign and print as
  // eight hexadecimal digits, which neither fits the buffer nor is a valid escape.
  for (unsigned char c : S) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", c);
    out += (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') ? std::string(hex) : std::string(1, static_cast<char>(c));
  }
  return out + "\"";
}

// Runs Program in one python3 process (starting one is slow on a loaded
// machine) over Cases, a JSON list of argument lists whose strings carry
// code page 1250 bytes; the program defines run(args) answering a text.
// Answers one result per case.
std::vector<std::string> RunPython(const std::string& Program, const std::vector<std::vector<std::string>>& Cases) {
  std::string json = "[";
  for (const auto& c : Cases) {
    // The list holds just its opening bracket before the first case, so a length above 1 means
    // that a comma is due.
    json += json.size() > 1 ? ",[" : "[";
    for (std::size_t i = 0; i < c.size(); ++i) json += (i ? "," : "") + JsonBytes(c[i]);
    json += "]";
  }
  json += "]";
  const TQnProcessResult r = qnTestRun(
      {"/usr/bin/python3", "-c",
       "import json, re, sys\n" + Program +
           "\ncases = [[a.encode('latin-1').decode('cp1250') for a in c] for c in json.load(sys.stdin)]\n"
           "sys.stdout.buffer.write('\\0'.join(run(c) for c in cases).encode('cp1250'))\n"},
      json);
  std::vector<std::string> results;
  // A Python failure, such as a pattern it rejects, gives an empty list and not a partial one.
  // Callers have to check the size before they index the results.
  if (r.ExitCode != 0) return results;
  std::size_t start = 0;
  // Empty answers are kept, since two neighbouring zero bytes enclose an empty piece; dropping
  // them would shift the later results to the wrong cases.
  for (std::size_t end; (end = r.Output.find('\0', start)) != std::string::npos; start = end + 1)
    results.push_back(r.Output.substr(start, end - start));
  // The last answer has no zero byte after it, so it is added here: two separators make three
  // results.
  results.push_back(r.Output.substr(start));
  return results;
}

TEST(RegExpScript, MatchesAsPythonDoes) {
  // Modifiers: lower case letters are switched on, upper case off, in the
  // script; Python gets the flags that are on (a new object has m on).
  const struct {
    const char* Expression;
    const char* Input;
    const char* Modifiers;
    // This is the full set of flags and not a change to a default, so it has to be kept in step
    // with Modifiers: "s" there goes with "ms" here, and "M" with an empty string.
    const char* Flags;
  } cases[] = {
      {"(\\w+)@(\\w+)", "a@b, cc@dd; @x", "", "m"},
      {"^(\\d+)$", "12\n345\nx6", "", "m"},
      {"^(\\d+)$", "12\n345", "M", ""},
      {"(?:a|b)+(c)?", "abcab", "", "m"},
      {"(a)|(b)", "ab", "", "m"},
      {"a.b", "a\nb axb", "", "m"},
      {"a.b", "a\nb axb", "s", "ms"},
      {"\xE8(\\w)", "\xE8x \xC8y \xE8\xE1", "i", "mi"},
      {"\xE8(\\w)", "\xE8x \xC8y \xE8\xE1", "", "m"},
      {"(\\d+) \\s* # digits\n (px|em)", "12 px, 3em", "x", "mx"},
      {"(?<=-)(\\d)(\\d)?", "-1 -23 4", "", "m"},
  };
  std::vector<std::vector<std::string>> arguments;
  // The order is the one the Python program reads: c[0] the expression, c[1] the input, c[2] the
  // flags.
  for (const auto& c : cases) arguments.push_back({c.Expression, c.Input, c.Flags});
  // Every match: whole match, groups 1 and 2 and the number of the highest
  // group that took part.
  const std::vector<std::string> python = RunPython(
      "def run(c):\n"
      "  flags = 0\n"
      "  for f in c[2]: flags |= {'i': re.I, 's': re.S, 'm': re.M, 'x': re.X}[f]\n"
      "  out = ''\n"
      "  for m in re.finditer(c[0], c[1], flags):\n"
      "    g = lambda i: (m.group(i) or '') if i <= m.re.groups else ''\n"
      "    count = max([i for i in range(1, m.re.groups + 1) if m.group(i) is not None] or [0])\n"
      "    out += '[%s][%s][%s]%d\\r\\n' % (g(0), g(1), g(2), count)\n"
      "  return out\n",
      arguments);
  ASSERT_EQ(python.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // For "(a)|(b)" on "ab" both sides give "[a][a][]1" and then "[b][][b]2": a group that took no
    // part reads as empty, and the count is the highest group number that matched, not how many
    // did.
    const std::string ours = MatchesByScript(c.Expression, c.Input, c.Modifiers);
    EXPECT_EQ(ours, python[i]) << c.Expression << " on " << c.Input;
    EXPECT_NE(ours.rfind("error: ", 0), 0u) << ours;
  }
}

// ModifierG governs greediness and not whether the search goes on: with it off the second match is
// still found by Next. Greedy ".+" runs to the last ">" and gives one match, lazy ".+" stops at
// the first one and gives two.
TEST(RegExpScript, ModifierGOffMakesQuantifiersLazy) {
  EXPECT_EQ(MatchesByScript("<(.+)>", "<a><b>", ""), "[<a><b>][a><b][]1\r\n");
  EXPECT_EQ(MatchesByScript("<(.+)>", "<a><b>", "G"), "[<a>][a][]1\r\n[<b>][b][]1\r\n");
}

TEST(RegExpScript, InputForgetsTheMatchAndFailuresReachTheScript) {
  // Next moves from a1 to a2, hence "2 1". The new Input leaves EoF true, the group empty and the
  // count 0 until Expression is assigned again, even with the same text. The failed assignment at
  // the start does not spoil the object for later use. Of the compile error only the first 16
  // characters are printed, exactly "TRegExpr(comp): ", so the engine's explanation may vary.
  const TScriptResult r = RunText(
      "uses QnScript, QnDocument, QnRegExp;\r\n"
      "var r: TQnRegExp;\r\n"
      "begin\r\n"
      "  r := TQnRegExp.Create(Temporary);\r\n"
      "  try r.Expression := 'a'; except WriteLn(ExceptionParam); end;\r\n"
      "  r.Input := 'a1 a2';\r\n"
      "  r.Expression := 'a(\\d)';\r\n"
      "  r.Next;\r\n"
      "  WriteLn(r.Values['$1'] + ' ' + IntToStr(r.MatchCount));\r\n"
      "  r.Input := 'a3';\r\n"
      "  if r.EoF then WriteLn('eof ' + r.Values['[$1]'] + IntToStr(r.MatchCount));\r\n"
      "  r.Expression := 'a(\\d)';\r\n"
      "  WriteLn(r.Input + ' ' + r.Values['$1']);\r\n"
      "  try r.Expression := '(a'; except WriteLn(Copy(ExceptionParam, 1, 16)); end;\r\n"
      "end.");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Output,
            "TRegExpr(exec): No input string specified\r\n2 1\r\neof []0\r\na3 3\r\nTRegExpr(comp): \r\n");
}

TEST(RegExpScript, SubstituteAndSplitAsPythonDoes) {
  const struct {
    const char* S;
    const char* Expression;
    const char* Template;
  } cases[] = {
      {"a=1, b=2", "(\\w)=(\\d)", "$1 is $2"},
      {"x\nname: Eva\n", "^name: (.*)$", "<$1>"},
      {"nothing", "\\d", "$0"},
      {"a,b,c", ",", ""},
      {"a, b", ",\\s*", ""},
      {",lead", ",", ""},
      {"no separator", ",", ""},
      {"", ",", ""},
  };
  // Python: the template with \g<n> for $n filled from the first match
  // (multi-line anchors), empty without one; the split at the first match.
  std::vector<std::vector<std::string>> arguments;
  // Every row goes through both functions. The rows with an empty template are there for the
  // split, and their substitution is empty on both sides.
  for (const auto& c : cases) arguments.push_back({c.S, c.Expression, c.Template});
  const std::vector<std::string> python = RunPython(
      "def run(c):\n"
      "  s, e, t = c\n"
      "  m = re.search(e, s, re.M)\n"
      "  sub = m.expand(re.sub(r'\\$(\\d+)', r'\\\\g<\\1>', t)) if m else ''\n"
      "  head, rest = (s[:m.start()], s[m.end():]) if m else (s, '')\n"
      "  return '\\r\\n'.join([sub, head, rest]) + '\\r\\n'\n",
      arguments);
  ASSERT_EQ(python.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The substitution answers the filled template alone, without the text around the match: "a=1,
    // b=2" gives "a is 1". The split answers the part before the first match and leaves the part
    // after it in s, so s is printed after the call: "a,b,c" gives "a" and then "b,c". Without a
    // separator the whole text is answered and s ends up empty.
    const TScriptResult r = RunText(
        "uses QnScript, QnDocument, QnRegExp;\r\n"
        "var s: String;\r\n"
        "begin\r\n"
        "  WriteLn(qnRegExpSusbtitute(" +
        Literal(c.S) + ", " + Literal(c.Expression) + ", " + Literal(c.Template) + "));\r\n  s := " + Literal(c.S) +
        ";\r\n  WriteLn(qnRegSplit(s, " + Literal(c.Expression) + "));\r\n  WriteLn(s);\r\nend.");
    ASSERT_TRUE(r.Ok) << c.S << ": " << r.Error;
    EXPECT_EQ(r.Output, python[i]) << c.S << " / " << c.Expression;
  }
}

// Query and data documents; the script runs a pattern query over its input
// and prints the data.
TEST(RegExpScript, PatternQueriesFillTheDataDocument) {
  const struct {
    const char* Name;
    // The child elements of a pattern are its captured parts and the text between them is matched
    // as it stands. In the nested case the text "1,2" of nums is searched by the query named
    // "num", whose two matches each produce a nums element of their own.
    const char* Query;
    // The path selects the regexp element that Process starts from. With two of them in the query
    // it has to pick one by its name.
    const char* QueryPath;
    const char* Input;
    const char* Data;
  } cases[] = {
      {"an element per match, a value per leaf",
       "<q><regexp name=\"pair\"><pattern><key>\\w+</key>=<value>\\d+</value></pattern></regexp></q>", "regexp",
       "a=1 b=22", "<data><pair><key>a</key><value>1</value></pair><pair><key>b</key><value>22</value></pair></data>"},
      {"white space by a tilde, the default name",
       "<q><regexp><pattern><first>\\w+</first>~<last>\\w+</last></pattern></regexp></q>", "regexp",
       "Jan   Novak", "<data><result><first>Jan</first><last>Novak</last></result></data>"},
      {"the name \".\" writes into the current element, the last match winning",
       "<q><regexp name=\".\"><pattern><k>\\d</k></pattern></regexp></q>", "regexp", "1 2 3", "<data><k>3</k></data>"},
      {"a named leaf feeds a nested query",
       "<q><regexp name=\"row\"><pattern><code>\\w+</code>:<nums name=\"num\">[\\d,]+</nums></pattern></regexp>"
       "<regexp name=\"num\"><pattern><n>\\d</n></pattern></regexp></q>",
       "regexp[@name='row']", "A:1,2 B:3",
       "<data><row><code>A</code><nums><n>1</n></nums><nums><n>2</n></nums></row>"
       "<row><code>B</code><nums><n>3</n></nums></row></data>"},
  };
  for (const auto& c : cases) {
    TQnDocument query(qnNoOwner);
    TQnDocument data(qnNoOwner);
    query.SetXmlString(c.Query);
    query.DocAccessPath(c.QueryPath);
    data.SetXmlString("<data/>");
    // The data is printed only if ModifierX is on after Process. A new object has it off, so this
    // also checks that Process switches it on; otherwise the output would be empty and the
    // comparison would fail.
    const TScriptResult r = RunWithDocuments(
        "uses QnScript, QnDocument, QnRegExp;\r\n"
        "var DocIn, DocOut: TQnDocument; r: TQnRegExp;\r\n"
        "begin\r\n"
        "  r := TQnRegExp.Create(Temporary);\r\n"
        "  r.Input := " +
            Literal(c.Input) +
            ";\r\n"
            "  r.Process(DocIn, DocOut);\r\n"
            "  if r.ModifierX then WriteLn(DocOut.XXmlString);\r\n"
            "end.",
        &query, &data);
    ASSERT_TRUE(r.Ok) << c.Name << ": " << r.Error;
    EXPECT_EQ(r.Output, std::string(c.Data) + "\r\n") << c.Name;
    // Process has to leave both documents where it found them: the query one level deep from
    // DocAccessPath above, the data at its start. A missing step back would disturb a caller that
    // goes on using them.
    EXPECT_EQ(query.StackLevel(), 1) << c.Name;
    EXPECT_EQ(data.StackLevel(), 0) << c.Name;
  }
}

TEST(RegExpScript, RuleDrivenAnalysisBuildsATree) {
  // The first rule lists the parts of the whole text, each with the expression that ends it, and a
  // rule of the same name then analyses that part. An empty rule such as "head" takes its text as
  // it is.
  const char* const rules =
      "<rules>"
      "<rule><head>:</head><line repeat=\"*\">\\r\\n</line></rule>"
      "<rule name=\"head\"/>"
      "<rule name=\"line\"><key>=</key></rule>"
      "<rule name=\"key\"/>"
      "</rules>";
  const struct {
    const char* Data;
    // FALSE does not mean an untouched tree. "Report:a1" fails at the missing "=" of the line's
    // key, yet the head and the line found before that stay in it. Without the colon nothing is
    // found and the root stays empty.
    const char* Output;
  } cases[] = {
      {"Report:a=1\\nb=2\\n",
       "TRUE\r\n<r><head>Report</head><line>a=1<key>a</key></line><line>b=2<key>b</key></line></r>\r\n"},
      {"no colon", "FALSE\r\n<r/>\r\n"},
      {"Report:a1\\n", "FALSE\r\n<r><head>Report</head><line>a1</line></r>\r\n"},
  };
  for (const auto& c : cases) {
    std::string data = c.Data;
    // The table writes a line break as a backslash and an n, which keeps the failure messages on
    // one line. The search restarts from the beginning each time and ends because the replacement
    // contains no backslash.
    for (std::size_t p; (p = data.find("\\n")) != std::string::npos;) data.replace(p, 2, "\n");
    const TScriptResult r = RunText(
        "uses QnScript, QnDocument, QnRegExp;\r\n"
        "var rules, tree: TQnDocument;\r\n"
        "begin\r\n"
        "  rules := TQnDocument.Create(Temporary);\r\n"
        "  tree := TQnDocument.Create(Temporary);\r\n"
        "  rules.XmlString := " +
        Literal(rules) + ";\r\n  tree.XmlString := '<r/>';\r\n  if qnReAnalyze(rules, tree, " + Literal(data) +
        ") then WriteLn('TRUE') else WriteLn('FALSE');\r\n"
        "  WriteLn(tree.XXmlString);\r\n"
        "end.");
    ASSERT_TRUE(r.Ok) << c.Data << ": " << r.Error;
    EXPECT_EQ(r.Output, c.Output) << c.Data;
  }
}

}  // namespace

namespace {

// A script loaded from compiled code (the "program model" is compiled once
// per process) finds the functions and methods again without a compiler.
TEST(RegExpScript, ACompiledScriptLoadsWithTheFunctionsAgain) {
  // The first comment line gives the script its name, under which the compiled form is kept. The
  // first output line "ab1" is "a" from the split, "b" left in s by that same call, and "1" from
  // the substitution.
  const std::string source =
      "// program model\r\n"
      "uses QnScript, QnDocument, QnRegExp, QnDocCategorizer;\r\n"
      "var s: String; r: TQnRegExp; c: TQnDocCategorizer;\r\n"
      "begin\r\n"
      "  s := 'a,b';\r\n"
      "  WriteLn(qnRegSplit(s, ',') + s + qnRegExpSusbtitute('x1', '(\\d)', '$1'));\r\n"
      "  r := TQnRegExp.Create(Temporary);\r\n"
      "  r.Input := 'k7';\r\n"
      "  r.Expression := 'k(\\d)';\r\n"
      "  WriteLn(r.Values['$1']);\r\n"
      "  c := TQnDocCategorizer.Create(Temporary);\r\n"
      "  if not c.Categorize(TQnDocument.Create(Temporary)) then WriteLn('none');\r\n"
      "end.";
  // Another test of this program may have compiled its own "program model".
  qnClearProgramModelCache();
  // The first run compiles and the second takes the stored form. Both must print the same, which
  // they can only do if the functions, the methods and the second unit's class are found again
  // after loading.
  for (int run = 0; run < 2; ++run) {
    const TScriptResult r = RunText(source);
    ASSERT_TRUE(r.Ok) << run << ": " << r.Error;
    EXPECT_EQ(r.Output, "ab1\r\n7\r\nnone\r\n") << run;
  }
  // Equal output alone would also come from compiling twice, so the trace has to show that a run
  // really used the cache.
  const std::vector<std::string> trace = TakeTrace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "retrieving from cache"), trace.end());
}

}  // namespace
