// The icon browser: every name of the stock icon registry with its picture,
// to choose one by name. Without the registry (its unit not started) the list
// is empty.
//
// The window is freed before dlgIcon returns, whatever the outcome. Main
// thread only.
#pragma once

#include <string>

#include "qn/gui/desktop/qnForms.h"

class QListWidget;
class QPushButton;
class QWidget;

namespace qn {

class TShowIconsForm : public TQnForm {
  QN_CLASS(TShowIconsForm, TQnForm)

 public:
  explicit TShowIconsForm(TComponent* AOwner);

  QListWidget* ListView1;
  QWidget* Panel1;
  QPushButton* Button1;
  QPushButton* Button2;
};

// Caption Prompt; the item of Icon's picture is selected (an unknown name
// selects the registry's fallback icon). A double click is OK. On OK with a
// selected item Icon := its name; OK answers true, anything else false.
bool dlgIcon(const std::string& Prompt, std::string& Icon);

}  // namespace qn
