// The one ordered list of the program's units. The regular-expression unit
// comes first, then the common unit: the units after it install their hooks
// into it.
#include "app/qnUnitList.h"

#include "qn/calc/qnAverages.h"
#include "qn/calc/qnCalcs.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnContributions.h"
#include "qn/calc/qnInterests.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnSimpleSmtp.h"
#include "qn/common/qnUrlHooks.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnRegExps.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnXsls.h"
#include "qn/gui/desktop/qnAboutBoxes.h"
#include "qn/gui/dde/qnDdes.h"
#include "qn/gui/views/qnTreeDlgs.h"
#include "qn/gui/dialogs/qnAffinityDialogs.h"
#include "qn/gui/types/qnBuiltinTypes.h"
#include "qn/gui/diagnostics/qnDebuggers.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/diagnostics/qnDumpObjects.h"
#include "qn/gui/diagnostics/qnErrorForms.h"
#include "qn/gui/forms/qnFormDlgs.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/views/qnGraphViews.h"
#include "qn/gui/charts/qnGraphs.h"
#include "qn/gui/browser/qnHelpSystem.h"
#include "qn/gui/browser/qnHelpView.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/dialogs/qnLoginDialogs.h"
#include "qn/gui/desktop/qnModalWait.h"
#include "qn/gui/desktop/qnStdDesktops.h"
#include "qn/gui/views/qnTextViews.h"
#include "qn/gui/diagnostics/qnTraceWindows.h"
#include "qn/gui/types/qnTypes.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnContexts.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnExeMaps.h"
#include "qn/host/qnInterfaces.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnStds.h"
#include "qn/host/qnTraceFrames.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDataSets.h"
#include "qn/net/qnDbConnections.h"
#include "qn/net/qnDbObjects.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobotServers.h"
#include "qn/net/qnDatobots.h"
#include "qn/net/qnHttpRequests.h"
#include "qn/net/qnNets.h"

namespace qn {

namespace {

// Calculation jobs take their slices from the desktop's idle pass and its
// timer; the jobs' unit lies below the desktop, so the program links them.
void LinkCalcs() { DesktopServices.IdleCalcs = &IdleCalcs; }
// The linking unit stands last in the list and the units end in reverse, so this runs before the
// calculation unit or any desktop unit is ended. The services therefore drop the pointer while the
// function behind it still belongs to a running unit.
void UnlinkCalcs() { DesktopServices.IdleCalcs = nullptr; }
// Holds the name, the start and the end of a unit with no header of its own: it exists only to
// join two others, so it is defined beside the list and is visible in this file alone. It must
// stay behind both the calculation unit and the desktop units, because its start takes something
// from the one and writes it into the other.
const TQnUnit qnCalcsDesktopUnit = {"qnCalcsDesktop", LinkCalcs, UnlinkCalcs};

}  // namespace

// Expects the application object to exist, as main creates it before calling here. An exception
// leaving this function is caught in main, which prints its text and ends with status 1. The
// desktop window is made only after the return, so its constructor can count on each unit of the
// list.
void qnInitializeProgramUnits() {
  // The script classes of all units are checked in one trial at the end,
  // in the builds that check them.
  qnCheckScriptClassesAsTheBuildSays();
  // The position of an entry is its dependency: a new unit goes after those it installs hooks into
  // and before those that hook into it. Shutdown mirrors the list, so one move changes both ends
  // of the program's life. The benchmarks start subsets of these units in the same relative order,
  // and a change of order here concerns them too.
  qnInitializeUnitsCheckedTogether({
      qnRegExpsUnit,
      qnCommonUnit,
      qnSimpleSmtpUnit,
      qnTraceFramesUnit,
      qnExeMapsUnit,
      qnHiResTimeUnit,
      qnUrlHooksUnit,
      qnDocumentsUnit,
      qnXslsUnit,
      qnDocsUnit,
      qnCachesUnit,
      qnImageServersUnit,
      qnVolumesUnit,
      qnScriptsUnit,
      qnEngineScriptsUnit,
      qnModulesUnit,
      qnContextsUnit,
      qnInterfacesUnit,
      qnStdsUnit,
      qnMultiEqusUnit,
      qnCalendarsUnit,
      qnInterestsUnit,
      qnAveragesUnit,
      qnCalcsUnit,
      qnFormsUnit,
      qnHtmlExFramesUnit,
      qnHelpSystemUnit,
      qnHelpViewUnit,
      qnTypesUnit,
      qnBuiltinTypesUnit,
      qnStdDesktopsUnit,
      qnModalWaitUnit,
      qnViewFramesUnit,
      qnGraphsUnit,
      qnGraphViewsUnit,
      qnTextViewsUnit,
      qnLoginDialogsUnit,
      qnDlgsUnit,
      qnTraceWindowsUnit,
      qnDebuggersUnit,
      qnDumpObjectsUnit,
      qnErrorFormsUnit,
      qnAboutBoxesUnit,
      qnDdesUnit,
      qnTreeDlgsUnit,
      qnDatobotsUnit,
      qnDatobotRequestsUnit,
      qnHttpRequestsUnit,
      qnAffinitiesUnit,
      qnAffinityDialogsUnit,
      qnNetsUnit,
      qnDatobotServersUnit,
      qnDbConnectionsUnit,
      qnDataSetsUnit,
      qnDbObjectsUnit,
      qnContributionsUnit,
      qnDesktopsUnit,
      qnDesktopFormsUnit,
      qnHtmlFormFramesUnit,
      qnFormDlgsUnit,
      qnCalcsDesktopUnit,
  });
}

}  // namespace qn
