// Services of other units for the desktop (see the header): each call goes
// to its hook or, unset, to the least sound fallback.
#include "qn/gui/qnDesktopServices.h"

#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnExceptions.h"

namespace qn {

// Lets desktop code call services of other units through a shared table of hooks. Each function
// tests its hook at the moment of the call, so a hook may be set or replaced at run time. What
// happens without one depends on the service: silence, a trace line, a neutral value or an
// exception.
TQnDesktopServices DesktopServices;

namespace {
// Passing "About box" traces "About box not available".
void Missing(const char* What) { qnTrace(std::string(What) + " not available"); }
}  // namespace

void qnFlushTrace() {
  if (DesktopServices.FlushTrace) DesktopServices.FlushTrace();
}
void qnShowTrace() {
  if (DesktopServices.ShowTrace) DesktopServices.ShowTrace();
  else Missing("Trace window");
}
// The test of the hook comes first, so an unset hook gives false and is not called.
bool qnTraceWindowExists() { return DesktopServices.TraceWindowExists && DesktopServices.TraceWindowExists(); }
void qnSetTraceFilePath(const std::string& Path, bool Temporary) {
  // Without a hook, an empty path stays silent; just a real path is worth a trace line.
  if (DesktopServices.SetTraceFilePath) DesktopServices.SetTraceFilePath(Path, Temporary);
  else if (!Path.empty()) Missing("Trace file");
}
void qnSplashStart() {
  if (DesktopServices.SplashStart) DesktopServices.SplashStart();
}
void qnSplashEnd() {
  if (DesktopServices.SplashEnd) DesktopServices.SplashEnd();
}
void qnShowAbout() {
  if (DesktopServices.ShowAbout) DesktopServices.ShowAbout();
  else Missing("About box");
}
void qnLoadAboutInfo(TQnDocument* Document) {
  if (DesktopServices.LoadAboutInfo) DesktopServices.LoadAboutInfo(Document);
}
void qnDdeServerInit(const std::string& Service) {
  // The joined string lives until Missing returns, so its c_str() stays valid throughout.
  if (DesktopServices.DdeServerInit) DesktopServices.DdeServerInit(Service);
  else Missing(("DDE server " + Service).c_str());
}
void qnIdleCalcs() {
  if (DesktopServices.IdleCalcs) DesktopServices.IdleCalcs();
}
void qnDumpReference(const std::string& Path) {
  // Raises, so that the caller cannot take a missing dump for a written one.
  if (!DesktopServices.DumpReference) throw QnException("Script reference dump not available", nullptr, false);
  DesktopServices.DumpReference(Path);
}
int qnDebuggerWindowCount() { return DesktopServices.DebuggerWindowCount ? DesktopServices.DebuggerWindowCount() : 0; }
void qnShowDebuggerWindows() {
  if (DesktopServices.ShowDebuggerWindows) DesktopServices.ShowDebuggerWindows();
}
void qnDbLoadConnections(TQnDocument* Document) {
  if (DesktopServices.DbLoadConnections) DesktopServices.DbLoadConnections(Document);
  else Missing("Database connections");
}
void qnDbResetConnections() {
  if (DesktopServices.DbResetConnections) DesktopServices.DbResetConnections();
}


// An exception_ptr cannot be inspected directly, so the error is thrown again and caught by type.
// A null pointer, or an exception not derived from std::exception, gives an empty text.
std::string qnErrorLevelsText(std::exception_ptr Error) {
  try {
    if (Error) std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
  }
  return {};
}

void qnShowErrorDialog(std::exception_ptr Error) {
  // Without a dialog hook the error's text still reaches the trace.
  if (DesktopServices.ShowErrorDialog) DesktopServices.ShowErrorDialog(Error);
  else qnTrace(qnErrorLevelsText(Error));
}

}  // namespace qn
