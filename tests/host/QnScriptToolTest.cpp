// The script runner tools/qnscript on real script files: output, exit
// status and error texts, and Free Pascal (Delphi mode) as the reference
// for programs both languages read alike.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "qn/common/qnCommon_Files.h"
#include "tests/support/qnFpcRun.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;

namespace {

namespace fs = std::filesystem;

const fs::path& Fixtures() {
  static const fs::path dir = fs::path(QN_FIXTURES) / "host";
  return dir;
}

// Runs qnscript on a fixture; standard error follows standard output.
TQnProcessResult RunTool(const std::string& Name, const std::string& Input = {}) {
  return qnTestRun({"sh", "-c", "exec \"$0\" \"$1\" 2>&1", QN_QNSCRIPT, (Fixtures() / Name).string()}, Input);
}

std::string WithoutCr(std::string S) {
  std::erase(S, '\r');
  return S;
}

TEST(QnScriptTool, MatchesFreePascal) {
  for (const char* name : {"Words", "Records"}) {
    const TQnProcessResult ours = RunTool(std::string(name) + ".qns");
    EXPECT_EQ(ours.ExitCode, 0) << name << "\n" << ours.Output;
    // Free Pascal needs its string routines' unit and a program heading.
    const fs::path work = qnTestRoot() / name;
    fs::create_directories(work);
    const fs::path program = work / (std::string(name) + ".pas");
    std::ofstream(program, std::ios::binary) << "program " << name << ";\nuses SysUtils;\n"
                                             << qnFileToString((Fixtures() / (std::string(name) + ".qns")).string());
    std::string reference;
    ASSERT_TRUE(qnFpcRun({program, {}, {}}, reference)) << name;
    EXPECT_EQ(WithoutCr(ours.Output), WithoutCr(reference)) << name;
  }
}

TEST(QnScriptTool, ReportsErrorsWithStatusAndPlace) {
  struct {
    const char* File;
    int Status;
    const char* Output;
  } cases[] = {
      {"CompileError.qns", 1, "Cannot compile CompileError\r\nCompileError(4/14):\r\nType mismatch\n"},
      {"RunError.qns", 2, "before\r\nRunError(8/13):\r\nOut of Record Fields Range\n"},
      {"Include.qns", 0, "hello world\r\nin1|in2\n\r\n"},
      // Every unit that needs no window, objects owned by the runner's
      // module, and the desktop's functions answering as without one.
      {"Units.qns", 0, "ABC 2.50\r\ntext\r\n6\r\n0\r\n0\r\n|\r\n0x0\r\n"},
  };
  for (const auto& c : cases) {
    const TQnProcessResult r = RunTool(c.File, "in1\nin2\n");
    EXPECT_EQ(r.ExitCode, c.Status) << c.File;
    EXPECT_EQ(r.Output, c.Output) << c.File;
  }
}

// A handler of a list's change event that changes its list again recurses
// through the list's native code: the recursion stops at the engine's bound
// with "Out Of Stack Range", which comes back through each level's L.Add as
// that call's failure ("Could not call proc" with the text as parameter);
// the handler where it happens, or any level outwards, may catch it;
// uncaught, it is the script's run-time error at the outermost call (exit
// status 2), never a signal.
TEST(QnScriptTool, ARecursionThroughAnEventEndsAsAScriptError) {
  const fs::path work = qnTestRoot() / "recursion";
  fs::create_directories(work);
  const std::string head =
      "// Recursion\n"
      "uses Classes;\n"
      "var\n"
      "  L: TStringList;\n"
      "  Reported: Boolean;\n"
      "procedure Grow(Sender: TObject);\n"
      "begin\n";
  struct {
    const char* Name;
    std::string Script;
    int Status;
    const char* Output;
  } cases[] = {
      {"uncaught",
       head + "  L.Add('x');\nend;\n"
              "begin\n  L := TStringList.Create;\n  L.OnChange := @Grow;\n  WriteLn('start');\n  L.Add('first');\nend.\n",
       2, "start\r\nRecursion(14/18):\r\nCould not call proc:\r\nOut Of Stack Range\n"},
      {"caught where it happens",
       head + "  try\n    L.Add('x');\n  except\n"
              "    if not Reported then WriteLn('deepest: ' + ExceptionParam);\n"
              "    Reported := True;\n  end;\nend;\n"
              "begin\n  L := TStringList.Create;\n  L.OnChange := @Grow;\n  L.Add('first');\n"
              "  if L.Count > 50 then WriteLn('lives');\nend.\n",
       0, "deepest: Out Of Stack Range\r\nlives\r\n"},
      {"caught outermost",
       head + "  L.Add('x');\nend;\n"
              "begin\n  L := TStringList.Create;\n  L.OnChange := @Grow;\n"
              "  try\n    L.Add('first');\n  except\n"
              "    WriteLn('outer: ' + ExceptionParam);\n  end;\nend.\n",
       0, "outer: Out Of Stack Range\r\n"},
  };
  for (const auto& c : cases) {
    const fs::path script = work / (std::string(c.Name) + ".qns");
    std::ofstream(script, std::ios::binary) << c.Script;
    const TQnProcessResult r = qnTestRun({"sh", "-c", "exec \"$0\" \"$1\" 2>&1", QN_QNSCRIPT, script.string()});
    EXPECT_EQ(r.ExitCode, c.Status) << c.Name << "\n" << r.Output.substr(0, 2000);
    EXPECT_EQ(r.Output, c.Output) << c.Name;
  }
}

// A script that runs itself through CallScript nests a whole run (its
// compilation, loading and natives) per level on the native stack: on a
// small main-thread stack as on the usual one it ends with "Out Of Stack
// Range" as the script's run-time error (exit status 2), never a signal.
TEST(QnScriptTool, ARecursionThroughCallScriptEndsAsAScriptErrorOnAnyStack) {
  const fs::path work = qnTestRoot() / "callscript";
  fs::create_directories(work);
  const fs::path script = work / "Recurse.qns";
  std::ofstream(script, std::ios::binary) << "// Recurse\nuses QnScript, QnStd;\nbegin\n"
                                             "  if qnFileToString('" << script.string() << "') <> '' then\n"
                                             "    CallScript('" << script.string() << "', nil, nil);\nend.\n";
  for (const char* kilobytes : {"256", "8192"}) {
    const TQnProcessResult r =
        qnTestRun({"sh", "-c", "ulimit -s \"$0\" && exec \"$1\" \"$2\" 2>&1", kilobytes, QN_QNSCRIPT, script.string()});
    // The innermost error comes last, after each level's wrapping and
    // before the levels' message lists (line breaks here).
    const std::string output = r.Output.substr(0, r.Output.find_last_not_of("\r\n") + 1);
    const std::string tail = output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    EXPECT_EQ(r.ExitCode, 2) << kilobytes << " KB\n" << tail;
    const std::string end = "):\r\nOut Of Stack Range";
    EXPECT_TRUE(output.size() >= end.size() && output.compare(output.size() - end.size(), end.size(), end) == 0)
        << kilobytes << " KB\n" << tail;
  }
}

// The runner starts fast because it maps no window-system library (the
// desktop's key state reaches the connections through hooks the windows
// fill), no database client (loaded at the first connection), no XSLT nor
// EXSLT (loaded with the first stylesheet) and no OpenSSL (loaded with the
// first TLS connection).
TEST(QnScriptTool, MapsNoWindowSystemOrDatabaseLibraries) {
  // The dynamic loader lists what a start maps, and stops there.
  const TQnProcessResult r =
      qnTestRun({"sh", "-c", "LD_TRACE_LOADED_OBJECTS=1 exec \"$0\" 2>&1", QN_QNSCRIPT});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ASSERT_NE(r.Output.find("libQt6Core"), std::string::npos) << r.Output;
  for (const char* library :
       {"libQt6Gui", "libQt6Widgets", "libQt6DBus", "libfbclient", "libxslt", "libexslt", "libssl", "libcrypto"})
    EXPECT_EQ(r.Output.find(library), std::string::npos) << library << "\n" << r.Output;
}

// Libraries a start does not need are loaded at their first use: OpenSSL's
// module with the first TLS connection, libxslt with the first stylesheet.
// When one cannot be loaded, that use fails naming the library and the
// loader's reason, and the script goes on to its error as after any failure.
TEST(QnScriptTool, NamesALibraryItCannotLoadAtFirstUse) {
  const fs::path work = qnTestRoot() / "first-use";
  fs::create_directories(work);
  // The certificate files are read before the module is wanted.
  for (const char* ext : {".root.pem", ".cert.pem", ".key.pem"}) std::ofstream(work / (std::string("c") + ext)) << "-";
  struct {
    const char* Variable;
    const char* Script;
    const char* Error;  // before the loader's reason
  } cases[] = {
      {"QN_TLS_MODULE",
       "uses QnModule, QnDatobot;\nvar\n  Self: TQnModule;\n  D: TQnDatobot;\nbegin\n"
       "  D := TQnDatobot.Create(Self);\n  D.Address := '127.0.0.1';\n  D.Port := '-9';\n  D.CertPath := 'c';\n"
       "  WriteLn('started');\n  D.Active := True;\nend.\n",
       "SSL connection error\r\nCannot load the OpenSSL TLS module $: "},
      {"QN_XSLT_LIBRARY",
       "uses QnDocument;\nbegin\n  WriteLn('started');\n  WriteLn(qnXslString('<a/>', '<xsl:stylesheet version=\"1.0\" "
       "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>', ''));\nend.\n",
       "Cannot load the XSL library libxslt: "},
  };
  for (const auto& c : cases) {
    const fs::path script = work / (std::string(c.Variable) + ".qns");
    std::ofstream(script) << c.Script;
    const std::string missing = (work / "no-such-library.so").string();
    const TQnProcessResult r = qnTestRun(
        {"sh", "-c", "export \"$0\"=\"$1\"; exec \"$2\" \"$3\" 2>&1", c.Variable, missing, QN_QNSCRIPT, script.string()});
    EXPECT_EQ(r.ExitCode, 2) << c.Variable << "\n" << r.Output;
    EXPECT_EQ(r.Output.rfind("started\r\n", 0), 0u) << c.Variable << "\n" << r.Output;
    std::string error = c.Error;
    if (const std::size_t at = error.find('$'); at != std::string::npos) error.replace(at, 1, missing);
    EXPECT_NE(r.Output.find(error + missing + ": cannot open shared object file"), std::string::npos)
        << c.Variable << "\n" << r.Output;
  }
}

// A TLS connection of the runner that wants its module, with the
// certificate files it reads before.
std::string TlsScript(const fs::path& Work) {
  for (const char* ext : {".root.pem", ".cert.pem", ".key.pem"}) std::ofstream(Work / (std::string("c") + ext)) << "-";
  return "uses QnModule, QnDatobot;\nvar\n  Self: TQnModule;\n  D: TQnDatobot;\nbegin\n"
         "  D := TQnDatobot.Create(Self);\n  D.Address := '127.0.0.1';\n  D.Port := '-9';\n  D.CertPath := '" +
         (Work / "c").string() + "';\n  WriteLn('started');\n  D.Active := True;\nend.\n";
}

// A runner moved away from the build's folder loads its modules from beside
// itself only, never from where the build made them (a file standing there
// later would run with the user's rights); a module there of another build
// is refused as a missing one, naming its file.
TEST(QnScriptTool, LoadsModulesOnlyFromBesideItself) {
  const fs::path work = qnTestRoot() / "moved";
  fs::create_directories(work);
  const fs::path runner = work / "qnscript";
  std::error_code ec;
  fs::create_hard_link(QN_QNSCRIPT, runner, ec);
  if (ec) fs::copy_file(QN_QNSCRIPT, runner);
  const fs::path script = work / "tls.qns";
  std::ofstream(script) << TlsScript(work);
  const std::string beside = (work / "libqn_tls.so").string();
  const struct {
    const char* Module;  // the file put beside the runner, or none
    std::string Error;
  } cases[] = {
      {nullptr, "SSL connection error\r\nCannot load the OpenSSL TLS module " + beside + ": " + beside +
                    ": cannot open shared object file"},
      {QN_FOREIGN_MODULE, "SSL connection error\r\nCannot load library libqn_tls.so: built for another version"},
  };
  for (const auto& c : cases) {
    fs::remove(beside);
    if (c.Module) fs::copy_file(c.Module, beside);
    const TQnProcessResult r = qnTestRun(
        {"sh", "-c", "unset QN_TLS_MODULE; exec \"$0\" \"$1\" 2>&1", runner.string(), script.string()});
    EXPECT_EQ(r.ExitCode, 2) << c.Error << "\n" << r.Output;
    EXPECT_EQ(r.Output.rfind("started\r\n", 0), 0u) << r.Output;
    EXPECT_NE(r.Output.find(c.Error), std::string::npos) << r.Output;
  }
}

// A library opened at its first use that lacks routines fails naming every
// one it lacks, and the use fails as with no library at all.
TEST(QnScriptTool, NamesEveryRoutineALibraryLacks) {
  const fs::path work = qnTestRoot() / "lacking";
  fs::create_directories(work);
  for (const char* name : {"libfbclient.so.2", "libcurl.so.4", "libxslt.so.1"})
    fs::copy_file(QN_FOREIGN_MODULE, work / name, fs::copy_options::overwrite_existing);
  const std::string folder = work.string();
  const struct {
    const char* Name;
    const char* Script;
    int Status;
    std::string Error;
  } cases[] = {
      {"db",
       "uses QnModule, QnDataSet;\nvar\n  Self: TQnModule;\n  D: TQnDataSet;\nbegin\n"
       "  D := TQnDataSet.Create(Self);\n  D.Path := '127.0.0.1:/none.fdb';\n  D.UserName := 'u';\n"
       "  D.Password := 'p';\n  D.ConnectionMode := 'Firebird';\n  WriteLn('started');\n"
       "  WriteLn(D.TryConnect);\nend.\n",
       0,
       "Cannot load the Firebird client library libfbclient: " + folder +
           "/libfbclient.so.2 lacks fb_interpret, isc_attach_database, isc_cancel_blob, "},
      {"http",
       "uses Classes, QnModule, QnDatobot;\nvar\n  Self: TQnModule;\nbegin\n  WriteLn('started');\n"
       "  WriteLn(qnHttpRequest('http://127.0.0.1:9/', nil, 1000));\nend.\n",
       2, "Cannot load the HTTP library libcurl: " + folder + "/libcurl.so.4 lacks curl_global_init, curl_easy_init, "},
      {"xsl",
       "uses QnDocument;\nbegin\n  WriteLn('started');\n  WriteLn(qnXslString('<a/>', '<xsl:stylesheet "
       "version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>', ''));\nend.\n",
       2, "Cannot load the XSL library libxslt: " + folder + "/libxslt.so.1 lacks xsltInit, xsltCleanupGlobals, "},
  };
  for (const auto& c : cases) {
    const fs::path script = work / (std::string(c.Name) + ".qns");
    std::ofstream(script) << c.Script;
    const TQnProcessResult r = qnTestRun({"sh", "-c",
                                          "export LD_LIBRARY_PATH=\"$0\" QN_XSLT_LIBRARY=\"$0/libxslt.so.1\"; "
                                          "exec \"$1\" \"$2\" 2>&1",
                                          folder, QN_QNSCRIPT, script.string()});
    EXPECT_EQ(r.ExitCode, c.Status) << c.Name << "\n" << r.Output;
    EXPECT_EQ(r.Output.rfind("started\r\n", 0), 0u) << c.Name << "\n" << r.Output;
    EXPECT_NE(r.Output.find(c.Error), std::string::npos) << c.Name << "\n" << r.Output;
  }
}

// Its relative relocations are packed, so that the loader does not apply
// them one entry at a time.
TEST(QnScriptTool, RelativeRelocationsArePacked) {
  const TQnProcessResult r = qnTestRun({"sh", "-c", "exec readelf -d \"$0\" 2>&1", QN_QNSCRIPT});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("(RELR)"), std::string::npos) << r.Output;
}

// The runner's trace goes to a file in the folder of switch "X" (named
// relative to where the command was given) as the run goes: a line traced
// before a request is on disk while the request waits, as the script itself
// reads; a run without the switch runs as before, its lines dropped.
TEST(QnScriptTool, WritesItsTraceAsItGoes) {
  const fs::path work = qnTestRoot() / "runner-trace";
  fs::create_directories(work / "traces");
  const TQnSilentServer silent;
  ASSERT_FALSE(silent.Port().empty());
  const fs::path script = work / "Trace.qns";
  std::ofstream(script) << "uses Classes, QnStd, QnModule, QnDatobot;\nvar\n  Self: TQnModule;\n  Names: String;\nbegin\n"
                        << "  qnTrace('before the request');\n  try\n"
                        << "    qnHttpRequest('http://127.0.0.1:" << silent.Port() << "/', nil, 100);\n"
                        << "  except\n  end;\n"
                        << "  Names := qnGetDirList('" << (work / "traces").string() << "/', '*-trace.txt');\n"
                        << "  if Names <> '' then Write(qnFileToString('" << (work / "traces").string()
                        << "/' + Names));\n  qnTrace('after the request');\n  WriteLn('ran');\nend.\n";
  const fs::path plain = work / "Plain.qns";
  std::ofstream(plain) << "uses QnStd;\nbegin\n  qnTrace('a line');\n  WriteLn('ran');\nend.\n";
  struct {
    const char* Switch;
    bool Traced;
  } cases[] = {{"-Xtraces", true}, {"-Xmissing", false}, {"-Y", false}};
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(work / "traces")) fs::remove(e.path());
    const TQnProcessResult r = qnTestRun({"sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" \"$3\" 2>&1", work.string(),
                                          QN_QNSCRIPT, c.Switch, (c.Traced ? script : plain).string()});
    EXPECT_EQ(r.ExitCode, 0) << c.Switch << "\n" << r.Output;
    ASSERT_TRUE(r.Output.ends_with("ran\r\n")) << c.Switch << "\n" << r.Output;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(work / "traces")) files.push_back(e.path());
    if (!c.Traced) {
      EXPECT_EQ(r.Output, "ran\r\n") << c.Switch;
      EXPECT_TRUE(files.empty()) << c.Switch;
      continue;
    }
    // Read by the script while it ran: the line before the request only.
    EXPECT_NE(r.Output.find(" before the request\r\n"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("after the request"), std::string::npos) << r.Output;
    ASSERT_EQ(files.size(), 1u);
    const std::string trace = qnFileToString(files[0].string());
    EXPECT_LT(trace.find(" before the request\r\n"), trace.find(" after the request\r\n")) << trace;
    EXPECT_NE(trace.find(" after the request\r\n"), std::string::npos) << trace;
  }
}

// A save into a named pipe whose reader leaves after ten bytes is the
// save's write error, which the script catches and goes on; the runner
// never ends by the system's signal for such a write (it was started with
// the default reaction to it, as from a shell).
TEST(QnScriptTool, ASaveIntoAPipeWhoseReaderLeftIsTheSavesError) {
  const fs::path work = qnTestRoot() / "runner-pipe";
  fs::create_directories(work);
  const fs::path pipe = work / "notes.txt", script = work / "Pipe.qns";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::ofstream(script) << "uses QnStd;\nvar\n  S: String;\n  I: Integer;\nbegin\n  S := 'x';\n"
                        << "  for I := 1 to 20 do\n    S := S + S;\n  try\n"
                        << "    qnStringToFile('" << pipe.string() << "', S);\n    WriteLn('saved');\n  except\n"
                        << "    WriteLn('failed: ' + ExceptionToString(ExceptionType, ExceptionParam));\n  end;\n"
                        << "  WriteLn('alive');\nend.\n";
  const TQnProcessResult r =
      qnTestRun({"sh", "-c", "dd if=\"$2\" of=/dev/null bs=10 count=1 2>/dev/null & exec \"$0\" \"$1\" 2>&1",
                 QN_QNSCRIPT, script.string(), pipe.string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output, "failed: Exception: Stream write error\r\nalive\r\n");
}

// A save to the runner's own standard output (/dev/stdout, a descriptor
// the system names in /proc) reaches the pipe a shell gave it, and so does
// one to its standard error.
TEST(QnScriptTool, SavesIntoThePipeOfItsOwnOutput) {
  const fs::path work = qnTestRoot() / "runner-stdout";
  fs::create_directories(work);
  const fs::path script = work / "Stdout.qns";
  std::ofstream(script) << "uses QnStd;\nbegin\n  try\n    qnStringToFile('/dev/stdout', 'saved;');\n"
                        << "    qnStringToFile('/proc/self/fd/2', 'also;');\n"
                        << "  except\n    WriteLn('failed: ' + ExceptionToString(ExceptionType, ExceptionParam));\n"
                        << "  end;\n  WriteLn('alive');\nend.\n";
  const TQnProcessResult r =
      qnTestRun({"sh", "-c", "\"$0\" \"$1\" 2>&1 | cat", QN_QNSCRIPT, script.string()});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output, "saved;also;alive\r\n");
}

// A "db" URL's password shows nowhere the runner writes: not in a trace line
// whose query quotes its names, not in the error of a "db" URL read as a
// file (caught by the script or ending the run on the standard error), not
// in the trace of either.
TEST(QnScriptTool, ShowsNoPasswordOfADbUrl) {
  const fs::path work = qnTestRoot() / "runner-passwords";
  fs::create_directories(work / "traces");
  const fs::path script = work / "Passwords.qns";
  std::ofstream(script) << "uses QnStd, QnDocument, QnModule;\nvar\n  Self: TQnModule;\n  D: TQnDocument;\nbegin\n"
                        << "  qnTrace('open db://conn/xml?sql=select \"ID\" from \"T\"&user=SYSDBA&password=SECRETQ1');\n"
                        << "  D := TQnDocument.Create(Self);\n  try\n"
                        << "    D.LoadFromURL('db://nocon/xml?sql=select 1&password=PwCaught1', False);\n"
                        << "  except\n    WriteLn(ExceptionParam);\n  end;\n"
                        << "  D.LoadFromURL('db://nocon/xml?sql=select 1&password=PwUncaught1', False);\nend.\n";
  const TQnProcessResult r = qnTestRun(
      {"sh", "-c", "exec \"$0\" \"$1\" \"$2\" 2>&1", QN_QNSCRIPT, "-X" + (work / "traces").string(), script.string()});
  EXPECT_EQ(r.ExitCode, 2) << r.Output;
  std::string trace;
  for (const auto& e : fs::directory_iterator(work / "traces")) trace += qnFileToString(e.path().string());
  EXPECT_NE(trace.find("open db://conn/xml?sql=select \"ID\" from \"T\"&user=SYSDBA&password=***\r\n"),
            std::string::npos)
      << trace;
  // Both errors, the caught one and the one that ends the run, with only
  // the password changed.
  for (const char* password : {"PwCaught1", "PwUncaught1", "SECRETQ1"}) {
    EXPECT_EQ(r.Output.find(password), std::string::npos) << r.Output;
    EXPECT_EQ(trace.find(password), std::string::npos) << trace;
  }
  const std::string masked = "/db://nocon/xml?sql=select 1&password=***\": ";
  const size_t first = r.Output.find(masked);
  EXPECT_NE(first, std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find(masked, first + 1), std::string::npos) << r.Output;
}

// The script's output is code page 1250; a person at a UTF-8 terminal reads
// it in UTF-8, while a pipe or a file gets the bytes as the script wrote
// them.
TEST(QnScriptTool, WritesTheTerminalsEncodingOnlyToATerminal) {
  const std::string text = "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2";  // code page 1250
  const std::string utf8 = "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88";
  struct {
    const char* Where;
    bool Terminal;
    const std::string& Expected;
  } cases[] = {{"pipe", false, text}, {"terminal", true, utf8}};
  for (const auto& c : cases) {
    const std::string script = (Fixtures() / "Czech.qns").string();
    // A pseudo-terminal of python3's pty module stands for the terminal.
    const TQnProcessResult r =
        c.Terminal ? qnTestRun({"env", "LC_ALL=C.UTF-8", "/usr/bin/python3", "-c",
                                "import pty, sys; sys.exit(pty.spawn(sys.argv[1:]) >> 8)", QN_QNSCRIPT, script})
                   : qnTestRun({"env", "LC_ALL=C.UTF-8", QN_QNSCRIPT, script});
    EXPECT_EQ(r.ExitCode, 0) << c.Where << "\n" << r.Output;
    EXPECT_NE(r.Output.find(c.Expected), std::string::npos) << c.Where << "\n" << r.Output;
  }
}

}  // namespace
