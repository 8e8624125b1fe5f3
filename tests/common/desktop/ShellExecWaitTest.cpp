// The waiting window of shell execution over real /bin/sh scripts: it closes
// by itself when the program ends, and closing it by hand gives up the wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/ShellExecs.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "tests/common/TestProcesses.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;


// Runs Action on the waiting window once it is shown; its answer ends the
// window (kQnModalRun lets it run on).
void WhenWindowShows(const std::function<int(TShellExecFrm*)>& Action) {
  ModalAnswerHook = [Action](QDialog& Dialog) {
    auto* frm = dynamic_cast<TShellExecFrm*>(&Dialog);
    EXPECT_TRUE(frm) << "another dialog";
    return frm ? Action(frm) : int(QDialog::Rejected);
  };
}

const char* const WaitScript = "while [ ! -e \"$1\" ]; do sleep 0.02; done";

TEST(ShellExecWait, WindowClosesWhenTheProgramEnds) {
  const std::string gate = (qnTestTmp() / "gate").string();
  const std::string script = qnTestScript("wait.sh", WaitScript);
  std::string label;
  bool wasRunning = false;
  WhenWindowShows([&](TShellExecFrm* frm) {
    label = qnUtf16ToCp1250(frm->Label1->text().toStdU16String());
    wasRunning = ProcessRunning(frm->Process);
    std::ofstream(gate) << "go";
    return kQnModalRun;
  });
  EXPECT_EQ(qnExecuteFileW(script, "\"" + gate + "\"", "", 1), 99999);
  EXPECT_EQ(label, qnUtf8ToCp1250("Čekání na podřízenou úlohu..."));
  EXPECT_TRUE(wasRunning);
}

TEST(ShellExecWait, ClosingTheWindowByHandGivesUp) {
  // A gate of its own: the case before opened its gate in the same folder.
  const std::string gate = (qnTestTmp() / "gate-by-hand").string();
  const std::string script = qnTestScript("wait.sh", WaitScript);
  std::uint32_t process = 0;
  WhenWindowShows([&](TShellExecFrm* frm) {
    process = frm->Process;
    return QDialog::Rejected;
  });
  EXPECT_EQ(qnExecuteFileW(script, gate, qnTestTmp().string(), 1), -1);
  // The program goes on running.
  EXPECT_TRUE(ProcessRunning(process));
  std::ofstream(gate) << "go";
  EXPECT_TRUE(qnProcessWait(process, 30000));
  EXPECT_FALSE(ProcessRunning(process));
  EXPECT_FALSE(ProcessRunning(0));
}

TEST(ShellExecWait, LaunchFailures) {
  const std::string missing = (qnTestTmp() / "missing.exe").string();
  try {
    qnExecuteFileW(missing, "", "", 1);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), qnUtf8ToCp1250("Nelze provést ") + missing + " /open[2]);");
  }
  EXPECT_FALSE(ShellExecWait("x", missing, "", "", "open", true, true));
  EXPECT_THROW(ShellExecWait("x", qnTestTmp().string(), "", "", "print", false, false), Exception);
  // Without waiting a started program is success at once.
  EXPECT_TRUE(ShellExecWait("x", qnTestScript("quick.sh", "true"), "", "", "open", false, false));
}

}  // namespace
}  // namespace qn
