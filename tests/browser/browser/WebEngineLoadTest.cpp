// The web engine loaded with the first browser frame: nothing of it in the
// process before, a clear error when its module is missing, and a frame that
// shows its page once it is there, without the engine's warning of a late
// start. One process for the suite, before any other frame of it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/browser/qnWebEngines.h"
#include "qn/gui/desktop/qnForms.h"
#include "tests/browser/BrowserTestSupport.h"

namespace qn::test {
namespace {

// Whether a shared object whose file name holds Name is mapped.
bool WebLoadMapped(const std::string& Name) {
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  while (std::getline(Maps, Line))
    if (Line.find(Name) != std::string::npos) return true;
  return false;
}

std::vector<std::string> gWebLoadWarnings;
QtMessageHandler gWebLoadOuter = nullptr;

void WebLoadCollect(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg) gWebLoadWarnings.push_back(Message.toStdString());
  if (gWebLoadOuter) gWebLoadOuter(Type, Context, Message);
}

TEST(WebEngineLoad, TheFirstFrameLoadsTheEngineAndAMissingModuleIsAClearError) {
  if (qnWebEngineLoaded()) GTEST_SKIP() << "another test of this process made a frame first";
  if (qnInternalWsPort() == 0) StartBrowserServer("WebEngineLoad");
  for (const char* Name : {"libQt6WebEngineCore", "libQt6Quick", "libQt6WebChannel", "libqn_webengine"})
    EXPECT_FALSE(WebLoadMapped(Name)) << Name << " is loaded before any browser frame";

  // A missing module, and one of another build, fail the frame saying so.
  const struct {
    const char* Module;
    std::string Error;
  } modules[] = {
      {"/nonexistent/libqn_webengine.so", "Cannot load the web engine /nonexistent/libqn_webengine.so: "},
      {QN_FOREIGN_MODULE,
       std::string("Cannot load the web engine ") + QN_FOREIGN_MODULE + ": built for another version"},
  };
  for (const auto& m : modules) {
    setenv("QN_WEBENGINE_MODULE", m.Module, 1);
    try {
      delete new TQnHtmlExFrame(nullptr);
      ADD_FAILURE() << "a frame was made without its engine: " << m.Module;
    } catch (const Exception& E) {
      EXPECT_NE(E.Message().find(m.Error), std::string::npos) << E.Message();
    }
  }
  // The module beside the program serves.
  unsetenv("QN_WEBENGINE_MODULE");
  EXPECT_FALSE(qnWebEngineLoaded());

  gWebLoadOuter = qInstallMessageHandler(WebLoadCollect);
  auto Window = std::make_unique<QWidget>();
  Window->resize(400, 300);
  auto* Frame = new TQnHtmlExFrame(nullptr);
  (new QVBoxLayout(Window.get()))->addWidget(Frame);
  Window->show();
  Frame->InitDocument();
  Frame->SetBodyHtml("<p id=\"p1\">loaded late</p>");
  Frame->WaitForDocument();
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('p1').textContent"), "loaded late");
  qInstallMessageHandler(gWebLoadOuter);

  EXPECT_TRUE(qnWebEngineLoaded());
  EXPECT_TRUE(WebLoadMapped("libQt6WebEngineCore"));
  EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
  for (const std::string& W : gWebLoadWarnings) {
    EXPECT_EQ(W.find("initialized from a plugin"), std::string::npos) << W;
    EXPECT_EQ(W.find("AA_ShareOpenGLContexts"), std::string::npos) << W;
  }
  delete Frame;
  Window.reset();
}

// The warm-up of a program that shows forms (its own process, before any
// frame): nothing while the window is hidden, nothing before the event
// loop's next pass, the engine loaded after it once the window shows, and
// no frame made; the first frame then finds the engine running.
TEST(WebEngineWarmUp, StartsTheEngineOnlyAfterTheWindowShows) {
  if (qnWebEngineLoaded()) GTEST_SKIP() << "another test of this process made a frame first";
  if (qnInternalWsPort() == 0) StartBrowserServer("WebEngineWarmUp");
  QWidget Window;
  Window.resize(300, 200);
  qnWarmUpWhenIdle(&Window);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(qnWebEngineLoaded()) << "warmed up behind a hidden window";
  Window.show();
  qnWarmUpWhenIdle(&Window);
  EXPECT_FALSE(qnWebEngineLoaded()) << "warmed up before the event loop ran";
  EXPECT_TRUE(WaitFor([] { return qnWebEngineLoaded(); }));
  EXPECT_EQ(qnWarmUpPages(), 1);
  std::unique_ptr<TQnHtmlExFrame> Frame(new TQnHtmlExFrame(nullptr));
  Frame->InitDocument();
  EXPECT_GE(Frame->BodyIndex(), 0);
  // The hidden page goes once it has loaded.
  EXPECT_TRUE(WaitFor([] { return qnWarmUpPages() == 0; }));
}

// The program's end with the warm-up (its own process, before any frame):
// once the program is closing no warm-up starts, and the end frees a
// warm-up page still loading, which would otherwise hold the engine's
// profile past the engine's end.
TEST(WebEngineWarmUpEnd, NoWarmUpOnceClosingAndTheEndFreesItsPage) {
  if (qnWebEngineLoaded()) GTEST_SKIP() << "another test of this process made a frame first";
  if (qnInternalWsPort() == 0) StartBrowserServer("WebEngineWarmUpEnd");
  QWidget Window;
  Window.resize(300, 200);
  Window.show();
  qnSetProgramClosing(true);
  qnWarmUpWhenIdle(&Window);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(qnWarmUpPages(), 0);
  EXPECT_FALSE(qnWebEngineLoaded()) << "warmed up while the program closed";
  qnSetProgramClosing(false);
  // The page is made in the loop's next pass; the end comes right after,
  // before the page could have loaded.
  int Living = -1;
  bool Ended = false;
  qnWarmUpWhenIdle(&Window);
  QTimer::singleShot(0, [&] {
    Living = qnWarmUpPages();
    qnEndWarmUp();
    Ended = true;
  });
  ASSERT_TRUE(WaitFor([&] { return Ended; }));
  EXPECT_EQ(Living, 1);
  EXPECT_EQ(qnWarmUpPages(), 0);
  // Asked again, nothing starts.
  qnWarmUpWhenIdle(&Window);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(qnWarmUpPages(), 0);
}

}  // namespace
}  // namespace qn::test
