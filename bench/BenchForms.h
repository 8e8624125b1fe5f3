// What the benchmarks that open HTML forms share: the units a form frame
// needs on top of the browser's, and the forms tests' style sheets and form
// definitions served from the sources as the "/forms" and "/xsls" volumes.
#pragma once

#include <string>

#include "bench/BenchBrowser.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"

namespace qn {

inline void qnBenchFormUnits() {
  qnBenchBrowserUnits([] {
    qnInitializeUnits({qnScriptsUnit, qnEngineScriptsUnit, qnModulesUnit, qnContextsUnit, qnInterfacesUnit,
                       qnFormsUnit, qnViewFramesUnit, qnHtmlFormFramesUnit});
  });
  const std::string App = std::string(QN_SOURCE_DIR) + "/tests/fixtures/gui/forms/app";
  for (const char* Alias : {"/forms", "/xsls"}) {
    TQnDocument V(qnNoOwner);
    V.SetXmlString(std::string("<volume><alias>") + Alias + "</alias><path>file:" + App + Alias + "</path></volume>");
    V.DocAccessRoot();
    AddVolumeFromXml(&V);
  }
}

}  // namespace qn
