// The standard script library as scripts see it: the registration table in
// its order with the declarations scripts compile against, the routines
// that live beside it, the hooks of the desktop's routines, and the date
// texts against Free Pascal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/host/qnStds.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/ScriptUnits.h"
#include "tests/support/qnFpcGolden.h"

using namespace qn;
using namespace qn::test;

namespace {

// The library's functions in registration order, each once.
const char* const kFunctionNames[] = {
    "qnError", "qnBreak", "qnCheck", "qnVersion", "qnLocales", "qnCmpVersions", "qnExeDateTime", "qnExeSize",
    "qnExeFile", "qnMemorySize", "qnInternalWs", "qnAppTerminate", "qnInternalWsPort", "qnCloseForms", "qnTrace",
    "qnTraceBegin", "qnTraceEnd", "qnSleep", "qnWaitCursorOff", "qnWaitCursorOn", "qnTrunc", "qnFloor", "qnRound",
    "qnRound5", "qnCeil", "qnSign", "qnZero", "qnIsNan", "qnExp", "qnLog", "qnLn", "qnPower10", "qnJtsk2WGS",
    "qnWgs2Jtsk", "qnTimeToStr", "qnDateToStr", "qnSpecFile", "qnSelfPath", "qnCleanupDir", "qnPreparePath",
    "qnFileExists", "qnFileCanCreate", "qnFileCanWrite", "qnTemporary", "qnTemporaryFileName", "qnDocEnvLoad",
    "qnDocEnvSave", "qnCacheSet", "qnFileSetAge", "qnFileAge", "qnFileSize", "qnExtractFileName",
    "qnExtractFilePath", "qnExtractFileExt", "qnChangeFileExt", "qnGetDirList", "qnSpecDir", "qnResolvePath",
    "qnManifest", "qnStringToFile", "qnStringToFile2", "qnFileToString", "qnToInteger", "qnToDouble",
    "qnExtractDouble", "qnToCurrency", "qnToDate", "qnToTime", "qnToDateTime", "qnToBoolean", "qnToColor",
    "qnRgbColor", "qnDateTimeToStr", "qnDateTimeToStr2", "qnFormatDateTime", "qnFormatNumber", "qnCurrencyToStr",
    "qnDoubleToStr", "qnBooleanToStr", "qnColorToStr", "qnToday", "qnTickCount", "qnUnixTime", "qnNow", "qnTime",
    "qnMoveDate", "qnSetDate", "qnYear", "qnMonth", "qnDay", "qnDaysBetween", "qnDaysToAge", "qnMonthsBetween",
    "qnYearsBetween", "qnYearOf", "qnMonthOf", "qnAge", "qnSubstitute", "qnFilterChars", "qnGetScreenSize",
    "qnUserName", "qnComputerName", "qnDumpBoolean", "qnLowerCase", "qnUpperCase", "qnTrim", "qnUnCzech",
    "qnMakeIdentifier", "qnSameText", "qnReplaceText", "qnAdjustSpaces", "qnNormalizeSpaces", "qnStringPreview",
    "qnStartsWith", "qnEndsWith", "qnClipboardGetText", "qnClipboardSetText", "qnClipboardGetTextW",
    "qnClipboardSetTextW", "qnClipboardClear", "qnUtf8ToAnsi", "qnRegExp", "qnRegExpMatch", "qnMd5",
    "qnComputeMd5Crypt", "qnMd5File", "qnParamCount", "qnParamItem", "qnNextToken", "qnSemicolonValue", "qnExec",
    "qnExecResume", "qnExecCmd", "qnWaitCmd", "qnRestartApp", "qnJavaBin", "qnUpgrade", "qnKeyEscape",
    "qnKeyShift", "qnKeyAlt", "qnKeyControl", "qnButtonLeft", "qnButtonRight", "qnExecuteFile", "qnExecuteFile2",
    "qnExecuteFileW", "qnShowHelp", "qnDumpReference", "qnPlaySound", "qnSendMail", "qnMakeCall", "qnMail",
    "qnShowTrace", "qnShowTraceAt", "qnSplashStart", "qnSplashEnd", "qnAnimate", "qnPowerSave", "qnLfsCheck",
    "qnGetAssociate", "qnSetAssociate", "qnBugStackFrame", "qnBugScriptStackFrame", "qnDdeClientCall", "qnUnTag",
    "qnClearAllCache", "crEncode", "crDecode", "crHide", "crAdviceToken",
};

// The declarations that scripts rely on letter for letter.
const std::map<std::string, std::string> kTellingDeclarations = {
    {"qnError", "procedure qnError(const S: String);"},
    {"qnCheck", "procedure qnCheck(const Legend,ErrorCode: String);"},
    {"qnCmpVersions", "function qnCmpVersions(const v1,v2: String): Integer;"},
    {"qnTrace", "procedure qnTrace(const Message: String);"},
    {"qnTraceBegin", "procedure qnTraceBegin(const Message: String);"},
    {"qnTraceEnd", "procedure qnTraceEnd(const Message: String);"},
    {"qnSleep", "procedure qnSleep(ms: Cardinal);"},
    {"qnRound5", "function qnRound5(d,Modulus: Double): Double;"},
    {"qnJtsk2WGS", "procedure qnJtsk2WGS(x,y: Double; var lo,la: Double);"},
    {"qnCleanupDir", "procedure qnCleanupDir(Path: String; Days: Cardinal; Count: Cardinal);"},
    {"qnTemporaryFileName", "function qnTemporaryFileName(const AppPrefix,Extension: String): String;"},
    {"qnDocEnvLoad", "function qnDocEnvLoad(const Path: String): Boolean;"},
    {"qnDocEnvSave", "function qnDocEnvSave(const Path: String): Boolean;"},
    {"qnCacheSet", "procedure qnCacheSet(const DocPath: String; const Value: String; Expiration: Integer);"},
    {"qnGetDirList", "function qnGetDirList(const Path: String; const Mask: String): String;"},
    {"qnToDate", "function qnToDate(const d: String; Default: Integer): Integer;"},
    {"qnToDateTime", "function qnToDateTime(const d: String; Default: Double): Double;"},
    {"qnDateTimeToStr", "function qnDateTimeToStr(const t: Double): String;"},
    {"qnDateTimeToStr2", "function qnDateTimeToStr2(const t: Double): String;"},
    {"qnMoveDate", "function qnMoveDate(Value,dy,dm,dd: Integer): Integer;"},
    {"qnSubstitute", "function qnSubstitute(const S: String; const Rules: TStrings): String;"},
    {"qnFilterChars", "function qnFilterChars(const S: String; c: TCharSet): String;"},
    {"qnDumpBoolean", "function qnDumpBoolean(var X: Boolean): String;"},
    {"qnNextToken", "function qnNextToken(var S: String; Separator: Char): String;"},
    {"qnClipboardClear", "procedure qnClipboardClear"},
    {"qnExec", "function qnExec(const Application,CommandLine: String; Suspended: Boolean): Integer;"},
    {"qnExecCmd", "function qnExecCmd(const CommandLine: String; var Pid: Integer): Integer;"},
    {"qnWaitCmd", "function qnWaitCmd(Pid: Integer; var ExitCode: Integer): Boolean;"},
    {"qnUpgrade", "procedure qnUpgrade(const NewFileName,BackupFileName,TargetFileName: String; Chain: Boolean);"},
    {"qnExecuteFile2", "function qnExecuteFile2(const Path, Params, Wd: String; ShowCommand: Integer): Integer;"},
    {"qnSendMail",
     "function qnSendMail(const Subject,Text,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): Boolean;"},
    {"qnMail",
     "function qnMail(const Subject,Text,ContentType,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): "
     "Boolean"},
    {"qnAnimate", "procedure qnAnimate(const S: String; Percent: Integer);"},
    {"qnPowerSave", "function qnPowerSave(RamAlive,Query: Boolean): Boolean;"},
    {"qnGetAssociate", "procedure qnGetAssociate(const Ext: String; var ClassName,Command: String);"},
    {"qnDdeClientCall",
     "function qnDdeClientCall(const ServiceName,Path,Params,Message: String; Wait: Boolean): Boolean;"},
    {"crEncode", "function crEncode(const S,Token: String): String;"},
    {"crAdviceToken", "function crAdviceToken(const Token: String): String;"},
};

// One registered member of the library, cut from a line of the form "class|kind|name|declaration".
// ClassName is empty for a member that belongs to no class.
struct TMember {
  std::string ClassName, Kind, Name, Declaration;
};
// Reads the registration of QnStd and splits each line at its bars. The members keep the order in
// which qnRegisteredMembers lists them, and the order test below depends on that.
std::vector<TMember> Members() {
  std::vector<TMember> members;
  for (const std::string& line : qnRegisteredMembers("QnStd")) {
    TMember m;
    std::size_t start = 0;
    // The pointers stand in the order of the fields in the line, so the loop fills them from left
    // to right. A change to the line's layout has to be matched here.
    std::string* fields[] = {&m.ClassName, &m.Kind, &m.Name, &m.Declaration};
    for (std::string* f : fields) {
      // The first three fields end at a bar. For the declaration no further bar is expected: find
      // gives npos, and the substr below then takes the rest of the line.
      const std::size_t bar = line.find('|', start);
      *f = line.substr(start, bar - start);
      // After the last field npos + 1 wraps to 0, which does no harm because the loop is over. A
      // line therefore needs its three bars: with fewer, a later field would be read from the
      // start of the line again.
      start = bar + 1;
    }
    members.push_back(m);
  }
  return members;
}

// Sorts the members into functions and the unit's own types and constants, then checks each list
// by position. TAsyncMethod and the non-function members of classes are left out of the second
// list.
TEST(StdLibrary, RegistersTypeConstantsAndFunctionsInOrder) {
  const std::vector<TMember> members = Members();
  std::vector<std::string> own;
  std::vector<std::string> functions;
  for (const TMember& m : members) {
    if (m.Kind == "function") functions.push_back(m.Name);
    else if (m.ClassName.empty() && m.Name != "TAsyncMethod") own.push_back(m.Kind + " " + m.Name + " " + m.Declaration);
  }
  // Stops the test here when entries are missing, since the checks below index the first three.
  ASSERT_GE(own.size(), 3u);
  EXPECT_EQ(own[0], "type TCharSet set of Char");
  // rfind with position 0 matches only at the start, so this is a prefix test: the constant's name
  // and place are fixed and its declared value is left open. The script case "constants" below
  // checks what the two constants give at run time.
  EXPECT_EQ(own[1].rfind("const qnEpsilon ", 0), 0u) << own[1];
  EXPECT_EQ(own[2].rfind("const qnNan ", 0), 0u) << own[2];

  // The 170 names of kFunctionNames and the one repeated entry. A new function changes both this
  // number and the table.
  ASSERT_EQ(functions.size(), 171u);
  // The second qnExtractFileExt is the only repetition; without it the
  // names are the table's, in its order.
  std::vector<std::string> distinct;
  // Keeps the first occurrence of each name and leaves the order alone. A sort or a std::set would
  // remove the repetition too, but would lose the order that the last check compares.
  for (const std::string& name : functions)
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(name);
  EXPECT_EQ(std::count(functions.begin(), functions.end(), "qnExtractFileExt"), 2);
  EXPECT_EQ(distinct, std::vector<std::string>(std::begin(kFunctionNames), std::end(kFunctionNames)));
}

// Collects the declarations by name, checks that each can be parsed back to its own name, and then
// compares the chosen ones letter for letter.
TEST(StdLibrary, DeclarationsAreRegisteredAsScriptsSeeThem) {
  std::map<std::string, std::string> seen;
  for (const TMember& m : Members()) {
    if (m.Kind != "function") continue;
    // emplace leaves an existing entry as it is, so for a repeated name "it" points to the first
    // declaration, and the two must be equal.
    const auto [it, fresh] = seen.emplace(m.Name, m.Declaration);
    if (!fresh) {
      EXPECT_EQ(it->second, m.Declaration) << "repeated entry " << m.Name;
    }
    // The declaration names the routine it registers, under the register
    // convention.
    EXPECT_EQ(ParseDeclaration(m.Declaration).Name, m.Name) << m.Declaration;
    EXPECT_EQ(ParseCallingConvention(m.Declaration), 0) << m.Declaration;
  }
  // seen[name] creates an empty text for a name that was never registered, so a missing function
  // shows up as a failed comparison with its name and not as an exception.
  for (const auto& [name, declaration] : kTellingDeclarations) EXPECT_EQ(seen[name], declaration) << name;
}

// Wraps statements into a whole script program. The variables declared here are the ones the test
// bodies may use without declaring them; Vars adds declarations after them, before "begin". The
// last statement of Body needs no semicolon, as "end." follows it.
std::string Script(const std::string& Body, const std::string& Vars = "") {
  return "uses Classes, QnStd;\r\nvar s, t: String; i, j: Integer; d, e: Double; b: Boolean; c: TCharSet; "
         "l: TStringList;\r\n" +
         Vars + "begin\r\n" + Body + "\r\nend.";
}

// Runs each body as a program of its own and compares all it writes. In the substitute case $(b)
// gives $(a)2, which is expanded again to 12, while $(A) finds the rule "a" whatever its case. In
// the date-time case the digits after the point are read as a count of milliseconds, so ".5" is
// 005 and ".500" is 500; month 13 cannot be read and gives the default, -1.
TEST(StdLibrary, ScriptsReachTheRoutines) {
  const struct {
    const char* Name;
    const char* Body;
    const char* Output;
  } cases[] = {
      {"constants", "WriteLn(qnDoubleToStr(qnEpsilon) + ' ' + qnBooleanToStr(qnIsNan(qnNan)));", "1E-10 1\r\n"},
      {"substitute drops unknown names",
       "l := TStringList.Create; l.Add('a=1'); l.Add('b=$(a)2');\r\n"
       "WriteLn(qnSubstitute('<$(a)|$(b)|$(zz)|$(A)>', l)); l.Free;",
       "<1|12||1>\r\n"},
      {"dump of the byte of a Boolean",
       "b := True; WriteLn(qnDumpBoolean(b)); b := False; WriteLn(qnDumpBoolean(b)); b := Boolean(2); "
       "WriteLn(qnDumpBoolean(b)); b := Boolean(171); WriteLn(qnDumpBoolean(b));",
       "01\r\n00\r\n02\r\nAB\r\n"},
      {"break continues", "qnBreak; WriteLn('after');", "after\r\n"},
      {"date texts", "WriteLn(qnDateTimeToStr2(46090.25) + ' ' + qnDateTimeToStr(46090.25));",
       "20260309060000 9.3.2026 6:00:00\r\n"},
      {"date-time from digits",
       "WriteLn(qnFormatDateTime('dd.mm.yyyy hh:nn:ss.zzz', qnToDateTime('2026-03-09 06:00:01.5', -1)));\r\n"
       "WriteLn(qnFormatDateTime('dd.mm.yyyy hh:nn:ss.zzz', qnToDateTime('2026-03-09 06:00:01.500', -1)));\r\n"
       "WriteLn(qnDoubleToStr(qnToDateTime('20261301', -1)));",
       "09.03.2026 06:00:01.005\r\n09.03.2026 06:00:01.500\r\n-1\r\n"},
      {"replace ignores case", "WriteLn(qnReplaceText('aXbxcX', 'x', '-'));", "a-b-c-\r\n"},
      {"next token", "s := ' a ; b;c'; t := qnNextToken(s, ';'); WriteLn('[' + t + '][' + s + ']');",
       "[a][ b;c]\r\n"},
      {"format number with the format first", "WriteLn(qnFormatNumber('0.00', 2.5));", "2.50\r\n"},
      {"numbers", "WriteLn(qnDoubleToStr(qnRound5(2.5, 1)) + ' ' + IntToStr(qnToInteger('x', 7)));", "3 7\r\n"},
      {"the repeated entry still answers", "WriteLn(qnExtractFileExt('a/b.txt'));", "txt\r\n"},
      {"desktop queries without a desktop",
       "qnGetScreenSize(i, j); WriteLn(IntToStr(i) + ' ' + IntToStr(j) + ' ' + qnBooleanToStr(qnKeyShift) + "
       "qnBooleanToStr(qnPowerSave(True, False)) + '[' + qnClipboardGetText + ']'); qnClipboardSetText('x'); "
       "qnClipboardClear; qnPlaySound('x');",
       "0 0 00[]\r\n"},
  };
  // The checks in the loop do not end the test, so one failing case is reported by its name and
  // the others still run.
  for (const auto& c : cases) {
    const TScriptResult r = RunText(Script(c.Body));
    EXPECT_TRUE(r.Ok) << c.Name << ": " << r.Error;
    EXPECT_EQ(r.Output, c.Output) << c.Name;
  }
}

// Runs scripts that must fail and looks for the message each one raises. qnError trims its text,
// and qnCheck puts the operation before the error code. The routines reported as not implemented
// have no desktop behind them here; two of them, qnShowHelp and qnCloseForms, work in the next
// test once their hooks are filled.
TEST(StdLibrary, ErrorsReachTheScript) {
  const struct {
    const char* Body;
    const char* Error;
  } cases[] = {
      {"qnError('  broken  ');", "broken"},
      {"qnCheck('save', 'disk full');", "Error on operation save:\r\ndisk full"},
      {"qnShowHelp('index');", "Method qnShowHelp not implemented/linked"},
      {"qnShowTraceAt('left');", "Method qnShowTraceAt not implemented/linked"},
      {"qnDdeClientCall('s', '', '', 'm', False);", "Method qnDdeClientCall not implemented/linked"},
      {"qnCloseForms;", "Method qnCloseForms not implemented/linked"},
      {"qnSplashStart;", "Method qnSplashStart not implemented/linked"},
      {"qnDumpReference('x');", "Method qnDumpReference not implemented/linked"},
      {"qnExecuteFileW('x', '', '', 0);", "Method qnExecuteFileW not implemented/linked"},
  };
  for (const auto& c : cases) {
    const TScriptResult r = RunText(Script(c.Body));
    EXPECT_FALSE(r.Ok) << c.Body;
    // Searches for the message inside the error, so any text around it, such as a position in the
    // script, does not matter.
    EXPECT_NE(r.Error.find(c.Error), std::string::npos) << c.Body << ": " << r.Error;
  }
  // qnError of a blank text does nothing.
  const TScriptResult r = RunText(Script("qnError('  '); WriteLn('on');"));
  EXPECT_EQ(r.Output, "on\r\n") << r.Error;
  // The stack functions are the exception watcher's: reached, they answer
  // or raise what the program's map says, never that they are missing.
  for (const char* call : {"WriteLn(qnBugStackFrame);", "WriteLn(qnBugScriptStackFrame);"}) {
    const TScriptResult stacks = RunText(Script(call));
    EXPECT_EQ(stacks.Error.find("not implemented/linked"), std::string::npos) << call << ": " << stacks.Error;
  }
}

// Where a desktop unit fills a hook, the script reaches its routine.
std::vector<std::string> gHookCalls;
TEST(StdLibrary, FilledHooksAreCalled) {
  // StdHooks is shared by the whole process, so the test works on it directly and keeps a copy to
  // put back.
  const TQnStdHooks saved = StdHooks;
  StdHooks.ShowHelp = [](const std::string& Path) { gHookCalls.push_back("help " + Path); };
  StdHooks.KeyShift = [] { return true; };
  // The two references carry the size back into the script's i and j, which the script then
  // prints.
  StdHooks.GetScreenSize = [](int& w, int& h) {
    w = 640;
    h = 480;
  };
  StdHooks.CloseForms = [] {
    gHookCalls.push_back("close");
    return false;
  };
  // One character, U+010D, which is a single UTF-16 unit but two bytes in UTF-8. The length 1
  // printed by the script shows that the text arrives as wide text.
  StdHooks.ClipboardGetTextW = [] { return std::u16string(u"\u010d"); };
  const TScriptResult r = RunText(
      Script("qnShowHelp('a#b'); qnGetScreenSize(i, j); WriteLn(IntToStr(i) + 'x' + IntToStr(j) + ' ' + "
             "qnBooleanToStr(qnKeyShift) + qnBooleanToStr(qnCloseForms) + ' ' + IntToStr(Length(qnClipboardGetTextW)));"));
  // Put back before the checks, so that a test run later in the same process finds the hooks as
  // they were.
  StdHooks = saved;
  EXPECT_TRUE(r.Ok) << r.Error;
  // The size comes first, then 1 for the Shift key held and 0 for the false returned by
  // CloseForms, then the length of the clipboard text.
  EXPECT_EQ(r.Output, "640x480 10 1\r\n");
  // Only these two hooks record their calls. The list shows that the help path arrives with its
  // "#" part and that the calls come in the script's order.
  EXPECT_EQ(gHookCalls, (std::vector<std::string>{"help a#b", "close"}));
}

TEST(StdLibrary, TraceLevelsFromAScript) {
  // Takes away what was traced before, so that the lines read after the run are the run's own.
  TakeTrace();
  const TScriptResult r = RunText(Script("qnTraceBegin('open'); qnTrace('inside'); qnTraceEnd('close');"));
  ASSERT_TRUE(r.Ok) << r.Error;
  std::vector<std::string> trace;
  // Running a script may trace lines of its own, so only those with the three words of this test
  // are kept.
  for (const std::string& line : TakeTrace())
    if (line.find("open") != std::string::npos || line.find("inside") != std::string::npos ||
        line.find("close") != std::string::npos)
      trace.push_back(line);
  // The first character shows the level: "+" for a line that opens one, "-" for one that closes
  // it, and nothing for a plain line.
  EXPECT_EQ(trace, (std::vector<std::string>{"+open", "inside", "-close"}));
}

TEST(StdLibrary, EnvironmentLoadAndSaveAnswerTrue) {
  TTestDocEnv env;
  env.Document().SetXmlString("<env><persist><a>1</a></persist></env>");
  const std::string path = (std::filesystem::temp_directory_path() / "std-env.env").string();
  // Removes a file left by an earlier run. Without this the load would not meet a missing file,
  // and the check at the end would not prove that the save made one.
  std::filesystem::remove(path);
  // The path goes into the script between apostrophes as it is, so it must not hold an apostrophe
  // itself.
  const TScriptResult r = RunText(Script("WriteLn(qnBooleanToStr(qnDocEnvLoad('" + path +
                                         "')) + qnBooleanToStr(qnDocEnvSave('" + path + "')));"));
  ASSERT_TRUE(r.Ok) << r.Error;
  // A missing file still answers true; the save then wrote the empty persist.
  EXPECT_EQ(r.Output, "11\r\n");
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The characters 56 to 255 as a script's set constructor lists them: each
// quoted as it stands in the code page (the compiler reads "#200" as a
// Unicode code point, not as a byte).
std::string TwoHundredChars() {
  std::string list;
  // The first item has no comma before it. All the characters lie above the apostrophe (39), so no
  // item needs a doubled quote.
  for (int i = 56; i < 256; ++i) list += (list.empty() ? "'" : ", '") + std::string(1, static_cast<char>(i)) + "'";
  return list;
}

// Checks the filter twice: through a script, where the set is built by the compiler and passed to
// the routine, and directly in C++ with the same set.
TEST(StdLibrary, FilterCharsKeepsTheCharactersOfTheSet) {
  const std::string kTwoHundredChars = TwoHundredChars();
  // A set of 200 characters made by the script: #56 to #255.
  std::string all;
  // Each character stands at the index equal to its code, including the zero byte at the start.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const TScriptResult r = RunText(
      Script("s := ''; for i := 0 to 255 do s := s + Chr(i);\r\n"
             "c := [" + kTwoHundredChars + "];\r\n"
             "t := qnFilterChars(s, c); WriteLn(IntToStr(Length(t)) + ' ' + IntToStr(Ord(t[1])) + ' ' + "
             "IntToStr(Ord(t[200])));\r\n"
             "WriteLn(qnFilterChars('a1b2c3-d', ['1', '2', '3', '-']));\r\n"
             "WriteLn('[' + qnFilterChars('abc', []) + ']');"));
  ASSERT_TRUE(r.Ok) << r.Error;
  // 200 characters are left, from 56 to 255; script strings count from 1, so t[1] is the first and
  // t[200] the last. The second line shows that kept characters stay in the order of the text, and
  // the third that an empty set keeps nothing.
  EXPECT_EQ(r.Output, "200 56 255\r\n123-\r\n[]\r\n");

  TCharSet set;
  for (int i = 56; i < 256; ++i) set.Include(static_cast<char>(i));
  // As index and code are equal, substr(56) drops exactly the characters #0 to #55 that are not in
  // the set.
  EXPECT_EQ(qnFilterChars(all, set), all.substr(56));
  EXPECT_EQ(qnFilterChars(all, TCharSet()), "");
}

TEST(StdLibrary, ReplaceTextMatchesByTheCodePageCase) {
  // Turns the UTF-8 literals of this source into code page 1250, where each Czech letter is one
  // byte, as the routine under test expects.
  const auto cz = [](const char* Utf8) { return qnUtf8ToCp1250(Utf8); };
  const struct {
    std::string S, Old, New, Expected;
  } cases[] = {
      {"abcABCabc", "B", "-", "a-cA-Ca-c"},
      {cz("Čeština čEŠTINA"), cz("čeština"), "x", "x x"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"ab", "abc", "x", "ab"},
      {"xXx", "x", "", ""},
      {cz("ŽLUŤOUČKÝ kůň"), cz("ůň"), "on", cz("ŽLUŤOUČKÝ kon")},
  };
  // The search goes on after each match, so "aaaa" gives "bb" and "aaa" gives "ba" with the last
  // letter left over. An empty Old, or one longer than S, leaves the text as it is, and the parts
  // that do not match keep their case.
  for (const auto& c : cases) EXPECT_EQ(qnAnsiReplaceText(c.S, c.Old, c.New), c.Expected) << c.S << " " << c.Old;
}

// Each row of the table starts with its kind: "S" for the two standard texts of a time, "P" for a
// time written with a given format, and otherwise a text to be read as a time.
TEST(StdLibrary, DateTextsAgreeWithFreePascal) {
  const auto rows = qnFpcGoldenTable("StdDates.pas");
  // An empty or cut table would let the loop pass with little or nothing checked.
  ASSERT_GT(rows.size(), 50u);
  for (const auto& row : rows) {
    if (row[0] == "S") {
      // The row's length is checked before its fields are used, and a wrong one ends the test.
      ASSERT_EQ(row.size(), 4u);
      // The time is stored as the bits of the double, so it is exactly the value Free Pascal used,
      // with no rounding through decimal digits.
      const double t = qnDoubleFromBits(row[1]);
      EXPECT_EQ(qnDateTimeToStr(t), row[2]) << row[1];
      EXPECT_EQ(qnDateTimeToStr2(t), row[3]) << row[1];
    } else if (row[0] == "P") {
      ASSERT_EQ(row.size(), 4u);
      // Here the time comes first and the format second, the reverse of the order scripts use.
      EXPECT_EQ(qnFormatDateTime(qnDoubleFromBits(row[1]), row[2]), row[3]) << row[2] << " at " << row[1];
    } else {
      ASSERT_EQ(row.size(), 3u);
      // -7 is the default returned for a text that cannot be read, and the rows marked "invalid"
      // expect just that value.
      const double t = qnToDateTime(row[1], -7);
      if (row[2] == "invalid") EXPECT_EQ(t, -7) << row[1];
      else EXPECT_EQ(qnFormatDateTime(t, "yyyymmddhhnnsszzz"), row[2]) << row[1];
    }
  }
}

}  // namespace
