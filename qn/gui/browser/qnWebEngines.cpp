// Loads the web engine module on first use; see qnWebEngines.h.
//
// The engine expects an OpenGL context shared by all others, made before
// the application object by its own load-time code. Loaded later, it finds
// the one made here instead (and warns of a plugin load if there is none):
// at the latest when the engine loads, earlier when a window is prepared
// for views, since the window's own context must share it as well. Where
// the X server renders nothing on a GPU, pages are composed in software and
// nothing of OpenGL is loaded before the engine (qnWebPagesInSoftware).
#include "qn/gui/browser/qnWebEngines.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QString>
#include <QSurfaceFormat>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <xcb/xcb.h>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnModuleFiles.h"
#include "qnWebEngineModule.h"

// Qt Gui's own setter of the global share context (exported, not in a
// public header).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* Context);

namespace qn {
namespace {

TQnWebEngine* gWebEngine = nullptr;
QOpenGLContext* gWebShareContext = nullptr;

void WebEngineFreeShareContext() {
  if (QOpenGLContext::globalShareContext() == gWebShareContext) qt_gl_set_global_share_context(nullptr);
  delete gWebShareContext;
  gWebShareContext = nullptr;
}

QtMessageHandler gWebOuterHandler = nullptr;

// Qt warns that the attribute comes after the application object: set
// before it, it would make the context at every start, which is what the
// late load avoids.
void WebEngineQuietAttribute(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && Message.contains(QLatin1String("AA_ShareOpenGLContexts"))) return;
  if (gWebOuterHandler) gWebOuterHandler(Type, Context, Message);
}

// A program that links the engine itself has its context already. Answers
// whether the shared context is there.
bool WebEngineShareContext() {
  if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) {
    gWebOuterHandler = qInstallMessageHandler(WebEngineQuietAttribute);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(gWebOuterHandler);
  }
  if (QOpenGLContext::globalShareContext()) return QOpenGLContext::globalShareContext()->isValid();
  gWebShareContext = new QOpenGLContext;
  gWebShareContext->setFormat(QSurfaceFormat::defaultFormat());
  gWebShareContext->create();
  qt_gl_set_global_share_context(gWebShareContext);
  qAddPostRoutine(WebEngineFreeShareContext);
  return gWebShareContext->isValid();
}

constexpr const char* kWebWindowSurface = "qnWebWindowSurface";

// Whether the X server lets its clients render OpenGL on a GPU: it offers
// direct rendering (DRI3 or DRI2) or is NVIDIA's. Asked over the program's
// own connection, which loads nothing of OpenGL.
bool WebEngineXHasGpu() {
  auto* X = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* C = X ? X->connection() : nullptr;
  if (!C) return true;
  // The questions go together, the answers come in one round trip.
  const char* const Names[] = {"DRI3", "DRI2", "NV-GLX"};
  xcb_query_extension_cookie_t Cookies[std::size(Names)];
  for (std::size_t i = 0; i < std::size(Names); ++i)
    Cookies[i] = xcb_query_extension(C, static_cast<uint16_t>(std::strlen(Names[i])), Names[i]);
  bool Gpu = false;
  for (const xcb_query_extension_cookie_t& Cookie : Cookies) {
    const std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> Reply(
        xcb_query_extension_reply(C, Cookie, nullptr), &std::free);
    Gpu = Gpu || (Reply && Reply->present);
  }
  return Gpu;
}

}  // namespace

bool qnWebEngineLoaded() { return gWebEngine != nullptr; }

bool qnWebPagesInSoftware() {
  static const bool Software = [] {
    // The user's choice of Qt Quick's backend wins.
    const QByteArray Backend = qgetenv("QT_QUICK_BACKEND");
    if (!Backend.isEmpty()) return Backend == "software";
    return QGuiApplication::platformName() == QLatin1String("xcb") && !WebEngineXHasGpu();
  }();
  return Software;
}

void qnWebEnginePrepareWindow(QWidget* Window) {
  if (!Window || Window->findChild<QOpenGLWidget*>(kWebWindowSurface, Qt::FindDirectChildrenOnly)) return;
  // Drawing off screen (or on the minimal platform), a window cannot
  // compose through OpenGL even when an OpenGL context can be made (the
  // off-screen platform makes one when an X display is there): such a
  // window would fail at its first paint.
  const QString Platform = QGuiApplication::platformName();
  if (Platform == QLatin1String("offscreen") || Platform == QLatin1String("minimal")) return;
  // Composed in software, a view paints as any control does: the window
  // keeps the native window it has.
  if (qnWebPagesInSoftware()) return;
  if (!WebEngineShareContext()) return;
  // The window's kind of native window follows its children when it is
  // made: a hidden child that composes through OpenGL, as a view does, is
  // enough, and it never paints.
  auto* Surface = new QOpenGLWidget(Window);
  Surface->setObjectName(kWebWindowSurface);
  Surface->setFocusPolicy(Qt::NoFocus);
  Surface->hide();
}

TQnWebEngine& qnWebEngine(const char* QuestionScheme, TQnWebQuestionSink Sink) {
  if (gWebEngine) return *gWebEngine;
  const std::string Path = qnModuleFile("QN_WEBENGINE_MODULE", QN_WEBENGINE_MODULE_NAME);
  if (qnWebPagesInSoftware()) qApp->setProperty(kQnWebPagesInSoftwareProperty, true);
  // The engine makes the shared context at its start when it finds none
  // (and warns of a plugin load), pages composed in software or not.
  WebEngineShareContext();
  auto Open = reinterpret_cast<TQnWebEngineOpen>(
      const_cast<void*>(qnModuleEntry(Path, kQnWebEngineEntry, kQnWebEngineInterface, "web engine")));
  if (!Open) throw Exception("Cannot load the web engine " + Path + ": " + kQnModuleOfAnotherBuild);
  gWebEngine = Open(QuestionScheme, Sink);
  if (!gWebEngine) throw Exception("Cannot load the web engine " + Path + ": it made no engine");
  return *gWebEngine;
}

}  // namespace qn
