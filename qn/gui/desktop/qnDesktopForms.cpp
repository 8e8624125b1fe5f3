// The desktop window (see the header): construction, status bar, actions,
// the idle pump, the window messages, the desktop timer, the tray icon, the
// barcode collector, the closing protocol and the handling of failures that
// reach the event loop. The start-up sequence is in qnDesktopForms_Startup.cpp.
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/desktop/qnDesktopForms.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Processes.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnCommon_Version.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/browser/qnWebEngines.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/desktop/qnTypeAhead.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/dialogs/qnTimedOks.h"
#include "qn/host/qnActions.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobots.h"

namespace qn {

namespace {

// The window reference that other threads read (qnWakeDesktop) is guarded:
// the window clears it under the lock before it goes, so a post never
// reaches a window being destroyed.
std::mutex gWindowLock;
TQnDesktopForm* gDesktopForm = nullptr;

// The debug request is kept between runs in the per-user temporary folder
// (the drive path of old has no meaning here).
std::string DebugRequestFile() { return qnTemporary() + "DEBUGREQUEST.XML"; }
constexpr int kTrayTipLength = 62;

// The connection indicator's six pictures: 0 no login (grey), 1 not
// connected (red), 2..5 traffic (green, the bright quarter turning).
QPixmap ConnectionPicture(int Index) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(2, 2, 12, 12);
  if (Index <= 1) {
    p.setBrush(Index == 0 ? QColor(160, 160, 160) : QColor(200, 30, 30));
    p.setPen(Qt::NoPen);
    p.drawEllipse(r);
    return pm;
  }
  p.setBrush(QColor(0, 140, 0));
  p.setPen(Qt::NoPen);
  p.drawEllipse(r);
  p.setBrush(QColor(120, 255, 120));
  p.drawPie(r, (90 - (Index - 2) * 90) * 16, 90 * 16);
  return pm;
}

// The tray icon's frame: the application icon with a dot that walks round.
QIcon TrayFrame(const QIcon& Base, int Frame) {
  QPixmap pm = Base.isNull() ? QPixmap(16, 16) : Base.pixmap(16, 16);
  if (Base.isNull()) pm.fill(QColor(40, 80, 160));
  QPainter p(&pm);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 200, 0));
  static const QPoint spots[6] = {{2, 2}, {7, 1}, {12, 2}, {12, 11}, {7, 12}, {2, 11}};
  p.drawEllipse(QRect(spots[Frame % 6], QSize(3, 3)));
  return QIcon(pm);
}

bool IsKeyForBarcode(int Key) { return Key == Qt::Key_Return || Key == Qt::Key_Enter || (Key >= Qt::Key_0 && Key <= Qt::Key_9); }

// Events that do not count as new input for the idle pump: those the idle
// pass itself causes by painting and laying out.
bool IsQuietEvent(QEvent::Type T) {
  switch (static_cast<int>(T)) {
    case kQnIdleEvent:
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
    case QEvent::LayoutRequest:
    case QEvent::Polish:
    case QEvent::PolishRequest:
    case QEvent::ChildPolished:
    case QEvent::ActionChanged:
    case QEvent::DeferredDelete:
    case QEvent::ToolTipChange:
    case QEvent::WindowTitleChange:
    case QEvent::StatusTip:
    case QEvent::ApplicationPaletteChange:
      return true;
    default:
      return false;
  }
}

}  // namespace

QN_DEFINE_CLASS(TQnDesktopForm);

QIcon qnApplicationIcon() {
  if (TQnImageServer* server = ImageServer()) {
    if (std::unique_ptr<TQnIcon> icon = server->ApplicationIcon()) {
      QIcon result;
      for (const QImage& image : icon->Images) result.addPixmap(QPixmap::fromImage(image));
      return result;
    }
  }
  return QApplication::windowIcon();
}

TQnDesktopForm* qnDesktopForm() { return gDesktopForm; }

void qnDesktopNoteActivity() {
  if (TQnDesktopForm* f = qnDesktopForm()) f->NoteActivity();
}

bool qnScriptResultTrue(const Variant& V) {
  switch (V.VarType()) {
    case varEmpty:
    case varNull: return true;
    case varString: return qnToBoolean(V.AsString(), true);
    case varOleStr: return true;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate: return V.AsDouble() != 0;
    default: return V.IsArray() || V.AsInt64() != 0;
  }
}

// ---------------------------------------------------------------------------
// Status bar

TQnStatusBar::TQnStatusBar(QWidget* Parent) : QWidget(Parent) { setFixedHeight(20); }

void TQnStatusBar::InsertPanel(int Index, const TQnStatusPanel& Panel) {
  FPanels.insert(FPanels.begin() + Index, Panel);
  update();
}

void TQnStatusBar::DeletePanel(int Index) {
  FPanels.erase(FPanels.begin() + Index);
  update();
}

void TQnStatusBar::SetPanelText(int Index, const std::string& Text) {
  FPanels[Index].Text = Text;
  repaint();
}

QColor qnProgressPanelColor(const std::string& Text, int Width, int& Filled) {
  const int percent = std::clamp(qnToInteger(qnTrim(Text), 100), 0, 100);
  Filled = Width * percent / 100;
  if (percent == 100) return QApplication::palette().color(QPalette::Button);
  const int b = percent * 255 / 100;
  return QColor(255 - b, b, 0);
}

void TQnStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor face = palette().color(QPalette::Button);
  p.fillRect(rect(), face);
  // Every panel has its width except the last, which takes the rest.
  int x = 0;
  const int count = PanelCount();
  for (int i = 0; i < count; ++i) {
    const TQnStatusPanel& panel = FPanels[i];
    const int w = i == count - 1 ? std::max(panel.Width, width() - x) : panel.Width;
    const QRect r(x, 0, w, height());
    x += w;
    if (panel.Bevel) {
      p.setPen(palette().color(QPalette::Light));
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(palette().color(QPalette::Dark));
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
    }
    const QRect inner = r.adjusted(1, 1, -1, -1);
    if (panel.OwnerDraw && i == count - 2) {
      p.drawPixmap(r.topLeft() - QPoint(1, 1), ConnectionPicture(ConnectionImage % 6));
    } else if (panel.OwnerDraw) {
      int filled = 0;
      const QColor c = qnProgressPanelColor(panel.Text, inner.width(), filled);
      p.fillRect(inner, face);
      p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), c);
    } else {
      const Qt::Alignment a = panel.Alignment == taRightJustify ? Qt::AlignRight
                              : panel.Alignment == taCenter     ? Qt::AlignHCenter
                                                                : Qt::AlignLeft;
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(inner.adjusted(2, 0, -2, 0), a | Qt::AlignVCenter, qnQStr(panel.Text));
    }
  }
}

// ---------------------------------------------------------------------------
// Construction

TQnDesktopForm::TQnDesktopForm(TComponent* AOwner) : TQnForm(AOwner) {
  // Creation step 1: the DDE server comes before anything of the window.
  if (qnHasSwitch('@')) qnDdeServerInit(qnSwitchValue('@'));
  // A new desktop runs the program anew (tests make several in turn).
  qnSetProgramClosing(false);

  setWindowTitle(QStringLiteral("Desktop"));
  qnSetHelpKeyword(this, "desktop#top");
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint);
  resize(875, 701);
  // The program ends when this window closes, never because a message box
  // closed while this window was hidden.
  QApplication::setQuitOnLastWindowClosed(false);

  try {
    qnSetEngineVersion(qnVersion());
  } catch (const std::exception& E) {
    // A program file without a version block keeps "?".
    qnTrace(std::string("Engine version: ") + E.what());
  }
  {
    std::lock_guard<std::mutex> lock(gWindowLock);
    gDesktopForm = this;
  }
  DesktopAnimateHook = [this](const std::string& Text, int) {
    if (FStatusBar) FStatusBar->SetPanelText(FStatusBar->PanelCount() - 1, Text);
  };
  ActionRunHook = [](TAction*) { qnDesktopNoteActivity(); };
  // Keys typed while a dialog is on its way go to the dialog.
  qnTypeAheadStart();
  qnSplashStart();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  MainMenu = new QMenuBar(this);
  layout->setMenuBar(MainMenu);
  DesktopView = new TQnViewFrame(this);
  DesktopView->setParent(this);
  DesktopView->SetCaption("Desktop");
  DesktopView->OnFindAction = TQnFindActionEvent(
      [](void* Data, TObject*, const std::string& Name, TAction*& Action) {
        Action = static_cast<TQnDesktopForm*>(Data)->FindDesktopAction(Name);
      },
      this);
  qn::DesktopView = DesktopView;
  layout->addWidget(DesktopView, 1);
  FStatusBar = new TQnStatusBar(this);
  layout->addWidget(FStatusBar);
  TQnStatusPanel indicator;
  indicator.Width = 20;
  indicator.Bevel = false;
  indicator.OwnerDraw = true;
  FStatusBar->InsertPanel(0, indicator);
  TQnStatusPanel hint;
  hint.Width = 50;
  hint.Bevel = false;
  FStatusBar->InsertPanel(1, hint);

  // The dock sites fill the desktop view's client area.
  auto* clientLayout = new QVBoxLayout(DesktopView->ContentParent());
  clientLayout->setContentsMargins(0, 0, 0, 0);
  DockArea = new TQnDockArea(DesktopView->ContentParent());
  clientLayout->addWidget(DockArea);
  LeftDockFrame = DockArea->LeftDockFrame;
  ClientDockFrame = DockArea->ClientDockFrame;
  RightDockFrame = DockArea->RightDockFrame;

  DesktopActionList = new TActionList(this);
  CreateActions();
  MainMenuItem = MainMenu->addAction(FileExitAction->text());
  connect(MainMenuItem, &QAction::triggered, this, [this] { qnGuarded([this] { FileExitAction->Execute(); }); });

  TaskBarPopupMenu = new QMenu(this);
  TaskBarPopupMenu->addAction(WindowRestoreAction);
  TaskBarPopupMenu->addAction(WindowHideAction);
  TaskBarPopupMenu->addAction(SetupApplicationRestartAction);
  TaskBarPopupMenu->addSeparator();
  TaskBarPopupMenu->addAction(HelpAboutAction);
  TaskBarPopupMenu->addSeparator();
  TaskBarPopupMenu->addAction(FileExitAction);

  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
    if (!FDestroying && Now) qnFrameActivate(Now);
  });

  try {
    FDesktop = new TQnDesktop(this);
    FDesktop->SetActionList(DesktopActionList);
  } catch (...) {
    OperationDummyAction->SetVisible(false);
    throw;
  }
  OperationDummyAction->SetVisible(false);

  DesktopTimer = new QTimer(this);
  DesktopTimer->setInterval(50);
  connect(DesktopTimer, &QTimer::timeout, this, [this] { qnGuarded([this] { DesktopTimerTick(); }); });
  DesktopTimer->start();

  // The idle pump: one pass each time the loop is about to wait, unless
  // nothing happened since the last pass.
  qApp->installEventFilter(this);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    FAboutToBlock = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (FIdlePosted || FIdleSinceEvent || FDestroying) return;
      FIdlePosted = true;
      QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kQnIdleEvent)), Qt::LowEventPriority);
    });
  }
}

TQnDesktopForm::~TQnDesktopForm() {
  // The window leaves the other threads' reach first.
  {
    std::lock_guard<std::mutex> lock(gWindowLock);
    if (gDesktopForm == this) gDesktopForm = nullptr;
  }
  FDestroying = true;
  disconnect(FAboutToBlock);
  // The dialog's own destructor still moves the focus: a handler of this
  // window must not see it.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  qApp->removeEventFilter(this);
  if (TrayIcon) TrayIcon->hide();
  // The splash screen shown from the constructor ends with the start-up; a
  // window that skipped it, or is freed before it ran, takes its splash
  // screen along, or the next window could not show its own.
  qnSplashEnd();
  DesktopAnimateHook = nullptr;
  ActionRunHook = nullptr;
  qnTypeAheadStop();
  ModalBeginHook = nullptr;
  ModalEndHook = nullptr;
  if (qn::DesktopView == DesktopView) qn::DesktopView = nullptr;
  if (FDesktop) {
    try {
      FDesktop->Clear();
    } catch (const std::exception& E) {
      qnTrace(std::string("Desktop clear: ") + E.what());
    }
    delete FDesktop;
    FDesktop = nullptr;
  }
}

TQnInterface* TQnDesktopForm::QnInterface() { return FDesktop; }

void TQnDesktopForm::CreateActions() {
  struct TSpec {
    TAction** Field;
    const char* Name;
    const char* Category;
    const char* Caption;
    const char* Hint;
  };
  const TSpec specs[] = {
      {&FileExitAction, "FileExitAction", "Soubor", "Konec", "Ukončit aplikaci"},
      {&FileCloseAction, "FileCloseAction", "Soubor", "Zavřít", "Zavřít aktivní aplikaci"},
      {&FileLoginAction, "FileLoginAction", "Soubor", "Přihlásit se", "Přihlásti se k serveru"},
      {&FileChangePasswordAction, "FileChangePasswordAction", "Soubor", "Změna hesla...", "Změnit heslo"},
      {&FileShowRangesAction, "FileShowRangesAction", "Soubor", "Práva a vlastnosti",
       "Zobrazit práva a vlastnosti"},
      {&SetupClearCacheAction, "SetupClearCacheAction", "Nastavení", "Zapomenout",
       "Zapomenout vyrovnávací paměť načtených dokumentů"},
      {&SetupDatobotTestAction, "SetupDatobotTestAction", "Nastavení", "Test datobotu", ""},
      {&SetupApplicationRestartAction, "SetupApplicationRestartAction", "Nastavení", "Restart aplikace",
       "Restartovat celou aplikaci"},
      {&SetupDatobotCommunicationAction, "SetupDatobotCommunicationAction", "Nastavení", "Trasování komunikace",
       "Nastavení úrovně trasování komunikace"},
      {&SetupClearServerCacheAction, "SetupClearServerCacheAction", "Nastavení", "Zapomenout na serveru",
       "Vymazat vyrovnávací paměť na serveru"},
      {&HelpAboutAction, "HelpAboutAction", "Nápověda", "O aplikaci...", "Zobrazit informace o aplikaci"},
      {&HelpHelpAction, "HelpHelpAction", "Nápověda", "Co je to?", "Nápověda k prvku v blizkosti myši"},
      {&HelpInfoAction, "HelpInfoAction", "Nápověda", "Informace o aplikaci",
       "Aktuální informace o aplikaci stahované ze serveru"},
      {&WindowDebuggersAction, "WindowDebuggersAction", "Window", "Ladící okna", "Zobrazí ladící okna"},
      {&WindowShowTraceAction, "WindowShowTraceAction", "Window", "Trasování", "Zobrazit trasovací okno"},
      {&WindowHideAction, "WindowHideAction", "Window", "Skrýt", "Skýt aplikaci na lištu"},
      {&WindowRestoreAction, "WindowRestoreAction", "Window", "Obnovit", "Obnovit zobrazení aplikace"},
      {&OperationDummyAction, "OperationDummyAction", "Operace", "Operace", "Další operace a funkce nad daty"},
  };
  for (const TSpec& s : specs) {
    auto* a = new TAction(this);
    a->SetName(s.Name);
    a->SetCategory(qnUtf8ToCp1250(s.Category));
    a->SetCaption(qnUtf8ToCp1250(s.Caption));
    a->SetHint(qnUtf8ToCp1250(s.Hint));
    a->SetActionList(DesktopActionList);
    *s.Field = a;
  }
  FileExitAction->SetHelpKeyword("fileexitaction");
  FileExitAction->SetShortCut(qnToShortCut("Alt+F4"));
  SetupClearCacheAction->SetShortCut(qnToShortCut("Ctrl+Alt+Shift+R"));
  HelpHelpAction->SetHelpKeyword("desktop#whatis");
  WindowDebuggersAction->SetShortCut(qnToShortCut("Ctrl+Alt+Shift+D"));

  // The edit actions work on the focused control; the window-arrangement
  // actions exist for documents that name them and stay disabled.
  struct TEditSpec {
    const char* Name;
    const char* Caption;
    const char* ShortCut;
    const char* Secondary;
    const char* Slot;
  };
  const TEditSpec edits[] = {
      {"EditCutAction", "Vyjmout", "Ctrl+X", "Ctrl+Del", "cut"},
      {"EditCopyAction", "Kopírovat", "Ctrl+C", "Ctrl+Ins", "copy"},
      {"EditPasteAction", "Vložit", "Ctrl+V", "Shift+Ins", "paste"},
      {"EditSelectAllAction", "Vybrat vše", "Ctrl+A", "", "selectAll"},
      {"EditUndoAction", "Vrátit", "Ctrl+Z", "", "undo"},
      {"EditDeleteAction", "Vymazat", "Del", "", "del"},
  };
  for (const TEditSpec& e : edits) {
    auto* a = new TAction(this);
    a->SetName(e.Name);
    a->SetCategory(qnUtf8ToCp1250("Úpravy"));
    a->SetCaption(qnUtf8ToCp1250(e.Caption));
    a->SetShortCut(qnToShortCut(e.ShortCut));
    if (*e.Secondary) a->AddSecondaryShortCut(qnToShortCut(e.Secondary));
    a->SetActionList(DesktopActionList);
    const std::string slot = e.Slot;
    a->setProperty(kQnEditOperationProperty, QString::fromLatin1(e.Slot));
    QObject::connect(a, &QAction::triggered, a, [slot] { qnEditFocused(slot); });
  }
  for (const char* name : {"WindowClose1", "WindowCascade1", "WindowTileHorizontal1", "WindowTileVertical1",
                           "WindowMinimizeAll1", "WindowArrange1"}) {
    auto* a = new TAction(this);
    a->SetName(name);
    a->SetCategory("Window");
    a->SetEnabled(false);
    a->SetActionList(DesktopActionList);
  }
  static const char* const arrangeCaptions[] = {"C&lose", "&Cascade", "Tile &Horizontally", "&Tile Vertically",
                                                "&Minimize All", "&Arrange"};
  for (int i = 0; i < 6; ++i)
    DesktopActionList->Actions(DesktopActionList->ActionCount() - 6 + i)->SetCaption(arrangeCaptions[i]);
  // Without a handler the action stays disabled.
  SetupClearServerCacheAction->SetEnabled(false);
  for (TAction* a : {FileExitAction, SetupClearCacheAction, WindowDebuggersAction}) addAction(a);

  FileExitAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionExit>(this);
  FileExitAction->OnUpdate = TNotifyEvent::Of<&TQnDesktopForm::UpdateEnabled>(this);
  FileCloseAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionClose>(this);
  FileLoginAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionLogin>(this);
  FileLoginAction->OnUpdate = TNotifyEvent::Of<&TQnDesktopForm::UpdateLogin>(this);
  FileChangePasswordAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionChangePassword>(this);
  FileChangePasswordAction->OnUpdate = TNotifyEvent::Of<&TQnDesktopForm::UpdateChangePassword>(this);
  FileShowRangesAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionShowRanges>(this);
  SetupClearCacheAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionClearCache>(this);
  SetupDatobotTestAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionDatobotTest>(this);
  SetupDatobotTestAction->OnUpdate = TNotifyEvent::Of<&TQnDesktopForm::UpdateDatobotTest>(this);
  SetupApplicationRestartAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionRestart>(this);
  SetupDatobotCommunicationAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionCommunication>(this);
  HelpAboutAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionAbout>(this);
  HelpHelpAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionHelp>(this);
  HelpInfoAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionInfo>(this);
  WindowDebuggersAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionDebuggers>(this);
  WindowDebuggersAction->OnUpdate = TNotifyEvent::Of<&TQnDesktopForm::UpdateDebuggers>(this);
  WindowShowTraceAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionShowTrace>(this);
  WindowShowTraceAction->OnUpdate = TNotifyEvent::Of<&TQnDesktopForm::UpdateShowTrace>(this);
  WindowHideAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionHide>(this);
  WindowRestoreAction->OnExecute = TNotifyEvent::Of<&TQnDesktopForm::ActionRestore>(this);
}

// ---------------------------------------------------------------------------
// Status panels, caption, window operations

void TQnDesktopForm::InsertStatusPanel(const std::string& Id, int Width, TAlignment Alignment, bool Progress) {
  TQnStatusPanel p;
  p.Width = Width;
  p.Alignment = Alignment;
  p.OwnerDraw = Progress;
  FStatusBar->InsertPanel(static_cast<int>(FPanelIds.size()), p);
  FPanelIds.push_back(Id);
}

void TQnDesktopForm::ClearStatusPanels() {
  while (FStatusBar->PanelCount() > 2) FStatusBar->DeletePanel(0);
  FPanelIds.clear();
}

int TQnDesktopForm::StatusPanelIndex(const std::string& Id) const {
  for (size_t i = 0; i < FPanelIds.size(); ++i)
    if (FPanelIds[i] == Id) return static_cast<int>(i);
  return -1;
}

std::string TQnDesktopForm::StatusPanelText(const std::string& Id) const {
  const int i = StatusPanelIndex(Id);
  return i < 0 ? std::string() : FStatusBar->Panel(i).Text;
}

void TQnDesktopForm::SetStatusPanelText(const std::string& Id, const std::string& Text) {
  const int i = StatusPanelIndex(Id);
  if (i >= 0) FStatusBar->SetPanelText(i, Text);
}

std::string TQnDesktopForm::Caption() const { return qnStdStr(windowTitle()); }
void TQnDesktopForm::SetCaption(const std::string& Text) { setWindowTitle(qnQStr(Text)); }
std::string TQnDesktopForm::Hint() const { return qnStdStr(toolTip()); }
void TQnDesktopForm::SetHint(const std::string& Text) { setToolTip(qnQStr(Text)); }

void TQnDesktopForm::UpdateCaption() {
  std::string base = Caption();
  if (const size_t cut = base.find(" - "); cut != std::string::npos) base.resize(cut);
  TQnAffinity* a = DefaultAffinity();
  if (a && a->Authenticated()) {
    qnSetApplicationTitle(a->LoginName() + ": " + base);
    SetCaption(base + " - " + a->FullName() + " (" + a->LoginName() + "@" + a->Server() + ")");
  } else {
    SetCaption(base);
  }
}

void TQnDesktopForm::Maximize() {
  Restore();
  showMaximized();
}
void TQnDesktopForm::Minimize() { showMinimized(); }
bool TQnDesktopForm::Minimized() const { return isMinimized() || (windowState() & Qt::WindowMinimized); }
void TQnDesktopForm::Restore() {
  if (isMinimized()) showNormal();
  BringToFront();
}
void TQnDesktopForm::BringToFront() {
  if (!isVisible()) return;
  raise();
  activateWindow();
}

void TQnDesktopForm::HideToTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!TrayIcon) {
      TrayIcon = new QSystemTrayIcon(this);
      connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason R) {
        if (R == QSystemTrayIcon::DoubleClick) PostTrayMessage(0x203);
        else if (R == QSystemTrayIcon::Context) PostTrayMessage(0x205);
      });
    }
    TrayIcon->setIcon(QApplication::windowIcon());
    TrayIcon->setToolTip(qnQStr(qnApplicationTitle().substr(0, kTrayTipLength)));
    TrayIcon->show();
  } else {
    qnTrace("No system tray: the window hides without a tray icon");
  }
  TrayAnimationStep();
  hide();
}

void TQnDesktopForm::RestoreFromTray() {
  if (!isVisible() && TrayIcon) TrayIcon->hide();
  show();
}

void TQnDesktopForm::PostTrayMessage(int LParam) {
  QCoreApplication::postEvent(this, new TQnMessageEvent(kQnTrayMessage, LParam));
}

void TQnDesktopForm::TrayAnimationStep() {
  if (FDestroying) return;
  FTrayFrame = (FTrayFrame + 1) % 6;
  if (!isVisible() && TrayIcon && TrayIcon->isVisible()) {
    TrayIcon->setIcon(TrayFrame(QApplication::windowIcon(), FTrayFrame));
    TrayIcon->setToolTip(qnQStr(Caption().substr(0, kTrayTipLength)));
  }
}

TAction* TQnDesktopForm::FindDesktopAction(const std::string& Name) const {
  if (TAction* a = DesktopActionList->FindAction(Name)) return a;
  return FDesktop ? FDesktop->FindAction(Name) : nullptr;
}

TQnAffinity* TQnDesktopForm::DefaultAffinity() const { return qnFindAffinity("default", false); }

// ---------------------------------------------------------------------------
// Actions

void TQnDesktopForm::UpdateEnabled(TObject* Sender) { static_cast<TAction*>(Sender)->SetEnabled(true); }

void TQnDesktopForm::ActionExit(TObject*) { close(); }

void TQnDesktopForm::ActionClose(TObject*) {
  if (FDesktop) FDesktop->Clear();
}

void TQnDesktopForm::ActionLogin(TObject*) { LoginDefault(); }

void TQnDesktopForm::LoginDefault() {
  delete DefaultAffinity();
  UpdateCaption();
  qnCreateAffinity("default", FDefaultAuthority, true);
  UpdateCaption();
  if (!DefaultAffinity()) Terminate(1);
}

void TQnDesktopForm::UpdateLogin(TObject*) {
  TQnAffinity* a = DefaultAffinity();
  FileLoginAction->SetChecked(a && a->Authenticated());
}

void TQnDesktopForm::ActionChangePassword(TObject*) { ChangePassword(""); }

void TQnDesktopForm::UpdateChangePassword(TObject*) {
  TQnAffinity* a = DefaultAffinity();
  FileChangePasswordAction->SetEnabled(a && a->Authenticated());
  FileChangePasswordAction->SetChecked(a != nullptr);
  if (a && a->Expirating()) {
    // The image alternates every second while the password is about to expire.
    const bool odd = (qnTickCount() / 1000) % 2 == 1;
    if (TQnImageServer* server = ImageServer())
      FileChangePasswordAction->SetImageIndex(server->ImageIndex(odd ? "password" : "password2"));
  }
}

void TQnDesktopForm::ChangePassword(const std::string& Reason) {
  TQnAffinity* a = DefaultAffinity();
  if (!a || !a->Authenticated()) return;
  if (!a->ChangePassword(Reason)) return;
  dlgTimedOk(qnUtf8ToCp1250("Heslo bylo změno. Můžete se s ním nyní přihlásit..."), 5000);
  LoginDefault();
}

void TQnDesktopForm::ActionShowRanges(TObject*) { ShowRanges(); }

std::string TQnDesktopForm::RangesText() const {
  TQnAffinity* a = DefaultAffinity();
  if (!a) return {};
  std::string text;
  TStrings* keywords = a->Keywords();
  TStrings* comments = a->KeywordComments();
  for (int i = 0; i < keywords->Count(); ++i) {
    const std::string comment = comments->Values(keywords->Names(i));
    text += "\r\n";
    if (!comment.empty()) text += comment + "/";
    text += keywords->Strings(i);
  }
  return text;
}

void TQnDesktopForm::ShowRanges() {
  if (!DefaultAffinity()) return;
  dlgOk(RangesText());
}

void TQnDesktopForm::ActionClearCache(TObject*) { qnClearAllCache(); }

void TQnDesktopForm::UpdateDatobotTest(TObject*) {
  SetupDatobotTestAction->SetEnabled(FDesktop && FDesktop->GetAccess("debug"));
}

void TQnDesktopForm::ActionDatobotTest(TObject*) {
  try {
    std::string text;
    try {
      text = qnReadFile(DebugRequestFile());
    } catch (const std::exception&) {
      text =
          "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n"
          "<test-request><affinity>default</affinity><caption>...datobot test request</caption>"
          "<job _select=\"system.echo\"/></test-request>";
    }
    if (!dlgEditString("Datobot request:", text, "xml", 0)) return;
    qnWriteFile(DebugRequestFile(), text);
    std::unique_ptr<TQnDocument> request(new TQnDocument(qnNoOwner));
    std::unique_ptr<TQnDocument> result(new TQnDocument(qnNoOwner));
    request->SetXmlString(text);
    const std::string error = qnDatobotRequest(request.get(), result.get());
    dlgViewString("Result=" + error, result->XmlString(), "xml", 3);
  } catch (const std::exception& E) {
    qnTrace(std::string("Datobot test request: ") + E.what());
  }
}

void TQnDesktopForm::ActionRestart(TObject*) { qnRestartApp(); }

void TQnDesktopForm::ActionCommunication(TObject*) {
  TQnAffinity* a = DefaultAffinity();
  if (!a || !a->Datobot()) return;
  std::string value = std::to_string(a->Datobot()->Trace());
  if (!dlgInputQuery(qnUtf8ToCp1250("Úroveň trasování:"), value)) return;
  const int level = qnToInteger(value, -1);
  if (level >= 0) a->Datobot()->SetTrace(level);
}

void TQnDesktopForm::ActionAbout(TObject*) { qnShowAbout(); }

void TQnDesktopForm::ActionHelp(TObject*) {
  // From a menu item with an action: that action's help; otherwise the
  // control under the mouse.
  if (auto* item = dynamic_cast<QAction*>(HelpHelpAction->ActionComponent())) {
    const std::string keyword = qnMenuHelpKeyword(item);
    if (!keyword.empty() && ShowHelpHook) {
      ShowHelpHook(keyword);
      return;
    }
  }
  HelpAt(QCursor::pos());
}

void TQnDesktopForm::ActionInfo(TObject*) { ShowAppInfo(true); }

void TQnDesktopForm::ShowAppInfo(bool Hard) {
  try {
    TQnAffinity* a = DefaultAffinity();
    if (!a || !a->AppInfo()) return;
    std::unique_ptr<TQnDocument> definition(qnDocumentLoad(qnNoOwner, "/app-info/app-info.xml", false));
    a->AppInfo()->SetValues("/*/custom/hard", Hard ? "1" : "0");
    a->AppInfo()->SetValues("/*/custom/version", qnEngineVersion());
    dlgModalForm(definition.get(), a->AppInfo());
  } catch (const std::exception& E) {
    qnTrace(std::string("Application information: ") + E.what());
  }
}

void TQnDesktopForm::ActionDebuggers(TObject*) { qnShowDebuggerWindows(); }

void TQnDesktopForm::UpdateDebuggers(TObject*) {
  const bool any = qnDebuggerWindowCount() > 0;
  WindowDebuggersAction->SetEnabled(any);
  WindowDebuggersAction->SetVisible(any);
}

void TQnDesktopForm::ActionShowTrace(TObject*) { qnShowTrace(); }
void TQnDesktopForm::UpdateShowTrace(TObject*) { WindowShowTraceAction->SetChecked(qnTraceWindowExists()); }
void TQnDesktopForm::ActionHide(TObject*) { HideToTray(); }
void TQnDesktopForm::ActionRestore(TObject*) { RestoreFromTray(); }

// ---------------------------------------------------------------------------
// The idle pump

void TQnDesktopForm::IdlePass() {
  qnFlushTrace();
  if (FIdleDepth > 0) return;
  ++FIdleDepth;
  struct TDepth {
    int& Depth;
    ~TDepth() { --Depth; }
  } depth{FIdleDepth};

  const bool startedBefore = FStarted;
  if (!FStarted) StartupPass();
  if (FTerminating) return;
  // An application that shows forms has its web engine started in the idle
  // time after its user or the application first acted (a pass after the
  // one that showed the window at the earliest), not with its first form,
  // and never before the window: the engine's hundred megabytes and more
  // are not taken by a desktop that only stands there.
  if (startedBefore && FActivitySeen && !FWarmUpAsked && isVisible() && !FClosed && !qnProgramClosing() &&
      qnScriptUnitUsed("QnHtmlForm")) {
    FWarmUpAsked = true;
    qnWarmUpWhenIdle(this);
  }

  qnReleaseOne();
  qnIdleCalcs();
  IdleModules();
  qnProcessDatobots();
  if (!PendingCommand.empty()) {
    const std::string command = PendingCommand;
    struct TClear {
      std::string& Command;
      ~TClear() { Command.clear(); }
    } clear{PendingCommand};
    if (FDesktop) {
      Variant result;
      const Variant args[] = {Variant::String(command)};
      FDesktop->RunProc("On_Dde_Message", Variant::Null(), result, args);
    }
  }
  if (TQnAffinity* a = DefaultAffinity(); a && !a->WantChangePassword().empty()) {
    const std::string reason = a->WantChangePassword();
    a->SetWantChangePassword("");
    ChangePassword(reason);
  }
  // The top tool bar shows while it holds a button besides the invisible
  // focus sink, its first control; ButtonCount leaves the sink out.
  if (DesktopView) DesktopView->TopToolBar->setVisible(DesktopView->TopToolBar->ButtonCount() > 0);
}

void TQnDesktopForm::StartupPass() {
  qnAnimate("+Initializing desktop", 0);
  std::exception_ptr failure;
  try {
    RunStartupSequence();
    if (!FTerminating) {
      ModalBeginHook = [] {
        if (TQnDesktop* d = qnDesktop()) d->IncreaseModalCount();
      };
      ModalEndHook = [] {
        if (TQnDesktop* d = qnDesktop()) d->DecreaseModalCount();
      };
      // Every temporary file of the program ("QN" and anything after it)
      // older than a minute: the files of earlier runs, whatever application
      // made them; the folder is the user's own.
      qnCleanupTempFiles("", 1.0 / 1440);
    }
  } catch (const std::exception& E) {
    qnTrace(E.what());
    try {
      throw QnException(qnUtf8ToCp1250("Chyba při spouštění - program bude ukončen!"), &E, true);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  qnAnimate("-desktop initialized", 0);
  FStarted = true;
  if (!FTerminating) {
    // A window that will hold pages gets their kind of native window before
    // it first shows, so that it keeps one for the program's life.
    if (qnScriptUnitUsed("QnHtmlForm")) qnWebEnginePrepareWindow(this);
    if (!FDesktop || FDesktop->Visible()) show();
    qnSplashEnd();
    UpdateCaption();
    if (TQnAffinity* a = DefaultAffinity(); a && a->AppInfo()) ShowAppInfo(false);
    if (isVisible()) Maximize();
  } else {
    qnSplashEnd();
  }
  if (failure) std::rethrow_exception(failure);
}

void TQnDesktopForm::DesktopTimerTick() {
  TrayAnimationStep();
  qnIdleCalcs();
  int image = 0;
  TQnAffinity* a = DefaultAffinity();
  if (a && a->Active()) {
    if (!a->Connected()) {
      image = 1;
    } else {
      TQnDatobot* d = a->Datobot();
      const uint32_t total = static_cast<uint32_t>(d->RxBytes()) + static_cast<uint32_t>(d->TxBytes());
      image = FStatusBar->ConnectionImage;
      if (total != FLastByteCount) {
        if (total >= FLastByteCount && total - FLastByteCount >= 10) FTrafficCountdown = 10;
        else FTrafficCountdown = std::max(FTrafficCountdown, 2);
        FLastByteCount = total;
      }
      // Connected and quiet: the last picture stays.
      if (FTrafficCountdown > 0) {
        --FTrafficCountdown;
        ++image;
        if (image < 2 || image > 5) image = 2;
      }
    }
  }
  // Every other part of the bar repaints when it changes; this tick only
  // has the indicator to show. A window that holds a web page is composed
  // as a whole on each repaint (in software where there is no GPU), so a
  // repaint twenty times a second whether or not anything changed kept a
  // loaded machine's main thread busy enough to starve the page it waited
  // for.
  if (FStatusBar->ConnectionImage != image) {
    FStatusBar->ConnectionImage = image;
    FStatusBar->repaint();
  }
}

// ---------------------------------------------------------------------------
// Events

bool TQnDesktopForm::event(QEvent* E) {
  switch (static_cast<int>(E->type())) {
    case kQnIdleEvent:
      FIdlePosted = false;
      FIdleSinceEvent = true;
      qnGuarded([this] { IdlePass(); });
      return true;
    case kQnCompletionMessage:
      qnGuarded([] { IdleModules(); });
      return true;
    case kQnBarcodeMessage:
      qnGuarded([this] { BarcodeMessage(); });
      return true;
    case kQnTrayMessage:
      qnGuarded([this, E] { TrayMessage(static_cast<TQnMessageEvent*>(E)->LParam); });
      return true;
    default:
      return TQnForm::event(E);
  }
}

void TQnDesktopForm::TrayMessage(int LParam) {
  if (LParam == 0x203) {
    if (isVisible()) HideToTray();
    else RestoreFromTray();
  } else if (LParam == 0x205) {
    TaskBarPopupMenu->popup(QCursor::pos());
  }
}

void TQnDesktopForm::BarcodeMessage() {
  std::string code = FBarcode;
  // The buffer starts with the Enter that began it or the first digit.
  if (!code.empty() && code[0] == '\r') code.erase(0, 1);
  if (FBarcode.empty()) return;
  FBarcode.clear();
  // Two Enters in a row are no code: nothing to show.
  if (code.empty()) return;
  dlgOk("BARCODE: " + code);
}

// Every object of the application passes here, the web engine's private
// ones too, whose type information the undefined-behaviour checker cannot
// see: it would take each call on them for a call on a foreign object.
__attribute__((no_sanitize("vptr"))) bool TQnDesktopForm::eventFilter(QObject* Watched, QEvent* E) {
  const QEvent::Type t = E->type();
  if (!IsQuietEvent(t)) FIdleSinceEvent = false;
  if (t == QEvent::StatusTip && FStatusBar) {
    // The application hint goes into the last panel.
    FStatusBar->SetPanelText(FStatusBar->PanelCount() - 1, qnStdStr(static_cast<QStatusTipEvent*>(E)->tip()));
  }
  if (Watched->isWidgetType()) {
    if (t == QEvent::KeyPress) {
      // A key press that no widget takes travels up the parents, and this
      // filter sees it at each one: the same event, with the same time
      // stamp. The collector counts key presses, not those steps.
      auto* k = static_cast<QKeyEvent*>(E);
      auto* w = static_cast<QWidget*>(Watched);
      const bool again = k == FLastKeyEvent && k->timestamp() == FLastKeyTime && FLastKeyWidget &&
                         w->isAncestorOf(FLastKeyWidget);
      FLastKeyEvent = k;
      FLastKeyWidget = w;
      if (!again) FilterKey(k->key(), k->timestamp());
    } else if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease ||
               t == QEvent::MouseButtonDblClick) {
      FLastActivityTick = qnTickCount();
    }
    if (t == QEvent::KeyPress || t == QEvent::MouseButtonPress) FActivitySeen = true;
  }
  if ((t == QEvent::ShortcutOverride || t == QEvent::KeyPress) && PreviewKey(Watched, E)) return true;
  return TQnForm::eventFilter(Watched, E);
}

// Key preview: the window's shortcuts win over its controls. An editor claims
// keys such as Ctrl+E and Ctrl+K for itself (end of line, delete to the end
// of line), and an action that no menu or tool bar shows has no shortcut of
// Qt's at all: a key that the shortcut search would run now is claimed from
// the focused control when it asks, and run when its press arrives. The
// desktop's edit actions work on the focused control with the control's own
// keys, which are left to it; so are the keys of a control that judges its
// keys itself (the web view, which runs them in the page's order).
bool TQnDesktopForm::PreviewKey(QObject* Watched, QEvent* E) {
  // The override goes to the focus object, which may be an inner object of
  // the web engine: the focused widget stands for it.
  QWidget* w = QApplication::focusWidget();
  if (!w || (w->window() != this && qnShortCutsGoOn(w->window()) != this) ||
      w->property(kQnJudgesOwnKeysProperty).toBool())
    return false;
  auto* k = static_cast<QKeyEvent*>(E);
  const int combination = k->keyCombination().toCombined() & ~Qt::KeypadModifier;
  const QKeySequence key(QKeyCombination::fromCombined(combination));
  if (E->type() == QEvent::ShortcutOverride) {
    FPreviewKey = 0;
    if (Watched != QGuiApplication::focusObject() || k->key() == Qt::Key_unknown) return false;
    QAction* a = nullptr;
    qnGuarded([&] { a = qnFrameShortCutAction(key); });
    if (!a || a->property(kQnEditOperationProperty).isValid()) return false;
    // Accepted, the override keeps the key from Qt's shortcuts and hands its
    // press to the focused control, where the filter takes it first.
    FPreviewKey = combination;
    k->accept();
    return true;
  }
  if (Watched != w || FPreviewKey == 0 || FPreviewKey != combination) return false;
  FPreviewKey = 0;
  bool taken = false;
  qnGuarded([&] { taken = qnFrameShortCut(key); });
  return taken;
}

void TQnDesktopForm::FilterKey(int Key, uint64_t Time) {
  if (IsKeyForBarcode(Key)) {
    const bool enter = Key == Qt::Key_Return || Key == Qt::Key_Enter;
    const char c = enter ? '\r' : static_cast<char>('0' + (Key - Qt::Key_0));
    if (Time >= FLastKeyTime + 30 || FBarcode.empty()) {
      FBarcode = std::string(1, c);
    } else if (enter) {
      QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kQnBarcodeMessage)));
    } else {
      FBarcode += c;
    }
  } else {
    FBarcode.clear();
  }
  FLastActivityTick = qnTickCount();
  FLastKeyTime = Time;
}

void TQnDesktopForm::keyPressEvent(QKeyEvent* E) {
  if (E->key() != Qt::Key_unknown) {
    const QKeySequence key(E->keyCombination());
    if (qnFrameShortCut(key) || (MainMenu && qnMenuShortCut(MainMenu->actions(), key))) {
      E->accept();
      return;
    }
  }
  TQnForm::keyPressEvent(E);
}

// ---------------------------------------------------------------------------
// Closing

bool TQnDesktopForm::CloseQuery() {
  bool may = AllFramesCanClose(true);
  if (may && FDesktop) {
    Variant result;
    FDesktop->RunProc("On_CloseQuery", Variant::Boolean(true), result, {});
    may = qnScriptResultTrue(result);
  }
  if (may)
    if (TQnAffinity* a = qnFindAffinity("default", false)) a->Logout();
  return may;
}

void TQnDesktopForm::closeEvent(QCloseEvent* E) {
  bool may = false;
  qnGuarded([&] { may = CloseQuery(); });
  if (!may) {
    E->ignore();
    return;
  }
  NotifyAllFrames();
  E->accept();
  FClosed = true;
  // Waits still running (a page loading) end at once, quietly, and the
  // engine's warm-up page goes now rather than at the engine's end.
  qnSetProgramClosing(true);
  qnEndWarmUp();
  QuitLoop();
}

void TQnDesktopForm::Terminate(int Code) {
  FTerminating = true;
  if (Code != 0) FExitCode = Code;
  qnSetProgramClosing(true);
  qnEndWarmUp();
  QuitLoop();
}

void TQnDesktopForm::QuitLoop() {
  // Asked with no event loop running (the window driven directly), the
  // application would refuse every later loop, modal dialogs included.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(FExitCode);
}

// ---------------------------------------------------------------------------
// Failures that reach the event loop

void TQnDesktopForm::HandleApplicationException(std::exception_ptr Error) {
  std::string message, className;
  bool critical = false;
  try {
    std::rethrow_exception(Error);
  } catch (const QnException& E) {
    message = E.Message();
    className = E.ClassName();
    critical = E.Critical();
  } catch (const Exception& E) {
    message = E.Message();
    className = qnExceptionClassName(E);
  } catch (const std::exception& E) {
    message = E.what();
    className = qnExceptionClassName(E);
  } catch (...) {
    message = "Unknown exception";
  }
  qnTrace("Exception: " + message);
  if (TQnAffinity* a = DefaultAffinity()) {
    try {
      std::string text = message;
      if (!className.empty()) text += " (ExObject=" + className + ")";
      a->Log("error", "application exception", qnNow(), 0, qnApplicationTitle(),
             className, text, "", nullptr);
    } catch (...) {
    }
  }
  // Behind the window of an error that ends the program, the application's
  // menu and tool bars take no input; timers and idle work go on.
  const bool hold = critical && isEnabled();
  if (hold) setEnabled(false);
  try {
    qnShowErrorDialog(Error);
  } catch (...) {
    if (hold) setEnabled(true);
    throw;
  }
  if (hold) setEnabled(true);
  if (critical) {
    Terminate(1);
    if (TQnAffinity* a = DefaultAffinity()) {
      try {
        a->Log("info", "application termination on exception", qnNow(), 0, "", "", "", "", nullptr);
      } catch (...) {
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The unit

namespace {

void WakeDesktop() {
  std::lock_guard<std::mutex> lock(gWindowLock);
  if (gDesktopForm)
    QCoreApplication::postEvent(gDesktopForm, new QEvent(static_cast<QEvent::Type>(kQnCompletionMessage)));
}

void ApplicationException(std::exception_ptr Error) {
  if (TQnDesktopForm* f = qnDesktopForm()) f->HandleApplicationException(Error);
  else qnTrace(qnErrorLevelsText(Error));
}

std::string AffinityKeyword(const std::string& Login, const std::string& Grant) {
  return qnAffinityKeyword(Login, Grant);
}

void InitializeDesktopForms() {
  WakeDesktopHook.store(&WakeDesktop);
  ApplicationExceptionHook = &ApplicationException;
  ActionErrorHook = &ApplicationException;
  AffinityKeywordHook = &AffinityKeyword;
}

void FinalizeDesktopForms() {
  WakeDesktopHook.store(nullptr);
  if (ApplicationExceptionHook == &ApplicationException) ApplicationExceptionHook = nullptr;
  if (ActionErrorHook == &ApplicationException) ActionErrorHook = nullptr;
  AffinityKeywordHook = nullptr;
}

}  // namespace

const TQnUnit qnDesktopFormsUnit = {"qnDesktopForms", InitializeDesktopForms, FinalizeDesktopForms};

}  // namespace qn
