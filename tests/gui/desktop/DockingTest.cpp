// Docking: placing frames by dock-site text, the sites' widths as frames
// come and go, tab captions, activation and closing of docked frames, the
// floating window's closing, and (under X) dragging tabs between sites and
// out of them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <memory>
#include <string>
#include <vector>

#include "qn/common/qnCommon.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnDocking.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {
namespace {

std::vector<std::string> gDockLog;

class TLogFrame : public TQnFrame {
 public:
  explicit TLogFrame(const std::string& Caption) : TQnFrame(nullptr) {
    qnSetFrameCaption(this, Caption);
    SetDefaultCloseAction(this, caFree);
  }
  ~TLogFrame() override { gDockLog.push_back("free " + qnFrameCaption(this)); }
  void Activated() override { gDockLog.push_back("activated " + qnFrameCaption(this)); }
  void FrameClosing() override { gDockLog.push_back("closing " + qnFrameCaption(this)); }
};

int ScreenWidth() { return QGuiApplication::primaryScreen()->geometry().width(); }
int ScreenHeight() { return QGuiApplication::primaryScreen()->geometry().height(); }

class Docking : public ::testing::Test {
 protected:
  void SetUp() override {
    gDockLog.clear();
    CatchHandlerFailures();
    Area = std::make_unique<TQnDockArea>();
    Area->resize(ScreenWidth(), 400);
    Area->show();
    PumpUntil([&] { return Area->isVisible(); });
  }
  void TearDown() override {
    Area.reset();
    while (qnReleaseCount() > 0) qnReleaseOne();
    // Floating windows left by a test.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<TQnDockForm*>(w)) delete w;
    ApplicationExceptionHook = nullptr;
  }
  // Processes the postponed relayouts.
  static void Relayouts() { QCoreApplication::sendPostedEvents(nullptr, kQnRelayoutEvent); }

  std::unique_ptr<TQnDockArea> Area;
};

TQnDockForm* FloatingFormOf(TQnFrame* F) { return dynamic_cast<TQnDockForm*>(F->window()); }

QPoint Global(QWidget* W, QPoint P) { return W->mapToGlobal(P); }

// Presses the left button at From, moves past the drag distance and on to
// To, and releases it there.
void XDrag(QPoint From, QPoint To) {
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(From.x()), QString::number(From.y())}));
  ASSERT_TRUE(XdoTool({"mousedown", "1"}));
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(From.x() + 20), QString::number(From.y() + 20)}));
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(To.x()), QString::number(To.y())}));
  ASSERT_TRUE(XdoTool({"mouseup", "1"}));
}

TEST_F(Docking, TheSiteTextChoosesTheSiteOrAFloatingWindow) {
  struct {
    const char* Site;
    int Docked;  // 0 left, 1 client, 2 right, -1 floats
  } cases[] = {{"Client", 1}, {"client", 1}, {"RIGHT", 2}, {"left", 0},
               {" client", -1}, {"client ", -1}, {"", -1}, {"elsewhere", -1}};
  TQnDockFrame* sites[] = {Area->LeftDockFrame, Area->ClientDockFrame, Area->RightDockFrame};
  for (auto& c : cases) {
    auto* f = new TLogFrame(c.Site);
    f->resize(200, 100);
    PlaceInDockSite(c.Site, f);
    if (c.Docked >= 0) {
      EXPECT_EQ(qnDockSiteOf(f), sites[c.Docked]) << c.Site;
      EXPECT_EQ(sites[c.Docked]->DockPageControl->tabText(sites[c.Docked]->DockPageControl->indexOf(f)),
                QString::fromLatin1(c.Site));
    } else {
      // At the screen's bottom-right corner, 10 pixels in, with its size.
      TQnDockForm* form = FloatingFormOf(f);
      ASSERT_NE(form, nullptr) << c.Site;
      EXPECT_EQ(qnDockSiteOf(f), nullptr);
      EXPECT_EQ(form->geometry().size(), QSize(200, 100)) << c.Site;
      EXPECT_EQ(form->pos(), QPoint(ScreenWidth() - 210, ScreenHeight() - 110)) << c.Site;
    }
    delete f;
  }
}

TEST_F(Docking, TheViewJustDockedIsTheCurrentTab) {
  for (const char* site : {"client", "left", "right"}) {
    auto* first = new TLogFrame("first");
    auto* second = new TLogFrame("second");
    PlaceInDockSite(site, first);
    PlaceInDockSite(site, second);
    TQnDockFrame* dock = qnDockSiteOf(second);
    ASSERT_NE(dock, nullptr) << site;
    EXPECT_EQ(dock->DockPageControl->currentWidget(), second) << site;
    // Docked again, the first comes to the front.
    PlaceInDockSite(site, first);
    EXPECT_EQ(dock->DockPageControl->currentWidget(), first) << site;
    delete second;
    delete first;
  }
}

TEST_F(Docking, AFloatingWindowLargerThanItsFrameStaysInTheCorner) {
  // A frame whose bars need more room than its size: the window grows, and
  // the whole window keeps 10 pixels from the screen's bottom-right corner.
  auto* f = new TLogFrame("wide");
  f->setMinimumSize(320, 180);
  f->resize(200, 100);
  PlaceInDockSite("float", f);
  TQnDockForm* form = FloatingFormOf(f);
  ASSERT_NE(form, nullptr);
  const QRect outer = form->frameGeometry();
  EXPECT_GE(outer.width(), 320);
  EXPECT_EQ(outer.right() + 1, ScreenWidth() - 10) << outer.x() << "," << outer.width();
  EXPECT_EQ(outer.bottom() + 1, ScreenHeight() - 10) << outer.y() << "," << outer.height();
  delete f;
}

TEST_F(Docking, FloatingRectanglesFromTheSiteText) {
  const int w = ScreenWidth(), h = ScreenHeight();
  struct {
    const char* Site;
    QRect Expected;
    bool Borderless;
  } cases[] = {
      {"[100,100,500,400]", QRect(100, 100, 400, 300), false},
      {" [ 100, 100 ,500,400 ] ", QRect(100, 100, 400, 300), false},
      {"<0,0,-0,-0>", QRect(0, 0, w, h), true},
      {"<20,30,-20,+0>", QRect(20, 30, w - 40, h - 30), true},
      {"<10,10,300,200>", QRect(10, 10, 290, 190), true},
  };
  for (auto& c : cases) {
    auto* f = new TLogFrame("f");
    PlaceInDockSite(c.Site, f);
    TQnDockForm* form = FloatingFormOf(f);
    ASSERT_NE(form, nullptr) << c.Site;
    EXPECT_EQ(form->geometry(), c.Expected) << c.Site;
    EXPECT_EQ(form->windowFlags().testFlag(Qt::FramelessWindowHint), c.Borderless) << c.Site;
    // Only a window with a border can be dragged back onto a site.
    EXPECT_EQ(form->DockGrip->isHidden(), c.Borderless) << c.Site;
    EXPECT_EQ(form->windowTitle(), "f");
    delete f;
  }
  // Three numbers: the bottom is 0, so only the left, top and width hold.
  auto* f = new TLogFrame("g");
  PlaceInDockSite("<10,10,300>", f);
  EXPECT_EQ(FloatingFormOf(f)->pos(), QPoint(10, 10));
  EXPECT_EQ(FloatingFormOf(f)->width(), 290);
  delete f;
}

TEST_F(Docking, SitesWidenWhenAFrameArrivesAndCollapseWhenTheLastLeaves) {
  const int third = ScreenWidth() / 3;
  TQnDockFrame* left = Area->LeftDockFrame;
  EXPECT_EQ(left->SiteWidth(), 4);

  // A side site narrower than a third of the screen grows to a third.
  left->SetSiteWidth(250);
  auto* a = new TLogFrame("a");
  PlaceInDockSite("left", a);
  EXPECT_EQ(left->SiteWidth(), third);
  // A wider one keeps its width.
  left->SetSiteWidth(third + 50);
  auto* b = new TLogFrame("b");
  PlaceInDockSite("left", b);
  EXPECT_EQ(left->SiteWidth(), third + 50);

  // Taking the frames out collapses the site once the postponed relayout
  // comes; the last frame is freed while docked.
  Area->RightDockFrame->Dock(a, "");
  EXPECT_EQ(qnDockSiteOf(a), Area->RightDockFrame);
  EXPECT_EQ(left->SiteWidth(), third + 50);
  Relayouts();
  EXPECT_EQ(left->SiteWidth(), third + 50);
  delete b;
  EXPECT_EQ(left->SiteWidth(), third + 50);
  Relayouts();
  EXPECT_EQ(left->SiteWidth(), 4);

  // The client site never collapses.
  auto* c = new TLogFrame("c");
  PlaceInDockSite("client", c);
  const int client = Area->ClientDockFrame->SiteWidth();
  delete c;
  Relayouts();
  EXPECT_EQ(Area->ClientDockFrame->SiteWidth(), client);

  // Expand: a collapsed site with tabs opens to 400.
  Area->RightDockFrame->SetSiteWidth(20);
  Area->RightDockFrame->Expand();
  EXPECT_EQ(Area->RightDockFrame->SiteWidth(), 400);
  delete a;
}

TEST_F(Docking, TabCaptionsHintsActivationAndClosingThroughThePopup) {
  TQnDockFrame* site = Area->ClientDockFrame;
  auto* a = new TLogFrame("a");
  auto* b = new TLogFrame("b");
  auto* c = new TLogFrame("c");
  site->Dock(a, "");
  site->Dock(b, "second");
  site->Dock(c, "");
  EXPECT_EQ(qnFrameCaption(b), "second");
  // Each frame docked becomes the current tab.
  EXPECT_EQ(gDockLog, (std::vector<std::string>{"activated a", "activated second", "activated c"}));

  // Choosing a tab tells its frame.
  gDockLog.clear();
  site->DockPageControl->setCurrentIndex(1);
  EXPECT_EQ(gDockLog, (std::vector<std::string>{"activated second"}));
  EXPECT_EQ(site->DockPageControl->toolTip(), "second");

  // A caption change reaches the tab and the hint.
  qnSetFrameCaption(b, "renamed");
  EXPECT_EQ(site->DockPageControl->tabText(1), "renamed");
  EXPECT_EQ(site->DockPageControl->toolTip(), "renamed");

  // "Zavřít" closes the active (middle) frame: it leaves its tab at once,
  // its left neighbour becomes active, and the frame is freed at a later
  // idle pass.
  gDockLog.clear();
  ASSERT_EQ(site->DockPopupMenu->actions().size(), 1);
  EXPECT_EQ(site->DockPopupMenu->actions()[0]->text(), QString::fromUtf8("Zavřít"));
  site->DockPopupMenu->actions()[0]->trigger();
  EXPECT_EQ(gDockLog, (std::vector<std::string>{"closing renamed", "activated a"}));
  ASSERT_EQ(site->DockPageControl->count(), 2);
  EXPECT_EQ(site->DockPageControl->currentWidget(), a);
  qnReleaseOne();
  Relayouts();
  ASSERT_EQ(site->DockPageControl->count(), 2);
  EXPECT_EQ(site->DockPageControl->currentWidget(), a);
  EXPECT_EQ(gDockLog, (std::vector<std::string>{"closing renamed", "activated a", "free renamed"}));

  // A frame whose close action is "none" stays.
  SetDefaultCloseAction(a, caNone);
  site->DockPopupMenu->actions()[0]->trigger();
  EXPECT_EQ(site->DockPageControl->count(), 2);
  EXPECT_EQ(qnReleaseCount(), 0);
}

TEST_F(Docking, TheFloatingWindowHandsItsClosingToTheFrame) {
  static TCloseAction gAction;
  static int gCalls;
  struct {
    TCloseAction FromFrame;
    bool Visible, Freed;
  } cases[] = {{caNone, true, false}, {caHide, false, false}, {caFree, false, true}};
  for (auto& c : cases) {
    gDockLog.clear();
    auto* f = new TLogFrame("f");
    gAction = c.FromFrame;
    gCalls = 0;
    f->OnClose = TCloseEvent([](void*, TObject*, TCloseAction& Action) {
      // The window's own action comes in first: hide.
      EXPECT_EQ(Action, caHide);
      ++gCalls;
      Action = gAction;
    }, nullptr);
    PlaceInDockSite("[10,10,200,200]", f);
    QPointer<TQnDockForm> form = FloatingFormOf(f);
    ASSERT_TRUE(form);
    PumpUntil([&] { return form->isVisible(); });
    form->close();
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(form->isVisible(), c.Visible) << int(c.FromFrame);
    if (c.Freed) {
      EXPECT_EQ(gDockLog, (std::vector<std::string>{"closing f"}));
      ASSERT_EQ(qnReleaseCount(), 1);
      qnReleaseOne();
      // The empty window goes after its frame.
      EXPECT_TRUE(PumpUntil([&] { return form.isNull(); }));
    } else {
      EXPECT_EQ(qnReleaseCount(), 0);
      delete f;
      EXPECT_TRUE(PumpUntil([&] { return form.isNull(); }));
    }
  }
}

TEST_F(Docking, AFloatingFrameDocksAgainAndItsWindowGoes) {
  auto* f = new TLogFrame("f");
  PlaceInDockSite("", f);
  QPointer<TQnDockForm> form = FloatingFormOf(f);
  ASSERT_TRUE(form);
  PlaceInDockSite("right", f);
  EXPECT_EQ(qnDockSiteOf(f), Area->RightDockFrame);
  EXPECT_TRUE(PumpUntil([&] { return form.isNull(); }));
  EXPECT_TRUE(f->isVisible());
  // And out again.
  PlaceInDockSite("[0,0,100,100]", f);
  Relayouts();
  EXPECT_EQ(Area->RightDockFrame->SiteWidth(), 4);
  EXPECT_NE(FloatingFormOf(f), nullptr);
  delete f;
}

// Under X: a tab dragged with the mouse onto another site docks there;
// dragged onto the desktop it floats; a click on a tab of a narrow site
// widens it.
TEST_F(Docking, DraggingTabsWithTheMouse) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  Area->move(0, 0);
  auto* a = new TLogFrame("dragged");
  auto* b = new TLogFrame("stays");
  PlaceInDockSite("left", a);
  PlaceInDockSite("left", b);
  ASSERT_TRUE(PumpUntil([&] { return Area->windowHandle() && Area->windowHandle()->isExposed(); }));
  QTabBar* bar = Area->LeftDockFrame->DockPageControl->tabBar();
  const QPoint from = Global(bar, bar->tabRect(0).center());
  const QPoint to = Global(Area->RightDockFrame, QPoint(Area->RightDockFrame->width() / 2, 100));
  XDrag(from, to);
  ASSERT_TRUE(PumpUntil([&] { return qnDockSiteOf(a) == Area->RightDockFrame; }));
  EXPECT_GE(Area->RightDockFrame->SiteWidth(), ScreenWidth() / 3);

  // Out of the area (below it): the frame floats at the mouse.
  QTabBar* right = Area->RightDockFrame->DockPageControl->tabBar();
  const QPoint out(200, Area->geometry().bottom() + 200);
  XDrag(Global(right, right->tabRect(0).center()), out);
  ASSERT_TRUE(PumpUntil([&] { return FloatingFormOf(a) != nullptr; }));
  EXPECT_EQ(FloatingFormOf(a)->pos(), out);
  ASSERT_TRUE(PumpUntil([&] { return Area->RightDockFrame->SiteWidth() == 4; }));

  // A click on the tab of a narrowed site opens it to 400.
  Area->LeftDockFrame->SetSiteWidth(30);
  ASSERT_TRUE(PumpUntil([&] { return bar->isVisible() && bar->width() > 0; }));
  // Inside the visible part of the narrow bar.
  const QRect first = bar->tabRect(0).intersected(bar->rect());
  const QPoint tab = Global(bar, first.center());
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(tab.x()), QString::number(tab.y())}));
  ASSERT_TRUE(XdoTool({"click", "1"}));
  EXPECT_TRUE(PumpUntil([&] { return Area->LeftDockFrame->SiteWidth() == 400; }));
  EXPECT_EQ(CaughtFailure(), "");
  delete a;
  delete b;
}

// Under X: a floating window dragged by its grip follows the mouse; dropped
// over a dock site its frame docks there and the window goes, dropped
// elsewhere it stays floating where it was left.
TEST_F(Docking, AFloatingWindowDraggedOntoASiteDocksThere) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  Area->move(0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Area->windowHandle() && Area->windowHandle()->isExposed(); }));
  auto* f = new TLogFrame("floating");
  // Below the dock area.
  PlaceInDockSite("[300,500,600,700]", f);
  QPointer<TQnDockForm> form = FloatingFormOf(f);
  ASSERT_TRUE(form);
  ASSERT_TRUE(PumpUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }));
  QWidget* grip = form->DockGrip;
  ASSERT_TRUE(grip->isVisible());

  // Onto the desktop beside it: moved by the mouse's way, still floating.
  const QPoint start = form->pos();
  const QPoint from = Global(grip, grip->rect().center());
  XDrag(from, from + QPoint(150, 40));
  ASSERT_TRUE(PumpUntil([&] { return form->pos() == start + QPoint(150, 40); }));
  EXPECT_EQ(FloatingFormOf(f), form);
  EXPECT_EQ(qnDockSiteOf(f), nullptr);

  // Onto the client site: docked there as its tab, and the window goes.
  const QPoint site = Global(Area->ClientDockFrame, Area->ClientDockFrame->rect().center());
  XDrag(Global(grip, grip->rect().center()), site);
  ASSERT_TRUE(PumpUntil([&] { return qnDockSiteOf(f) == Area->ClientDockFrame; }));
  EXPECT_TRUE(PumpUntil([&] { return form.isNull(); }));
  EXPECT_EQ(Area->ClientDockFrame->DockPageControl->tabText(0), "floating");
  EXPECT_EQ(CaughtFailure(), "");
  delete f;
}

}  // namespace
}  // namespace qn
