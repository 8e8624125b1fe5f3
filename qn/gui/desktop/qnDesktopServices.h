// Services the desktop window and the desktop object call but that other
// units provide: the trace window and trace file, the splash screen and the
// about box, the DDE server, calculation jobs, the script reference dump,
// the script debugger windows, the pool of database connections and the
// error window.
//
// Each service is one hook, filled by the unit that provides it. Unset, a
// service does the least that is sound: it changes nothing and traces a
// line saying that it is not there (queries answer "none"), except the
// reference dump, which raises "Script reference dump not available" since
// its caller expects files to exist afterwards, and the error window, which
// falls back to a plain message box listing the exception's levels.
//
// Main thread only.
#pragma once

#include <exception>
#include <string>

namespace qn {

class TQnDocument;
class TComponent;

struct TQnDesktopServices {
  // Trace sink: writes queued trace lines out (every idle pass).
  void (*FlushTrace)() = nullptr;
  // Opens the trace window and brings it up.
  void (*ShowTrace)() = nullptr;
  // Whether the trace window exists.
  bool (*TraceWindowExists)() = nullptr;
  // Where trace lines are written from now on; Temporary marks a file that
  // is deleted at exit.
  void (*SetTraceFilePath)(const std::string& Path, bool Temporary) = nullptr;

  // Splash screen: shown from the window's creation until start-up ends.
  void (*SplashStart)() = nullptr;
  void (*SplashEnd)() = nullptr;
  // The modal about box.
  void (*ShowAbout)() = nullptr;
  // Takes the about-box information from the current element ("info") of
  // Document; nil clears it.
  void (*LoadAboutInfo)(TQnDocument* Document) = nullptr;

  // DDE server under Service with the desktop window as receiver of macros;
  // does nothing when one already runs.
  void (*DdeServerInit)(const std::string& Service) = nullptr;

  // One time slice for every calculation job.
  void (*IdleCalcs)() = nullptr;

  // Writes the script interface reference to Path.
  void (*DumpReference)(const std::string& Path) = nullptr;

  // Script debugger windows: how many are open; shows them all in front.
  int (*DebuggerWindowCount)() = nullptr;
  void (*ShowDebuggerWindows)() = nullptr;

  // Pooled database connections: defines those of the current element of
  // Document ("connections"); drops every pooled connection.
  void (*DbLoadConnections)(TQnDocument* Document) = nullptr;
  void (*DbResetConnections)() = nullptr;

  // The error window for a failure that reached the event loop.
  void (*ShowErrorDialog)(std::exception_ptr Error) = nullptr;
};
extern TQnDesktopServices DesktopServices;

// The calls, each with its fallback when the hook is unset.
void qnFlushTrace();
void qnShowTrace();
bool qnTraceWindowExists();
void qnSetTraceFilePath(const std::string& Path, bool Temporary);
void qnSplashStart();
void qnSplashEnd();
void qnShowAbout();
void qnLoadAboutInfo(TQnDocument* Document);
void qnDdeServerInit(const std::string& Service);
void qnIdleCalcs();
void qnDumpReference(const std::string& Path);
int qnDebuggerWindowCount();
void qnShowDebuggerWindows();
void qnDbLoadConnections(TQnDocument* Document);
void qnDbResetConnections();
// Without a hook: a plain message box (through the modal route) with the
// message of every level of the exception.
void qnShowErrorDialog(std::exception_ptr Error);
// The text that box shows: the levels of a QnException (class and message
// each), or the message of any other exception.
std::string qnErrorLevelsText(std::exception_ptr Error);

}  // namespace qn
