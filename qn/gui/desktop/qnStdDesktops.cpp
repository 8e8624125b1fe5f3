// See qnStdDesktops.h.
#include "qn/gui/desktop/qnStdDesktops.h"

#include <string>

#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Processes.h"
#include "qn/gui/browser/qnHelpView.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/host/qnStds.h"

namespace qn {

namespace {

// The reference dump reports failure by its answer, never by raising.
bool DumpReference(const std::string& Path) {
  // The catch takes exceptions of any type, so the reason of a failure is not passed on: a caller
  // of the hook sees only false.
  try {
    qnDumpReference(Path);
    return true;
  } catch (...) {
    return false;
  }
}

// Assigns field by field, so hooks that other units have already put into StdHooks stay as they
// are. What these fields held before is overwritten and not remembered.
void Initialize() {
  StdHooks.ClipboardGetText = qnClipboardGetText;
  StdHooks.ClipboardSetText = qnClipboardSetText;
  StdHooks.ClipboardGetTextW = qnClipboardGetTextW;
  StdHooks.ClipboardSetTextW = qnClipboardSetTextW;
  StdHooks.ClipboardClear = qnClipboardClear;
  StdHooks.GetScreenSize = qnGetScreenSize;
  StdHooks.KeyEscape = qnKeyEscape;
  StdHooks.KeyShift = qnKeyShift;
  StdHooks.KeyAlt = qnKeyAlt;
  StdHooks.KeyControl = qnKeyControl;
  StdHooks.ButtonLeft = qnButtonLeft;
  StdHooks.ButtonRight = qnButtonRight;
  StdHooks.PlaySound = qnPlaySound;
  StdHooks.PowerSave = qnPowerSave;
  StdHooks.Upgrade = qnUpgrade;
  StdHooks.ExecuteFileW = qnExecuteFileW;
  StdHooks.CloseForms = CloseAllFrames;
  StdHooks.DumpReference = DumpReference;
  StdHooks.ShowTrace = qnShowTrace;
  StdHooks.SplashStart = qnSplashStart;
  StdHooks.SplashEnd = qnSplashEnd;
  StdHooks.ShowHelp = qnShowHelp;
}

void Finalize() {
  // Only what this unit set: the hooks of other units stay theirs.
  TQnStdHooks cleared;
  // Fields not copied here fall back to their default values. A hook that belongs to another unit
  // needs a line here, while one newly set in Initialize needs none.
  cleared.ShowTraceAt = StdHooks.ShowTraceAt;
  cleared.BugStackFrame = StdHooks.BugStackFrame;
  cleared.BugScriptStackFrame = StdHooks.BugScriptStackFrame;
  cleared.DdeClientCall = StdHooks.DdeClientCall;
  StdHooks = cleared;
}

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// constant would be local to this file.
const TQnUnit qnStdDesktopsUnit = {"qnStdDesktops", Initialize, Finalize};

}  // namespace qn
