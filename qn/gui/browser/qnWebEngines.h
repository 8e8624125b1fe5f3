// The web engine behind the browser views, reached through this seam only.
//
// Qt WebEngine (with Qt Quick, Qml, WebChannel and an OpenGL context) costs
// the program a large part of its start while most applications show no
// browser view at first. So nothing here or in the frames that use it links
// the engine: its code lives in a module of its own (qn/webengine), loaded
// by qnWebEngine() when the first browser view is made. The module reaches
// back only through the interfaces below and the question sink it is given,
// never through symbols of the program, so it loads alike into the program
// and into test programs (also those that link the engine themselves).
//
// Main thread only. Texts are Qt's here: the callers convert at their edge.
#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <functional>

class QByteArray;
class QContextMenuEvent;
class QEvent;
class QObject;
class QPageLayout;
class QString;
class QUrl;
class QVariant;
class QWebEngineView;
class QWidget;

namespace qn {

// What a browser view tells its owner. Called from the engine's callbacks:
// an implementation lets no exception out.
class IQnWebViewHost {
 public:
  // A navigation of the view's page: true lets it go.
  virtual bool WebNavigation(const QUrl& Url) = 0;
  // The first navigation of a page that the page opened as a new window
  // (never shown; the navigation does not happen).
  virtual void WebWindowNavigation(const QUrl& Url) = 0;
  virtual void WebUrlChanged(const QUrl& Url) = 0;
  virtual void WebLoadFinished() = 0;
  // An event of the view, after the view handled it.
  virtual void WebViewEvent(QEvent* E) = 0;
  // The page asks for its context menu (the engine's own never shows).
  virtual void WebContextMenu(QContextMenuEvent* E) = 0;

 protected:
  ~IQnWebViewHost() = default;
};

// One browser view with its page. Freeing it frees the view's widget.
class TQnWebView {
 public:
  virtual ~TQnWebView() = default;
  // The view's widget (a QWebEngineView), owned by the parent it was made
  // with until this object is freed.
  virtual QWidget* Widget() const = 0;
  virtual QWebEngineView* EngineView() const = 0;
  virtual void SetHtml(const QString& Html, const QUrl& Base) = 0;
  virtual void Load(const QUrl& Url) = 0;
  virtual QUrl Url() const = 0;
  virtual QString Title() const = 0;
  // Runs Code in the application's world (which page scripts cannot see)
  // or, with PageWorld, in the page's own; Done (may be empty) receives the
  // result later, from the event loop.
  virtual void RunScript(const QString& Code, bool PageWorld, std::function<void(const QVariant&)> Done) = 0;
  virtual void PrintToPdf(std::function<void(const QByteArray&)> Done, const QPageLayout& Layout) = 0;
  // Writes the page as it stands, its resources in a folder beside it.
  virtual void SavePage(const QString& Path) = 0;
};

// A PDF document (the engine's printout of a page) read for printing: Qt Pdf
// lives in the module beside the engine, so that only a program that prints
// loads it.
class TQnPdfPages {
 public:
  virtual ~TQnPdfPages() = default;
  // Reading ended, and whether it ended with the document ready.
  virtual bool Loaded() const = 0;
  virtual bool Ready() const = 0;
  virtual int PageCount() const = 0;
  virtual QSizeF PagePoints(int Page) const = 0;
  virtual QImage Render(int Page, const QSize& Pixels) = 0;
};

// A question of a page: its URL, and the job to answer (a QObject that the
// engine frees when the page gives up waiting).
using TQnWebQuestionSink = void (*)(QObject* Job, const QByteArray& Url);

class TQnWebEngine {
 public:
  // A view under Parent whose pages get Script injected at document creation
  // in the application's world (after qwebchannel.js), with Bridge published
  // on the page's web channel as BridgeName.
  virtual TQnWebView* NewView(IQnWebViewHost* Host, QWidget* Parent, const QString& Script, QObject* Bridge,
                              const QString& BridgeName) = 0;
  // Answers a question with Body of type Mime, or refuses it (Aborted: the
  // asker went away; otherwise the question was not allowed).
  virtual void AnswerQuestion(QObject* Job, const QByteArray& Mime, const QByteArray& Body) = 0;
  virtual void FailQuestion(QObject* Job, bool Aborted) = 0;
  // Starts reading the PDF document Pdf (the caller frees the object).
  virtual TQnPdfPages* NewPdfPages(const QByteArray& Pdf) = 0;

 protected:
  ~TQnWebEngine() = default;
};

// The module's start: registers the question scheme, hands its questions to
// Sink and answers the engine (nullptr when it cannot make one). Called
// once, before any engine object exists.
using TQnWebEngineOpen = TQnWebEngine* (*)(const char* QuestionScheme, TQnWebQuestionSink Sink);
// The module's entry (a TQnModuleEntry, qn/common/qnModuleFiles.h) answers
// its TQnWebEngineOpen for kQnWebEngineInterface only.
inline constexpr const char* kQnWebEngineEntry = "qnWebEngineModuleOpen";
// The version of the declarations of this header, with the Qt the module is
// built on (Qt's objects cross between them): raise the number with every
// change of them.
inline constexpr const char* kQnWebEngineInterface = "qn web engine 3, Qt " QT_VERSION_STR;
// Set to true on the application object before the module opens when pages
// are composed in software (qnWebPagesInSoftware): the module's Qt Quick
// then draws in software instead of on OpenGL.
inline constexpr const char* kQnWebPagesInSoftwareProperty = "qnWebPagesInSoftware";

// The engine, loaded on the first call (later calls return it and ignore
// their arguments): the module named by the environment's
// "QN_WEBENGINE_MODULE", else the one beside the program. Its pages'
// questions in QuestionScheme go to Sink. Throws Exception "Cannot load the
// web engine <file>: " and why when the module cannot be loaded, is of
// another build ("built for another version") or makes no engine.
TQnWebEngine& qnWebEngine(const char* QuestionScheme, TQnWebQuestionSink Sink);
// Whether the engine is loaded in this process.
bool qnWebEngineLoaded();

// Gives Window, a top-level window not shown yet, the native window that
// browser views need, without loading the engine. A view composes its page
// through OpenGL, and a window whose native window was made for plain
// painting is made anew when its first view arrives: a new X window, placed
// anew, and every key the user pressed into the old one meanwhile is lost.
// So a window that is to hold views gets an OpenGL one from the start (and
// the OpenGL context that the engine's contexts share is made now, before
// the window's own, which must share it too). Costs the window an OpenGL
// context at its first paint, so only for a program that shows pages.
// Nothing happens when the platform offers no OpenGL, draws off screen, when
// pages are composed in software, or a second time.
void qnWebEnginePrepareWindow(QWidget* Window);
// Whether pages are composed in software rather than through OpenGL: where
// the X server renders nothing on a GPU (a virtual machine, a remote
// desktop, Xvfb), OpenGL would be Mesa's software rasteriser, whose
// libraries alone cost a start tens of megabytes and a window that holds
// pages a live context, while the engine draws its pages in software all
// the same. Then nothing of OpenGL is loaded before the engine (which makes
// the shared context at its start), and a window keeps its native window
// when its first view comes without being prepared. The environment's
// QT_QUICK_BACKEND, when set, decides instead ("software" or not). Asked
// once, with the application object there.
bool qnWebPagesInSoftware();

}  // namespace qn
