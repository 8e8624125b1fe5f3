// See qnDateTimeDlgs.h.
#include "qn/gui/dialogs/qnDateTimeDlgs.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QHBoxLayout>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Puts a time row into the inherited calendar window and edits one number holding both day and
// time. dlgDateTime splits the number into whole days for the calendar and milliseconds for the
// picker, and joins the two again on OK.
QN_DEFINE_CLASS(TQnDateTimeDlg);

namespace {
constexpr double MsPerDay = 86400000.0;
}  // namespace

TQnDateTimeDlg::TQnDateTimeDlg(TComponent* AOwner) : TQnDateDlgForm(AOwner) {
  setWindowTitle(qnCz("Datum a čas"));
  resize(286, 271);
  Panel2 = new QWidget(this);
  auto* row = new QHBoxLayout(Panel2);
  row->setContentsMargins(0, 0, 0, 0);
  DateTimePicker1 = new QTimeEdit(Panel2);
  DateTimePicker1->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  row->addWidget(DateTimePicker1);
  row->addStretch(1);
  // The base constructor has already added the calendar and the buttons, so index 1 falls between
  // them.
  FBody->insertWidget(1, Panel2);
}

bool dlgDateTime(const std::string& Prompt, double& DateTime) {
  auto f = std::make_unique<TQnDateTimeDlg>(qnActiveOwner());
  f->setWindowTitle(qnQStr(Prompt));
  if (DateTime != 0) {
    // Rounding down keeps the fraction from 0 up to 1 for negative values too: -1.25 becomes day
    // -2 and 0.75, which is 18:00.
    const double days = std::floor(DateTime);
    const int ms = static_cast<int>(std::lround((DateTime - days) * MsPerDay));
    f->MonthCalendar1->setSelectedDate(qnDayToDate(static_cast<int32_t>(days)));
    // A fraction just below 1 can round to 86400000, which addMSecs would wrap to 00:00 of the
    // same day; the cap keeps it at the day's last millisecond.
    f->DateTimePicker1->setTime(QTime(0, 0).addMSecs(std::min(ms, 86399999)));
  } else {
    const QDateTime now = QDateTime::currentDateTime();
    f->MonthCalendar1->setSelectedDate(now.date());
    f->DateTimePicker1->setTime(now.time());
  }
  if (qnExecModal(*f) != kQnDlgOk) return false;
  const int ms = f->DateTimePicker1->time().msecsSinceStartOfDay();
  DateTime = qnDateToDay(f->MonthCalendar1->selectedDate()) + ms / MsPerDay;
  return true;
}

}  // namespace qn
