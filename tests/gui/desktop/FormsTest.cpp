// Forms and frames: the frame list and the closing protocol, the end of a
// view's waits when it closes, tabs of a dock site when their frame closes, freeing through either owner, wheel routing,
// activation order, the shortcut search, F1 help, layout rectangles and the
// failures of handlers.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QCursor>
#include <QTabWidget>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "qn/host/qnActions.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {
namespace {

// Shared by the test frames, which append what they are asked in the order it happens. Tests
// compare the whole vector, so an extra, missing or misplaced call fails them.
std::vector<std::string> gLog;

// A frame that says what is asked of it.
class TTestFrame : public TQnFrame {
 public:
  // MayClose and TakesWheel are the fixed answers of CanClose and MouseWheel. The label also
  // becomes the object name, from which FrameNames reads it. With a null AOwner the frame must be
  // freed by its Qt parent, the deferred-free list or the test.
  TTestFrame(TComponent* AOwner, std::string Label, bool MayClose = true, bool TakesWheel = false)
      : TQnFrame(AOwner), FLabel(std::move(Label)), FMayClose(MayClose), FTakesWheel(TakesWheel) {
    setObjectName(QString::fromStdString(FLabel));
  }
  // Logs the real end of the frame, so a test can tell a frame that was closed from one that was
  // freed. A test that deletes a frame has to allow for this entry.
  ~TTestFrame() override { gLog.push_back("free " + FLabel); }
  void FrameClosing() override { gLog.push_back("closing " + FLabel); }
  // The question is logged before the answer is given, so a refusing frame appears in the log too.
  // The suffix " app" shows which value of AppClosing arrived.
  bool CanClose(bool AppClosing) override {
    gLog.push_back("can " + FLabel + (AppClosing ? " app" : ""));
    return FMayClose;
  }
  // Logs even when the frame declines, so the log gives the route of the wheel while the return
  // value decides whether the route goes on.
  bool MouseWheel(bool Down, Qt::KeyboardModifiers) override {
    gLog.push_back(std::string("wheel ") + (Down ? "down " : "up ") + FLabel);
    return FTakesWheel;
  }

 private:
  std::string FLabel;
  bool FMayClose, FTakesWheel;
};

class Forms : public ::testing::Test {
 protected:
  void SetUp() override { gLog.clear(); }
  // Empties the deferred-free list so that no frame reaches the next test. The loop ends only if
  // each pass frees something: a frame still under a TQnFrameHold is skipped and stays counted, so
  // holds must be gone by now. The hooks are global and would otherwise outlive their test.
  void TearDown() override {
    while (qnReleaseCount() > 0) qnReleaseOne();
    ShowHelpHook = nullptr;
    ApplicationExceptionHook = nullptr;
  }
};

// Reads the global frame list in its current order, which activation changes. A frame left over
// from elsewhere would show up here as well.
std::vector<std::string> FrameNames() {
  std::vector<std::string> names;
  for (int i = 0; i < qnFrameCount(); ++i) names.push_back(qnFrame(i)->objectName().toStdString());
  return names;
}

using TNames = std::vector<std::string>;

TEST_F(Forms, TheClosingProtocolWalksTheFramesFromTheLast) {
  TComponent owner(nullptr);
  new TTestFrame(&owner, "a");
  auto* b = new TTestFrame(&owner, "b", false);
  new TTestFrame(&owner, "c");
  EXPECT_EQ(FrameNames(), (TNames{"a", "b", "c"}));

  // b refuses: a is not asked, nothing is closed.
  EXPECT_FALSE(CloseAllFrames());
  EXPECT_EQ(gLog, (TNames{"can c app", "can b app"}));

  gLog.clear();
  NotifyAllFrames();
  EXPECT_EQ(gLog, (TNames{"closing c", "closing b", "closing a"}));

  // All agree: every frame is told, then closed with its default action;
  // only the frames that free themselves are told again and listed.
  delete b;
  // Cleared after the delete, because the destructor of b has just logged "free b".
  gLog.clear();
  // With b gone, c has moved from index 2 to index 1. The frame a keeps its default action, which
  // does not free it.
  SetDefaultCloseAction(qnFrame(1), caFree);
  EXPECT_TRUE(CloseAllFrames());
  // The first two entries are the questions, the next two the general notice, and the last comes
  // from closing c itself with caFree. Closing a adds no entry of its own.
  EXPECT_EQ(gLog, (TNames{"can c app", "can a app", "closing c", "closing a", "closing c"}));
  EXPECT_EQ(qnReleaseCount(), 1);
  EXPECT_EQ(FrameNames(), (TNames{"a", "c"}));
  qnReleaseOne();
  EXPECT_EQ(FrameNames(), (TNames{"a"}));
  // The freed frame has also left its component owner, so the owner's destructor will not free it
  // a second time.
  EXPECT_EQ(owner.ComponentCount(), 1);
}

TEST_F(Forms, CloseActionsAndTheCloseHandler) {
  struct {
    TCloseAction Default;
    TCloseAction FromHandler;  // caNone + 4: the handler keeps the action
    bool Freed;
  } cases[] = {{caNone, TCloseAction(4), false}, {caFree, TCloseAction(4), true},
               {caHide, TCloseAction(4), false}, {caFree, caNone, false}, {caNone, caFree, true}};
  // The handler has the last word over the default. With {caFree, caNone} the action comes in as
  // caFree, the handler turns it into caNone, and the release count stays 0; {caNone, caFree} goes
  // the other way and gives 1.
  for (auto& c : cases) {
    gLog.clear();
    auto* f = new TTestFrame(nullptr, "f");
    SetDefaultCloseAction(f, c.Default);
    // Static because the handler below captures nothing and can reach no ordinary local. Both
    // values survive the round, so they are set anew for each case.
    static TCloseAction gSet;
    static int gCalls;
    gSet = c.FromHandler;
    gCalls = 0;
    f->OnClose = TCloseEvent([](void*, TObject*, TCloseAction& Action) {
      ++gCalls;
      // The value 4 lies above caMinimize and serves as a marker: the action then stays as it came
      // in.
      if (gSet <= caMinimize) Action = gSet;
    }, nullptr);
    qnCloseFrame(f);
    EXPECT_EQ(gCalls, 1) << int(c.Default);
    EXPECT_EQ(qnReleaseCount(), c.Freed ? 1 : 0) << int(c.Default) << " " << int(c.FromHandler);
    // Never freed at once: handlers up the stack keep a valid frame.
    EXPECT_EQ(qnFrameCount(), 1);
    if (c.Freed) {
      EXPECT_EQ(gLog, (TNames{"closing f"}));
      qnReleaseOne();
    } else {
      // FrameClosing is called here only when the close ends in caFree, so a frame that stays or
      // hides leaves no entry.
      EXPECT_TRUE(gLog.empty());
      // A frame that was not put on the deferred-free list has no owner or parent here, so the
      // test frees it.
      delete static_cast<TObject*>(f);
    }
    EXPECT_EQ(qnFrameCount(), 0);
  }
}

// A wait of a control has nothing left to wait for once the program closes
// or a frame holding the control was closed for good; while the wait runs,
// its hold keeps every frame up the chain on the deferred-free list.
TEST_F(Forms, AViewsWaitEndsWithItsFrameAndItsHoldKeepsTheFrames) {
  // The closing flag is global. The guard resets it even when an ASSERT leaves the test early;
  // otherwise waits in later tests would end at once.
  struct TClosingGuard {
    ~TClosingGuard() { qnSetProgramClosing(false); }
  } guard;
  auto* outer = new TTestFrame(nullptr, "outer");
  SetDefaultCloseAction(outer, caFree);
  auto* inner = new TTestFrame(nullptr, "inner");
  inner->setParent(outer);
  auto* field = new QLineEdit(inner);
  // Stands outside the parent chain of the closed frame, to show that closing one frame leaves the
  // waits of others running.
  TTestFrame other(nullptr, "other");
  for (const QWidget* w : {static_cast<const QWidget*>(field), static_cast<const QWidget*>(inner),
                           static_cast<const QWidget*>(outer), static_cast<const QWidget*>(&other)})
    EXPECT_FALSE(qnWaitMustEnd(w));
  // Without a control there is no frame to look at, so only the closing of the program can end the
  // wait.
  EXPECT_FALSE(qnWaitMustEnd(nullptr));
  qnSetProgramClosing(true);
  EXPECT_TRUE(qnWaitMustEnd(field));
  EXPECT_TRUE(qnWaitMustEnd(&other));
  EXPECT_TRUE(qnWaitMustEnd(nullptr));
  qnSetProgramClosing(false);
  {
    // Taken on the line edit, two levels below the frame to be closed: the hold has to reach outer
    // through inner.
    const TQnFrameHold hold(field);
    qnCloseFrame(outer);
    EXPECT_TRUE(outer->CloseAgreed());
    // Only outer agreed to close. The waits of field and inner end all the same, because the check
    // climbs the parents and meets outer.
    EXPECT_FALSE(inner->CloseAgreed());
    EXPECT_TRUE(qnWaitMustEnd(field));
    EXPECT_TRUE(qnWaitMustEnd(inner));
    EXPECT_FALSE(qnWaitMustEnd(&other));
    ASSERT_EQ(qnReleaseCount(), 1);
    // The idle pass skips the held frame.
    qnReleaseOne();
    EXPECT_EQ(qnReleaseCount(), 1);
    EXPECT_EQ(qnFrameCount(), 3);
  }
  // The hold ended with the block, so this pass frees outer. Its Qt child inner goes with it,
  // which leaves just "other" from the three frames.
  qnReleaseOne();
  EXPECT_EQ(qnReleaseCount(), 0);
  EXPECT_EQ(FrameNames(), (TNames{"other"}));
}

// The widget that holds a dock site; counts its relayout requests.
class TSiteHolder : public QWidget {
 public:
  int Relayouts = 0;

 protected:
  // Counts requests when they are delivered, not when they are posted, so a test has to send the
  // posted events before it reads Relayouts. The event still goes on to QWidget.
  bool event(QEvent* E) override {
    if (E->type() == kQnRelayoutEvent) ++Relayouts;
    return QWidget::event(E);
  }
};

TEST_F(Forms, ClosingTheActiveTabActivatesItsLeftNeighbour) {
  // The closed frame leaves its tab at once, before it is freed.
  struct {
    int Active;
    const char* Expected;
    TNames Order;  // the tabs left
  } cases[] = {{1, "a", {"a", "c"}}, {0, "b", {"b", "c"}}, {2, "b", {"a", "b"}}};
  // Closing b at index 1 makes its left neighbour a current. At index 0 there is no left
  // neighbour, so b, the next one, takes over. At index 2 it is b again.
  for (auto& c : cases) {
    TSiteHolder holder;
    auto* tabs = new QTabWidget(&holder);
    for (const char* name : {"a", "b", "c"}) tabs->addTab(new TTestFrame(nullptr, name), name);
    tabs->setCurrentIndex(c.Active);
    auto* frame = static_cast<TQnFrame*>(static_cast<TTestFrame*>(tabs->widget(c.Active)));
    SetDefaultCloseAction(frame, caFree);
    qnCloseFrame(frame);
    TNames order;
    for (int i = 0; i < tabs->count(); ++i) order.push_back(tabs->tabText(i).toStdString());
    EXPECT_EQ(order, c.Order) << c.Active;
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()).toStdString(), c.Expected) << c.Active;
    EXPECT_FALSE(frame->isVisible());
    qnReleaseOne();
    // Freeing the frame must not take a second tab away: the closed one already left in
    // qnCloseFrame.
    ASSERT_EQ(tabs->count(), 2);
    // Delivers the postponed relayout to this holder. Leaving the tab and being freed afterwards
    // ask for one relayout together, not one each.
    QCoreApplication::sendPostedEvents(&holder, kQnRelayoutEvent);
    EXPECT_EQ(holder.Relayouts, 1);
  }
  // A tab that is not active keeps its place.
  TSiteHolder holder;
  auto* tabs = new QTabWidget(&holder);
  auto* a = new TTestFrame(nullptr, "a");
  tabs->addTab(a, "a");
  tabs->addTab(new TTestFrame(nullptr, "b"), "b");
  // The current tab is b, so closing a at index 0 gives no reason to choose another tab.
  tabs->setCurrentIndex(1);
  TCloseAction action = caFree;
  a->Close(action);
  EXPECT_EQ(tabs->tabText(0).toStdString(), "a");
}

// A frame can have a component owner and a Qt parent at once. Whichever goes first frees it, and
// the frame must then leave the other, or it would be freed twice.
TEST_F(Forms, EitherOwnerFreesAFrame) {
  // The component owner first.
  auto* owner = new TComponent(nullptr);
  auto parent = std::make_unique<QWidget>();
  auto* f = new TTestFrame(owner, "f");
  f->setParent(parent.get());
  delete owner;
  EXPECT_EQ(qnFrameCount(), 0);
  EXPECT_TRUE(parent->children().isEmpty());

  // The parent widget first; a frame on the deferred-free list leaves it.
  owner = new TComponent(nullptr);
  f = new TTestFrame(owner, "g");
  f->setParent(parent.get());
  qnReleaseLater(f);
  parent.reset();
  EXPECT_EQ(qnFrameCount(), 0);
  EXPECT_EQ(owner->ComponentCount(), 0);
  // An entry left behind would point to a freed frame, which the next release pass would touch.
  EXPECT_EQ(qnReleaseCount(), 0);
  delete owner;
  // One entry for each frame: neither was freed by both of its owners.
  EXPECT_EQ(gLog, (TNames{"free f", "free g"}));
}

TEST_F(Forms, TheWheelGoesToTheFrameUnderItThenToTheFrameUnderTheMouse) {
  struct {
    bool FirstTakes, SecondTakes;
    TNames Expected;
    bool Handled;
  } cases[] = {
      {false, true, {"wheel down second"}, true},
      {true, false, {"wheel down second", "wheel down first"}, true},
      {false, false, {"wheel down second", "wheel down first"}, false},
  };
  // The wheel event is sent to second while the mouse was last seen over first. If second takes
  // it, first is not asked; if both decline, the event stays unaccepted.
  for (auto& c : cases) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* first = new TTestFrame(nullptr, "first", true, c.FirstTakes);
    auto* second = new TTestFrame(nullptr, "second", true, c.SecondTakes);
    layout->addWidget(first);
    layout->addWidget(second);
    window.resize(800, 300);
    window.show();
    // The mouse moved over the first frame last.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), first->mapToGlobal(QPointF(10, 10)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(first, &move);
    // A precondition of the case: the sent move event alone must have made first the frame under
    // the mouse.
    ASSERT_EQ(qnFrameUnderMouse(), first);
    gLog.clear();
    const QPointF inside(50, 50);
    // A negative vertical angle delta means the wheel turned towards the user, which the frame
    // receives as Down.
    QWheelEvent wheel(inside, second->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(second, &wheel);
    EXPECT_EQ(gLog, c.Expected);
    EXPECT_EQ(wheel.isAccepted(), c.Handled);
  }
  // The window of the last round was destroyed with its frames, so the remembered frame must be
  // null and not a dangling pointer.
  EXPECT_EQ(qnFrameUnderMouse(), nullptr);

  // On the frame's edge the frame itself is not asked, and upward is "up".
  TTestFrame f(nullptr, "edge", true, true);
  f.resize(100, 100);
  gLog.clear();
  // At x = 0 the point lies on the edge and nobody is asked; at x = 1 it lies inside. The log
  // therefore holds one entry for two calls.
  EXPECT_FALSE(MouseWheelRoute(&f, false, Qt::NoModifier, f.mapToGlobal(QPoint(0, 50))));
  EXPECT_TRUE(MouseWheelRoute(&f, false, Qt::NoModifier, f.mapToGlobal(QPoint(1, 50))));
  EXPECT_EQ(gLog, (TNames{"wheel up edge"}));
}

TEST_F(Forms, ActivationMovesAFrameToTheFront) {
  TComponent owner(nullptr);
  new TTestFrame(&owner, "a");
  new TTestFrame(&owner, "b");
  auto* c = new TTestFrame(&owner, "c");
  // Two plain widgets lie between c and the activated one, so the frame has to be found by
  // climbing the parents.
  auto* inner = new QWidget(new QWidget(c));
  qnFrameActivate(inner);
  // The activated frame changes places with the first one: a takes the old place of c, and b stays
  // in the middle. Shifting the others along would have given c, a, b.
  EXPECT_EQ(FrameNames(), (TNames{"c", "b", "a"}));
  qnFrameActivate(nullptr);
  qnFrameActivate(new QObject(c));
  EXPECT_EQ(FrameNames(), (TNames{"c", "b", "a"}));
  // The backward walks now ask the most recently activated frame last.
  gLog.clear();
  AllFramesCanClose(false);
  EXPECT_EQ(gLog, (TNames{"can a", "can b", "can c"}));
}

TEST_F(Forms, TheShortcutSearchFindsActionsUpFromTheFocusedControl) {
  TQnForm form(qnApplicationComponent());
  auto* layout = new QVBoxLayout(&form);
  auto* frame = new TTestFrame(&form, "f");
  layout->addWidget(frame);
  auto* edit = new QWidget(frame);
  edit->setFocusPolicy(Qt::StrongFocus);
  // Held one level down, in a plain object of the frame.
  auto* list = new QObject(frame);
  auto* action = new QAction(list);
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  int triggered = 0;
  QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
  form.show();
  form.activateWindow();
  edit->setFocus();
  // The window system grants focus some time after the request. The search starts from the focused
  // control, so the test waits for it and stops if it does not come.
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == edit; }));
  EXPECT_TRUE(qnFrameShortCut(QKeySequence(Qt::CTRL | Qt::Key_K)));
  EXPECT_FALSE(qnFrameShortCut(QKeySequence(Qt::CTRL | Qt::Key_L)));
  action->setEnabled(false);
  EXPECT_FALSE(qnFrameShortCut(QKeySequence(Qt::CTRL | Qt::Key_K)));
  // Only the first search ran the action: the unknown key and the disabled action return false
  // without triggering anything.
  EXPECT_EQ(triggered, 1);
  // An action that is a component has no Qt parent: the frame holds it
  // through addAction, and the search finds it there.
  auto* component = new TAction(frame);
  component->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  int ran = 0;
  QObject::connect(component, &QAction::triggered, [&] { ++ran; });
  frame->addAction(component);
  EXPECT_TRUE(qnFrameShortCut(QKeySequence(Qt::CTRL | Qt::Key_M)));
  EXPECT_EQ(ran, 1);
  // The focused control's nearest component owns the dialogs opened now.
  EXPECT_EQ(qnActiveOwner(), static_cast<TComponent*>(frame));
}

TEST_F(Forms, AnEditActionTakesItsKeyOnlyWhereTheFocusedControlCanEdit) {
  TQnForm form(qnApplicationComponent());
  auto* layout = new QVBoxLayout(&form);
  auto* frame = new TTestFrame(&form, "f");
  layout->addWidget(frame);
  auto* line = new QLineEdit(QStringLiteral("some text"), frame);
  // A control that edits its own way (the web view's page) has no slots.
  auto* other = new QWidget(frame);
  other->setFocusPolicy(Qt::StrongFocus);
  auto* selectAll = new TAction(frame);
  selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  // Ties the action to a named edit operation. The shortcut search uses it to check whether the
  // focused control can do that operation before it takes the key.
  selectAll->setProperty(kQnEditOperationProperty, QStringLiteral("selectAll"));
  QObject::connect(selectAll, &QAction::triggered, [] { qnEditFocused("selectAll"); });
  auto* del = new TAction(frame);
  del->setShortcut(QKeySequence(Qt::Key_Delete));
  del->setProperty(kQnEditOperationProperty, QStringLiteral("del"));
  QObject::connect(del, &QAction::triggered, [] { qnEditFocused("del"); });
  frame->addAction(selectAll);
  frame->addAction(del);
  form.show();
  form.activateWindow();

  other->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == other; }));
  // Neither the lookup nor the run may take the key here, or a control that edits in its own way
  // would never receive it.
  for (const QKeySequence& Key : {QKeySequence(Qt::CTRL | Qt::Key_A), QKeySequence(Qt::Key_Delete)}) {
    EXPECT_EQ(qnFrameShortCutAction(Key), nullptr) << Key.toString().toStdString();
    EXPECT_FALSE(qnFrameShortCut(Key)) << Key.toString().toStdString();
  }
  EXPECT_FALSE(qnCanEditFocused("copy"));

  line->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == line; }));
  // Removes any selection that came with the focus, so the selected text checked below can only
  // come from the shortcut. It also shows that "copy" counts as possible with nothing selected.
  line->deselect();
  EXPECT_TRUE(qnCanEditFocused("copy"));
  EXPECT_TRUE(qnFrameShortCut(QKeySequence(Qt::CTRL | Qt::Key_A)));
  EXPECT_EQ(line->selectedText(), QStringLiteral("some text"));
  // Depends on the select-all before it: with the whole text selected, del empties the field;
  // without a selection it would remove one character at most.
  EXPECT_TRUE(qnFrameShortCut(QKeySequence(Qt::Key_Delete)));
  EXPECT_EQ(line->text(), QString());
  // A disabled edit action takes nothing, the control's menu neither.
  selectAll->setEnabled(false);
  EXPECT_FALSE(qnFrameShortCut(QKeySequence(Qt::CTRL | Qt::Key_A)));
  EXPECT_FALSE(qnMenuShortCut({selectAll, del}, QKeySequence(Qt::CTRL | Qt::Key_A)));
  other->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == other; }));
  // This action is still enabled; it is refused because the focus has moved to a control without
  // the operation.
  EXPECT_FALSE(qnMenuShortCut({selectAll, del}, QKeySequence(Qt::Key_Delete)));
}

TEST_F(Forms, HelpComesFromTheControlUnderTheMouseOrItsParents) {
  // Static, so the captureless hook can reach it and it outlives the local form. It keeps its
  // content between runs, hence the clear.
  static std::vector<std::string> shown;
  shown.clear();
  ShowHelpHook = [](const std::string& Keyword) { shown.push_back(Keyword); };
  TQnForm form(qnApplicationComponent());
  form.resize(400, 300);
  auto* panel = new QWidget(&form);
  panel->setGeometry(0, 0, 400, 150);
  qnSetHelpKeyword(panel, "desktop#top");
  auto* control = new QWidget(panel);
  control->setGeometry(10, 10, 100, 100);
  // Disabled on purpose: help must also work over a control that takes no input.
  control->setEnabled(false);
  auto* other = new QWidget(&form);
  other->setGeometry(0, 150, 400, 150);
  form.show();
  struct {
    QPoint At;
    bool Direct;
    bool Found;
    const char* Keyword;
  } cases[] = {{{50, 50}, false, true, "desktop#top"}, {{50, 200}, false, false, ""},
               {{50, 50}, true, false, ""}};
  // The point (50, 50) lies on the control, which has no keyword, so its parent panel answers.
  // With Direct the parents are not asked and nothing is found. The point (50, 200) lies on other,
  // where neither it nor the form has a keyword yet.
  for (auto& c : cases) {
    shown.clear();
    EXPECT_EQ(form.HelpAt(form.mapToGlobal(c.At), c.Direct), c.Found) << c.At.y();
    EXPECT_EQ(shown, c.Found ? TNames{c.Keyword} : TNames{}) << c.At.y();
  }
  // The form's own keyword answers where nothing below has one.
  qnSetHelpKeyword(&form, "form");
  shown.clear();
  EXPECT_TRUE(form.HelpAt(form.mapToGlobal(QPoint(50, 200))));
  EXPECT_EQ(shown, TNames{"form"});

  // A menu item's keyword, else that of the item above it.
  auto* bar = new QMenuBar(&form);
  QMenu* file = bar->addMenu("File");
  QMenu* sub = file->addMenu("Sub");
  QAction* plain = sub->addAction("plain");
  // The keyword sits on the action of the File menu, two levels above the plain item, so the
  // search has to pass through Sub, which has none.
  qnSetHelpKeyword(file->menuAction(), "menu#file");
  EXPECT_EQ(qnMenuHelpKeyword(plain), "menu#file");
  qnSetHelpKeyword(plain, "menu#plain");
  EXPECT_EQ(qnMenuHelpKeyword(plain), "menu#plain");
  EXPECT_EQ(qnMenuHelpKeyword(nullptr), "");

  // F1 on the open menu shows the active item's keyword.
  shown.clear();
  sub->popup(QPoint(0, 0));
  sub->setActiveAction(plain);
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(sub, &f1);
  EXPECT_EQ(shown, TNames{"menu#plain"});
  sub->hide();
}

TEST_F(Forms, F1UnderXShowsTheKeywordOfTheControlUnderTheMouse) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  static std::vector<std::string> shown;
  shown.clear();
  ShowHelpHook = [](const std::string& Keyword) { shown.push_back(Keyword); };
  TQnForm form(qnApplicationComponent());
  form.setGeometry(100, 100, 300, 200);
  auto* panel = new QWidget(&form);
  panel->setGeometry(0, 0, 300, 200);
  qnSetHelpKeyword(panel, "desktop#top");
  auto* edit = new QWidget(panel);
  edit->setGeometry(20, 20, 100, 50);
  edit->setFocusPolicy(Qt::StrongFocus);
  form.show();
  ASSERT_TRUE(XFocus(form));
  const QPoint at = edit->mapToGlobal(QPoint(50, 25));
  ASSERT_TRUE(XdoTool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
  // The key may be sent only once Qt sees the pointer at its new place, since the help is looked
  // up under the mouse.
  ASSERT_TRUE(PumpUntil([&] { return QCursor::pos() == at; }));
  ASSERT_TRUE(XdoTool({"key", "F1"}));
  EXPECT_TRUE(PumpUntil([] { return !shown.empty(); }));
  EXPECT_EQ(shown, TNames{"desktop#top"});
}

TEST_F(Forms, LayoutSizesAndRectangles) {
  TQnDocument doc(qnNoOwner);
  struct {
    const char* Xml;
    int Width, Height;
    // Left empty where only the sizes are checked; the loop then skips the rectangle.
    TQnRect Rect;
  } cases[] = {
      {"<layout><width>60%</width><height>50%</height></layout>", 614, 384, {205, 192, 819, 576}},
      {"<layout><width>abc</width></layout>", 200, 100, {412, 334, 612, 434}},
      {"<layout/>", 200, 100, {412, 334, 612, 434}},
      {"<layout><width>300</width><height>x%</height><left>10</left><top>-20</top></layout>", 300,
       100, {10, 648, 310, 748}},
      {"<layout><left>CENTER</left><top>abc</top></layout>", 200, 100, {412, 5, 612, 105}},
      // A share of a huge number does not overflow.
      {"<layout><width>2000000000%</width></layout>", 2147483647, 100, {}},
  };
  const TQnRect parent{0, 0, 1024, 768};
  // Has the default size 200 x 100, but a left and top that centring would not give, so the
  // results show which rule applied.
  const TQnRect def{3, 5, 203, 105};
  // 60% of 1024 is 614.4, cut to 614, and centring gives a left of (1024 - 614) / 2 = 205. A
  // negative top counts from the bottom: 768 - 100 - 20 = 648. Unreadable sizes fall back to the
  // default, an unreadable top to the 5 of def, while a missing position centres. The huge share
  // is capped at the largest 32-bit integer.
  for (auto& c : cases) {
    doc.SetXmlString(c.Xml);
    EXPECT_EQ(GetLayoutSize(&doc, "width", 1024, 200), c.Width) << c.Xml;
    EXPECT_EQ(GetLayoutSize(&doc, "height", 768, 100), c.Height) << c.Xml;
    if (c.Rect == TQnRect{}) continue;
    const TQnRect r = GetLayoutRect(&doc, parent, def);
    EXPECT_EQ(r, c.Rect) << c.Xml << ": " << r.Left << "," << r.Top << "," << r.Right << ","
                         << r.Bottom;
  }
  // Without a current element the default stands.
  doc.SetXmlString("<layout><width>10</width></layout>");
  // The path matches nothing, which leaves the document without a current element; the width of 10
  // is then ignored.
  doc.DocAccessPath("nothing");
  EXPECT_EQ(GetLayoutRect(&doc, parent, def), def);
}

TEST_F(Forms, BorderStylesByName) {
  struct {
    const char* Text;
    TFormBorderStyle Expected;
  } cases[] = {{"bsNone", bsNone}, {"BSDIALOG", bsDialog}, {"bsSizeToolWin", bsSizeToolWin},
               {"dialog", bsSingle}, {"", bsSingle}};
  // Letter case does not matter, but the prefix does: "dialog" is no style name and yields the
  // default passed in, as the empty text does.
  for (auto& c : cases) EXPECT_EQ(qnBorderStyleOf(c.Text, bsSingle), c.Expected) << c.Text;
}

TEST_F(Forms, FailuresOfHandlersGoToTheApplicationHandler) {
  CatchHandlerFailures();
  qnGuarded([] { throw Exception("handler failed"); });
  EXPECT_EQ(CaughtFailure(), "handler failed");
  // CaughtFailure hands out the stored text itself, so clearing it here lets the next check prove
  // that nothing new arrived.
  CaughtFailure().clear();
  qnGuarded([] {});
  EXPECT_EQ(CaughtFailure(), "");
  // Without a handler the failure is only reported.
  ApplicationExceptionHook = nullptr;
  // An exception from outside the rtl classes must be held back too: if it escaped qnGuarded, the
  // test would fail.
  qnGuarded([] { throw std::runtime_error("x"); });
}

TEST_F(Forms, EscDoesNotCloseAFormAndEnterPressesItsDefaultButton) {
  TQnForm form(qnApplicationComponent());
  EXPECT_EQ(form.windowTitle(), "QnForm");
  auto* ok = new QPushButton("OK", &form);
  // Enter can press an auto-default button that was never made the default. With this off,
  // setDefault below alone decides whether Enter clicks.
  ok->setAutoDefault(false);
  int clicks = 0;
  QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
  form.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&form, &esc);
  EXPECT_TRUE(form.isVisible());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  EXPECT_EQ(clicks, 0);
  ok->setDefault(true);
  QApplication::sendEvent(&form, &enter);
  EXPECT_EQ(clicks, 1);
  // Enter only clicked the button; the form stays open because nothing connected to the click
  // closes it.
  EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace qn
