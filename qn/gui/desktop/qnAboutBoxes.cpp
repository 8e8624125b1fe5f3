// The about box and the splash screen (see the header).
//
// The splash screen is one process-wide box, freed by SplashEnd. The
// progress hook it installs holds a QPointer to it, never the bare box: the
// hook may be saved and put back by a window that outlives the splash
// screen.
#include "qn/gui/desktop/qnAboutBoxes.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <array>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Version.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

QN_DEFINE_CLASS(TAboutBox);

namespace {

// The eight texts, in the order of their element names.
constexpr std::array<const char*, 8> kAboutBoxNames = {"project",   "module",  "description", "version",
                                                       "copyright", "company", "user",        "licence"};
std::array<std::string, 8> gAboutBoxTexts;

TAboutBox* gSplashBox = nullptr;

// The progress hook of the splash screen: a named type, so that SplashEnd
// can tell it from the hook of a window that took its place.
struct TAboutBoxSplashProgress {
  QPointer<QDialog> Box;
  void operator()(const std::string& Text, int Percent) const {
    if (Box) static_cast<TAboutBox*>(Box.data())->Progress(Text, Percent);
  }
};

std::string AboutBoxText(size_t Index) { return gAboutBoxTexts[Index]; }

// The value of one variable of an about text; unknown names give "".
std::string AboutBoxVariable(const std::string& Name) {
  if (qnSameText(Name, "year")) return std::to_string(qnYearOf(static_cast<int32_t>(qnNow())));
  if (qnSameText(Name, "user")) return qnUserName();
  if (qnSameText(Name, "computer")) return qnLowerCase(qnComputerName());
  return {};
}

void AboutBoxFail() { throw Exception("About box already active"); }

// A program file without a version block shows empty version and locale
// texts rather than failing the box.
std::string AboutBoxProgramText(std::string (*Read)()) {
  try {
    return Read();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string ExpandAboutText(const std::string& Text) {
  std::string result;
  size_t from = 0;
  for (;;) {
    const size_t open = Text.find("$(", from);
    if (open == std::string::npos) break;
    result.append(Text, from, open - from);
    const size_t close = Text.find(')', open + 2);
    const size_t end = close == std::string::npos ? Text.size() : close;
    result += AboutBoxVariable(Text.substr(open + 2, end - open - 2));
    from = close == std::string::npos ? Text.size() : close + 1;
  }
  result.append(Text, from, std::string::npos);
  return result;
}

// ---------------------------------------------------------------------------

TAboutBox::TAboutBox(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(qnCz("O aplikaci ..."));
  setFixedSize(317, 208);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  outer->setSpacing(4);
  auto* top = new QHBoxLayout;
  Image1 = new QLabel(this);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setFixedWidth(48);
  top->addWidget(Image1);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto label = [&](const char* Hint) {
    auto* l = new QLabel(this);
    if (Hint) l->setToolTip(qnCz(Hint));
    texts->addWidget(l);
    return l;
  };
  Label8 = label("Jméno projektu");
  QFont bold = Label8->font();
  bold.setBold(true);
  Label8->setFont(bold);
  Label1 = label("Jméno modulu");
  Label1->setWordWrap(true);
  Label1->setFixedHeight(40);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  texts->addWidget(bevel);
  Label2 = label(nullptr);
  Label3 = label(nullptr);
  Label7 = label(nullptr);
  Label5 = label(nullptr);
  Label4 = label(nullptr);
  Label6 = label(nullptr);
  Label9 = label(nullptr);
  texts->addStretch(1);
  top->addLayout(texts, 1);
  outer->addLayout(top, 1);
  auto* bottom = new QHBoxLayout;
  auto* status = new QVBoxLayout;
  status->setSpacing(1);
  Panel5 = new QLabel(this);
  Panel5->setFrameShape(QFrame::Panel);
  Panel5->setFrameShadow(QFrame::Sunken);
  status->addWidget(Panel5);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setFixedHeight(8);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->hide();
  status->addWidget(ProgressBar1);
  bottom->addLayout(status, 1);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setDefault(true);
  bottom->addWidget(Button1);
  outer->addLayout(bottom);
  QObject::connect(Button1, &QPushButton::clicked, [this] { done(kQnDlgOk); });
  // Also the cancel button: Esc closes the box with OK.
  auto* escape = new QAction(this);
  escape->setShortcut(Qt::Key_Escape);
  escape->setShortcutContext(Qt::WindowShortcut);
  addAction(escape);
  QObject::connect(escape, &QAction::triggered, [this] {
    if (Button1->isEnabled()) done(kQnDlgOk);
  });
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->geometry();
    move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
  }
  Fill();
}

void TAboutBox::Fill() {
  const QIcon icon = QApplication::windowIcon();
  Image1->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(32, 32));
  Label8->setText(qnQStr(AboutBoxText(0)));
  Label1->setText(qnQStr(AboutBoxText(1)));
  Label2->setText(qnQStr(AboutBoxText(2)));
  Label3->setText(qnQStr("Verze: " + AboutBoxText(3) + " (" + AboutBoxProgramText(qnVersion) + ")"));
  Label7->setText(qnQStr("Copyright: " + AboutBoxText(4)));
  Label5->setText(qnQStr(AboutBoxText(5)));
  Label4->setText(qnQStr(AboutBoxText(6)));
  Label6->setText(qnQStr(AboutBoxText(7)));
  Label9->setText(qnQStr(AboutBoxProgramText(qnLocales)));
  for (QLabel* l : {Label8, Label2, Label3, Label7, Label5, Label4, Label6, Label9}) l->adjustSize();
  update();
}

void TAboutBox::Progress(const std::string& Text, int Percent) {
  Panel5->setText(qnQStr(Text));
  ProgressBar1->setVisible(Percent > 0);
  if (Percent > 0) ProgressBar1->setValue(std::min(Percent, 100));
  // Shows at once; the user's input waits for the start-up to end. Only
  // the status line and the bar changed: repainting the whole box (its
  // labels laid out and drawn again) at every step was most of the
  // start-up's drawing.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---------------------------------------------------------------------------

void LoadAboutInfo(TQnDocument* Document) {
  for (size_t i = 0; i < kAboutBoxNames.size(); ++i)
    gAboutBoxTexts[i] = Document ? ExpandAboutText(Document->Values(kAboutBoxNames[i])) : std::string();
  if (gSplashBox) gSplashBox->Fill();
}

std::string AboutInfoText(const std::string& Name) {
  for (size_t i = 0; i < kAboutBoxNames.size(); ++i)
    if (Name == kAboutBoxNames[i]) return gAboutBoxTexts[i];
  return {};
}

void ShowAboutBox() {
  if (gSplashBox) AboutBoxFail();
  struct TFree {
    TAboutBox* Box;
    ~TFree() { delete static_cast<TObject*>(Box); }
  } box{new TAboutBox(nullptr)};
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  qnExecModal(*box.Box);
}

void SplashStart() {
  if (gSplashBox) AboutBoxFail();
  gSplashBox = new TAboutBox(nullptr);
  AnimateHook = TAboutBoxSplashProgress{QPointer<QDialog>(gSplashBox)};
  gSplashBox->Button1->setEnabled(false);
  gSplashBox->show();
  gSplashBox->raise();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SplashEnd() {
  // A modal wait that runs now holds the hook and puts the splash screen's
  // back when it ends; that one then finds its box gone and does nothing.
  if (AnimateHook.target<TAboutBoxSplashProgress>()) AnimateHook = nullptr;
  TAboutBox* box = gSplashBox;
  gSplashBox = nullptr;
  delete static_cast<TObject*>(box);
}

bool IsSplashShown() { return gSplashBox != nullptr; }
TAboutBox* SplashBox() { return gSplashBox; }

namespace {

void AboutBoxesInitialize() {
  DesktopServices.SplashStart = SplashStart;
  DesktopServices.SplashEnd = SplashEnd;
  DesktopServices.ShowAbout = ShowAboutBox;
  DesktopServices.LoadAboutInfo = LoadAboutInfo;
}

void AboutBoxesFinalize() {
  SplashEnd();
  LoadAboutInfo(nullptr);
  DesktopServices.SplashStart = nullptr;
  DesktopServices.SplashEnd = nullptr;
  DesktopServices.ShowAbout = nullptr;
  DesktopServices.LoadAboutInfo = nullptr;
}

}  // namespace

const TQnUnit qnAboutBoxesUnit = {"qnAboutBoxes", AboutBoxesInitialize, AboutBoxesFinalize};

}  // namespace qn
