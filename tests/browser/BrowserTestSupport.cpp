// See BrowserTestSupport.h.
#include "tests/browser/BrowserTestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/browser/qnWebEngines.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "tests/documents/LoaderTestSupport.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn::test {

std::string BrowserFixture(const std::string& Name) {
  return ReadFile(fs::path(QN_FIXTURES) / "gui" / "browser" / Name);
}

void StartBrowserServer(const std::string& Suite) {
  const fs::path Dir = qnTestRoot() / "prog";
  fs::create_directories(Dir);
  MakeProgram(Dir, fs::path(QN_FIXTURES) / "gui" / "browser" / "app");
  // Slot is 0 to 999, so each suite gets ten ports between 30000 and 39999: slot 57 tries 30570 to
  // 30579. Two names can fall on the same slot and then share a range.
  const int Slot = static_cast<int>(std::hash<std::string>()(Suite) % 1000);
  ASSERT_GT(StartInternalWs(30000 + Slot * 10, 30000 + Slot * 10 + 9), 0);
}

void StartFormsServer(const std::string& Folder, int Lowest, int Highest, const std::string& App) {
  const fs::path Dir = qnTestRoot() / Folder;
  fs::create_directories(Dir);
  MakeProgram(Dir, fs::path(QN_FIXTURES) / App);
  ASSERT_GT(StartInternalWs(Lowest, Highest), 0);
  // The alias is also the folder inside the program file: "/forms" becomes file:self.exe!/forms,
  // so the archive of App has to hold folders of these names.
  for (const char* Alias : {"/forms", "/xsls"}) {
    TQnDocument V(qnNoOwner);
    V.SetXmlString(std::string("<volume><alias>") + Alias + "</alias><path>file:self.exe!" + Alias +
                   "</path></volume>");
    V.DocAccessRoot();
    AddVolumeFromXml(&V);
  }
}

QWidget* StartFormsServer(const std::string& Folder, int Lowest, int Highest, int Width, int Height,
                          TQnDockArea*& Area, const std::string& App) {
  StartFormsServer(Folder, Lowest, Highest, App);
  auto* Window = new QWidget();
  Window->resize(Width, Height);
  auto* Layout = new QVBoxLayout(Window);
  Area = new TQnDockArea(Window);
  // The layout makes the dock area a child of the window, so the caller's delete of the window
  // frees it too and the pointer in Area is dead from then on.
  Layout->addWidget(Area);
  Window->show();
  return Window;
}

QWidget* TFormsSuite::Window = nullptr;
TQnDockArea* TFormsSuite::Area = nullptr;

void TFormsSuite::StartFormsSuite(const std::string& Folder, int Lowest, int Highest, int Width, int Height,
                                  const std::string& App) {
  Window = StartFormsServer(Folder, Lowest, Highest, Width, Height, Area, App);
}

void TFormsSuite::TearDownTestSuite() {
  // The dock area goes with its window and is not deleted itself. Both pointers are static and
  // shared by the suites built on this class, so they are cleared for the next one.
  delete Window;
  Window = nullptr;
  Area = nullptr;
}

TQnHtmlForm* TFormsSuite::OpenDockedForm(const std::string& DefinitionUrl, const std::string& Xml,
                                         std::unique_ptr<TQnDocument>& Def, std::unique_ptr<TQnDocument>& Data) {
  Def = std::make_unique<TQnDocument>(qnNoOwner);
  Def->LoadFromURL(DefinitionUrl, false);
  Def->DocAccessRoot();
  Data = std::make_unique<TQnDocument>(qnNoOwner);
  Data->SetXmlString(Xml);
  // The form gets plain pointers; the documents stay owned by the caller's Def and Data. A second
  // call with the same two frees the earlier documents.
  TQnHtmlForm* Form = qnViewForm("client", Def.get(), Data.get());
  if (Form && QGuiApplication::platformName() == "xcb") {
    EXPECT_TRUE(XFocus(*Window));
  }
  return Form;
}

void TFormsSuite::TearDown() {
  while (qnReleaseCount() > 0) qnReleaseOne();
  // Objects given to deleteLater die only when their event is delivered, and no event loop runs
  // between tests, so it is delivered here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A default item Open and a submenu Zoom with two items give "Open* Zoom{In Out}". Stop ends the
// top level only: submenus are listed whole, because the recursion passes no Stop.
std::string FormPopupItems(QMenu* Menu, QAction* Stop) {
  std::string S;
  for (QAction* Item : Menu->actions()) {
    if (Item == Stop) break;
    auto* M = dynamic_cast<TQnMenuItem*>(Item);
    std::string Text = M ? M->Caption() : qnStdStr(Item->text());
    if (M && M->Default()) Text += "*";
    if (Item->menu()) Text += "{" + FormPopupItems(Item->menu(), nullptr) + "}";
    S += (S.empty() ? "" : " ") + Text;
  }
  return S;
}

bool WaitFor(const std::function<bool()>& Done, int Milliseconds) {
  QElapsedTimer Clock;
  Clock.start();
  // Wakes the loop at least every 20 ms, and keeps the engine's timers
  // running (qnCommon_Hooks.h).
  const TQnWaitNudge Nudge(20);
  // Done is asked before the clock is read, so a condition that already holds answers true even
  // with 0 milliseconds.
  while (!Done()) {
    if (Clock.elapsed() > Milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return true;
}

std::string PageScript(TQnHtmlExFrame& Frame, const std::string& Script) {
  Sync(Frame);  // the frame's writes first
  // The answer may come after the wait gave up: it must not write into this
  // frame's locals then.
  struct Answer {
    bool Done = false;
    std::string Text;
  };
  auto Got = std::make_shared<Answer>();
  Frame.WebView().RunScript(QString::fromStdString(Script), true, [Got](const QVariant& V) {
    // An undefined result or an object has no text form in QVariant and arrives as "", so scripts
    // should end in a text, a number or a boolean.
    Got->Text = V.toString().toStdString();
    Got->Done = true;
  });
  // EXPECT, as ASSERT cannot be used in a function that returns a value. After a timeout the test
  // has failed but goes on with an empty text.
  EXPECT_TRUE(WaitFor([&] { return Got->Done; })) << Script;
  return Got->Text;
}

void Sync(TQnHtmlExFrame& Frame) { Frame.GetScrollPos(); }

std::vector<std::string> Html5libOrder(const std::string& Html) {
  const fs::path In = qnTestRoot() / "tmp" / "page.html";
  WriteFile(In, Html);
  // Debian's interpreter, whose package brings html5lib (another python3 may
  // come first on the path).
  const TQnProcessResult R = qnTestRun({"/usr/bin/python3", "-c",
      "import sys, html5lib\n"
      "doc = html5lib.parse(open(sys.argv[1], 'rb').read().decode('cp1250'), namespaceHTMLElements=False)\n"
      "for e in doc.iter():\n"
      "    f = e.get('qnfield')\n"
      "    print(e.tag.upper() + ('' if f is None else ' qnfield=' + f))\n",
      In.string()});
  EXPECT_EQ(R.ExitCode, 0) << R.Output;
  const std::string& Out = R.Output;
  std::vector<std::string> Lines;
  size_t Start = 0;
  // A final newline adds no empty line, and a last line without one still counts: "P\nB\n" and
  // "P\nB" both give P and B.
  while (Start < Out.size()) {
    size_t End = Out.find('\n', Start);
    if (End == std::string::npos) End = Out.size();
    Lines.push_back(Out.substr(Start, End - Start));
    Start = End + 1;
  }
  return Lines;
}

void TBrowserTest::SetUpTestSuite() {
  // The port is 0 until a server runs, so the first browser suite of the process starts it and
  // later suites use the same one, on a port taken from the first suite's name.
  if (qnInternalWsPort() == 0) StartBrowserServer(testing::UnitTest::GetInstance()->current_test_suite()->name());
}

void TBrowserTest::SetUp() {
  Window = std::make_unique<QWidget>();
  Window->resize(600, 500);
  auto* Layout = new QVBoxLayout(Window.get());
  Frame = new TQnHtmlExFrame(nullptr);
  Layout->addWidget(Frame);
  Window->show();
  Frame->InitDocument();
}

void TBrowserTest::TearDown() {
  // The frame goes before the window that is its parent; the other way round the window would free
  // it and this delete would free it again. After a skipped SetUp both pointers are null and
  // nothing happens.
  delete Frame;
  Frame = nullptr;
  Window.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TBrowserTest::LoadBody(const std::string& Body) {
  Frame->SetBodyHtml(Body);
  Frame->WaitForDocument();
}

}  // namespace qn::test
