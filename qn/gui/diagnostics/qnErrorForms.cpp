// See qnErrorForms.h.
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/diagnostics/qnErrorForms.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/host/qnExeMaps.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnTraceFrames.h"

namespace qn {

// Turns a caught exception into a modal error window and, on request, into a text report.
// ShowErrorDialog makes a TQnErrorForm; SetError splits the exception into levels that fill the
// combo box and FMessages in step, and the selected index picks the text shown. The report button
// hands the throw site, the joined messages and the opening time to BuildErrorReport, which
// assembles the text and opens it in the viewer. While that runs gReportRunning is set and
// ShowErrorDialog returns at once. The unit's initializer publishes the window and the author
// notice as hooks, the finalizer withdraws them.
QN_DEFINE_CLASS(TQnErrorForm);

namespace {

// Raised by BitBtn1Click alone: a report built by calling BuildErrorReport directly does not hold
// back error windows.
bool gReportRunning = false;

// The levels of an error: (class name, message), level 0 first. No level
// shows the password of a "db" URL, whoever wrote its text (a script's own
// error may name the URL it failed on).
std::vector<std::pair<std::string, std::string>> Levels(std::exception_ptr Error) {
  std::vector<std::pair<std::string, std::string>> levels;
  if (!Error) return levels;
  // Rethrowing is how the object behind an exception_ptr is reached. A QnException gives one pair
  // per level, each of the other handlers exactly one, so only a null Error skips all three.
  try {
    std::rethrow_exception(Error);
  } catch (const QnException& E) {
    for (int i = 0; i < E.LevelCount(); ++i)
      levels.emplace_back(E.LevelClassName(i), qnMaskDbPasswords(E.LevelMessage(i)));
  } catch (const std::exception& E) {
    levels.emplace_back(qnExceptionClassName(E), qnMaskDbPasswords(E.what()));
  } catch (...) {
    levels.emplace_back("Exception", "Unknown exception");
  }
  return levels;
}

// The pointer is borrowed and does not keep the exception alive, so the caller must hold Error
// while using it. The result is null for no error and also for a thrown object that is not a
// std::exception.
const std::exception* ErrorObject(std::exception_ptr Error) {
  if (!Error) return nullptr;
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return &E;
  } catch (...) {
  }
  return nullptr;
}

std::string AboutLine(std::initializer_list<const char*> Names) {
  TQnDesktop* desktop = qnDesktop();
  std::string line;
  bool first = true;
  for (const char* name : Names) {
    // The blank depends on the position, not on the value: without a desktop, five names give a
    // line of four spaces.
    if (!first) line += " ";
    first = false;
    if (desktop && desktop->AboutInfo()) line += desktop->AboutInfo()->Values(name);
  }
  return line;
}

const char* const kCrLf = "\r\n";

// The resolved part: positions of the throw site and of every captured
// stack's frames up to Limit. Errors end it where it stands.
std::string ResolvedPart(std::uintptr_t Address, int Limit) {
  // Declared outside the try so that the text appended before a throw survives it. The first
  // heading follows directly after the map is loaded, so a failed load leaves the part empty and
  // the last line answers "no debug info".
  std::string part;
  try {
    TExeMap map(nullptr);
    map.Load(qnLoadExeMap());
    part += "==========Position=====================================================";
    part += kCrLf;
    // An address of 0, or one the map does not find, leaves the heading with no line below it.
    if (Address && map.Lookup(Address)) part += map.PositionText(Address) + kCrLf;
    // A copy: a throw while resolving appends to the captured stacks.
    const std::vector<TQnCapturedStack> stacks = qnCapturedStacks();
    const int r = static_cast<int>(stacks.size());
    for (int s = 0; s < r; ++s) {
      part += "==========Stack frame=======================";
      part += kCrLf;
      part += stacks[s].Heading + kCrLf;
      const std::vector<std::string> lines = qnFrameLines(stacks[s].Information);
      // Limit is the highest index, not the count: with 16, up to 17 frames of each stack are
      // written.
      const int count = std::min(static_cast<int>(lines.size()), Limit + 1);
      for (int i = 0; i < count; ++i) {
        // The percentage stays below 100, since s * Limit + i is at most r * Limit. With two
        // stacks and Limit 16, the second stack starts at 1600 / 33 = 48 and can end at 3200 / 33
        // = 96. The added 1 also keeps the divisor from being zero when Limit is 0.
        qnAnimate("Error Report Frame #" + std::to_string(i + 1) + "/" + std::to_string(count),
                  (s * Limit + i) * 100 / (r * Limit + 1));
        // Only the text before the first blank is tried as an address; a line without a blank is
        // taken whole.
        const std::string head = lines[i].substr(0, lines[i].find(' '));
        const auto address = qnFrameAddress(head);
        // A head that is no address is copied as it stands, an address the map finds becomes its
        // position, and one it does not find adds no line.
        if (!address) part += head + kCrLf;
        else if (map.Lookup(*address)) part += map.PositionText(*address) + kCrLf;
      }
    }
  } catch (...) {
  }
  return part.empty() ? std::string("no debug info") + kCrLf : part;
}

}  // namespace

std::string qnErrorReportText(std::uintptr_t Address, int Limit, const std::string& Message, double Time) {
  std::string text = "ERROR REPORT " + qnFormatDateTime(Time, "dd.mm.yyyy, hh:nn:ss.zzz") + kCrLf;
  text += AboutLine({"project", "module", "description", "version", "copyright"}) + kCrLf;
  text += AboutLine({"company", "user", "licence"}) + kCrLf;
  // Heading and line end are appended in two steps because both are character pointers, which
  // cannot be added; next to Message, a std::string, the plus works.
  text += "=====Error message===================================";
  text += kCrLf + Message + kCrLf;
  text += "==========";
  text += kCrLf;
  text += ResolvedPart(Address, Limit);
  text += "=====Trace file content==========================";
  text += kCrLf + GetTraceFileTail(qnReportTraceBytes) + kCrLf;
  text += "=====EoF=============================================";
  text += kCrLf;
  return text;
}

void BuildErrorReport(std::uintptr_t Address, int Limit, const std::string& Message, double Time) {
  std::string text;
  qnWaitCursorOn();
  qnSplashStart();
  // Whatever fails here is swallowed so that the splash and the wait cursor are taken down before
  // the viewer opens. The text is assigned only once it is complete, so after a failure the viewer
  // gets an empty one.
  try {
    text = qnErrorReportText(Address, Limit, Message, Time);
  } catch (...) {
  }
  qnSplashEnd();
  qnWaitCursorOff();
  dlgViewString(qnUtf8ToCp1250("Informace o chybě [") + qnApplicationTitle() + "]", text, ".txt", qnefMaximized);
}

// ---------------------------------------------------------------------------

TQnErrorForm::TQnErrorForm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowTitle(QStringLiteral("Chyba"));
  // CustomizeWindowHint drops the default title bar controls and only the title is asked back, so
  // there is no close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  auto* upper = new QHBoxLayout();
  Image1 = new QLabel(this);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  Image1->setAlignment(Qt::AlignCenter);
  Label1 = new QLabel(this);
  Label1->setToolTip(QString::fromUtf8("Text chybového hlášení"));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setWordWrap(true);
  Label1->setMinimumSize(360, 80);
  // The message is text a user may need whole (to read, to copy): the
  // keyboard reaches it and selects in it.
  Label1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Label1->setFocusPolicy(Qt::StrongFocus);
  upper->addWidget(Image1);
  upper->addWidget(Label1, 1);
  layout->addLayout(upper, 1);
  auto* lower = new QHBoxLayout();
  ComboBox1 = new QComboBox(this);
  ComboBox1->setEditable(false);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setDefault(true);
  Button2 = new QPushButton(QString::fromUtf8("Ukončit"), this);
  Button2->setToolTip(QString::fromUtf8("Ukončit program"));
  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Report"), this);
  BitBtn1->setToolTip(QString::fromUtf8("Vytvořit Email s potřebnými údaji"));
  // A focused auto-default button would take over Enter; with it off for these two, Enter stays
  // with OK.
  BitBtn1->setAutoDefault(false);
  Button2->setAutoDefault(false);
  lower->addWidget(ComboBox1, 1);
  lower->addWidget(BitBtn1);
  lower->addWidget(Button2);
  lower->addWidget(Button1);
  layout->addLayout(lower);
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  // Tab goes from the levels to the selected level's text, then the buttons.
  setTabOrder(ComboBox1, Label1);
  setTabOrder(Label1, BitBtn1);
  setTabOrder(BitBtn1, Button2);
  setTabOrder(Button2, Button1);

  QObject::connect(Button1, &QPushButton::clicked, [this] { done(QDialog::Accepted); });
  QObject::connect(Button2, &QPushButton::clicked, [this] { done(qnErrorResultAbort); });
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { qnGuarded([this] { BitBtn1Click(); }); });
  QObject::connect(ComboBox1, &QComboBox::currentIndexChanged, [this](int) { ComboBox1Change(); });
  // Runs each second while ShowErrorDialog keeps the timer started, and brings the window back
  // above the others.
  QObject::connect(Timer1, &QTimer::timeout, [this] {
    raise();
    // Not from another program the user is working in.
    if (!qnUserWentElsewhere()) activateWindow();
  });
}

void TQnErrorForm::SetError(std::exception_ptr Error) {
  FError = Error;
  FMessages.clear();
  const auto levels = Levels(Error);
  const int n = static_cast<int>(levels.size());
  // Clearing and refilling the list would otherwise call ComboBox1Change while FMessages is
  // incomplete. The explicit call at the end does that work once.
  QSignalBlocker block(ComboBox1);
  ComboBox1->clear();
  // A QnException's outermost level is numbered n, the innermost 1; any
  // other error shows its class name alone.
  bool chain = false;
  try {
    if (Error) std::rethrow_exception(Error);
  } catch (const QnException&) {
    chain = true;
  } catch (...) {
  }
  // Item i and FMessages[i] must stay the same level, as ComboBox1Change uses one index for both.
  // Three levels of a QnException are numbered 3, 2, 1 from the top.
  for (int i = 0; i < n; ++i) {
    ComboBox1->addItem(qnQStr(chain ? std::to_string(n - i) + " - " + levels[i].first : levels[i].first));
    // Each level's whole text also where the list shows it.
    ComboBox1->setItemData(i, qnQStr(levels[i].second), Qt::ToolTipRole);
    FMessages.push_back(levels[i].second);
  }
  ComboBox1->setCurrentIndex(n > 0 ? 0 : -1);
  ComboBox1Change();
}

void TQnErrorForm::ComboBox1Change() {
  // A lost selection falls back to the first level; the blocker keeps this change from calling the
  // method again.
  if (ComboBox1->currentIndex() < 0 && ComboBox1->count() > 0) {
    QSignalBlocker block(ComboBox1);
    ComboBox1->setCurrentIndex(0);
  }
  const int i = ComboBox1->currentIndex();
  // With an empty list the index is -1 and the label is blanked.
  Label1->setText(i >= 0 && i < static_cast<int>(FMessages.size()) ? qnQStr(FMessages[i]) : QString());
}

std::string TQnErrorForm::ReportMessage() const {
  std::string text;
  for (const std::string& m : FMessages) text += "\r\n" + m;
  return qnTrim(text);
}

void TQnErrorForm::BitBtn1Click() {
  const auto site = reinterpret_cast<std::uintptr_t>(qnThrowSiteOf(ErrorObject(FError)));
  gReportRunning = true;
  try {
    // OpenedAt dates the report to the opening of the window, however long it stood before the
    // button was pressed.
    BuildErrorReport(site, 16, ReportMessage(), OpenedAt);
  } catch (...) {
    // Lowered before the rethrow, or ShowErrorDialog would stay silent for this failure and for
    // later errors.
    gReportRunning = false;
    throw;
  }
  gReportRunning = false;
}

bool qnErrorReportRunning() { return gReportRunning; }

void ShowErrorDialog(std::exception_ptr Error) {
  if (gReportRunning) return;
  // The form is also the context object of the single-shot timer below, so a call still pending
  // when the form is destroyed is dropped instead of using a dead reference.
  TQnErrorForm form(nullptr);
  form.setWindowTitle(qnQStr(qnApplicationTitle()));
  form.OpenedAt = qnNow();
  form.SetError(Error);
  form.ComboBox1->setFocus();
  // Once shown, the list has the focus whatever the window system did.
  QTimer::singleShot(0, &form, [&form] { form.ComboBox1->setFocus(Qt::OtherFocusReason); });
  form.Timer1->start();
  const int result = qnExecModal(form);
  form.Timer1->stop();
  // Any other result only closes the window and the program goes on. Without a main window the
  // event loop itself is told to end.
  if (result == qnErrorResultAbort) {
    if (TQnDesktopForm* desktop = qnDesktopForm()) desktop->Terminate(0);
    else QCoreApplication::exit(0);
  }
}

namespace {
// A fault of the application found on the way: the open trace window shows
// its trace line; otherwise the error window, from the event loop rather
// than inside the call that found it.
void TellAuthor(const std::string& Text) {
  if (qnTraceWindowExists() || !qApp) return;
  // Text is captured by value because the timer fires after this call has returned. The throw
  // happens inside qnGuarded, so it does not escape into the event loop.
  QTimer::singleShot(0, qApp, [Text] { qnGuarded([&Text] { throw Exception(Text); }); });
}
void InitializeErrorForms() {
  DesktopServices.ShowErrorDialog = &ShowErrorDialog;
  AuthorNoticeHook = &TellAuthor;
}
// Each hook is cleared only while it still points here, so one that was replaced in the meantime
// is left alone.
void FinalizeErrorForms() {
  if (DesktopServices.ShowErrorDialog == &ShowErrorDialog) DesktopServices.ShowErrorDialog = nullptr;
  if (AuthorNoticeHook == &TellAuthor) AuthorNoticeHook = nullptr;
}
}  // namespace

const TQnUnit qnErrorFormsUnit = {"qnErrorForms", &InitializeErrorForms, &FinalizeErrorForms};

}  // namespace qn
