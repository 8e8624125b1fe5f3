// The web engine module: the only code that includes Qt WebEngine and Qt
// WebChannel. The program loads it when its first browser view is made
// (qn/gui/browser/qnWebEngines.h), so the engine, Qt Quick and an OpenGL context
// stay out of every start that shows no page.
//
// What must stay true: nothing here names a symbol of the program (the
// module links Qt alone; our side is reached through the interfaces it is
// given), and nothing of the engine exists before qnWebEngineOpen has
// registered the question scheme (a scheme registered later is ignored).
// The loader has already made the global OpenGL share context that the
// engine needs and would otherwise have made before the application object.
//
// Main thread only.
#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QPdfDocument>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstring>

#include "qn/gui/browser/qnWebEngines.h"

namespace qn {
namespace {

// Hands every question to the sink, which answers it later from the event
// loop, never inside the engine's call.
class TWebModQuestions : public QWebEngineUrlSchemeHandler {
 public:
  TWebModQuestions(TQnWebQuestionSink Sink, QObject* Parent) : QWebEngineUrlSchemeHandler(Parent), FSink(Sink) {}
  void requestStarted(QWebEngineUrlRequestJob* Job) override { FSink(Job, Job->requestUrl().toEncoded()); }

 private:
  TQnWebQuestionSink FSink;
};

// The page that catches what a page opens in a new window: its first
// navigation goes to the host, and nothing is shown.
class TWebModWindowCatcher : public QWebEnginePage {
 public:
  TWebModWindowCatcher(IQnWebViewHost* Host, QWebEngineProfile* Profile, QObject* Parent)
      : QWebEnginePage(Profile, Parent), FHost(Host) {}

 protected:
  bool acceptNavigationRequest(const QUrl& Url, NavigationType, bool) override {
    FHost->WebWindowNavigation(Url);
    deleteLater();
    return false;
  }

 private:
  IQnWebViewHost* FHost;
};

// The view's page: asks the host before every navigation.
class TWebModPage : public QWebEnginePage {
 public:
  TWebModPage(IQnWebViewHost* Host, QWebEngineProfile* Profile, QObject* Parent)
      : QWebEnginePage(Profile, Parent), FHost(Host) {
    QObject::connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& Url) { FHost->WebUrlChanged(Url); });
    QObject::connect(this, &QWebEnginePage::loadFinished, this, [this](bool) { FHost->WebLoadFinished(); });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& Url, NavigationType, bool) override { return FHost->WebNavigation(Url); }
  QWebEnginePage* createWindow(WebWindowType) override {
    // A child of the view: freed with it at the latest, so the host it
    // calls is still there.
    return new TWebModWindowCatcher(FHost, profile(), parent());
  }

 private:
  IQnWebViewHost* FHost;
};

// The view: its events and context menu go to the host.
class TWebModEngineView : public QWebEngineView {
 public:
  TWebModEngineView(IQnWebViewHost* Host, QWidget* Parent) : QWebEngineView(Parent), FHost(Host) {}

 protected:
  bool event(QEvent* E) override {
    const bool Result = QWebEngineView::event(E);
    FHost->WebViewEvent(E);
    return Result;
  }
  void contextMenuEvent(QContextMenuEvent* E) override {
    FHost->WebContextMenu(E);
    E->accept();
  }

 private:
  IQnWebViewHost* FHost;
};

class TWebModView final : public TQnWebView {
 public:
  TWebModView(IQnWebViewHost* Host, QWidget* Parent, const QString& Script, QObject* Bridge,
              const QString& BridgeName) {
    QWebEngineProfile* Profile = QWebEngineProfile::defaultProfile();
    FView = new TWebModEngineView(Host, Parent);
    auto* Page = new TWebModPage(Host, Profile, FView);
    QFile ChannelJs(":/qtwebchannel/qwebchannel.js");
    QByteArray Channel;
    if (ChannelJs.open(QIODevice::ReadOnly)) Channel = ChannelJs.readAll();
    QWebEngineScript Shim;
    Shim.setName("qnShim");
    Shim.setSourceCode(QString::fromUtf8(Channel) + "\n" + Script);
    Shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    Shim.setWorldId(QWebEngineScript::ApplicationWorld);
    Shim.setRunsOnSubFrames(false);
    Page->scripts().insert(Shim);
    auto* WebChannel = new QWebChannel(Page);
    Bridge->setParent(WebChannel);
    WebChannel->registerObject(BridgeName, Bridge);
    Page->setWebChannel(WebChannel, QWebEngineScript::ApplicationWorld);
    FView->setPage(Page);
  }
  ~TWebModView() override { delete FView.data(); }

  QWidget* Widget() const override { return FView; }
  QWebEngineView* EngineView() const override { return FView; }
  void SetHtml(const QString& Html, const QUrl& Base) override { FView->page()->setHtml(Html, Base); }
  void Load(const QUrl& Url) override { FView->page()->load(Url); }
  QUrl Url() const override { return FView->page()->url(); }
  QString Title() const override { return FView->page()->title(); }
  void RunScript(const QString& Code, bool PageWorld, std::function<void(const QVariant&)> Done) override {
    const quint32 World = PageWorld ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
    if (Done) FView->page()->runJavaScript(Code, World, std::move(Done));
    else FView->page()->runJavaScript(Code, World);
  }
  void PrintToPdf(std::function<void(const QByteArray&)> Done, const QPageLayout& Layout) override {
    FView->page()->printToPdf(std::move(Done), Layout);
  }
  void SavePage(const QString& Path) override {
    FView->page()->save(Path, QWebEngineDownloadRequest::CompleteHtmlSaveFormat);
  }

 private:
  // Gone already when its parent went first.
  QPointer<QWebEngineView> FView;
};

class TWebModPdf final : public TQnPdfPages {
 public:
  explicit TWebModPdf(const QByteArray& Pdf) {
    FBuffer.setData(Pdf);
    FBuffer.open(QIODevice::ReadOnly);
    FDoc.load(&FBuffer);
  }
  bool Loaded() const override {
    return FDoc.status() == QPdfDocument::Status::Ready || FDoc.status() == QPdfDocument::Status::Error;
  }
  bool Ready() const override { return FDoc.status() == QPdfDocument::Status::Ready; }
  int PageCount() const override { return FDoc.pageCount(); }
  QSizeF PagePoints(int Page) const override { return FDoc.pagePointSize(Page); }
  QImage Render(int Page, const QSize& Pixels) override { return FDoc.render(Page, Pixels); }

 private:
  // The document reads from the buffer: the buffer goes last.
  QBuffer FBuffer;
  QPdfDocument FDoc;
};

class TWebModEngine final : public TQnWebEngine {
 public:
  TWebModEngine(const char* Scheme, TQnWebQuestionSink Sink) : FScheme(Scheme), FSink(Sink) {}

  TQnWebView* NewView(IQnWebViewHost* Host, QWidget* Parent, const QString& Script, QObject* Bridge,
                      const QString& BridgeName) override {
    if (!FInstalled) {
      QWebEngineProfile* Profile = QWebEngineProfile::defaultProfile();
      Profile->installUrlSchemeHandler(FScheme, new TWebModQuestions(FSink, Profile));
      FInstalled = true;
    }
    return new TWebModView(Host, Parent, Script, Bridge, BridgeName);
  }
  void AnswerQuestion(QObject* Job, const QByteArray& Mime, const QByteArray& Body) override {
    auto* J = qobject_cast<QWebEngineUrlRequestJob*>(Job);
    if (!J) return;
    auto* Buffer = new QBuffer(J);
    Buffer->setData(Body);
    J->reply(Mime, Buffer);
  }
  void FailQuestion(QObject* Job, bool Aborted) override {
    if (auto* J = qobject_cast<QWebEngineUrlRequestJob*>(Job))
      J->fail(Aborted ? QWebEngineUrlRequestJob::RequestAborted : QWebEngineUrlRequestJob::RequestDenied);
  }
  TQnPdfPages* NewPdfPages(const QByteArray& Pdf) override { return new TWebModPdf(Pdf); }


 private:
  QByteArray FScheme;
  TQnWebQuestionSink FSink;
  bool FInstalled = false;
};

}  // namespace
}  // namespace qn

namespace {

qn::TQnWebEngine* OpenEngine(const char* QuestionScheme, qn::TQnWebQuestionSink Sink) {
  static qn::TWebModEngine* Engine = nullptr;
  if (Engine) return Engine;
  QWebEngineUrlScheme Scheme(QuestionScheme);
  Scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  // The questions are the frame's, not the page's: a page's own
  // Content-Security-Policy (connect-src 'none', say) must not cut the frame
  // off from its page.
  Scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
  QWebEngineUrlScheme::registerScheme(Scheme);
  // What the engine's own start would have chosen before the application
  // object: Qt Quick (the engine's compositor) on OpenGL; in software where
  // the program chose so (no GPU to draw on).
  QQuickWindow::setGraphicsApi(qApp->property(qn::kQnWebPagesInSoftwareProperty).toBool()
                                   ? QSGRendererInterface::Software
                                   : QSGRendererInterface::OpenGLRhi);
  Engine = new qn::TWebModEngine(QuestionScheme, Sink);
  return Engine;
}

}  // namespace

// The module's entry: the engine's start for the interface it was built
// with, none for a program of another build.
extern "C" Q_DECL_EXPORT const void* qnWebEngineModuleOpen(const char* Interface) {
  if (!Interface || std::strcmp(Interface, qn::kQnWebEngineInterface) != 0) return nullptr;
  return reinterpret_cast<const void*>(static_cast<qn::TQnWebEngineOpen>(&OpenEngine));
}
