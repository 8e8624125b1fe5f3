// Tests of the common unit. Started with "--print-start",
// "--print-start-unhanded" or "--print-exit" first, the program instead starts
// and ends the common unit as the real program does and prints what it saw,
// for the tests that run it as a child process. Started with "--restart-test
// FILE" and further arguments, it records its start in FILE and, as the first
// instance, restarts itself. Started with "--save WRITER PATH SIZE CHAR", it
// saves SIZE bytes of CHAR to PATH with the whole-file writer named
// (qnStringToFile, qnStringToFile2, qnWriteFile, qnSafeWriteFile) and prints
// "saved" or "error: " and the message, for the tests that save as another
// user; with a further argument LIMIT it is killed (by the file size
// limit's signal) once it has written LIMIT bytes. "--probe" prints "ready".
#include <QCoreApplication>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnSimpleSmtp.h"
#include "qn/common/qnUrlHooks.h"
#include "qn/common/qnWaits.h"
#include "tests/common/ChildProcess.h"
#include "tests/support/qnTestSupport.h"

namespace {

int PrintStart() {
  qn::qnInitializeUnits({qn::qnCommonUnit});
  std::string params, switches;
  for (int i = 1; i < qn::qnParamCount(); ++i) params += (i > 1 ? "|" : "") + qn::qnParamItem(i);
  for (int i = 0; i < qn::qnSwitchCount(); ++i)
    switches += (i > 0 ? "|" : "") + std::string(1, qn::qnSwitchLetter(i)) + "=" + qn::qnSwitchItemValue(i);
  std::cout << "param0=" << qn::qnCp1250ToUtf8(qn::qnParamItem(0)) << "\n"
            << "self=" << qn::qnCp1250ToUtf8(qn::qnSelfPath()) << "\n"
            << "cwd=" << std::filesystem::current_path().string() << "\n"
            << "F=" << qn::qnCp1250ToUtf8(qn::qnSwitchValue('F')) << "\n"
            << "params=" << qn::qnCp1250ToUtf8(params) << "\n"
            << "switches=" << qn::qnCp1250ToUtf8(switches) << "\n";
  qn::qnFinalizeUnits();
  return 0;
}

// Says when it is freed, and what of the unit still stands at that moment.
class TPrintingPart : public qn::TComponent {
 public:
  explicit TPrintingPart(std::string Name) : TComponent(nullptr), FName(std::move(Name)) {}
  ~TPrintingPart() override {
    std::cout << "freed " << FName << " params=" << qn::qnParamCount()
              << " levels=" << qn::qnWaitCursorLevels() << "\n";
  }

 private:
  std::string FName;
};

int PrintExit() {
  qn::qnInitializeUnits({qn::qnCommonUnit});
  for (const char* name : {"A", "B", "C"}) qn::qnReleaseLater(new TPrintingPart(name));
  std::cout << "finalise\n";
  qn::qnFinalizeUnits();
  std::cout << "done params=" << qn::qnParamCount() << " levels=" << qn::qnWaitCursorLevels() << "\n";
  return 0;
}

std::string gRestartFile;

void RestartRecord(const std::string& Line) {
  std::ofstream(gRestartFile, std::ios::app) << Line << "\n";
}

// The first instance (FILE does not exist yet) writes "first" and its
// arguments, restarts and ends; the second writes "second" and its arguments.
// Each writes "finalised" from a unit that finalises before the common unit,
// so the file shows whether the second started only after the first let go.
int RestartTest(int argc, char** argv) {
  gRestartFile = argv[2];
  const bool first = !std::filesystem::exists(gRestartFile);
  const qn::TQnUnit marker = {"restartMarker", nullptr, [] { RestartRecord("finalised"); }};
  qn::qnInitializeUnits({qn::qnCommonUnit, marker});
  std::string line = first ? "first" : "second";
  for (int i = 3; i < argc; ++i) line += std::string("|") + argv[i];
  RestartRecord(line);
  if (first) {
    if (!qn::qnRestartApp()) RestartRecord("restart failed");
    QCoreApplication::exec();
  }
  qn::qnFinalizeUnits();
  return 0;
}

int Save(const std::string& Writer, const std::string& Path, const std::string& Size, const std::string& Char) {
  const std::string said = SaveWithWriter(Writer, Path, std::string(std::stoul(Size), Char.empty() ? ' ' : Char[0]));
  std::cout << said << std::endl;
  return said == "saved" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Run as another user, in a folder of its own: nothing of the test's
  // environment is made.
  if (mode == "--probe") {
    std::cout << "ready" << std::endl;
    return 0;
  }
  if ((argc == 6 || argc == 7) && mode == "--save") {
    if (argc == 7) {
      signal(SIGXFSZ, SIG_DFL);
      const rlim_t limit = std::stoul(argv[6]);
      const rlimit small{limit, limit};
      setrlimit(RLIMIT_FSIZE, &small);
    }
    return Save(argv[2], argv[3], argv[4], argv[5]);
  }
  qn::qnTestPrepareEnvironment();
  // "--print-start" hands the arguments over as the program's main does;
  // "--print-start-unhanded" leaves the unit to find them by itself.
  if (mode == "--print-start") qn::qnSetProcessArguments(argc, argv);
  QCoreApplication app(argc, argv);
  if (mode == "--print-start" || mode == "--print-start-unhanded") return PrintStart();
  if (mode == "--print-exit") return PrintExit();
  if (argc > 2 && mode == "--restart-test") return RestartTest(argc, argv);
  return qn::qnTestMain(argc, argv, {qn::qnCommonUnit, qn::qnSimpleSmtpUnit, qn::qnHiResTimeUnit, qn::qnUrlHooksUnit});
}
