// The trace window: a frame that shows the newest trace lines, with a mark,
// a clear and an exit action and a limit on its lines; and the desktop's
// trace services (flush, show, file path), which this unit fills.
//
// The window registers itself with the trace sink while it lives; the sink
// hands it the queued lines at each flush. Its actions take their keys
// before the text (Ctrl+C clears the window, it does not copy), as a form's
// own actions do.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "qn/gui/desktop/qnForms.h"
#include "qn/host/qnTraceFrames.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QSpinBox;
class QToolBar;

namespace qn {

class TTraceFrame : public TQnFrame, public TQnTraceView {
  QN_CLASS(TTraceFrame, TQnFrame)

 public:
  explicit TTraceFrame(TComponent* AOwner);
  ~TTraceFrame() override;

  bool CanClose(bool AppClosing) override;

  void TraceAppend(const std::vector<std::string>& Lines) override;
  void TraceClear() override;

  // The limit of lines (the spin button's position, 1 to 4999).
  int Limit() const;
  void SetLimit(int Value);
  // Memo1's text, lines joined by line feeds (code page 1250).
  std::string Text() const;

  void TraceMarkActionExecute();
  void TraceClearActionExecute();
  void TraceExitActionExecute();

  QToolBar* ToolBar1;
  QAction* TraceMarkAction;
  QLabel* Label1;
  QSpinBox* Edit1;
  QAction* TraceClearAction;
  QAction* TraceExitAction;
  QPlainTextEdit* Memo1;
};

// The open trace window, or none.
TTraceFrame* GetTraceFrame();
// Creates the trace window when there is none (owned by the main window)
// and places it at Place ("float", a dock site, a rectangle); an open window
// moves there.
void qnShowTraceAt(const std::string& Place);

// Fills the desktop's trace services.
extern const TQnUnit qnTraceWindowsUnit;

}  // namespace qn
