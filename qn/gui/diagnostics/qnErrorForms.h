// The error window and the error report.
//
// Every failure that reaches the event loop ends in ShowErrorDialog: a modal
// window with the error's message, a list of its levels (a QnException keeps
// the errors it wraps), "OK", "Ukončit" (ends the program) and "Report",
// which builds the error report and shows it in the text viewer while the
// error window stays open. Whether the program ends after a critical
// QnException is the desktop's decision, not this window's.
//
// The report is plain text (CR LF): the program's identity, the message, the
// resolved position of the error's throw site, the captured call stacks
// (each up to Limit + 1 frames, resolved through the program's map) and the
// last megabyte of the trace file. It never raises: a missing or malformed
// map leaves "no debug info" or the part built so far.
//
// Main thread only; windows go through the modal route.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "qn/gui/desktop/qnForms.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace qn {

class TQnErrorForm : public TQnForm {
  QN_CLASS(TQnErrorForm, TQnForm)

 public:
  explicit TQnErrorForm(TComponent* AOwner);

  // Takes the error and fills the list of its levels (first selected).
  void SetError(std::exception_ptr Error);
  void ComboBox1Change();
  void BitBtn1Click();
  // The report's message: every level's message, each after CR LF, trimmed.
  std::string ReportMessage() const;

  QLabel* Label1;
  QLabel* Image1;
  QPushButton* Button1;
  QComboBox* ComboBox1;
  QPushButton* Button2;
  QPushButton* BitBtn1;
  QTimer* Timer1;
  double OpenedAt = 0;

 private:
  std::exception_ptr FError;
  std::vector<std::string> FMessages;
};

// The dialog result of "Ukončit".
constexpr int qnErrorResultAbort = 3;

// Shows the error window for Error (nothing while a report is being built);
// "Ukončit" asks the application to end.
void ShowErrorDialog(std::exception_ptr Error);
bool qnErrorReportRunning();

// The report's text (see the top); Address is the error's throw site (0:
// none).
std::string qnErrorReportText(std::uintptr_t Address, int Limit, const std::string& Message, double Time);
// Builds the report with progress shown and opens it in the text viewer.
void BuildErrorReport(std::uintptr_t Address, int Limit, const std::string& Message, double Time);

// How much of the trace file the report quotes.
constexpr std::size_t qnReportTraceBytes = 1u << 20;

// Makes ShowErrorDialog the desktop's error window.
extern const TQnUnit qnErrorFormsUnit;

}  // namespace qn
