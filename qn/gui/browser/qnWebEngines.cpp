// Loads the web engine module on first use; see qnWebEngines.h.
//
// The engine expects an OpenGL context shared by all others, made before
// the application object by its own load-time code. Loaded later, it finds
// the one made here instead (and warns of a plugin load if there is none):
// at the latest when the engine loads, earlier when a window is prepared
// for views, since the window's own context must share it as well.
#include "qn/gui/browser/qnWebEngines.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QString>
#include <QSurfaceFormat>
#include <QtGlobal>
#include <string>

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

}  // namespace

bool qnWebEngineLoaded() { return gWebEngine != nullptr; }

void qnWebEnginePrepareWindow(QWidget* Window) {
  if (!Window || Window->findChild<QOpenGLWidget*>(kWebWindowSurface, Qt::FindDirectChildrenOnly)) return;
  // Drawing off screen (or on the minimal platform), a window cannot
  // compose through OpenGL even when an OpenGL context can be made (the
  // off-screen platform makes one when an X display is there): such a
  // window would fail at its first paint.
  const QString Platform = QGuiApplication::platformName();
  if (Platform == QLatin1String("offscreen") || Platform == QLatin1String("minimal")) return;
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
  WebEngineShareContext();
  auto Open = reinterpret_cast<TQnWebEngineOpen>(
      const_cast<void*>(qnModuleEntry(Path, kQnWebEngineEntry, kQnWebEngineInterface, "web engine")));
  if (!Open) throw Exception("Cannot load the web engine " + Path + ": " + kQnModuleOfAnotherBuild);
  gWebEngine = Open(QuestionScheme, Sink);
  if (!gWebEngine) throw Exception("Cannot load the web engine " + Path + ": it made no engine");
  return *gWebEngine;
}

}  // namespace qn
