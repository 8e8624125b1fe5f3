// The radio choice window: one radio button per line of a text, OK and
// Storno. A double click on a button is OK.
//
// The window is freed before dlgRadioSelect returns, whatever the outcome.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "qn/gui/desktop/qnForms.h"

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QWidget;

namespace qn {

class TRadioSelectFrm : public TQnForm {
  QN_CLASS(TRadioSelectFrm, TQnForm)

 public:
  explicit TRadioSelectFrm(TComponent* AOwner);

  // Replaces the buttons by one per line of Values (CR LF, LF or CR).
  void SetItems(const std::string& Values);
  // The index of the checked button, -1 when none is.
  int ItemIndex() const;

  QWidget* Panel1;
  QPushButton* Button1;
  QPushButton* Button2;
  QWidget* Panel2;
  QGroupBox* RadioGroup1;
  QButtonGroup* Buttons;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;
};

// Caption Caption; the buttons are the lines of Values, button Value checked
// and focused when -1 <= Value < the number of lines. On OK Value := the
// checked index (-1 for none) and the answer is true; otherwise Value stays.
bool dlgRadioSelect(const std::string& Caption, const std::string& Values, int32_t& Value);

}  // namespace qn
