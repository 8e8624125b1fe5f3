// The self-closing message: a text, a progress bar that fills as the time
// runs out, and OK. At the end of the time the window closes by itself.
//
// A plain window (no help, no owner form of the client); it is freed before
// dlgTimedOk returns, whatever the outcome. Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace qn {

class TTimedOkForm : public QDialog {
 public:
  explicit TTimedOkForm(QWidget* Parent);

  // Starts the count-down of Timeout milliseconds (0 counts as 1).
  void Start(uint32_t Timeout);
  // One step of the timer: the share of the time gone, 0 to 100.
  int Step();

  QWidget* Panel1;
  QLabel* Label1;
  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  QTimer* Timer1;

 private:
  uint64_t FStart = 0;
  uint32_t FTimeout = 1;
};

// Shows Prompt for Timeout milliseconds; true only when the user pressed OK
// before the time ran out.
bool dlgTimedOk(const std::string& Prompt, uint32_t Timeout);

}  // namespace qn
