// The editor frames of the built-in value types (see qnBuiltinTypes.h): a
// list, a tree, a calendar (with a time picker for date-times), a number
// with up-down buttons, a keypad for amounts and a two-way choice. Each
// frame's class name names its type ("TQnTypeListFrame": "List").
//
// A frame answers from Prepare the control that takes the focus; a double
// click on a choice confirms it and moves on (CloseWithDirection(1)). The
// list and tree frames own their keys: the list in a vector beside its
// items, the tree in each item. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "qn/gui/types/qnTypes_Editor.h"

class QCalendarWidget;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QGroupBox;

namespace qn {

class TQnTypeListFrame : public TQnTypeFrame {
  QN_CLASS(TQnTypeListFrame, TQnTypeFrame)

 public:
  explicit TQnTypeListFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* Prepare() override;

  QListWidget* ListBox1;
  // The key of each item of ListBox1, in the same order.
  std::vector<std::string> Keys;
};

class TQnTypeTreeFrame : public TQnTypeFrame {
  QN_CLASS(TQnTypeTreeFrame, TQnTypeFrame)

 public:
  explicit TQnTypeTreeFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* Prepare() override;

  // Whether Item carries a key, and the key.
  static bool HasKey(const QTreeWidgetItem* Item);
  static std::string KeyOf(const QTreeWidgetItem* Item);

  QTreeWidget* TreeView1;

 private:
  void AddChoices(TQnBookmark B, QTreeWidgetItem* Parent);
};

class TQnTypeDateFrame : public TQnTypeFrame {
  QN_CLASS(TQnTypeDateFrame, TQnTypeFrame)

 public:
  explicit TQnTypeDateFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* Prepare() override;

  QCalendarWidget* MonthCalendar1;
  TAction* DateDayForwardAction;
  TAction* DateDayBackwardsAction;
  TAction* DateTodayAction;
  TAction* DateWeekForwardAction;
  TAction* DateWeekBackwardsAction;
  TAction* DateYearForwardAction;
  TAction* DateYearBackwardsAction;

 protected:
  // The day number the calendar shows, and showing one.
  int32_t ShownDay() const;
  void ShowDay(int32_t Day);
  // The "Dnes" action: today (the date-and-time frame adds the time).
  virtual void Today();
};

class TQnTypeDateTimeFrame : public TQnTypeDateFrame {
  QN_CLASS(TQnTypeDateTimeFrame, TQnTypeDateFrame)

 public:
  explicit TQnTypeDateTimeFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;

  QTimeEdit* DateTimePicker1;

 protected:
  void Today() override;
};

class TQnTypeIntegerFrame : public TQnTypeFrame {
  QN_CLASS(TQnTypeIntegerFrame, TQnTypeFrame)

 public:
  explicit TQnTypeIntegerFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  // The range -32000..32000, narrowed by the definition's "min" and "max";
  // a bound outside -32768..32767 raises ERangeError.
  QWidget* Prepare() override;

  // The edit and its up-down buttons in one control.
  QSpinBox* UpDown1;
  QLineEdit* Edit1;
};

class TQnTypeMoneyFrame : public TQnTypeFrame {
  QN_CLASS(TQnTypeMoneyFrame, TQnTypeFrame)

 public:
  explicit TQnTypeMoneyFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* Prepare() override;
  void AfterShow() override;

  QWidget* Panel1;
  QLineEdit* Edit1;
  // The keypad in the order "7" ... "." and then "<-".
  std::vector<QToolButton*> Keys;
};

class TQnTypeBooleanFrame : public TQnTypeFrame {
  QN_CLASS(TQnTypeBooleanFrame, TQnTypeFrame)

 public:
  explicit TQnTypeBooleanFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* Prepare() override;

  QGroupBox* RadioGroup1;
  QRadioButton* FalseButton;
  QRadioButton* TrueButton;
};

}  // namespace qn
