// The date-and-time window: the date window with a time picker below the
// calendar. Date-times are days counted from 30 December 1899 with the time
// of day as the fraction.
//
// The window is freed before dlgDateTime returns, whatever the outcome.
// Main thread only.
#pragma once

#include <string>

#include "qn/gui/dialogs/qnDateDlgs.h"

class QTimeEdit;

namespace qn {

class TQnDateTimeDlg : public TQnDateDlgForm {
  QN_CLASS(TQnDateTimeDlg, TQnDateDlgForm)

 public:
  explicit TQnDateTimeDlg(TComponent* AOwner);

  QWidget* Panel2;
  QTimeEdit* DateTimePicker1;
};

// Caption Prompt; calendar and picker show DateTime, or the present moment
// when it is 0. On OK DateTime := the chosen day + the picked time of day
// and the answer is true; otherwise DateTime stays.
bool dlgDateTime(const std::string& Prompt, double& DateTime);

}  // namespace qn
