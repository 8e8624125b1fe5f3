// The waiting window of shell execution over real /bin/sh scripts: it closes
// by itself when the program ends, and closing it by hand gives up the wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/ShellExecs.h"
#include "qn/common/qnCommon.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

fs::path Tmp() { return qnTestRoot() / "tmp"; }

std::string Script(const std::string& Name, const std::string& Body) {
  const fs::path p = Tmp() / Name;
  std::ofstream(p) << "#!/bin/sh\n" << Body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

// Runs Action on the waiting window once it is shown.
void WhenWindowShows(const std::function<void(TShellExecFrm*)>& Action) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, Action] {
    if (auto* frm = dynamic_cast<TShellExecFrm*>(QApplication::activeModalWidget())) {
      timer->deleteLater();
      timer->stop();
      Action(frm);
    }
  });
  timer->start(5);
}

const char* const WaitScript = "while [ ! -e \"$1\" ]; do sleep 0.02; done";

TEST(ShellExecWait, WindowClosesWhenTheProgramEnds) {
  const std::string gate = (Tmp() / "gate").string();
  const std::string script = Script("wait.sh", WaitScript);
  std::string label;
  bool wasRunning = false;
  WhenWindowShows([&](TShellExecFrm* frm) {
    label = qnUtf16ToCp1250(frm->Label1->text().toStdU16String());
    wasRunning = ProcessRunning(frm->Process);
    std::ofstream(gate) << "go";
  });
  EXPECT_EQ(qnExecuteFileW(script, "\"" + gate + "\"", "", 1), 99999);
  EXPECT_EQ(label, qnUtf8ToCp1250("Čekání na podřízenou úlohu..."));
  EXPECT_TRUE(wasRunning);
}

TEST(ShellExecWait, ClosingTheWindowByHandGivesUp) {
  const std::string gate = (Tmp() / "gate").string();
  const std::string script = Script("wait.sh", WaitScript);
  std::uint32_t process = 0;
  WhenWindowShows([&](TShellExecFrm* frm) {
    process = frm->Process;
    frm->close();
  });
  EXPECT_EQ(qnExecuteFileW(script, gate, Tmp().string(), 1), -1);
  // The program goes on running.
  EXPECT_TRUE(ProcessRunning(process));
  std::ofstream(gate) << "go";
  EXPECT_TRUE(qnProcessWait(process, 30000));
  EXPECT_FALSE(ProcessRunning(process));
  EXPECT_FALSE(ProcessRunning(0));
}

TEST(ShellExecWait, LaunchFailures) {
  const std::string missing = (Tmp() / "missing.exe").string();
  try {
    qnExecuteFileW(missing, "", "", 1);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), qnUtf8ToCp1250("Nelze provést ") + missing + " /open[2]);");
  }
  EXPECT_FALSE(ShellExecWait("x", missing, "", "", "open", true, true));
  EXPECT_THROW(ShellExecWait("x", Tmp().string(), "", "", "print", false, false), Exception);
  // Without waiting a started program is success at once.
  EXPECT_TRUE(ShellExecWait("x", Script("quick.sh", "true"), "", "", "open", false, false));
}

}  // namespace
}  // namespace qn
