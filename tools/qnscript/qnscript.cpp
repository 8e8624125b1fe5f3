// qnscript [SWITCHES] FILE: runs one script file through the script host
// with every unit of the program that needs no window (the standard library,
// modules, documents, calculations, connections), a developer's aid:
// tools/script.sh FILE builds and runs it. The functions that need the
// desktop answer as they do where there is none (the standard library's
// hooks stay empty).
//
// Switches are the program's ("-X" and a folder: the trace file goes there;
// "-Y" and a folder: the high-resolution trace log). Trace lines are written
// as the run goes, in every wait and after the script's run, never kept
// until the end: without a trace file (nor log) they are dropped from the
// start, as the desktop drops them after its first idle pass.
//
// The script runs as the script of a module of its own, so that a script
// that declares "var Self: TQnModule" has an owner for the objects it
// creates (TQnDocument.Create(Self)).
//
// Standard input is the script's StdIn (read when the script first reads
// it), StdOut goes to standard output: byte for byte (code page 1250, as
// the script wrote it) when that is a file or a pipe, in UTF-8 when it is a
// terminal whose encoding is UTF-8, so that a person reads Czech there. A
// compile error is written to standard error (converted alike) with exit
// status 1, a run-time error with 2; the output the script wrote before the
// error is written first.
//
// Include files ("{$I name}") and CallScript URLs are plain file paths,
// relative ones taken from the script's folder, unless the program has a
// document loader of its own.
#include <QCoreApplication>

#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/calc/qnAverages.h"
#include "qn/calc/qnCalcs.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnContributions.h"
#include "qn/calc/qnInterests.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnSimpleSmtp.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnXsls.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnStds.h"
#include "qn/host/qnTraceFrames.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobotServers.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnHttpRequests.h"
#include "qn/net/qnDbConnections.h"
#include "qn/net/qnDbObjects.h"
#include "qn/net/qnNets.h"

namespace fs = std::filesystem;

namespace {


fs::path ScriptFolder;

// Text of the script or of a message for the stream Fd: in the terminal's
// encoding on a UTF-8 terminal, else the code-page-1250 bytes as they are.
// The terminal's encoding is the locale's, which QCoreApplication has read.
std::string ForStream(int Fd, const std::string& Text) {
  if (!isatty(Fd)) return Text;
  const std::string codeset = nl_langinfo(CODESET);
  if (codeset != "UTF-8" && codeset != "utf8") return Text;
  return qn::qnCp1250ToUtf8(Text);
}
std::string ForOut(const std::string& Text) { return ForStream(STDOUT_FILENO, Text); }
// Every message the runner prints is an error that may name a "db" URL.
std::string ForErr(const std::string& Text) { return ForStream(STDERR_FILENO, qn::qnMaskDbPasswords(Text)); }

std::string LoadFile(const std::string& URL, bool) {
  fs::path path(URL.rfind("file:", 0) == 0 ? URL.substr(5) : URL);
  if (path.is_relative()) path = ScriptFolder / path;
  return qn::qnFileToString(path.string());
}

// Standard input, read whole the first time the script asks for it, so
// that a script that never reads does not wait for it.
class TStdIn : public qn::TStringStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override {
    Fill();
    return TStringStream::Read(Buffer, Count);
  }
  int64_t Size() override {
    Fill();
    return TStringStream::Size();
  }

 private:
  void Fill() {
    if (FFilled) return;
    FFilled = true;
    const std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const int64_t at = Position();
    Write(all.data(), static_cast<int64_t>(all.size()));
    SetPosition(at);
  }
  bool FFilled = false;
};

int Run(const std::string& File) {
  ScriptFolder = fs::path(File).parent_path();
  std::string source;
  try {
    source = qn::qnFileToString(File);
  } catch (const std::exception& e) {
    std::cerr << ForErr(e.what()) << "\n";
    return 1;
  }
  qn::TQnModule module(qn::qnNoOwner);
  module.SetName("qnscript");
  auto& script = *new qn::TQnEngineScript(&module);  // owned by the module
  script.SetScriptName(fs::path(File).filename().string());
  TStdIn input;
  qn::TStringStream output;
  script.StdIn = &input;
  script.StdOut = &output;
  int status = 0;
  qn::TQnTraceWithoutIdle trace(qn::qnSwitchValue('X'));
  try {
    script.SetSource(source);
    script.Compile();
  } catch (const std::exception& e) {
    std::cerr << ForErr(e.what()) << "\n";
    return 1;
  }
  try {
    script.Run();
  } catch (const std::exception& e) {
    trace.Flush();
    std::cout << ForOut(output.DataString()) << std::flush;
    std::cerr << ForErr(e.what()) << "\n";
    return 2;
  }
  trace.Flush();
  std::cout << ForOut(output.DataString()) << std::flush;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Switches as the program takes them (a "-" and at least one character);
  // the one other argument is the script.
  // The common unit makes the program's folder the current one: a folder
  // named relative to where the command was given is made absolute first.
  std::vector<std::string> args(argv, argv + argc), files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      files.push_back(fs::absolute(fs::path(a)).string());
    } else if ((a[1] == 'X' || a[1] == 'x' || a[1] == 'Y' || a[1] == 'y') && a.size() > 2 && a[2] != '/') {
      a = a.substr(0, 2) + fs::absolute(fs::path(a.substr(2))).string();
    }
  }
  if (files.size() != 1) {
    std::cerr << "usage: qnscript [-Xfolder] [-Yfolder] FILE\n";
    return 64;
  }
  std::vector<const char*> handed;
  for (const std::string& a : args) handed.push_back(a.c_str());
  qn::qnSetProcessArguments(static_cast<int>(handed.size()), handed.data());
  const std::string file = files[0];
  QCoreApplication app(argc, argv);
  int status = 0;
  try {
    // The program's order (app/qnUnitList.cpp) without the units of windows,
    // actions (on Qt Gui), pictures and the document loader: file URLs and
    // include files are read by LoadFile below.
    qn::qnCheckScriptClassesAsTheBuildSays();
    qn::qnInitializeUnitsCheckedTogether({
        qn::qnRegExpsUnit,       qn::qnCommonUnit,        qn::qnSimpleSmtpUnit,     qn::qnTraceFramesUnit,
        qn::qnHiResTimeUnit,     qn::qnDocumentsUnit,     qn::qnXslsUnit,           qn::qnScriptsUnit,
        qn::qnEngineScriptsUnit, qn::qnModulesUnit,       qn::qnContextsUnit,
        qn::qnStdsUnit,          qn::qnMultiEqusUnit,     qn::qnCalendarsUnit,      qn::qnInterestsUnit,
        qn::qnAveragesUnit,      qn::qnCalcsUnit,         qn::qnDatobotsUnit,       qn::qnDatobotRequestsUnit, qn::qnHttpRequestsUnit,
        qn::qnAffinitiesUnit,    qn::qnNetsUnit,          qn::qnDatobotServersUnit, qn::qnDbConnectionsUnit,
        qn::qnDataSetsUnit,      qn::qnDbObjectsUnit,     qn::qnContributionsUnit,
    });
    if (!qn::DocLoadFromURL) qn::DocLoadFromURL = &LoadFile;
    status = Run(file);
  } catch (const std::exception& e) {
    std::cerr << ForErr(e.what()) << "\n";
    status = 70;
  }
  qn::qnFinalizeUnits();
  return status;
}
