// Loads the web engine module on first use; see qnWebEngines.h.
//
// The engine expects an OpenGL context shared by all others, made before
// the application object by its own load-time code. Loaded later, it finds
// the one made here instead (and warns of a plugin load if there is none).
#include "qn/gui/qnWebEngines.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QString>
#include <QSurfaceFormat>
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/rtl/rtlExceptions.h"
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

// A program that links the engine itself has its context already.
void WebEngineShareContext() {
  gWebOuterHandler = qInstallMessageHandler(WebEngineQuietAttribute);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(gWebOuterHandler);
  if (QOpenGLContext::globalShareContext()) return;
  gWebShareContext = new QOpenGLContext;
  gWebShareContext->setFormat(QSurfaceFormat::defaultFormat());
  gWebShareContext->create();
  qt_gl_set_global_share_context(gWebShareContext);
  qAddPostRoutine(WebEngineFreeShareContext);
}

std::string WebEngineModulePath() {
  if (const char* Env = std::getenv("QN_WEBENGINE_MODULE"); Env && *Env) return Env;
  std::error_code Ec;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Ec);
  if (!Ec) {
    const std::filesystem::path Beside = Self.parent_path() / QN_WEBENGINE_MODULE_NAME;
    if (std::filesystem::exists(Beside, Ec)) return Beside.string();
  }
  return QN_WEBENGINE_MODULE_FILE;
}

}  // namespace

bool qnWebEngineLoaded() { return gWebEngine != nullptr; }

TQnWebEngine& qnWebEngine(const char* QuestionScheme, TQnWebQuestionSink Sink) {
  if (gWebEngine) return *gWebEngine;
  const std::string Path = WebEngineModulePath();
  WebEngineShareContext();
  // Never unloaded: the engine's threads and objects live to the end.
  void* Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!Module) {
    const char* Why = dlerror();
    throw Exception("Cannot load the web engine " + Path + ": " + (Why ? Why : "unknown error"));
  }
  auto Open = reinterpret_cast<TQnWebEngineOpen>(dlsym(Module, kQnWebEngineEntry));
  if (!Open) throw Exception("Cannot load the web engine " + Path + ": no entry " + kQnWebEngineEntry);
  gWebEngine = Open(QuestionScheme, Sink);
  return *gWebEngine;
}

}  // namespace qn
