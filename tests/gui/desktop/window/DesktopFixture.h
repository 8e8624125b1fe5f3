// What the desktop tests share: a desktop document written into the test's
// own folder around the fixture script (tests/fixtures/gui/desktop), the
// window made on a command line of the test's choice, the dialogs it shows
// (answered in place of a user), the trace, and a bounded run of the event
// loop. The python3 application server of the connection tests is at hand
// for the tests that need a login.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnLoginDlgs.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotRequests.h"
#include "tests/net/DatobotFixture.h"
#include "tests/support/qnTestSupport.h"

namespace qn {

// Runs the event loop until Cond holds, at most about twenty seconds.
inline bool RunUntil(const std::function<bool()>& Cond) {
  if (Cond()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (Cond()) loop.quit();
  });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return Cond();
}

inline bool Contains(const std::string& S, const std::string& Part) { return S.find(Part) != std::string::npos; }

class DesktopTest : public DatobotTest {
 protected:
  void SetUp() override {
    DatobotTest::SetUp();
    FDir = qnTestRoot() / "desktop";
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
    FSavedTimeout = DefaultDatobotTimeout();
    // The units filled the services once for the process, and the cases of
    // a suite share it: each case gets them back as it found them.
    FSavedServices = DesktopServices;
    ModalAnswerHook = [this](QDialog& D) { return Answer(D); };
  }
  void TearDown() override {
    Form.reset();
    ModalAnswerHook = nullptr;
    DesktopServices = FSavedServices;
    OverrideMode = false;
    OverrideMustExist = false;
    NoUrlCache = false;
    SetDefaultDatobotTimeout(FSavedTimeout);
    StopInternalWs();
    qnParseCommandLine(std::vector<std::string>{Program()});
    DatobotTest::TearDown();
  }

  std::string Program() const { return (FDir / "prog").string(); }

  static void WriteFile(const std::filesystem::path& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary) << Text;
  }

  // Writes a desktop document with Answers (children of "answers") into
  // the test's folder as Name; its URL.
  std::string Desktop(const std::string& Answers, const std::string& Name = "test.xml") {
    const std::filesystem::path path = FDir / Name;
    WriteFile(path, "<desktop><script path=\"file:" + std::string(QN_FIXTURES) +
                        "/gui/desktop/startup.qns\"/><answers>" + Answers + "</answers></desktop>");
    return "file:" + path.string();
  }

  // The window, made on the command line Program + Switches.
  TQnDesktopForm& Create(const std::vector<std::string>& Switches) {
    std::vector<std::string> args{Program()};
    args.insert(args.end(), Switches.begin(), Switches.end());
    qnParseCommandLine(args);
    Form = std::make_unique<TQnDesktopForm>(nullptr);
    return *Form;
  }

  // The first idle pass, called directly: the levels of the start-up error,
  // empty when it started.
  std::string StartUp() {
    try {
      Form->IdlePass();
    } catch (...) {
      return qnErrorLevelsText(std::current_exception());
    }
    return {};
  }

  std::string Log() { return Form->Desktop()->Execute("GetLog", Variant::String("?"), {}).AsString(); }

  // ---- Dialogs: each shown one is described; the queued answers reply in
  // order; without one a message box is confirmed and any other window
  // cancelled.
  int Answer(QDialog& D) {
    std::string text;
    if (auto* box = dynamic_cast<QMessageBox*>(&D)) text = qnStdStr(box->text());
    else if (dynamic_cast<TLoginDlgForm*>(&D)) text = "(login)";
    else text = "(" + std::string(D.metaObject()->className()) + ")";
    Shown.push_back(text);
    if (Answers.empty()) return dynamic_cast<QMessageBox*>(&D) ? QDialog::Accepted : QDialog::Rejected;
    auto answer = std::move(Answers.front());
    Answers.pop_front();
    return answer(D);
  }

  std::filesystem::path FDir;
  std::unique_ptr<TQnDesktopForm> Form;
  std::vector<std::string> Shown;
  std::deque<std::function<int(QDialog&)>> Answers;
  uint32_t FSavedTimeout = 0;
  TQnDesktopServices FSavedServices;
};

}  // namespace qn
