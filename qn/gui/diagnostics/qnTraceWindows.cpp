// See qnTraceWindows.h.
#include "qn/common/qnCommon_Desktop.h"
#include "qn/gui/diagnostics/qnTraceWindows.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QLocale>
#include <QSpinBox>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/host/qnStds.h"

namespace qn {

// Shows trace lines in a dockable frame and offers the desktop its trace services. The constructor
// records the frame in gTraceFrame and registers it as the trace view; the destructor undoes both,
// so lines reach TraceAppend only while the frame lives. The spin box drives the memo's block
// limit, which drops the oldest lines. qnShowTraceAt reuses the recorded frame or makes a new one,
// and the finalizer deletes a frame that is still open before it clears the services.
QN_DEFINE_CLASS(TTraceFrame);

namespace {

TTraceFrame* gTraceFrame = nullptr;

// Lets the frame's own actions take their keys before the text: the text
// would claim Ctrl+C for copying.
class TFrameKeysFirst : public QObject {
 public:
  // Made a child of the memo it filters, so Qt destroys the two together; Memo1 must exist before
  // the filter is constructed.
  TFrameKeysFirst(TTraceFrame* Frame) : QObject(Frame->Memo1), FFrame(Frame) {}

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    // Qt sends ShortcutOverride to the focused widget before it matches shortcuts; a widget that
    // accepts it gets the key as ordinary input.
    if (E->type() != QEvent::ShortcutOverride) return false;
    const auto* k = static_cast<QKeyEvent*>(E);
    // The keypad flag is removed so that a keypad key matches a shortcut defined without it.
    const QKeySequence key(QKeyCombination(k->modifiers() & ~Qt::KeypadModifier, Qt::Key(k->key())));
    // A disabled action does not count, so its key goes on to the text.
    for (QAction* a : FFrame->actions())
      if (a->isEnabled() && a->shortcuts().contains(key)) {
        // Left unaccepted, the override lets the shortcut through.
        E->ignore();
        // True stops the delivery here, so the memo never gets to accept the override.
        return true;
      }
    return false;
  }

 private:
  TTraceFrame* FFrame;
};

QAction* MakeAction(TTraceFrame* Frame, const char* Name, const char* Caption, const char* Hint) {
  auto* a = new QAction(QString::fromUtf8(Caption), Frame);
  a->setObjectName(QString::fromLatin1(Name));
  a->setToolTip(QString::fromUtf8(Hint));
  a->setStatusTip(QString::fromUtf8(Hint));
  a->setProperty("category", QStringLiteral("Trace"));
  // The keys act only while the focus is in the frame or one of its children, so Ctrl+C keeps its
  // usual meaning elsewhere.
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // This ties the shortcut to the frame and puts the action in the list that TFrameKeysFirst
  // searches.
  Frame->addAction(a);
  return a;
}

}  // namespace

TTraceFrame::TTraceFrame(TComponent* AOwner) : TQnFrame(AOwner) {
  SetName("TraceFrame");
  qnSetFrameCaption(this, qnUtf8ToCp1250("Trasovací okno"));
  SetDefaultCloseAction(this, caFree);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ToolBar1 = new QToolBar(this);
  ToolBar1->setToolTip(QString::fromUtf8("Ovládací lišta"));
  ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
  TraceMarkAction = MakeAction(this, "TraceMarkAction", "Označit", "Označit aktuální okamžik");
  TraceMarkAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  Label1 = new QLabel(QStringLiteral("Limit:"), ToolBar1);
  Edit1 = new QSpinBox(ToolBar1);
  Edit1->setToolTip(QString::fromUtf8("Maximální počet řádek"));
  // The lower bound matters: QPlainTextEdit takes a maximum block count of 0 as no limit at all.
  Edit1->setRange(1, 4999);
  Edit1->setValue(1000);
  Edit1->setGroupSeparatorShown(true);
  // Grouped as the program's other windows group numbers: "1 000", with a
  // no-break space.
  Edit1->setLocale(QLocale(QLocale::Czech, QLocale::CzechRepublic));
  TraceClearAction = MakeAction(this, "TraceClearAction", "Smazat", "Smazat obsah okna");
  TraceClearAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  TraceExitAction = MakeAction(this, "TraceExitAction", "Konec", "Ukončit trasování");
  ToolBar1->addAction(TraceMarkAction);
  ToolBar1->addWidget(Label1);
  ToolBar1->addWidget(Edit1);
  ToolBar1->addAction(TraceClearAction);
  ToolBar1->addAction(TraceExitAction);
  layout->addWidget(ToolBar1);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont font(QStringLiteral("Courier New"), 8);
  font.setStyleHint(QFont::Monospace);
  Memo1->setFont(font);
  // Set by hand once, because the valueChanged connection is made further down and misses the
  // initial 1000.
  Memo1->setMaximumBlockCount(Edit1->value());
  Memo1->installEventFilter(new TFrameKeysFirst(this));
  layout->addWidget(Memo1);

  QObject::connect(TraceMarkAction, &QAction::triggered, [this] { qnGuarded([this] { TraceMarkActionExecute(); }); });
  QObject::connect(TraceClearAction, &QAction::triggered, [this] { TraceClearActionExecute(); });
  QObject::connect(TraceExitAction, &QAction::triggered, [this] { TraceExitActionExecute(); });
  QObject::connect(Edit1, &QSpinBox::valueChanged, [this](int Value) { Memo1->setMaximumBlockCount(Value); });

  // Registration comes last, since from then on the frame can be handed lines and needs its memo.
  gTraceFrame = this;
  qnSetTraceView(this);
}

TTraceFrame::~TTraceFrame() {
  // Only the frame on record withdraws the view; an older frame destroyed after a newer one took
  // over must not unregister the newer one.
  if (gTraceFrame == this) {
    gTraceFrame = nullptr;
    qnSetTraceView(nullptr);
  }
}

bool TTraceFrame::CanClose(bool) { return true; }

void TTraceFrame::TraceAppend(const std::vector<std::string>& Lines) {
  // At the limit each new line pushes out the oldest: with 1000 lines shown and a limit of 1000,
  // three more remove the first three.
  for (const std::string& line : Lines) Memo1->appendPlainText(qnQStr(line));
  // Each flush returns the view to the newest line and ends a selection made in the text.
  Memo1->moveCursor(QTextCursor::End);
  Memo1->ensureCursorVisible();
}

void TTraceFrame::TraceClear() { Memo1->clear(); }

int TTraceFrame::Limit() const { return Edit1->value(); }
// Going through the spin box clamps the value to its range, so 0 becomes 1, and a changed value
// reaches the memo through valueChanged.
void TTraceFrame::SetLimit(int Value) { Edit1->setValue(Value); }

std::string TTraceFrame::Text() const { return qnUtf16ToCp1250(Memo1->toPlainText().toStdU16String()); }

// The mark goes to the trace sink rather than straight into the memo, so it takes its place among
// the other trace lines.
void TTraceFrame::TraceMarkActionExecute() { TraceSink("---------", 0); }
void TTraceFrame::TraceClearActionExecute() { Memo1->clear(); }
void TTraceFrame::TraceExitActionExecute() { qnCloseFrame(this); }

TTraceFrame* GetTraceFrame() { return gTraceFrame; }

void qnShowTraceAt(const std::string& Place) {
  TTraceFrame* frame = gTraceFrame;
  // The result is not stored here because the constructor sets gTraceFrame itself.
  if (!frame) frame = new TTraceFrame(qnDesktopForm());
  PlaceInDockSite(Place, frame);
}

namespace {

void ShowTraceFloating() { qnShowTraceAt("float"); }
bool TraceWindowExists() { return gTraceFrame != nullptr; }

void InitializeTraceWindows() {
  DesktopServices.FlushTrace = &FlushTrace;
  DesktopServices.ShowTrace = &ShowTraceFloating;
  DesktopServices.TraceWindowExists = &TraceWindowExists;
  DesktopServices.SetTraceFilePath = &SetTraceFilePath;
  StdHooks.ShowTraceAt = &qnShowTraceAt;
  // The high-resolution log opens before any window can: its failure is
  // shown once here.
  const std::string error = qnHiResTraceError();
  if (!error.empty()) {
    QMessageBox box(QMessageBox::Critical, qnQStr(qnApplicationTitle()), qnQStr(error), QMessageBox::Ok);
    qnExecModal(box);
  }
}

void FinalizeTraceWindows() {
  // Deleting null does nothing, so no test for an open window is needed. The destructor resets
  // gTraceFrame and withdraws the view.
  delete gTraceFrame;
  DesktopServices.FlushTrace = nullptr;
  DesktopServices.ShowTrace = nullptr;
  DesktopServices.TraceWindowExists = nullptr;
  DesktopServices.SetTraceFilePath = nullptr;
  StdHooks.ShowTraceAt = nullptr;
}

}  // namespace

const TQnUnit qnTraceWindowsUnit = {"qnTraceWindows", &InitializeTraceWindows, &FinalizeTraceWindows};

}  // namespace qn
