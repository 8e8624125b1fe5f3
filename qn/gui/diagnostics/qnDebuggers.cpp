// See qnDebuggers.h.
#include "qn/gui/diagnostics/qnDebuggers.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlLocale.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/views/qnSynEditFrames.h"
#include "qn/host/qnDebuggerHooks.h"
#include "qn/host/qnScripts.h"

namespace qn {

// Shows a script's source, messages and values, and steers the script while it runs. LoadScript
// puts handlers into the script, which then reports messages, profile times and breaks to its
// window. A break runs the window modally inside the script's own call, and the modal result
// chooses between running on and a single step. Profile times are only added up as they come; a
// timer turns them into the total that the line shares and labels are measured against. A window
// must detach from its script before it goes, and a visible one is listed for release, not deleted
// on the spot.
QN_DEFINE_CLASS(TQnDebuggerForm);

// Receives the animation's pause in milliseconds instead of the thread sleeping; while it is null,
// OnDebugMessage sleeps.
TQnDebuggerPauseHook DebuggerPauseHook = nullptr;

namespace {

// Script texts are code page 1250 bytes and Qt's are UTF-16, so text crossing between script and
// widgets goes through this pair. A name read back from a list must be converted again before it
// is compared with the script's names.
QString DbgQ(const std::string& Cp1250) { return QString::fromStdU16String(qnCp1250ToUtf16(Cp1250)); }
std::string DbgFromQ(const QString& S) { return qnUtf16ToCp1250(S.toStdU16String()); }

// Every debugger window, in order of creation; not owning.
std::vector<TQnDebuggerForm*>& DebuggerList() {
  // Created at the first call. The constructor adds a window and the destructor removes it, so
  // hidden windows and those waiting for release are in it too.
  static std::vector<TQnDebuggerForm*> list;
  return list;
}

// Profile figures: days as milliseconds, and a share in percent.
constexpr double kDbgMsPerDay = 86400000.0;
// In days, like the times it is compared with: 1e-10 * 86400000 is 0.00864 ms. Shorter procedure
// times are listed without a figure.
constexpr double kDbgTimeTolerance = 1e-10;

// Takes a time in days: one second is 1/86400 of a day and comes out as 1000 ms.
std::string DbgMilliseconds(double Days) {
  return qnFormatFloat("0.000 ms", Days * kDbgMsPerDay, qnFormatSettings());
}

// Any kind other than 0 and 1 is shown as a trace, including kind 3, which OnDebugMessage treats
// as a position report.
const char* DbgKindPrefix(uint8_t Kind) {
  switch (Kind) {
    case 0: return "Compiler: ";
    case 1: return "Error: ";
    default: return "Trace: ";
  }
}

// Lines of the views: the part before "=" (the whole line without one).
std::string DbgNameOf(const std::string& Line) {
  // Cuts at the first "=", so "a=b=c" gives "a" and a value may itself contain the sign.
  const std::size_t eq = Line.find('=');
  return eq == std::string::npos ? Line : Line.substr(0, eq);
}

// Rebuilds the list from nothing, so its current row is lost with each refresh.
void DbgFill(QListWidget* List, TStrings& Lines) {
  List->clear();
  for (int i = 0; i < Lines.Count(); ++i) List->addItem(DbgQ(Lines.Strings(i)));
}

// Gives the focus to the editor once the list has handled a left button's
// release.
class TDbgListMouseWatch : public QObject {
 public:
  // The parent, the message list, owns the watch; the editor is only pointed to.
  TDbgListMouseWatch(QObject* Parent, QWidget* Editor) : QObject(Parent), FEditor(Editor) {}

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    // The filter runs before the list gets the release, so the focus change is queued with a zero
    // timer. Naming the editor as the timer's context drops the call if the editor is destroyed
    // first.
    if (E->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(E)->button() == Qt::LeftButton)
      QTimer::singleShot(0, FEditor, [e = FEditor] { e->setFocus(); });
    // False passes the event on; the list still handles its own click.
    return false;
  }

 private:
  QWidget* FEditor;
};

}  // namespace

// ---------------------------------------------------------------------------
// The window

TQnDebuggerForm::TQnDebuggerForm(TComponent* AOwner) : TQnForm(AOwner) {
  DebuggerList().push_back(this);
  setWindowTitle(QStringLiteral("Script source"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowState(windowState() | Qt::WindowMaximized);
  resize(900, 640);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  ToolBar1 = new QToolBar(this);
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ToolBar1->setToolTip(QString::fromUtf8("Ovládací panel"));
  layout->addWidget(ToolBar1);

  ProfilePanel = new QWidget(this);
  auto* profile = new QHBoxLayout(ProfilePanel);
  profile->setContentsMargins(4, 2, 4, 2);
  // Adds a caption and a value label side by side and returns the value label. The dots stand
  // there until UpdateProfileLabels first writes a figure.
  auto label = [&](const char* Caption) {
    profile->addWidget(new QLabel(QString::fromUtf8(Caption), ProfilePanel));
    auto* value = new QLabel(QStringLiteral("..."), ProfilePanel);
    value->setMinimumWidth(110);
    profile->addWidget(value);
    return value;
  };
  TimeLabel = label("Čas:");
  TotalLabel = label("Celkem:");
  FactorLabel = label("Relativně:");
  profile->addStretch(1);
  ProfilePanel->hide();
  layout->addWidget(ProfilePanel);

  auto* across = new QSplitter(Qt::Horizontal, this);
  auto* down = new QSplitter(Qt::Vertical, across);
  // Has no owner of its own; adding it to the splitter below gives it its Qt parent.
  QnSynEditFrame = new TQnSynEditFrame(nullptr);
  down->addWidget(QnSynEditFrame);
  QnSynEditFrame->SetWordWrap(false);
  QnSynEditFrame->SetGutterVisible(true);
  // Clicks in these two margins are reported only when the margins are sensitive; the
  // marginClicked handler further down needs them to toggle breakpoints.
  QnSynEditFrame->SynEdit->setMarginSensitivity(0, true);
  QnSynEditFrame->SynEdit->setMarginSensitivity(1, true);
  // "Uložit..." of the window takes Ctrl+S; two live actions with one key
  // would make Qt fire neither.
  QnSynEditFrame->SynEditSaveAction->setShortcut(QKeySequence());
  MessageMemo = new QListWidget(down);
  MessageMemo->setToolTip(QString::fromUtf8("Přehled zpráv"));
  down->addWidget(MessageMemo);
  down->setStretchFactor(0, 4);
  down->setStretchFactor(1, 1);
  across->addWidget(down);

  Panel1 = new QWidget(across);
  auto* right = new QVBoxLayout(Panel1);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  TabControl1 = new QTabBar(Panel1);
  TabControl1->setToolTip(QString::fromUtf8("Ladící informace"));
  TabControl1->setDocumentMode(true);
  TabControl1->setDrawBase(false);
  // The order matters: RefreshViews, ShowListDblClick and Timer1Timer compare the tab's index with
  // the dv constants.
  for (const char* tab : {"&Global", "&Local", "P&roc", "&Param", "&Stack"}) TabControl1->addTab(QString::fromLatin1(tab));
  ShowList = new QListWidget(Panel1);
  WatchValues = new QListWidget(Panel1);
  WatchValues->setToolTip(QString::fromUtf8("Sledované hodnoty"));
  right->addWidget(TabControl1);
  right->addWidget(ShowList, 3);
  right->addWidget(WatchValues, 1);
  across->addWidget(Panel1);
  across->setStretchFactor(0, 4);
  across->setStretchFactor(1, 1);
  layout->addWidget(across, 1);

  // The update pass of the actions while the window is shown: a script
  // that ends or changes state tells the window nothing.
  auto* updates = new QTimer(this);
  updates->setInterval(250);
  // The timer keeps ticking while the window is hidden, but the pass is skipped then.
  QObject::connect(updates, &QTimer::timeout, [this] {
    if (isVisible()) UpdateActions();
  });
  updates->start();

  // Not started here: SetProfiling starts and stops it with the profile.
  Timer1 = new QTimer(this);
  Timer1->setInterval(2000);
  QObject::connect(Timer1, &QTimer::timeout, [this] { qnGuarded([this] { Timer1Timer(); }); });

  // Actions, in the list's order. Keys shown in the hint; a key is live
  // unless Live is false.
  auto action = [this](const char* Caption, const char* Hint, const char* Key, bool Live = true) {
    auto* a = new QAction(QString::fromUtf8(Caption), this);
    QString hint = QString::fromUtf8(Hint);
    a->setStatusTip(hint);
    if (*Key) {
      const QKeySequence key(QString::fromLatin1(Key));
      hint += " (" + key.toString(QKeySequence::NativeText) + ")";
      if (Live) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
      }
    }
    a->setToolTip(hint);
    // Adding the action to the window makes its key work without a button; F5, F7 and the message
    // keys have none on the tool bar.
    addAction(a);
    return a;
  };
  DebuggerHideAction = action("Skrýt", "Skrýt okno", "Ctrl+H");
  SynEditStayOnTopAction = action("Navrchu", "Zůstávat vždy navrchu", "");
  PriorMessageAction = action("Přechozí zpráva", "Předchozí zpráva", "Alt+F7");
  NextMessageAction = action("Následující zpráva", "Přechod na následující zprávu", "Alt+F8");
  ClearMessagesAction = action("Smazat", "Smazat zprávy", "Ctrl+Shift+F8");
  DebuggerProfilAction = action("Profil", "Zobrazit profil", "Ctrl+P");
  DebuggerAnimateAction = action("Animovat", "Animovat běh scriptu", "Ctrl+A");
  DebuggerDebugAction = action("Ladit", "Zapnout ladící funkce pro zvolený skript", "Ctrl+D");
  DebuggerSaveToFileAction = action("Uložit...", "Uložit do souboru", "Ctrl+S");
  // Ctrl+A belongs to the animate action, listed first.
  DebuggerApplyAction = action("Použít", "Použít změny ve skriptu", "Ctrl+A", false);
  DebuggerBreakpointAction = action("Breakpoint", "Nastavit/zrušit ladící bod", "F5");
  DebuggerRunAction = action("Run", "Pokračovat v provádění skriptu", "F9");
  DebuggerStepIntoAction = action("Step", "Provést jeden řádek skriptu", "F7");
  for (QAction* a : {SynEditStayOnTopAction, DebuggerProfilAction, DebuggerAnimateAction, DebuggerDebugAction,
                     DebuggerBreakpointAction})
    a->setCheckable(true);

  // Runs the work guarded and then refreshes the states. The window is still used after Work, even
  // when Work has switched debugging off and the window was let go: a visible window is only
  // listed for release, so it outlives this handler.
  auto on = [this](QAction* A, auto Work) {
    QObject::connect(A, &QAction::triggered, [this, Work] {
      qnGuarded(Work);
      UpdateActions();
    });
  };
  on(DebuggerHideAction, [this] { hide(); });
  on(SynEditStayOnTopAction, [this] {
    // Changing a window flag makes Qt hide the window, so one that was visible has to be shown
    // again.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, !(windowFlags() & Qt::WindowStaysOnTopHint));
    if (shown) show();
  });
  on(PriorMessageAction, [this] {
    if (MessageMemo->currentRow() > 0) JumpToMessage(MessageMemo->currentRow() - 1);
  });
  on(NextMessageAction, [this] {
    if (MessageMemo->currentRow() + 1 < MessageMemo->count()) JumpToMessage(MessageMemo->currentRow() + 1);
  });
  on(ClearMessagesAction, [this] { MessageMemo->clear(); });
  on(DebuggerProfilAction, [this] { SetProfiling(!FProfiling); });
  on(DebuggerAnimateAction, [this] { SetAnimate(!FAnimate); });
  on(DebuggerDebugAction, [this] {
    if (FScript) FScript->SetDebug(!FScript->Debug());
  });
  on(DebuggerSaveToFileAction, [this] { SaveToFile(); });
  on(DebuggerApplyAction, [this] { ApplySource(); });
  on(DebuggerBreakpointAction, [this] { ToggleBreakpointAt(QnSynEditFrame->GetCaretPos().Y); });
  // The result given to done ends the modal loop and is what OnBreak turns into the script's
  // action. Outside a modal loop there is nothing to end, hence the test of FModal here and in the
  // step action.
  on(DebuggerRunAction, [this] {
    if (FModal) done(kQnDebugRunResult);
  });
  on(DebuggerStepIntoAction, [this] {
    if (FModal) done(kQnDebugStepResult);
  });

  ToolBar1->addActions({DebuggerHideAction, SynEditStayOnTopAction});
  ToolBar1->addSeparator();
  ToolBar1->addActions({DebuggerApplyAction, DebuggerSaveToFileAction});
  ToolBar1->addSeparator();
  ToolBar1->addActions({DebuggerAnimateAction, DebuggerProfilAction});
  ToolBar1->addSeparator();
  ToolBar1->addAction(DebuggerRunAction);

  MessagesPopupMenu = new QMenu(this);
  SourceMenuItem = new QAction(QStringLiteral("Zdroj"), MessageMemo);
  SourceMenuItem->setToolTip(QString::fromUtf8("Skok do zdrojového kódu"));
  SourceMenuItem->setStatusTip(SourceMenuItem->toolTip());
  SourceMenuItem->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  // Limited to the message list having the focus, so that Enter typed in the editor stays a line
  // break.
  SourceMenuItem->setShortcutContext(Qt::WidgetShortcut);
  MessageMemo->addAction(SourceMenuItem);
  on(SourceMenuItem, [this] {
    if (MessageMemo->currentRow() >= 0) JumpToMessage(MessageMemo->currentRow());
  });
  MessagesPopupMenu->addActions({NextMessageAction, PriorMessageAction, SourceMenuItem});
  MessagesPopupMenu->addSeparator();
  MessagesPopupMenu->addAction(ClearMessagesAction);
  MessageMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  // The states are refreshed first because the menu shares its actions with the window and shows
  // them as they are at that moment.
  QObject::connect(MessageMemo, &QWidget::customContextMenuRequested, [this](const QPoint& P) {
    UpdateActions();
    MessagesPopupMenu->popup(MessageMemo->viewport()->mapToGlobal(P));
  });
  QObject::connect(MessageMemo, &QListWidget::itemDoubleClicked,
                   [this](QListWidgetItem* Item) { qnGuarded([&] { JumpToMessage(MessageMemo->row(Item)); }); });
  QObject::connect(MessageMemo, &QListWidget::currentRowChanged, [this](int) { UpdateActions(); });
  // Installed on the viewport, since that is the widget of an item view that receives the mouse
  // events.
  MessageMemo->viewport()->installEventFilter(new TDbgListMouseWatch(MessageMemo, QnSynEditFrame->SynEdit));

  QObject::connect(TabControl1, &QTabBar::currentChanged, [this](int) { qnGuarded([this] { TabControl1Change(); }); });
  QObject::connect(ShowList, &QListWidget::itemDoubleClicked,
                   [this](QListWidgetItem* Item) { qnGuarded([&] { ShowListDblClick(ShowList->row(Item)); }); });
  QObject::connect(WatchValues, &QListWidget::itemDoubleClicked,
                   [this](QListWidgetItem* Item) { qnGuarded([&] { WatchValuesDblClick(WatchValues->row(Item)); }); });

  QsciScintilla* editor = QnSynEditFrame->SynEdit;
  // The two flags have different ends: Changed makes closeEvent ask, Unapplied enables the apply
  // action. ApplySource clears only Unapplied. Text put in by LoadScript is no edit, which
  // FLoading tells apart.
  QObject::connect(editor, &QsciScintilla::textChanged, [this] {
    if (FLoading) return;
    Changed = true;
    Unapplied = true;
    UpdateActions();
  });
  QObject::connect(editor, &QsciScintilla::cursorPositionChanged, [this](int, int) {
    UpdateProfileLabels();
    UpdateActions();
  });
  QObject::connect(editor, &QsciScintilla::marginClicked, [this](int, int Line, Qt::KeyboardModifiers) {
    qnGuarded([&] { ToggleBreakpointAt(Line + 1); });
  });
  // The callbacks capture nothing; the window travels as the data pointer and is cast back inside.
  // Without a script, no line is a breakpoint.
  QnSynEditFrame->OnBreakpoint = TQnLineFlagEvent(
      [](void* Form, TObject*, int Line, bool& On) {
        TQnScript* s = static_cast<TQnDebuggerForm*>(Form)->Script();
        On = s && s->IsBreakpoint(Line);
      },
      this);
  QnSynEditFrame->OnProfileShare = TQnLineShareEvent(
      [](void* Form, TObject*, int Line, int& Share) { Share = static_cast<TQnDebuggerForm*>(Form)->ProfileShare(Line); },
      this);
  // Each repaint of the editor also renews the labels, so they follow the times between two ticks
  // of Timer1.
  QnSynEditFrame->OnPainted = TQnPaintedEvent(
      [](void* Form, TObject*, QWidget*) { static_cast<TQnDebuggerForm*>(Form)->UpdateProfileLabels(); }, this);
  UpdateActions();
}

TQnDebuggerForm::~TQnDebuggerForm() {
  auto& list = DebuggerList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TQnDebuggerForm::BeforeDestruction() {
  // Detach clears FScript, so the pointer is kept for the test below. The script is told only if
  // it still names this window as its debugger.
  TQnScript* script = FScript;
  Detach();
  TQnForm::BeforeDestruction();
  // Marked as destroying now: detaching does not free this window again.
  if (script && script->Debugger() == this) script->AttachDebugger(nullptr);
}

void TQnDebuggerForm::Notification(TComponent* AComponent, TOperation Operation) {
  TQnForm::Notification(AComponent, Operation);
  // The script is being freed: only the pointer is dropped, and its handlers are left untouched.
  // Code that uses FScript must therefore expect null at any time.
  if (Operation == opRemove && AComponent == FScript) FScript = nullptr;
}

// Takes back what LoadScript gave the script, except the script's own link to its debugger, which
// BeforeDestruction clears. A second call does nothing. FScript is cleared first, so the window
// already counts as having no script while the handlers are removed.
void TQnDebuggerForm::Detach() {
  if (!FScript) return;
  TQnScript* script = FScript;
  FScript = nullptr;
  script->OnDebugMessage = nullptr;
  script->OnProfile = nullptr;
  script->OnBreak = nullptr;
  RemoveFreeNotification(script);
}

// Needs a script that is not null. The handlers set here capture this window, so Detach has to
// remove them before the window is gone, while the free notification covers the script going
// first.
void TQnDebuggerForm::LoadScript(TQnScript* Script) {
  FScript = Script;
  FreeNotification(Script);
  Script->AttachDebugger(this);
  Script->OnDebugMessage = [this](TQnScript* S, TQnPoint P, uint8_t Kind, const std::string& Text) {
    OnDebugMessage(S, P, Kind, Text);
  };
  Script->OnProfile = [this](TQnScript* S, int Proc, int Line, double Elapsed) { OnProfile(S, Proc, Line, Elapsed); };
  Script->OnBreak = [this](TQnScript* S, uint8_t& Action) { OnBreak(S, Action); };
  // Keeps the textChanged handler from taking the loaded source for an edit by the user.
  FLoading = true;
  QnSynEditFrame->SetText(Script->GetSource());
  FLoading = false;
  setWindowTitle(DbgQ("Script: " + Script->ScriptName()));
  Changed = false;
  Unapplied = false;
  UpdateActions();
}

// ---------------------------------------------------------------------------
// The script's events

void TQnDebuggerForm::MarkPosition(TQnPoint Position) {
  QnSynEditFrame->SetActiveLine(Position.Y);
  QnSynEditFrame->SetCaretPos({std::max(Position.X, 1), Position.Y});
}

// Called by the script while it runs. It can do three separate things: follow the position with
// the views, add a message line, and mark a compiler message's place.
void TQnDebuggerForm::OnDebugMessage(TQnScript*, TQnPoint Position, uint8_t Kind, const std::string& Text) {
  // Kind 3 always moves the marker; information messages do so only while animating.
  if (Kind == 3 || (Kind == qdmInformation && FAnimate)) {
    // Keys held slow the animation down. A plain sleep: no events run, so
    // nothing can re-enter the waiting script.
    const bool shift = qnKeyShift(), control = qnKeyControl();
    // Shift and Ctrl together give 1000 ms, Shift alone 100, Ctrl alone 300, and no key gives no
    // pause.
    const int pause = shift && control ? 1000 : shift ? 100 : control ? 300 : 0;
    if (pause && DebuggerPauseHook) DebuggerPauseHook(pause);
    else if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    MarkPosition(Position);
    RefreshViews();
  }
  // A report without text moves the marker at most and leaves the message list as it was.
  if (!Text.empty()) {
    auto* item = new QListWidgetItem(DbgQ(DbgKindPrefix(Kind) + Text));
    const uint32_t packed = static_cast<uint32_t>(Position.X) + static_cast<uint32_t>(Position.Y) * 65536u;
    item->setData(Qt::UserRole, packed);
    MessageMemo->addItem(item);
    MessageMemo->scrollToItem(item);
    MessageMemo->setCurrentItem(item);
  }
  if (Kind == qdmCompiler) MarkPosition(Position);
}

// Adds one measured time to its line and to its procedure. Either may be absent: a line below 1 or
// a negative procedure is not counted.
void TQnDebuggerForm::OnProfile(TQnScript*, int Proc, int Line, double Elapsed) {
  if (Line >= 1) {
    if (LineTimes.size() < static_cast<std::size_t>(Line)) LineTimes.resize(Line, 0.0);
    LineTimes[Line - 1] += Elapsed;
  }
  if (Proc >= 0) {
    if (ProcTimes.size() <= static_cast<std::size_t>(Proc)) ProcTimes.resize(static_cast<std::size_t>(Proc) + 1, 0.0);
    ProcTimes[Proc] += Elapsed;
  }
}

void TQnDebuggerForm::OnBreak(TQnScript* Sender, uint8_t& Action) {
  // Zero lets the script run on, and is the answer on each early return below.
  Action = 0;
  if (FReleased || !FScript) return;
  // Where the script waits, and what it holds there.
  MarkPosition({1, Sender->CurrentLine()});
  RefreshViews();
  // A window already open without being modal has to be hidden before it can be shown as a modal
  // one.
  hide();
  // The script's call waits here, with its code on the stack, until the modal loop ends. Other
  // handlers can run meanwhile and may release the window or its script.
  const int result = ShowModalStop();
  // A window let go during the stop no longer belongs to the script.
  if (FReleased) return;
  // Only the step result gives 1; run, and closing the window, let the script continue.
  Action = result == kQnDebugStepResult ? 1 : 0;
}

int TQnDebuggerForm::ShowModalStop() {
  // Sets FModal for exactly as long as the loop runs, also when the loop is left by an exception.
  // A window released during the stop was only marked and told to end; it is put on the release
  // list here, once the loop no longer needs it.
  struct TModal {
    TQnDebuggerForm* Form;
    explicit TModal(TQnDebuggerForm* F) : Form(F) {
      Form->FModal = true;
      Form->UpdateActions();
    }
    ~TModal() {
      Form->FModal = false;
      if (Form->FReleased) qnReleaseLater(Form);
      else Form->UpdateActions();
    }
  } modal(this);
  // The result is taken before the guard's destructor runs, so releasing the window does not
  // affect it.
  return qnExecModal(*this);
}

// ---------------------------------------------------------------------------
// Views

void TQnDebuggerForm::RefreshViews() {
  // Without a script the lists keep what they showed last.
  if (!FScript) return;
  TStringList lines;
  switch (TabControl1->currentIndex()) {
    case dvStack: FScript->CallStack(&lines); break;
    case dvProc: FScript->Procs(&lines, true); break;
    case dvLocal: FScript->Locals(&lines); break;
    case dvParam: FScript->Params(&lines); break;
    default: FScript->Globals(&lines); break;
  }
  // The call stack keeps the order of its calls; the other views are sorted.
  if (TabControl1->currentIndex() != dvStack) lines.Sort();
  DbgFill(ShowList, lines);
  TStringList watches;
  // Only the names are kept by the window; their values are fetched anew on each refresh.
  FScript->Watches(&watches, WatchNames);
  watches.Sort();
  DbgFill(WatchValues, watches);
}

void TQnDebuggerForm::TabControl1Change() { RefreshViews(); }

void TQnDebuggerForm::ShowListDblClick(int Row) {
  // The row comes from a list that may have been refilled, and a detached window may still show
  // old rows.
  if (Row < 0 || Row >= ShowList->count() || !FScript) return;
  const std::string line = DbgFromQ(ShowList->item(Row)->text());
  switch (TabControl1->currentIndex()) {
    case dvStack: return;
    case dvProc: {
      // The timer's list carries times after the name; the first line comes
      // from the procedure list.
      std::string name = DbgNameOf(line);
      // Four spaces are the separator Timer1Timer writes: "Foo    12.000 ms" is cut back to "Foo".
      if (const std::size_t gap = name.find("    "); gap != std::string::npos) name.resize(gap);
      TStringList procs;
      // Asked with true, the list pairs each name with its first line, which the shown row may
      // lack.
      FScript->Procs(&procs, true);
      for (int i = 0; i < procs.Count(); ++i)
        if (procs.Names(i) == name) {
          int32_t first = 1;
          qnTryStrToInt(procs.ValueFromIndex(i), first);
          QnSynEditFrame->SetCaretPos({1, first});
          QnSynEditFrame->SynEdit->setFocus();
          return;
        }
      return;
    }
    default: {
      const std::string name = qnTrim(DbgNameOf(line));
      // A name is watched only once, and a row without a name adds nothing.
      if (name.empty() || std::find(WatchNames.begin(), WatchNames.end(), name) != WatchNames.end()) return;
      WatchNames.push_back(name);
      RefreshViews();
    }
  }
}

void TQnDebuggerForm::WatchValuesDblClick(int Row) {
  if (Row < 0 || Row >= WatchValues->count()) return;
  // The names were trimmed when they were added, so the trimmed text of the row finds the same
  // entry.
  const std::string name = qnTrim(DbgNameOf(DbgFromQ(WatchValues->item(Row)->text())));
  WatchNames.erase(std::remove(WatchNames.begin(), WatchNames.end(), name), WatchNames.end());
  RefreshViews();
}

void TQnDebuggerForm::JumpToMessage(int Index) {
  const int count = MessageMemo->count();
  if (count > 0) {
    // An index outside the list means the newest message; ShowDebugger passes -1 for this. With no
    // messages at all only the focus moves.
    if (Index < 0 || Index >= count) Index = count - 1;
    MessageMemo->setCurrentRow(Index);
    const uint32_t packed = MessageMemo->item(Index)->data(Qt::UserRole).toUInt();
    MarkPosition({static_cast<int>(packed & 0xFFFF), static_cast<int>(packed >> 16)});
  }
  QnSynEditFrame->SynEdit->setFocus();
}

void TQnDebuggerForm::ToggleBreakpointAt(int Line) {
  // The editor's lines start at 1; anything lower is no line of the script.
  if (!FScript || Line < 1) return;
  FScript->ToggleBreakpoint(Line, !FScript->IsBreakpoint(Line));
  QnSynEditFrame->RefreshLineColors();
  UpdateActions();
}

// ---------------------------------------------------------------------------
// Profile

void TQnDebuggerForm::SetProfiling(bool On) {
  FProfiling = On;
  QnSynEditFrame->SetProfiled(On);
  ProfilePanel->setVisible(On);
  if (FScript) FScript->SetProfiled(On);
  if (On) {
    Timer1->start();
  } else {
    Timer1->stop();
    LineTimes.clear();
    ProcTimes.clear();
    Total = 0;
  }
  UpdateActions();
}

void TQnDebuggerForm::SetAnimate(bool On) {
  FAnimate = On;
  UpdateActions();
}

// The square root keeps lines with small times visible beside hot ones;
// every line with a time gets at least 1.
int TQnDebuggerForm::ProfileShare(int Line) const {
  // Total is 0 until the timer's first tick, so no line has a share before it, even if times have
  // already come in.
  if (Line < 1 || static_cast<std::size_t>(Line) > LineTimes.size() || Total == 0) return 0;
  const double time = LineTimes[Line - 1];
  if (time == 0) return 0;
  // A line with 2 of a total of 8 gets sqrt(2) * 100 / sqrt(8) = 50, not 25. Total dates from the
  // last tick while the line's time is current, so a share can pass 100; the cap below keeps the
  // conversion to int in range.
  const double share = std::round(std::sqrt(time) * 100.0 / std::sqrt(Total));
  return std::max(1, static_cast<int>(std::min(share, 1e6)));
}

void TQnDebuggerForm::Timer1Timer() {
  if (!FProfiling) return;
  // Summed afresh from the lines at each tick, not carried on from the previous one.
  Total = 0;
  for (double t : LineTimes) Total += t;
  if (TabControl1->currentIndex() == dvProc && FScript) {
    TStringList names;
    // Asked with false and left unsorted: the position in this list is taken as the procedure's
    // number in ProcTimes.
    FScript->Procs(&names, false);
    struct TEntry {
      std::string Name;
      double Time;
      bool Timed;
    };
    std::vector<TEntry> entries;
    for (int i = 0; i < names.Count(); ++i) {
      // ProcTimes reaches only up to the highest procedure reported so far; later ones count as
      // not timed.
      const bool timed = static_cast<std::size_t>(i) < ProcTimes.size();
      entries.push_back({names.Strings(i), timed ? ProcTimes[i] : 0.0, timed});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& A, const TEntry& B) {
      if (A.Timed != B.Timed) return A.Timed;
      if (std::abs(A.Time - B.Time) > kDbgTimeTolerance) return A.Time > B.Time;
      return qnAnsiCompareText(A.Name, B.Name) < 0;
    });
    ShowList->clear();
    for (const TEntry& e : entries)
      ShowList->addItem(DbgQ(e.Time > kDbgTimeTolerance ? e.Name + "    " + DbgMilliseconds(e.Time) : e.Name));
  }
  QnSynEditFrame->RefreshLineColors();
  QnSynEditFrame->SynEdit->viewport()->update();
  UpdateProfileLabels();
}

void TQnDebuggerForm::UpdateProfileLabels() {
  if (!FProfiling) return;
  const int line = QnSynEditFrame->GetCaretPos().Y;
  const double time =
      line >= 1 && static_cast<std::size_t>(line) <= LineTimes.size() ? LineTimes[line - 1] : 0.0;
  TimeLabel->setText(DbgQ(DbgMilliseconds(time)));
  TotalLabel->setText(DbgQ(DbgMilliseconds(Total)));
  // A plain percentage, unlike the share by square root in ProfileShare: 2 of 8 gives 25. A zero
  // total gives 0 instead of a division by it.
  FactorLabel->setText(DbgQ(qnFormatFloat("0.000 %", Total == 0 ? 0.0 : time * 100.0 / Total, qnFormatSettings())));
}

// ---------------------------------------------------------------------------
// Source

namespace {
// A script that runs, waits at a stop or pauses between slices still runs
// its executor: compiling anew would free it under the running code.
bool DbgScriptBusy(TQnScript* Script) {
  if (Script->InBreak() || Script->IsInCall()) return true;
  const TQnScriptState state = Script->GetState();
  return state == qssRunning || state == qssPaused;
}
}  // namespace

void TQnDebuggerForm::ApplySource() {
  if (!FScript) return;
  // Tested again although the action is disabled for a busy script: its state dates from the last
  // UpdateActions pass, and the script may have started since.
  if (DbgScriptBusy(FScript)) throw Exception("Cannot change the source of a running script");
  FScript->SetSource(QnSynEditFrame->GetText());
  Unapplied = false;
}

void TQnDebuggerForm::SaveToFile() {
  QFileDialog dialog(this);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("QnScript (*.qns)"), QString::fromUtf8("Všechny soubory (*.*)")});
  // Offers the name chosen at the previous save; a cancelled dialog leaves that name as it was.
  if (!FileName.empty()) dialog.selectFile(DbgQ(FileName));
  if (qnExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  FileName = DbgFromQ(dialog.selectedFiles().first());
  qnStringToFile(FileName, FScript ? FScript->GetSource() : std::string());
  Changed = true;
}

// ---------------------------------------------------------------------------
// States and closing

void TQnDebuggerForm::UpdateActions() {
  // The row is -1 when no message is current: the prior action is then off, and the next one leads
  // to the first message if there is one.
  const int row = MessageMemo->currentRow();
  const int count = MessageMemo->count();
  // In a modal stop the window has to end through run, step or closing, so it cannot simply be
  // hidden.
  DebuggerHideAction->setEnabled(!FModal);
  SynEditStayOnTopAction->setChecked((windowFlags() & Qt::WindowStaysOnTopHint) != 0);
  PriorMessageAction->setEnabled(row > 0);
  NextMessageAction->setEnabled(row + 1 < count);
  ClearMessagesAction->setEnabled(count > 0);
  DebuggerProfilAction->setChecked(FProfiling);
  DebuggerAnimateAction->setChecked(FAnimate);
  DebuggerDebugAction->setEnabled(FScript != nullptr);
  DebuggerDebugAction->setChecked(FScript && FScript->Debug());
  DebuggerApplyAction->setEnabled(FScript && Unapplied && !DbgScriptBusy(FScript));
  DebuggerBreakpointAction->setChecked(FScript && FScript->IsBreakpoint(QnSynEditFrame->GetCaretPos().Y));
  // A stop after a step leaves the executor's state running: the break
  // flag tells the stop.
  const bool stopped = FModal && FScript && (FScript->InBreak() || FScript->GetState() != qssRunning);
  DebuggerRunAction->setEnabled(stopped);
  DebuggerStepIntoAction->setEnabled(stopped);
}

void TQnDebuggerForm::closeEvent(QCloseEvent* E) {
  // The question comes before either way of closing, so refusing it also keeps a stop going. The
  // text is converted because the source holds it in UTF-8.
  if (Changed && dlgMessage(qnUtf8ToCp1250("Text skriptu byl změněn, opravdu skončit?"), dtConfirmation,
                            dbYes | dbNo) != dbYes) {
    E->ignore();
    return;
  }
  if (FModal) {
    // A modal close only hides: the stop ends with "run".
    TQnForm::closeEvent(E);
    return;
  }
  // Outside a stop the window is given up. It stays attached to its script until it is really
  // freed, when BeforeDestruction detaches it.
  E->accept();
  hide();
  qnReleaseLater(this);
}

// ---------------------------------------------------------------------------
// Process-wide

TQnDebuggerForm* GetDebuggerForScript(TQnScript* Script) {
  if (!Script) return nullptr;
  // A script has one debugger at most. If the attached one is of another class, the cast gives
  // null and no second window is made.
  if (Script->Debugger()) return dynamic_cast<TQnDebuggerForm*>(Script->Debugger());
  // The script owns its window, so freeing the script frees the window with it unless it was taken
  // out of the ownership before.
  auto* form = new TQnDebuggerForm(Script);
  try {
    form->LoadScript(Script);
  } catch (...) {
    // A window whose loading failed must not stay in the list, perhaps already attached to the
    // script.
    delete static_cast<TObject*>(form);
    throw;
  }
  return form;
}

// Only searches and never creates. A detached window no longer names its script and is not found
// for it.
TQnDebuggerForm* FindDebuggerForScript(TQnScript* Script) {
  for (TQnDebuggerForm* f : DebuggerList())
    if (f->Script() == Script) return f;
  return nullptr;
}

int GetDebuggerCount() { return static_cast<int>(DebuggerList().size()); }

// Counts from 0 in order of creation; an index outside the list gives null.
TQnDebuggerForm* GetDebugger(int Index) {
  auto& list = DebuggerList();
  return Index >= 0 && static_cast<std::size_t>(Index) < list.size() ? list[Index] : nullptr;
}

void ShowDebugger(TQnScript* Script, bool Visible, bool Modal) {
  // The window is created and attached even when Visible is false; it then collects messages
  // unseen.
  TQnDebuggerForm* form = GetDebuggerForScript(Script);
  if (!form || !Visible) return;
  form->JumpToMessage(-1);
  // A window already in a modal loop must not start a second one inside it; it is only brought to
  // the front.
  if (Modal && !form->ShownModally()) {
    form->hide();
    form->ShowModalStop();
    return;
  }
  form->show();
  form->raise();
  form->activateWindow();
}

// Switching off clears the figures and switching on starts afresh. A script without a window has
// only its own measuring restarted.
void qnRestartProfile(TQnScript* Script) {
  if (TQnDebuggerForm* form = FindDebuggerForScript(Script)) {
    form->SetProfiling(false);
    form->SetProfiling(true);
  } else if (Script) {
    Script->SetProfiled(false);
    Script->SetProfiled(true);
  }
}

void qnFreeDebuggerWindow(TComponent* Debugger) {
  auto* form = dynamic_cast<TQnDebuggerForm*>(Debugger);
  // A hidden window has no handler or loop of its own to protect, so it is deleted at once, as is
  // a debugger of another class.
  if (!form || !form->isVisible()) {
    delete Debugger;
    return;
  }
  // A shown window may be let go by one of its own handlers (its "Ladit"
  // switched off) or inside its modal loop: freed there, it would pull the
  // ground from under them. It leaves its script now and goes at a later
  // idle pass; a stop ends with "run", and the window is listed once the
  // loop has returned.
  form->FReleased = true;
  form->Detach();
  // Taken from its owner so that the owner's destruction cannot free the window while it waits on
  // the release list.
  if (TComponent* owner = form->Owner()) owner->RemoveComponent(form);
  if (form->FModal) {
    // Listing the window is left to the guard in ShowModalStop, which does it when the loop has
    // returned.
    form->done(kQnDebugRunResult);
    return;
  }
  form->hide();
  qnReleaseLater(form);
}

// Lets the window go because its script is going. It follows the steps of qnFreeDebuggerWindow but
// leaves the ownership alone, and marks hidden windows too instead of deleting them. A stop in
// progress ends, and OnBreak sees FReleased and leaves the action at 0.
void qnReleaseDebuggedScript(TQnScript* Script) {
  TQnDebuggerForm* form = FindDebuggerForScript(Script);
  if (!form) return;
  // The window stays the script's: when the module went with its owner, the
  // window is already marked as going and the release list would refuse it.
  form->FReleased = true;
  form->Detach();
  if (form->FModal) {
    form->done(kQnDebugRunResult);
    return;
  }
  form->hide();
  qnReleaseLater(form);
}

namespace {

// Brings up windows that are hidden as well, since the list holds them all.
void DbgShowAll() {
  for (TQnDebuggerForm* f : DebuggerList()) {
    f->show();
    f->raise();
  }
}

void InitializeDebuggers() {
  ShowDebuggerHook = &ShowDebugger;
  FreeDebuggerHook = &qnFreeDebuggerWindow;
  ReleaseDebuggedScriptHook = &qnReleaseDebuggedScript;
  ProfileRestartHook = &qnRestartProfile;
  DesktopServices.DebuggerWindowCount = &GetDebuggerCount;
  DesktopServices.ShowDebuggerWindows = &DbgShowAll;
}

// The hooks are cleared before the windows go, so nothing can reach a window through them while it
// is being deleted.
void FinalizeDebuggers() {
  ShowDebuggerHook = nullptr;
  FreeDebuggerHook = nullptr;
  ReleaseDebuggedScriptHook = nullptr;
  ProfileRestartHook = nullptr;
  DesktopServices.DebuggerWindowCount = nullptr;
  DesktopServices.ShowDebuggerWindows = nullptr;
  // Each deletion takes the window out of this list through its destructor, which is what ends the
  // loop; the newest goes first.
  auto& list = DebuggerList();
  while (!list.empty()) delete static_cast<TObject*>(list.back());
}

}  // namespace

const TQnUnit qnDebuggersUnit{"qnDebuggers", &InitializeDebuggers, &FinalizeDebuggers};

}  // namespace qn
