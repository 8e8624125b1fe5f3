// Helpers of the browser frame's tests: the content server with a fixture
// program, a shown frame with its start page, scripts of the page's own
// world, and waits that poll with a bound.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnViewWaits.h"

class QAction;
class QMenu;
class QWidget;

namespace qn {
class TQnDockArea;
class TQnDocument;
class TQnHtmlForm;
}

namespace qn::test {

// The page calls' wait (PageWaitMs) set to Ms for a test, and put back
// however the test ends, so that the next tests wait as usual; Restore puts
// it back sooner.
class TPageWait {
 public:
  explicit TPageWait(int Ms) : FSaved(PageWaitMs) { PageWaitMs = Ms; }
  ~TPageWait() { Restore(); }
  TPageWait(const TPageWait&) = delete;
  TPageWait& operator=(const TPageWait&) = delete;
  void Restore() { PageWaitMs = FSaved; }

 private:
  int FSaved;
};

// The fixture's text (tests/fixtures/gui/browser/Name).
std::string BrowserFixture(const std::string& Name);

// Makes the program file with tests/fixtures/gui/browser/app as its
// archive and starts the content server on a port range of the suite.
void StartBrowserServer(const std::string& Suite);

// Makes the program file with tests/fixtures/App (by default gui/forms/app)
// as its archive in the test root's folder Folder, starts the content server
// on a port of Lowest..Highest and adds the "/forms" and "/xsls" volumes of
// that archive.
void StartFormsServer(const std::string& Folder, int Lowest, int Highest, const std::string& App = "gui/forms/app");
// The same, and a shown window of Width x Height holding a dock site;
// answers the window (the caller frees it) and sets Area.
QWidget* StartFormsServer(const std::string& Folder, int Lowest, int Highest, int Width, int Height,
                          TQnDockArea*& Area, const std::string& App = "gui/forms/app");
// A suite of forms opened into the dock area of a window of its own, served
// by the forms program (StartFormsServer). Each test frees what it released.
class TFormsSuite : public testing::Test {
 protected:
  static void StartFormsSuite(const std::string& Folder, int Lowest, int Highest, int Width, int Height,
                              const std::string& App = "gui/forms/app");
  static void TearDownTestSuite();
  void TearDown() override;
  // Opens the form defined at DefinitionUrl (in the program file) on the
  // data Xml in the dock area; Def and Data keep the two documents. Under the
  // X server the window has the focus first. Nil when the form refused.
  static TQnHtmlForm* OpenDockedForm(const std::string& DefinitionUrl, const std::string& Xml,
                                     std::unique_ptr<TQnDocument>& Def, std::unique_ptr<TQnDocument>& Data);
  static QWidget* Window;
  static TQnDockArea* Area;
};
// The items of a form frame's popup menu before Stop (all for nil): each
// caption, "Caption{...}" for a submenu, "*" after a default item.
std::string FormPopupItems(QMenu* Menu, QAction* Stop);

// Processes events until Done or Milliseconds passed; answers Done().
bool WaitFor(const std::function<bool()>& Done, int Milliseconds = 30000);

// Runs Script in the page's own world (where page scripts run), after the
// frame's writes so far, and answers its result as text ("" for none).
std::string PageScript(TQnHtmlExFrame& Frame, const std::string& Script);

// Waits until the mirror holds what the page sent so far: a page call
// answers after every message sent before it.
void Sync(TQnHtmlExFrame& Frame);

// The tags of a document as html5lib parses Html: "TAG" or "TAG qnfield=x"
// for elements that carry one, in document order.
std::vector<std::string> Html5libOrder(const std::string& Html);

// A frame with its start page loaded, shown in a window of its own.
class TBrowserTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // InitDocument, then SetBodyHtml(Body).
  void LoadBody(const std::string& Body);
  int Id(const std::string& ElementId) const { return Frame->GetElementById(ElementId); }

  std::unique_ptr<QWidget> Window;
  TQnHtmlExFrame* Frame = nullptr;
};

}  // namespace qn::test
