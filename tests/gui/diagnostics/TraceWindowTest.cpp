// The trace window fed by the real sink: lines at each flush, the limit, the
// clear line, the tool bar's actions, the desktop services this unit fills,
// and, under X, Ctrl+C typed into the text clearing the window.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <QAction>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QToolBar>
#include <thread>

#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/diagnostics/qnTraceWindows.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnTraceFrames.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// The lines of the window without their time stamps.
std::vector<std::string> Shown(TTraceFrame* F) {
  std::vector<std::string> lines;
  const std::string text = F->Text();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    lines.push_back(line.size() >= 17 ? line.substr(17) : line);
    pos = eol + 1;
  }
  return lines;
}

class TraceWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    CatchHandlerFailures();
    qnShowTraceAt("float");
    Frame = GetTraceFrame();
    ASSERT_NE(Frame, nullptr);
    // Whatever the units traced before.
    qnFlushTrace();
    Frame->TraceClear();
  }
  void TearDown() override {
    delete GetTraceFrame();
    ApplicationExceptionHook = nullptr;
  }
  TTraceFrame* Frame = nullptr;
};

TEST_F(TraceWindow, AnAuthorsFaultIsTracedHereOrShownInTheErrorWindow) {
  // An application's fault found on the way (an action without a handler):
  // with this window open its trace line is enough; without it the error
  // window tells it, from the event loop rather than inside the call that
  // found it.
  ASSERT_NE(AuthorNoticeHook, nullptr);
  auto settle = [] {
    bool done = false;
    QTimer::singleShot(0, qApp, [&done] { done = true; });
    return PumpUntil([&done] { return done; });
  };
  AuthorNoticeHook("fault while tracing");
  ASSERT_TRUE(settle());
  EXPECT_EQ(CaughtFailure(), "");
  delete GetTraceFrame();
  AuthorNoticeHook("fault without the trace window");
  EXPECT_EQ(CaughtFailure(), "");
  ASSERT_TRUE(settle());
  EXPECT_EQ(CaughtFailure(), "fault without the trace window");
}

TEST_F(TraceWindow, ComponentsAsDefined) {
  EXPECT_EQ(qnFrameCaption(Frame), qnUtf8ToCp1250("Trasovací okno"));
  EXPECT_EQ(Frame->Limit(), 1000);
  // The thousands separator of the program's other windows: a no-break
  // space.
  EXPECT_EQ(Frame->Edit1->text(), QString::fromUtf8("1\u00a0000"));
  // Floating, the window is whole on the screen, 10 pixels from its corner.
  const QRect outer = Frame->window()->frameGeometry();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(outer.right(), screen.right() - 10);
  EXPECT_EQ(outer.bottom(), screen.bottom() - 10);
  EXPECT_TRUE(screen.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
  EXPECT_EQ(Frame->Edit1->minimum(), 1);
  EXPECT_EQ(Frame->Edit1->maximum(), 4999);
  EXPECT_TRUE(Frame->Memo1->isReadOnly());
  EXPECT_EQ(Frame->TraceMarkAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
  EXPECT_EQ(Frame->TraceClearAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
  EXPECT_EQ(Frame->TraceExitAction->text(), QString::fromUtf8("Konec"));
  EXPECT_TRUE(qnTraceWindowExists());
  // A second call finds the open window.
  qnShowTraceAt("float");
  EXPECT_EQ(GetTraceFrame(), Frame);
}

TEST_F(TraceWindow, FlushShowsLinesUpToTheLimit) {
  TraceSink("first", 1);
  TraceSink("second", 0);
  TraceSink("third", -1);
  EXPECT_TRUE(Shown(Frame).empty()) << "lines wait for the flush";
  qnFlushTrace();
  EXPECT_EQ(Shown(Frame), (std::vector<std::string>{"\\first", "    second", "/third"}));
  // Lowered to 1, only the newest line stays; raised again, nothing returns.
  Frame->SetLimit(1);
  TraceSink("fourth", 0);
  qnFlushTrace();
  EXPECT_EQ(Shown(Frame), std::vector<std::string>{" fourth"});
  Frame->SetLimit(5);
  qnFlushTrace();
  EXPECT_EQ(Shown(Frame), std::vector<std::string>{" fourth"});
}

TEST_F(TraceWindow, ClearLineAndActions) {
  TraceSink("one", 0);
  qnFlushTrace();
  TraceSink("two", 0);
  TraceSink("", kTraceClear);
  EXPECT_TRUE(Shown(Frame).empty());
  qnFlushTrace();
  EXPECT_TRUE(Shown(Frame).empty()) << "the queue went too";

  Frame->TraceMarkAction->trigger();
  qnFlushTrace();
  EXPECT_EQ(Shown(Frame), std::vector<std::string>{" ---------"});
  Frame->TraceClearAction->trigger();
  EXPECT_TRUE(Shown(Frame).empty());

  // Konec closes through the deferred-free list.
  Frame->TraceExitAction->trigger();
  while (qnReleaseCount() > 0) qnReleaseOne();
  EXPECT_EQ(GetTraceFrame(), nullptr);
  EXPECT_FALSE(qnTraceWindowExists());
  EXPECT_EQ(CaughtFailure(), "");
}

TEST_F(TraceWindow, LinesFromAWorkerReachTheWindow) {
  std::thread worker([] { TraceSink("from a worker", 0); });
  worker.join();
  qnFlushTrace();
  EXPECT_EQ(Shown(Frame), std::vector<std::string>{" from a worker"});
}

TEST_F(TraceWindow, CtrlCInTheTextClearsIt) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  TraceSink("to be cleared", 0);
  qnFlushTrace();
  ASSERT_EQ(Shown(Frame).size(), 1u);
  QWidget* window = Frame->window();
  window->show();
  ASSERT_TRUE(XFocus(*window));
  Frame->Memo1->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return Frame->Memo1->hasFocus(); }));
  ASSERT_TRUE(XdoTool({"key", "ctrl+c"}));
  EXPECT_TRUE(PumpUntil([&] { return Frame->Text().empty(); }));
  EXPECT_EQ(CaughtFailure(), "");
}

// A high-resolution log that cannot be made is reported once, in a box.
TEST(TraceWindowUnit, HighResolutionLogFailureIsShown) {
  const std::filesystem::path blocker = qnTestRoot() / "blocker";
  std::ofstream(blocker) << "x";
  qnParseCommandLine(std::vector<std::string>{"prog", "-Y" + (blocker / "logs").string()});
  qnTraceFramesUnit.Finalize();
  qnTraceFramesUnit.Initialize();
  std::string shown;
  ModalAnswerHook = [&](QDialog& D) {
    shown = qnStdStr(dynamic_cast<QMessageBox&>(D).text());
    return int(QMessageBox::Ok);
  };
  qnTraceWindowsUnit.Initialize();
  ModalAnswerHook = nullptr;
  EXPECT_EQ(shown.rfind("Error openning logfile " + (blocker / "logs").string() + "/", 0), 0u) << shown;
  qnParseCommandLine(std::vector<std::string>{"prog"});
}

}  // namespace
}  // namespace qn
