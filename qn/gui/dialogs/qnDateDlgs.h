// The date window: a month calendar with OK and Storno. The date-and-time
// window (qnDateTimeDlgs) derives from it. Dates are day numbers counted from
// 30 December 1899.
//
// The window is freed before dlgDate returns, whatever the outcome. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>

#include "qn/gui/desktop/qnForms.h"

class QCalendarWidget;
class QDate;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace qn {

class TQnDateDlgForm : public TQnForm {
  QN_CLASS(TQnDateDlgForm, TQnForm)

 public:
  explicit TQnDateDlgForm(TComponent* AOwner);

  QWidget* Panel1;
  QPushButton* Button1;
  QPushButton* Button2;
  QCalendarWidget* MonthCalendar1;

 protected:
  // The column the derived window adds its panel to.
  QVBoxLayout* FBody;
};

// Day numbers and calendar dates.
QDate qnDayToDate(int32_t Day);
int32_t qnDateToDay(const QDate& Date);

// Caption Prompt; the calendar shows Date, today when Date is 0. On OK Date
// takes the chosen day and the answer is true; otherwise Date stays.
bool dlgDate(const std::string& Prompt, int32_t& Date);

}  // namespace qn
