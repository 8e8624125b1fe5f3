// What the benchmarks on the web engine share: the process's engine
// settings, a bounded wait that runs the event loop, the units and content
// server a browser frame needs, and a program path of the bench's own whose
// override folder stands in for the program's archive (the page's style
// sheet comes from there).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/browser/qnHtmlExFrames.h"

namespace qn {

// Before the application object: offscreen, without the GPU.
inline void qnBenchBrowserProcess() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage", 0);
  qnBrowserPrepareProcess();
}

// The units of documents, then those Extra starts, then the content server
// on a port of the program's range.
inline void qnBenchBrowserUnits(const std::function<void()>& Extra = {}) {
  qnInitializeUnits({qnRegExpsUnit, qnCommonUnit, qnDocumentsUnit, qnXslsUnit, qnDocsUnit, qnCachesUnit,
                     qnImageServersUnit, qnVolumesUnit});
  if (Extra) Extra();
  StartInternalWs(10900, 10999);
}

// Runs the event loop until Done or Ms passed; answers Done().
inline bool qnBenchUntil(const std::function<bool()>& Done, int Ms = 60000) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done() && Clock.elapsed() < Ms) {
    QTimer Wake;
    Wake.setSingleShot(true);
    Wake.start(10);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return Done();
}

// <temp>/Name/prog as the program path, in override mode, with Files (paths
// below its override folder) holding Text.
inline void qnBenchProgramOverride(const std::string& Name, std::initializer_list<const char*> Files,
                                   const char* Text) {
  const std::string Dir = QDir::tempPath().toStdString() + "/" + Name;
  for (const char* File : Files) {
    const std::string Path = Dir + "/prog.ovr/" + File;
    QDir().mkpath(QString::fromStdString(Path.substr(0, Path.rfind('/'))));
    QFile F(QString::fromStdString(Path));
    if (F.open(QIODevice::WriteOnly)) F.write(Text);
  }
  QFile Prog(QString::fromStdString(Dir + "/prog"));
  if (Prog.open(QIODevice::WriteOnly)) Prog.write("program");
  qnParseCommandLine({Name, "-S" + Dir + "/prog"});
  OverrideMode = true;
}

}  // namespace qn
