// See qnHelpView.h.
#include "qn/gui/browser/qnHelpView.h"

#include <QAction>
#include <QChildEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/browser/qnHelpSystem.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Shows help pages in a small tool window that is made on request and reused until it is closed. A
// request enters through qnShowHelp, installed as the help callback, and goes on to ShowHelpPage,
// which loads the page, transforms it with the style sheet and puts it into the HTML frame.
// Navigation inside the frame returns through HelpNavigate to the same method. The frame can move
// to a dock site, so window and frame may part and end separately; null pointers mark which of
// them is gone.
QN_DEFINE_CLASS(TQnHelpViewForm);

const std::string HelpRoot = "/help/";
const std::string HelpStyleSheet = "/help/help.xsl";

namespace {

// The window deletes itself on closing, which sets this pointer to null; the next request then
// builds a new window.
QPointer<TQnHelpViewForm> gHelpForm;
// A request that arrives while another is being served is dropped, not queued.
bool gHelpBusy = false;
constexpr int kHelpSnapPixels = 100;

void HelpViewInit() { SetHelpCallback(qnShowHelp); }

void HelpViewDone() {
  // The callback goes first, so that no later request can build a new window after the delete.
  SetHelpCallback(nullptr);
  delete gHelpForm.data();
}

// The page's name gets ".xml" when it has no extension.
std::string HelpPageWithExtension(std::string Page) {
  // Only a dot after the last slash counts as an extension: "/help/v1.2/intro" becomes
  // "/help/v1.2/intro.xml", while "/help/intro.htm" stays as it is.
  const size_t Slash = Page.find_last_of('/');
  const size_t Dot = Page.find_last_of('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) Page += ".xml";
  return Page;
}

}  // namespace

const TQnUnit qnHelpViewUnit = {"qnHelpView", HelpViewInit, HelpViewDone};

TQnHelpViewForm::TQnHelpViewForm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setGeometry(386, 146, 384, 383);
  setToolTip(qnCz("Zobrazení nápovědy"));
  setWindowTitle(qnCz("Nápověda"));
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  // The frame docks by dragging: by this strip the window is carried onto a
  // dock site, which takes the frame while it is still here.
  DockGrip = qnNewDockGrip(this, [this]() -> TQnFrame* {
    // Null once the frame has another parent or is gone, so the grip only gets a frame that is
    // still in this window.
    return QnLiveDocFrame1 && QnLiveDocFrame1->parentWidget() == this ? QnLiveDocFrame1 : nullptr;
  });
  Layout->addWidget(DockGrip);
  QnLiveDocFrame1 = new TQnHtmlExFrame(this);
  QnLiveDocFrame1->setToolTip(qnCz("Pohled na dokument"));
  QnLiveDocFrame1->setWindowTitle(qnCz("Nápověda"));
  // Notification recognises the frame's removal by comparing against this pointer.
  FFrameComponent = QnLiveDocFrame1;
  QFont Font(QStringLiteral("Tahoma"));
  Font.setPixelSize(11);
  QnLiveDocFrame1->setFont(Font);
  Layout->addWidget(QnLiveDocFrame1);
  HelpExitAction = new QAction(qnCz("Konec"), this);
  HelpExitAction->setObjectName("HelpExitAction");
  HelpExitAction->setToolTip(qnCz("Skrýt nápovědu"));
  HelpExitAction->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  HelpExitAction->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(HelpExitAction, &QAction::triggered, this, [this] { close(); });
  addAction(HelpExitAction);
}

// The help document goes with the window, its owner.
TQnHelpViewForm::~TQnHelpViewForm() = default;

void TQnHelpViewForm::ShowHelpPage(const std::string& Path, bool ById) {
  delete Document;
  // Cleared at once, so that an exception before the new document exists leaves no dangling
  // pointer for the next call to delete.
  Document = nullptr;
  // For "intro#setup" the anchor is "setup" and the page "intro". Without a '#', Hash is npos, so
  // the whole path is the page and the anchor is empty. The cut comes before the extension is
  // added, so ".xml" lands on the page name.
  const size_t Hash = Path.find('#');
  const std::string Anchor = Hash == std::string::npos ? std::string() : Path.substr(Hash + 1);
  const std::string Page = HelpPageWithExtension(qnResolveRelative(Path.substr(0, Hash), HelpRoot));
  Document = new TQnDocument(this);
  Document->LoadFromURL(Page, false);
  // Must precede TransformByFile below, which works on this document.
  if (ById) Document->SetValues("id", Anchor);
  QnLiveDocFrame1->SetStyleSheet(HelpStyleSheet);
  QnLiveDocFrame1->SetBaseHref(qnResolveRelative(Page, qnGetBaseUrl()));
  QnLiveDocFrame1->SetBodyHtml(Document->TransformByFile(qnResolveRelative(HelpStyleSheet, qnGetBaseUrl()), ""));
  if (!Anchor.empty()) QnLiveDocFrame1->GotoAnchor(Anchor);
}

void TQnHelpViewForm::HelpNavigate(TObject*, const std::string& Url) { ShowHelpPage(Url, false); }

bool TQnHelpViewForm::IsFrameDocked() const { return QnLiveDocFrame1 && QnLiveDocFrame1->parentWidget() != this; }

void TQnHelpViewForm::Notification(TComponent* AComponent, TOperation Operation) {
  TQnForm::Notification(AComponent, Operation);
  // A docked frame closed in its dock site: the window without it goes.
  if (Operation == opRemove && AComponent == FFrameComponent) {
    // The window itself goes only once the event loop runs again; until then the null frame tells
    // qnShowHelp to discard it and build another.
    QnLiveDocFrame1 = nullptr;
    FFrameComponent = nullptr;
    deleteLater();
  }
}

void TQnHelpViewForm::childEvent(QChildEvent* E) {
  TQnForm::childEvent(E);
  // The frame went to a dock site: the empty window hides, and help goes on
  // in the docked frame.
  if (E->type() == QEvent::ChildRemoved && E->child() == QnLiveDocFrame1 && isVisible())
    QTimer::singleShot(0, this, [this] {
      // Checked again from the event loop, since the frame may have returned or been destroyed by
      // then; in both cases the window is not hidden here.
      if (IsFrameDocked()) hide();
    });
}

void TQnHelpViewForm::moveEvent(QMoveEvent* E) {
  TQnForm::moveEvent(E);
  QScreen* Screen = screen();
  // The move() below raises another move event; FSnapping keeps it from snapping again.
  if (FSnapping || !Screen || !isVisible()) return;
  // Near a screen edge the window moves onto it.
  const QRect Area = Screen->availableGeometry();
  const QRect Frame = frameGeometry();
  QPoint To = Frame.topLeft();
  // Left wins over right when both are near. QRect::right() is left + width - 1, hence the + 1:
  // with an area of 0 to 1919 and a frame 384 wide, x becomes 1919 - 384 + 1 = 1536.
  if (std::abs(Frame.left() - Area.left()) < kHelpSnapPixels) To.setX(Area.left());
  else if (std::abs(Area.right() - Frame.right()) < kHelpSnapPixels) To.setX(Area.right() - Frame.width() + 1);
  if (std::abs(Frame.top() - Area.top()) < kHelpSnapPixels) To.setY(Area.top());
  else if (std::abs(Area.bottom() - Frame.bottom()) < kHelpSnapPixels) To.setY(Area.bottom() - Frame.height() + 1);
  if (To == Frame.topLeft()) return;
  FSnapping = true;
  move(To);
  FSnapping = false;
}

TQnHelpViewForm* qnHelpViewForm() { return gHelpForm.data(); }

void qnShowHelp(const std::string& HelpPath) {
  if (HelpPath.empty() || gHelpBusy) return;
  gHelpBusy = true;
  struct TReset {
    // Runs on each way out, exceptions included; otherwise one failed page would block help for
    // good.
    ~TReset() { gHelpBusy = false; }
  } Reset;
  std::string Path = HelpPath;
  bool ById = false;
  // A leading '!' is a mark, not part of the path: it is cut off, and the anchor is then also
  // handed to the document as "id".
  if (Path[0] == '!') {
    Path.erase(0, 1);
    ById = true;
  }
  // A window whose docked frame was closed is on its way out.
  if (gHelpForm && !gHelpForm->QnLiveDocFrame1) delete gHelpForm.data();
  // Deleting the window above also nulls gHelpForm, so a discarded window is replaced here just
  // like a missing one.
  if (!gHelpForm) {
    auto* Form = new TQnHelpViewForm(nullptr);
    gHelpForm = Form;
    Form->QnLiveDocFrame1->InitDocument();
    const QScreen* Screen = QGuiApplication::primaryScreen();
    const int ScreenWidth = Screen ? Screen->geometry().width() : 0;
    // Top right corner: 1920 - 384 gives x = 1536. The window is still hidden, so moveEvent does
    // not snap it.
    Form->move(ScreenWidth - Form->width(), 0);
  }
  TQnHelpViewForm* Form = gHelpForm;
  qnWaitCursorOn();
  try {
    Form->ShowHelpPage(qnResolveRelative(Path, HelpRoot), ById);
    Form->QnLiveDocFrame1->OnNavigate = TNavigateEvent::Of<&TQnHelpViewForm::HelpNavigate>(Form);
    if (Form->IsFrameDocked()) {
      // Docked, the frame is brought forward where it stands.
      TQnHtmlExFrame* Frame = Form->QnLiveDocFrame1;
      // The nearest enclosing tab widget is switched to the frame; with none, only the window is
      // raised.
      for (QWidget* W = Frame->parentWidget(); W; W = W->parentWidget())
        if (auto* Tabs = qobject_cast<QTabWidget*>(W)) {
          Tabs->setCurrentWidget(Frame);
          break;
        }
      Frame->window()->show();
      Frame->window()->raise();
    } else {
      Form->show();
      Form->raise();
      Form->activateWindow();
    }
  } catch (...) {
    // The wait cursor is switched off on the failure path too, before the caller gets the
    // exception.
    qnWaitCursorOff();
    throw;
  }
  qnWaitCursorOff();
}

}  // namespace qn
