// Shell execution with an optional waiting window.
//
// TShellExecFrm is the small window shown modally while a started program
// runs: it polls the process every 333 ms and closes itself with result 1 as
// soon as the process is no longer running; closing it by hand gives another
// result. Without a QApplication (no widgets) the wait goes through the
// common wait loop instead, with no window and no way to give up.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QTimer;

namespace qn {

class TShellExecFrm : public QDialog {
 public:
  // Owner: the window it is centred on (the main form), or none.
  explicit TShellExecFrm(QWidget* Owner);

  QLabel* Label1;
  QTimer* Timer1;
  // The process waited for (a handle of the process layer).
  std::uint32_t Process = 0;

  // Takes the main form's caption.
  void FormCreate();
  // Closes with result 1 once the process has ended.
  void Timer1Timer();
};

// True when Process is set and the process still runs (exit code 259).
bool ProcessRunning(std::uint32_t Process);

// Shell-executes File with Verb, Params and working folder Dir. A failed
// launch returns false with NoRaise, or raises "Nelze provést " + File + " /"
// + Verb + "[" + code + "]);". With Wait, shows TShellExecFrm with Caption
// until the program ends: true when it ended, false when the window was
// closed by hand. Without Wait true.
bool ShellExecWait(const std::string& Caption, const std::string& File, const std::string& Params,
                   const std::string& Dir, const std::string& Verb, bool Wait, bool NoRaise);

}  // namespace qn
