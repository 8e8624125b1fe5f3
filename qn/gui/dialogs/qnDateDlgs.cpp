// See qnDateDlgs.h.
#include "qn/gui/dialogs/qnDateDlgs.h"

#include <QLocale>
#include <QCalendarWidget>
#include <QDate>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Shows a month calendar above an OK/Storno row and runs it as a modal window. dlgDate turns the
// caller's day number into a calendar date, waits for the window to end, and turns the selection
// back only on OK. Both conversions count from DayZero, so each undoes the other.
QN_DEFINE_CLASS(TQnDateDlgForm);

namespace {
const QDate DayZero(1899, 12, 30);
}  // namespace

QDate qnDayToDate(int32_t Day) { return DayZero.addDays(Day); }
int32_t qnDateToDay(const QDate& Date) { return static_cast<int32_t>(DayZero.daysTo(Date)); }

TQnDateDlgForm::TQnDateDlgForm(TComponent* AOwner) : TQnForm(AOwner) {
  setWindowTitle(QStringLiteral("Datum"));
  resize(388, 372);
  FBody = new QVBoxLayout(this);
  MonthCalendar1 = new QCalendarWidget(this);
  MonthCalendar1->setLocale(qnDialogLocale());
  MonthCalendar1->setToolTip(qnCz("Výběr data"));
  MonthCalendar1->setGridVisible(true);
  FBody->addWidget(MonthCalendar1, 1);
  Panel1 = qnNewOkCancelPanel(this, Button1, Button2);
  // TQnDateTimeDlg inserts its panel at index 1 of FBody, between the calendar (0) and this row;
  // keep that order.
  FBody->addWidget(Panel1);
}

bool dlgDate(const std::string& Prompt, int32_t& Date) {
  auto f = std::make_unique<TQnDateDlgForm>(qnActiveOwner());
  f->setWindowTitle(qnQStr(Prompt));
  // 0 stands for "no date", so 30 December 1899 itself cannot be preselected; 2 selects 1 January
  // 1900.
  f->MonthCalendar1->setSelectedDate(Date == 0 ? QDate::currentDate() : qnDayToDate(Date));
  if (qnExecModal(*f) != kQnDlgOk) return false;
  Date = qnDateToDay(f->MonthCalendar1->selectedDate());
  return true;
}

}  // namespace qn
