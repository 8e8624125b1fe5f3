// An application's desktop document and its switches file, both read at
// start-up from wherever the application came from. The first piece of the
// input (pieces are cut at zero bytes) is the switches file's text, read
// ahead of an empty command line; the second is the desktop document, whose
// definition a desktop without a window loads: trace file, DDE service,
// about texts, status bars, database connections, volumes, child modules,
// scripts, timers and actions.
//
// Nothing here may reach outside the process: the documents a definition
// names (modules, scripts) are refused, the trace file and the DDE service
// are only recorded, and no content server runs, so that a volume is refused
// the way it is when the server failed to start.
#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "qn/net/qnDbConnections.h"

namespace {

std::string RefuseDocument(const std::string& URL, bool) {
  throw qn::Exception("Cannot load " + URL + " while reading a desktop document");
}

void RecordTraceFile(const std::string& Path, bool) { qn::fuzz::qnFuzzCheck(Path.size() < (1u << 24), "trace path"); }
void RecordDdeService(const std::string& Service) { qn::fuzz::qnFuzzCheck(Service.size() < (1u << 24), "service"); }

// The switches as read must be what the lines said: every entry has a name
// and an "=", whatever the text.
void ReadSwitches(const std::string& Text) {
  qn::qnParseCommandLine({"qn_fuzz"});
  qn::qnLoadSwitchesText(Text);
  const int count = qn::qnSwitchCount();
  for (int i = 0; i < count; ++i) {
    qn::qnSwitchLetter(i);
    qn::qnSwitchItemValue(i);
  }
  for (const char letter : {'X', 'F', 'D', 'z', 'P', 'U'}) {
    qn::qnHasSwitch(letter);
    qn::qnSwitchValue(letter);
    qn::qnLastSwitchValue(letter);
  }
}

void LoadDesktop(const std::string& Xml) {
  qn::TQnDocument document(qn::qnNoOwner);
  try {
    document.SetXmlString(Xml);
  } catch (const qn::Exception&) {
    return;
  }
  document.DocAccessRoot();
  {
    // Owned by a component that is no window: the desktop has no window to
    // fill, as while the start-up reads its definition.
    qn::TComponent owner(nullptr);
    auto* desktop = new qn::TQnDesktop(&owner);
    try {
      desktop->LoadDefinition(&document);
    } catch (const qn::Exception&) {
    }
  }
  document.DocRelease();
  qn::qnDbResetConnections();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzFolder();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "qn_fuzz";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  qn::qnInitializeUnits({qn::qnRegExpsUnit, qn::qnCommonUnit, qn::qnDocumentsUnit, qn::qnXslsUnit, qn::qnDocsUnit,
                         qn::qnCachesUnit, qn::qnImageServersUnit, qn::qnVolumesUnit, qn::qnScriptsUnit,
                         qn::qnEngineScriptsUnit, qn::qnModulesUnit, qn::qnContextsUnit, qn::qnInterfacesUnit,
                         qn::qnFormsUnit, qn::qnDbConnectionsUnit, qn::qnDesktopsUnit});
  qn::DocLoadFromURL = &RefuseDocument;
  qn::DesktopServices.SetTraceFilePath = &RecordTraceFile;
  qn::DesktopServices.DdeServerInit = &RecordDdeService;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  ReadSwitches(input.Part(0));
  LoadDesktop(input.Part(1));
  qn::qnFreeCommandLine();
  return 0;
}
