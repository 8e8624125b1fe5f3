// The browser frame: the page, the channel to it, the questions and the
// element access by source index. Events are in qnHtmlExFrames_Events.cpp,
// fields in qnHtmlExFrames_Fields.cpp.
#include "qn/gui/browser/qnHtmlExFrames.h"

#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <map>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/browser/qnHtmlBridge.h"
#include "qn/gui/browser/qnLocalWebBrowser.h"
#include "qn/gui/browser/qnWebEngines.h"
#include "qn/gui/desktop/qnTypeAhead.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/host/qnActions.h"

namespace qn {

std::string qnHtmlShimSource();

namespace {

constexpr uint32_t clBtnFace = 0xFF00000F;
constexpr uint32_t clNone = 0x1FFFFFFF;
// How often a wait for the page lets the engine's timers run.
constexpr int kQnWaitNudgeMs = 10;
// The wait for work the page is sure to finish at the engine's own pace (a
// new content built, messages already on their way): as long as a
// navigation's, never shorter than a call's.
int EnginePaceWaitMs() { return std::max(PageWaitMs, EngineLoadWaitMs); }

// The frames by their pages' tokens.
std::map<std::string, TQnHtmlExFrame*>& Tokens() {
  static std::map<std::string, TQnHtmlExFrame*> Map;
  return Map;
}

void HtmlQuestionSink(QObject* Job, const QByteArray& Url);

// The engine, loaded with the first frame.
TQnWebEngine& HtmlEngine() { return qnWebEngine(kQnQuestionScheme, HtmlQuestionSink); }

// A question of a page. Only queues: the frame answers from its event loop,
// never inside the engine's call.
void HtmlQuestionSink(QObject* Job, const QByteArray& Url) {
  TQnHtmlQuestion Q;
  if (!qnParseHtmlQuestion(std::string_view(Url.constData(), Url.size()), Q)) {
    HtmlEngine().FailQuestion(Job, false);
    return;
  }
  const auto It = Tokens().find(Q.Token);
  if (It == Tokens().end()) {
    HtmlEngine().FailQuestion(Job, false);
    return;
  }
  It->second->QueueQuestion(Job, Q);
}

QString Utf(const std::string& S) { return QString::fromStdU16String(qnCp1250ToUtf16(S)); }

std::string Cp(const QString& S) {
  return qnUtf16ToCp1250(std::u16string_view(reinterpret_cast<const char16_t*>(S.utf16()), S.size()));
}

// The JSON result of a call as a value.
QJsonValue ResultValue(const std::string& Json) {
  const QJsonDocument D = QJsonDocument::fromJson(QByteArray::fromStdString("[" + Json + "]"));
  return D.isArray() ? D.array().at(0) : QJsonValue();
}

// The busy cursor while a wait for the page lasts longer than about a
// second, whoever started the wait; taken away when the wait ends. Put on
// only at the cursor level the wait began at: a modal dialog opened inside
// the wait keeps its own.
class TQnPageWaitCursor {
 public:
  TQnPageWaitCursor() : FLevel(qnWaitCursorLevels()) {
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (FOn || qnWaitCursorLevels() != FLevel) return;
      qnWaitCursorOn();
      FOn = true;
    });
    FTimer.start(kQnBusyCursorAfterMs);
  }
  ~TQnPageWaitCursor() {
    if (!FOn) return;
    try {
      qnWaitCursorOff();
    } catch (...) {
      // The cursor levels were reset under the wait (the program's end).
    }
  }
  TQnPageWaitCursor(const TQnPageWaitCursor&) = delete;
  TQnPageWaitCursor& operator=(const TQnPageWaitCursor&) = delete;

 private:
  QTimer FTimer;
  int FLevel;
  bool FOn = false;
};

int ResultInt(const std::string& Json, int Default) {
  const QJsonValue V = ResultValue(Json);
  return V.isDouble() ? V.toInt(Default) : Default;
}

std::string MakeToken() {
  static const char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string T;
  for (int i = 0; i < 32; ++i) T += Digits[QRandomGenerator::system()->bounded(36)];
  return T;
}

}  // namespace

QN_DEFINE_CLASS(TQnHtmlExFrame);

uint32_t (*TQnHtmlExFrame::TickSource)() = qnTickCount;
bool (*TQnHtmlExFrame::PageMessageHook)(TQnHtmlExFrame*, const std::string&) = nullptr;

// The page's questions waiting for their turn, and the question the page
// waits on.
struct TQnHtmlExFrame::TPending {
  std::deque<std::pair<QPointer<QObject>, TQnHtmlQuestion>> Queue;
  QPointer<QObject> Job;
  int64_t JobAck = 0;
  // Answers sent with calls whose "res" question has not come yet.
  int AwaitingResume = 0;
  bool Scheduled = false;
};

namespace {
QtMessageHandler gSandboxOuterHandler = nullptr;

// The engine reports the sandbox turned off as if the user had asked; for
// root the program turned it off itself, which is nothing for the user's
// terminal. Only that one report is kept back.
void SandboxQuietHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtInfoMsg && Message == QLatin1String("Sandboxing disabled by user.")) return;
  if (gSandboxOuterHandler)
    gSandboxOuterHandler(Type, Context, Message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Message)));
}
}  // namespace

void qnBrowserPrepareProcess() {
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    static const bool Installed = [] {
      gSandboxOuterHandler = qInstallMessageHandler(SandboxQuietHandler);
      return true;
    }();
    (void)Installed;
  }
  // The engine's report of its graphics context is for Qt's developers, not
  // for the user's terminal; QT_LOGGING_RULES still turns it on.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.debug=false\nqt.webenginecontext.info=false"));
  // Without a runtime folder Qt takes the per-user one in the temporary
  // folder and warns on every start; the same folder, checked as Qt checks
  // it (ours, a folder, only for us), is taken here silently. Anything else
  // is left to Qt and its warning.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const passwd* user = getpwuid(geteuid());
    const QByteArray folder =
        QFile::encodeName(QDir::tempPath() + "/runtime-" + (user ? QString::fromLocal8Bit(user->pw_name)
                                                                    : QString::number(geteuid())));
    struct stat st {};
    if (lstat(folder.constData(), &st) != 0 && errno == ENOENT && mkdir(folder.constData(), 0700) == 0)
      lstat(folder.constData(), &st);
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700)
      qputenv("XDG_RUNTIME_DIR", folder);
  }
}

namespace {

int gWarmUpPages = 0;

// The hidden page of the warm-up: it lives until it has loaded.
class TQnWarmUpPage : public QObject, public IQnWebViewHost {
 public:
  TQnWarmUpPage() {
    ++gWarmUpPages;
    // The channel takes the bridge (a plain object: nothing on this page
    // talks to it).
    FView.reset(HtmlEngine().NewView(this, nullptr, QString(), new QObject, "qnWarmUp"));
    FView->SetHtml("<html><body></body></html>", QUrl(QString::fromStdString(qnInternalWs() + "/")));
    QTimer::singleShot(20000, this, [this] { deleteLater(); });
  }
  bool WebNavigation(const QUrl&) override { return true; }
  void WebWindowNavigation(const QUrl&) override {}
  void WebUrlChanged(const QUrl&) override {}
  void WebLoadFinished() override { deleteLater(); }
  void WebViewEvent(QEvent*) override {}
  void WebContextMenu(QContextMenuEvent*) override {}
  ~TQnWarmUpPage() override { --gWarmUpPages; }

 private:
  std::unique_ptr<TQnWebView> FView;
};

bool gWarmedUp = false;
// The warm-up's page while it lives.
QPointer<QObject> gWarmUpPage;

// A page's teardown frees megabytes in the engine's tasks after its frame
// has gone, scattered among what stays; glibc keeps such freed pages in its
// arenas, and a program that opens and closes forms all day grew by them
// (about 175 KB a closed form, for 9 KB that stayed in use). Once the
// teardown has run, the free pages go back to the system.
constexpr int kQnHeapTrimDelayMs = 2000;
int gHeapTrims = 0;
QPointer<QTimer> gHeapTrim;

void TrimHeapSoon() {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App || QCoreApplication::closingDown()) return;
  if (!gHeapTrim) {
    gHeapTrim = new QTimer(App);
    gHeapTrim->setSingleShot(true);
    gHeapTrim->setInterval(kQnHeapTrimDelayMs);
    QObject::connect(gHeapTrim, &QTimer::timeout, [] {
      malloc_trim(0);
      ++gHeapTrims;
    });
  }
  gHeapTrim->start();
}

}  // namespace

int qnHeapTrims() { return gHeapTrims; }

int qnWarmUpPages() { return gWarmUpPages; }

void qnEndWarmUp() {
  gWarmedUp = true;
  // A page left to the engine's end holds the engine's profile and slows
  // the program's end.
  delete gWarmUpPage.data();
}

TQnWarmUpHook WarmUpHook = nullptr;

void qnWarmUpWhenIdle(QWidget* Window) {
  if (WarmUpHook) {
    WarmUpHook(Window);
    return;
  }
  if (gWarmedUp) return;
  const QPointer<QWidget> Shown(Window);
  QTimer::singleShot(0, [Shown, Given = Window != nullptr] {
    if (gWarmedUp || (Given && (!Shown || !Shown->isVisible())) || QCoreApplication::closingDown() ||
        qnProgramClosing())
      return;
    gWarmedUp = true;
    if (!Tokens().empty() || qnWebEngineLoaded()) return;
    try {
      gWarmUpPage = new TQnWarmUpPage;
    } catch (...) {
      // Without the engine the first frame reports why.
    }
  });
}

void TQnHtmlBridge::post(const QString& Message) {
  std::string Json = Message.toUtf8().toStdString();
  if (TQnHtmlExFrame::PageMessageHook && TQnHtmlExFrame::PageMessageHook(FFrame, Json)) return;
  FFrame->PageMessage(Json);
}

// ---------------------------------------------------------------------------

std::string qnHtmlStartPageUrl(const std::string& StartUrl, const std::string& BaseAddress,
                               const std::string& HeadExtra) {
  if (StartUrl.empty())
    return "about:<html><head><base href=\"" + BaseAddress + "\"/>" + HeadExtra +
           "</head><body>...</body></html>";
  if (StartUrl[0] != '@') return "about:" + StartUrl;
  std::string Rest = StartUrl.substr(1);
  if (Rest.empty() || Rest[0] != '/') Rest = "/" + Rest;
  return BaseAddress + Rest;
}

TQnHtmlExFrame::TQnHtmlExFrame(TComponent* AOwner) : TQnFrame(AOwner), FPending(new TPending) {
  // First: a frame without its engine is not made at all.
  TQnWebEngine& Engine = HtmlEngine();
  resize(473, 405);
  setToolTip(qnCz("Stránka"));
  FToken = MakeToken();
  Tokens()[FToken] = this;

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  FMessageLabel = new QLabel(this);
  FMessageLabel->setFrameShape(QFrame::Box);
  FMessageLabel->setAutoFillBackground(true);
  FMessageLabel->setBackgroundRole(QPalette::ToolTipBase);
  FMessageLabel->setToolTip(qnCz("Zpráva k formuláři"));
  FMessageLabel->setStyleSheet("color: #FF0000; font-weight: bold");
  FMessageLabel->hide();
  Layout->addWidget(FMessageLabel);

  // The bridge goes to the page's channel, which owns it.
  FBridge = new TQnHtmlBridge(this, nullptr);
  FBrowser = new TLocalWebBrowser(
      this, this, Engine,
      QString::fromStdString(qnHtmlShimSource()).replace("@TOKEN@", QString::fromStdString(FToken)), FBridge);
  FBrowser->View()->setFocusPolicy(Qt::StrongFocus);
  Layout->addWidget(FBrowser->View(), 1);

  CreateCommandActions();

  FTimer = new QTimer(this);
  FTimer->setInterval(200);
  QObject::connect(FTimer, &QTimer::timeout, FBrowser, [this] { qnGuarded([this] { HtmlTimerTimer(); }); });
  FTimer->start();
  SetMessageText("");
  FKeyGate = qnTypeAheadAddGate([this](QWindow* Target) { return KeysWait(Target); });
}

TQnHtmlExFrame::~TQnHtmlExFrame() {
  FDestroying = true;
  qnTypeAheadRemoveGate(FKeyGate);
  FFormFields = false;
  ClearFieldCache();
  Tokens().erase(FToken);
  FTimer->stop();
  // A page that waits for an answer is let go.
  for (auto& [Job, Q] : FPending->Queue)
    if (Job) HtmlEngine().FailQuestion(Job, true);
  if (FPending->Job) HtmlEngine().FailQuestion(FPending->Job, true);
  delete FBrowser;
  FBrowser = nullptr;
  delete PageSetup;
  PageSetup = nullptr;
  TrimHeapSoon();
}

// --- the page ---------------------------------------------------------------

void TQnHtmlExFrame::InitDocument() {
  StyleSheet = "xsls/default.css";
  BaseAddress = qnInternalWs();
  FReadOnly = true;
  FFormFields = false;
  LoadStartPage();
}

void TQnHtmlExFrame::ResetPage() {
  FLoading = true;
  FLeavingDoc = FMirror.Doc();
  FMirror.Clear();
  FUnsent.clear();
  FUnacked.clear();
  FResults.clear();
  FEventsAttached = false;
  ClearFieldCache();
}

void TQnHtmlExFrame::LoadStartPage() {
  const std::string Url = qnHtmlStartPageUrl(StartUrl, BaseAddress, HeadExtra);
  ResetPage();
  // The start page itself is not a link of the page.
  FNavigationBound = false;
  if (Url.compare(0, 6, "about:") == 0)
    FBrowser->Web().SetHtml(Utf(Url.substr(6)), QUrl(Utf(BaseAddress + "/")));
  else
    FBrowser->Web().Load(QUrl(Utf(Url)));
  FAwaitingNavigation = true;
  WaitForDocument();
  FNavigationBound = true;
  FBrowser->WatchFocusProxy();
  SetBodyBorder(false);
  SetBodyColor(clBtnFace);
}

bool TQnHtmlExFrame::IsDocumentReady() const {
  if (FLoading || !FMirror.HasDocument() || FMirror.BodyIndex() < 0) return false;
  const std::string& S = FMirror.ReadyState();
  return qnSameText(S, "complete") || qnSameText(S, "interactive");
}

bool TQnHtmlExFrame::WaitUntil(const std::function<bool()>& Done, int Milliseconds) {
  if (Done()) return true;
  // The user's keys, menus and the idle pass run inside the wait: the view
  // may be closed, the program may close, and the frame may go. The frame
  // and the components holding it stay off the deferred-free list's passes
  // meanwhile; a frame freed by other means is seen going, and nothing of it
  // is read after that.
  const QPointer<QWidget> Alive(this);
  if (qnWaitMustEnd(this)) throw EQnPageWaitEnded("No wait for the page: its view or the program is closing");
  const TQnFrameHold Hold(this);
  QTimer Deadline;
  Deadline.setSingleShot(true);
  Deadline.start(Milliseconds);
  const TQnPageWaitCursor Busy;
  // The engine's own work runs from timers: the nudge keeps them running
  // when this wait is nested in another posted event's dispatch.
  const TQnWaitNudge Nudge(kQnWaitNudgeMs);
  while (!Done()) {
    if (!Deadline.isActive() || FDestroying) {
      if (!FDestroying) ++FWaitsRunOut;
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    if (!Alive) throw EQnPageWaitEnded("The page's frame went while it was awaited");
    if (qnWaitMustEnd(this)) throw EQnPageWaitEnded("The wait for the page ended: its view or the program is closing");
  }
  return true;
}

bool TQnHtmlExFrame::WaitForDocument() {
  const QPointer<QWidget> Alive(this);
  ++WaitDepth;
  bool Ready = false;
  try {
    // After a navigation the wait follows the engine until the page reports
    // itself ready: the engine's processes start (and a loaded machine runs
    // them) at their own pace. A page changed in place waits the few seconds.
    const bool Navigated = std::exchange(FAwaitingNavigation, false);
    Ready = WaitUntil([this] { return IsDocumentReady(); }, Navigated ? EngineLoadWaitMs : PageWaitMs);
  } catch (...) {
    if (Alive && --WaitDepth == 0) QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kQnSelectFieldEvent)));
    throw;
  }
  if (--WaitDepth == 0) QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kQnSelectFieldEvent)));
  if (!Ready) throw Exception("Cannot initialize HTML document");
  return true;
}

void TQnHtmlExFrame::SetBodyHtml(const std::string& Html) {
  ClearFieldCache();
  if (FDestroying) return;
  const bool Saved = FFormFields;
  SetFormFields(false);
  try {
    std::string Css;
    try {
      Css = LoadUrlDirect("self.exe!" + StyleSheet);
    } catch (...) {
      Css = LoadUrlDirect("self.exe!default.css");
    }
    ReplaceContent("body", "&nbsp;<STYLE TYPE=\"text/css\">" + Css + "</STYLE>" + Html);
  } catch (...) {
    SetFormFields(Saved);
    throw;
  }
  SetFormFields(Saved);
}

std::string TQnHtmlExFrame::GetBodyHtml() {
  if (FMirror.BodyIndex() < 0) return {};
  return Cp(ResultValue(PageCall("html")).toString());
}

void TQnHtmlExFrame::LoadFromString(const std::string& Html) {
  const bool Saved = FFormFields;
  SetFormFields(false);
  SetEventsAttached(false);
  if (!FMirror.HasDocument()) return;
  ClearFieldCache();
  ReplaceContent("write", Html);
  WaitForDocument();
  SetFormFields(Saved);
  DocumentComplete();
}

void TQnHtmlExFrame::LoadFromStream(TStream* Stream) {
  std::string Text;
  if (Stream) {
    Stream->SetPosition(0);
    Text.resize(static_cast<size_t>(Stream->Size()));
    if (!Text.empty()) Stream->ReadBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  }
  LoadFromString(Text);
}

void TQnHtmlExFrame::SetBaseHref(const std::string& Url) {
  for (int i = 0; i < FMirror.Count(); ++i)
    if (FMirror.Element(i)->Tag == "BASE") {
      BaseAddress = Url;
      if (FMirror.Attr(i, "href") != Url) SetElementAttr(i, "href", Url);
      return;
    }
}

void TQnHtmlExFrame::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  const int Body = BodyIndex();
  if (Body >= 0) SetElementAttr(Body, "contenteditable", Value ? "false" : "true");
  FReadOnly = Value;
  FReadOnlyAction->SetChecked(!FReadOnly);
}

void TQnHtmlExFrame::SetBodyColor(uint32_t Color) {
  Write({TQnPageOp::opSetStyle, BodyIndex(), "backgroundColor", qnColorToStr(qnColorToRGB(Color) & 0xFFFFFF), {}});
}

void TQnHtmlExFrame::SetBodyBackground(uint32_t Color) {
  Write({TQnPageOp::opSetStyle, BodyIndex(), "backgroundColor",
         Color == clNone ? std::string() : qnColorToStr(qnColorToRGB(Color) & 0xFFFFFF), {}});
}

uint32_t TQnHtmlExFrame::GetBodyBackground() const { return qnToColor(FMirror.BodyBackground(), 0); }

void TQnHtmlExFrame::SetBodyBorder(bool Value) {
  Write({TQnPageOp::opSetStyle, BodyIndex(), "borderStyle", Value ? "solid" : "none", {}});
}

void TQnHtmlExFrame::SetMessageText(const std::string& Value) {
  FMessageText = Value;
  FMessageLabel->setText(qnQStr(Value));
  FMessageLabel->setVisible(!Value.empty());
}

void TQnHtmlExFrame::BeginUpdate() { ++FUpdateCount; }

void TQnHtmlExFrame::EndUpdate() {
  if (FUpdateCount <= 0) throw Exception("Unbalance Begin/EndUpdate");
  if (--FUpdateCount == 0) Flush(false);
}

// --- the channel to the page -------------------------------------------------

void TQnHtmlExFrame::Write(TQnPageOp Op) {
  if (FDestroying || !FMirror.Valid(Op.Index)) return;
  FMirror.Apply(Op);
  FUnsent.push_back(std::move(Op));
  ScheduleFlush();
}

void TQnHtmlExFrame::ScheduleFlush() {
  if (FFlushScheduled) return;
  FFlushScheduled = true;
  QTimer::singleShot(0, FBrowser, [this] {
    FFlushScheduled = false;
    Flush(false);
  });
}

void TQnHtmlExFrame::Flush(bool Force) {
  if (FUnsent.empty() || FDestroying) return;
  if (FUpdateCount > 0 && !Force) return;
  TBatch B{++FBatchSeq, {}, std::move(FUnsent)};
  FUnsent.clear();
  B.Json = qnPageOpsJson(B.Seq, B.Ops);
  ++FBatchCount;
  bool Calls = false;
  for (const TQnPageOp& Op : B.Ops) Calls |= Op.Kind == TQnPageOp::opCall && Op.Index > 0;
  FUnacked.push_back(std::move(B));
  if (FPending->Job) {
    // The page waits on a question: writes go with the final answer; calls
    // cannot wait for it, so they go now and the page asks again.
    if (Calls) {
      Answer(true, -1, true);
      ++FPending->AwaitingResume;
    }
    return;
  }
  std::string Script = "window.__qnShim && window.__qnShim.run([" + FUnacked.back().Json + "])";
  FBrowser->Web().RunScript(QString::fromUtf8(Script), false, {});
}

void TQnHtmlExFrame::Answer(bool Result, int Back, bool More) {
  QPointer<QObject> Job = FPending->Job;
  FPending->Job = nullptr;
  if (!Job) return;
  std::string Text = std::string("{\"r\":") + (Result ? "true" : "false") + ",\"more\":" + (More ? "true" : "false");
  if (Back >= 0) Text += ",\"back\":" + std::to_string(Back);
  Text += ",\"b\":[";
  bool First = true;
  for (const TBatch& B : FUnacked)
    if (B.Seq > FPending->JobAck) {
      if (!First) Text += ",";
      Text += B.Json;
      First = false;
    }
  Text += "]}";
  HtmlEngine().AnswerQuestion(Job, "application/json", QByteArray::fromStdString(Text));
}

void TQnHtmlExFrame::ReplaceContent(const std::string& What, const std::string& Html) {
  // A loaded machine may take longer than the page's few seconds to build a
  // large page; going on without its elements would leave the fields empty
  // and no field selected, and say nothing.
  int64_t Seq = 0;
  QElapsedTimer Waited;
  Waited.start();
  PageCall(What, {"-1", Html}, &Seq, EnginePaceWaitMs());
  if (Seq == 0 && !FDestroying) {
    // Not the start page's text: the page stood, and its answer to the new
    // content did not come.
    const int64_t Ms = Waited.elapsed();
    const std::string Address = BaseAddress.empty() ? LocationUrl() : BaseAddress;
    throw Exception("The page of " + Address + " did not answer the call for its new " +
                    (What == "body" ? "body" : "document") + " within " + std::to_string(Ms / 1000) + "." +
                    std::to_string(Ms % 1000 / 100) + " s");
  }
}

std::string TQnHtmlExFrame::PageCall(const std::string& What, const std::vector<std::string>& Args, int64_t* Seq,
                                     int WaitMs) {
  if (Seq) *Seq = 0;
  if (FDestroying) return "null";
  ++FCallDepth;
  const std::shared_ptr<void> Depth(nullptr, [this, Alive = QPointer<QWidget>(this)](void*) {
    // Navigations that came while calls waited run now (a frame that went
    // inside the call has none).
    if (Alive && --FCallDepth == 0) PostNavigations();
  });
  const int64_t Id = ++FCallSeq;
  const int Before = FPending->AwaitingResume;
  FUnsent.push_back({TQnPageOp::opCall, static_cast<int>(Id), What, {}, Args});
  Flush(true);
  const int64_t Batch = FBatchSeq;
  auto Found = [this, Id] {
    for (const TCallResult& R : FResults)
      if (R.Id == Id) return true;
    return false;
  };
  auto Unacked = [this, Batch] {
    for (const TBatch& B : FUnacked)
      if (B.Seq == Batch) return true;
    return false;
  };
  const bool Answered = WaitUntil(
      [&] {
        // The page began to wait on a question before it ran the call: the
        // call goes with the answer.
        if (!Found() && FPending->Job && Unacked()) {
          Answer(true, -1, true);
          ++FPending->AwaitingResume;
        }
        return Found() && FPending->AwaitingResume <= Before;
      },
      WaitMs < 0 ? PageWaitMs : WaitMs);
  if (!Answered) FPending->AwaitingResume = Before;
  std::string Result = "null";
  for (auto It = FResults.begin(); It != FResults.end(); ++It)
    if (It->Id == Id) {
      Result = It->Json;
      if (Seq) *Seq = It->PageSeq;
      FResults.erase(It);
      break;
    }
  return Result;
}

void TQnHtmlExFrame::PageMessage(const std::string& Json) {
  if (FDestroying) return;
  const std::string OldDoc = FMirror.Doc();
  // A late message of the document being replaced is not the new one.
  const TQnPageMirror::TMessageInfo Info = FMirror.ApplyMessage(Json, FLoading ? FLeavingDoc : std::string());
  if (Info.Kind == TQnPageMirror::pmInvalid) return;
  if (Info.HasSnapshot) {
    FLoading = false;
    if (Info.Doc != OldDoc && !OldDoc.empty()) {
      // Another document: the writes meant for the old one are void, and
      // its events are attached afresh.
      FUnacked.clear();
      FUnsent.clear();
      ClearFieldCache();
    }
    // Events attached before the document's script spoke (or attached to
    // the document before it) are attached to this one.
    if (FEventsAttached && FAttachedDoc != Info.Doc) SendAttached(true);
  }
  if (Info.Ack > FAck || Info.HasSnapshot) FAck = Info.Ack;
  while (!FUnacked.empty() && FUnacked.front().Seq <= Info.Ack) FUnacked.pop_front();
  // What the page did not apply yet stays true in the mirror.
  for (const TBatch& B : FUnacked)
    for (const TQnPageOp& Op : B.Ops) FMirror.Apply(Op);
  for (const TQnPageOp& Op : FUnsent) FMirror.Apply(Op);
  if (Info.Kind == TQnPageMirror::pmResult && Info.CallId > 0) FResults.push_back({Info.CallId, Info.ResultJson, Info.PageSeq});
}

void TQnHtmlExFrame::QueueQuestion(QObject* Job, const TQnHtmlQuestion& Question) {
  FPending->Queue.emplace_back(Job, Question);
  if (FPending->Scheduled) return;
  FPending->Scheduled = true;
  QTimer::singleShot(0, FBrowser, [this] { qnGuarded([this] { ProcessQuestions(); }); });
}

void TQnHtmlExFrame::ProcessQuestions() {
  FPending->Scheduled = false;
  // The handlers of the questions run scripts, which may close the view or
  // free the frame (nested event loops, modal dialogs): the frame is read
  // only while it stands, and kept off the deferred-free list meanwhile.
  const QPointer<QWidget> Alive(this);
  const TQnFrameHold Hold(this);
  while (Alive && !FPending->Queue.empty() && !FDestroying) {
    auto [Job, Q] = std::move(FPending->Queue.front());
    FPending->Queue.pop_front();
    if (!Job) continue;
    // The page's messages sent before the question come first. The
    // question names only those the page handed to its channel, which are
    // on their way: a loaded machine may take longer than a call's few
    // seconds to bring them, and the question is not answered from a mirror
    // that lacks them (its element indexes may be another document's). A
    // document that goes meanwhile ends the wait.
    {
      ++FQuestionsWaiting;
      const std::shared_ptr<void> Waiting(nullptr, [this, &Alive](void*) {
        if (Alive) --FQuestionsWaiting;
      });
      try {
        WaitUntil([this, Seq = Q.PageSeq, Doc = FMirror.Doc()] {
          return FMirror.PageSeq() >= Seq || FLoading || FMirror.Doc() != Doc;
        }, EnginePaceWaitMs());
      } catch (const EQnPageWaitEnded&) {
        // The page is let go of the question; the view or the program is
        // closing, and nothing more is answered.
        if (Job) HtmlEngine().FailQuestion(Job, true);
        throw;
      }
    }
    while (!FUnacked.empty() && FUnacked.front().Seq <= Q.Ack) FUnacked.pop_front();
    if (Q.Type == "res") {
      FPending->Job = Job;
      FPending->JobAck = Q.Ack;
      if (FPending->AwaitingResume > 0) --FPending->AwaitingResume;
      continue;
    }
    const QPointer<QObject> SavedJob = FPending->Job;
    const int64_t SavedAck = FPending->JobAck;
    FPending->Job = Job;
    FPending->JobAck = Q.Ack;
    Dispatch(Q);
    if (!Alive) return;
    FPending->Job = SavedJob;
    FPending->JobAck = SavedAck;
  }
}

// --- elements -----------------------------------------------------------------

QWidget* TQnHtmlExFrame::Browser() const { return FBrowser->View(); }

TQnWebView& TQnHtmlExFrame::WebView() const { return FBrowser->Web(); }

int TQnHtmlExFrame::ElementCount() const { return FMirror.Count(); }

int TQnHtmlExFrame::GetElement(int Index) const { return FMirror.Valid(Index) ? Index : -1; }

std::string TQnHtmlExFrame::GetElementTag(int Index) const {
  const TQnMirrorElement* E = FMirror.Element(Index);
  return E ? E->Tag : std::string();
}

std::string TQnHtmlExFrame::GetElementAttr(int Index, const std::string& Attr) {
  const TQnMirrorElement* E = FMirror.Element(Index);
  if (!E) return {};
  if (Attr == ".") {
    if (E->HasText) return E->Text;
    return Cp(ResultValue(PageCall("itext", {std::to_string(Index)})).toString());
  }
  return qnTrim(FMirror.Attr(Index, Attr));
}

void TQnHtmlExFrame::SetElementAttr(int Index, const std::string& Attr, const std::string& Value) {
  if (Attr == ".") Write({TQnPageOp::opSetText, Index, {}, Value, {}});
  else if (Value == kQnEsc) Write({TQnPageOp::opRemoveAttr, Index, Attr, {}, {}});
  else Write({TQnPageOp::opSetAttr, Index, Attr, Value, {}});
}

std::string TQnHtmlExFrame::CollectAttribute(int Index, const std::string& Attr) {
  std::string Result;
  for (int i = GetElement(Index); i >= 0; i = FMirror.Parent(i)) {
    const std::string V = GetElementAttr(i, Attr);
    if (V.empty()) continue;
    if (!Result.empty()) Result += ";";
    Result += V;
  }
  return Result;
}

int TQnHtmlExFrame::FindElementByAttribute(const std::string& Attr, const std::string& Value, int Start) {
  const int N = ElementCount();
  // An empty page has nothing to find (and nothing to take a start modulo).
  if (N <= 0) return -1;
  const int First = ((Start % N) + N) % N;
  int i = First;
  do {
    bool Found = false;
    const std::string V = qnTrim(FMirror.Attr(i, Attr, &Found));
    if (Value == "*" ? Found : (Found && qnSameText(Value, V))) return i;
    i = (i + 1) % N;
  } while (i != First);
  return -1;
}

int TQnHtmlExFrame::GetElementById(const std::string& Id) const {
  for (int i = 0; i < FMirror.Count(); ++i) {
    bool Found = false;
    if (FMirror.Attr(i, "id", &Found) == Id && Found) return i;
  }
  return -1;
}

int TQnHtmlExFrame::BodyIndex() const { return FMirror.BodyIndex(); }

int TQnHtmlExFrame::ParentIndex(int Index) const { return FMirror.Parent(Index); }

int TQnHtmlExFrame::ElementIndexAt(const QPoint& Point) {
  if (!FMirror.HasDocument()) return -1;
  const int I = ResultInt(PageCall("at", {"-1", std::to_string(Point.x()), std::to_string(Point.y())}), -1);
  return FMirror.Valid(I) ? I : -1;
}

int TQnHtmlExFrame::ElementIndexAtCursor() { return ElementIndexAt(FBrowser->View()->mapFromGlobal(QCursor::pos())); }

TQnScreenRect TQnHtmlExFrame::ElementScreenRect(int Index) {
  if (!FMirror.Valid(Index)) return {};
  const QJsonArray R = ResultValue(PageCall("rect", {std::to_string(Index)})).toArray();
  if (R.size() != 4) return {};
  const QPoint P = FBrowser->View()->mapToGlobal(QPoint(R[0].toInt(), R[1].toInt()));
  return {P.x(), P.y(), P.x() + R[2].toInt(), P.y() + R[3].toInt()};
}

QPoint TQnHtmlExFrame::GetScrollPos() {
  if (!FMirror.HasDocument()) return {0, 0};
  const QJsonArray R = ResultValue(PageCall("scroll")).toArray();
  if (R.size() != 2) return {FMirror.ScrollX(), FMirror.ScrollY()};
  FMirror.SetScroll(R[0].toInt(), R[1].toInt());
  return {R[0].toInt(), R[1].toInt()};
}

void TQnHtmlExFrame::SetScrollPos(const QPoint& Point) {
  if (!FMirror.HasDocument()) return;
  FMirror.SetScroll(Point.x(), Point.y());
  FUnsent.push_back({TQnPageOp::opCall, 0, "scrollTo", {}, {"-1", std::to_string(Point.x()), std::to_string(Point.y())}});
  ScheduleFlush();
}

void TQnHtmlExFrame::ScrollElementIntoView(int Index, bool AlignTop) {
  if (!FMirror.Valid(Index) || BodyIndex() < 0) return;
  FUnsent.push_back({TQnPageOp::opCall, 0, "intoview", {}, {std::to_string(Index), AlignTop ? "1" : "0"}});
  ScheduleFlush();
}

void TQnHtmlExFrame::ScrollToElement(int Index) {
  if (Index == 0 || !FMirror.Valid(Index)) {
    SetScrollPos({0, 0});
    return;
  }
  int Y = ResultInt(PageCall("offtop", {std::to_string(Index)}), 0);
  Y = Y < 15 ? 0 : Y - 14;
  SetScrollPos({0, Y});
  if (Index != BodyIndex()) {
    FUnsent.push_back({TQnPageOp::opCall, 0, "caret", {}, {std::to_string(Index)}});
    ScheduleFlush();
  }
}

namespace {

// A key the page left, handed on to the windows from the event loop.
class TQnLeftKeyEvent : public QKeyEvent {
 public:
  explicit TQnLeftKeyEvent(const QKeyEvent& K)
      : QKeyEvent(K.type(), K.key(), K.modifiers(), K.nativeScanCode(), K.nativeVirtualKey(), K.nativeModifiers(),
                  K.text(), K.isAutoRepeat(), static_cast<quint16>(K.count())) {}
};

}  // namespace

bool TQnHtmlExFrame::event(QEvent* E) {
  if (E->type() == QEvent::Type(kQnSelectFieldEvent)) {
    qnGuarded([this] { ProcessPendingSelection(); });
    return true;
  }
  if (E->type() == QEvent::KeyPress && !E->spontaneous() && !dynamic_cast<TQnLeftKeyEvent*>(E)) {
    // A key the page did not use comes back from the engine to the view's
    // parent, this frame, from inside the engine's own callback: there the
    // page cannot answer, and a window shortcut that the key runs on its
    // way up (an action that reloads the form's data, whose refresh calls
    // the page) would wait on it in vain. The key goes on up from the loop.
    QWidget* Focus = QApplication::focusWidget();
    if (Focus && (Focus == FBrowser->View() || FBrowser->View()->isAncestorOf(Focus))) {
      QCoreApplication::postEvent(this, new TQnLeftKeyEvent(*static_cast<QKeyEvent*>(E)));
      E->accept();
      return true;
    }
  }
  return QWidget::event(E);
}

}  // namespace qn
