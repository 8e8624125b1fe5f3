// Services of other units for the desktop (see the header): each call goes
// to its hook or, unset, to the least sound fallback.
#include "qn/gui/desktop/qnDesktopServices.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/rtl/rtlClasses.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

TQnDesktopServices DesktopServices;

namespace {
void Missing(const char* What) { qnTrace(std::string(What) + " not available"); }
}  // namespace

void qnFlushTrace() {
  if (DesktopServices.FlushTrace) DesktopServices.FlushTrace();
}
void qnShowTrace() {
  if (DesktopServices.ShowTrace) DesktopServices.ShowTrace();
  else Missing("Trace window");
}
bool qnTraceWindowExists() { return DesktopServices.TraceWindowExists && DesktopServices.TraceWindowExists(); }
void qnSetTraceFilePath(const std::string& Path, bool Temporary) {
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
  if (DesktopServices.DdeServerInit) DesktopServices.DdeServerInit(Service);
  else Missing(("DDE server " + Service).c_str());
}
void qnIdleCalcs() {
  if (DesktopServices.IdleCalcs) DesktopServices.IdleCalcs();
}
void qnDumpReference(const std::string& Path) {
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


namespace {

bool qnDesktopServicesEndsWith(const std::string& Text, const std::string& End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

}  // namespace

std::string qnErrorLevelsText(std::exception_ptr Error) {
  if (!Error) return {};
  try {
    std::rethrow_exception(Error);
  } catch (const QnException& E) {
    // A wrapped QnException also lists its own message among its levels,
    // and a level may end with its cause's text (a switch's failure does):
    // a level whose text the lines shown so far already end with is not
    // shown again.
    std::string text;
    for (int i = 0; i < E.LevelCount(); ++i) {
      const std::string message = E.LevelMessage(i);
      if (i > 0 && (text == message || qnDesktopServicesEndsWith(text, "\r\n" + message))) continue;
      if (i > 0) text += "\r\n";
      text += message;
    }
    return text;
  } catch (const Exception& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void qnShowErrorDialog(std::exception_ptr Error) {
  // The standard error keeps the levels for a run without a user, whichever
  // window shows them; neither shows the password of a "db" URL.
  const std::string text = qnMaskDbPasswords(qnErrorLevelsText(Error));
  std::fprintf(stderr, "%s\n", qnCp1250ToUtf8(text).c_str());
  if (DesktopServices.ShowErrorDialog) {
    DesktopServices.ShowErrorDialog(Error);
    return;
  }
  // Without the error window's unit a plain message box lists the levels.
  QMessageBox box(QMessageBox::Critical, qnQStr(qnApplicationTitle()), qnQStr(text), QMessageBox::Ok,
                  dynamic_cast<QWidget*>(qnActiveOwner()));
  qnExecModal(box);
}

}  // namespace qn
