// The eight built-in value types: Date, DateTime, Integer, Money, Boolean,
// List, Tree and Rc (a Czech birth number), registered by this unit's
// initialisation after the base type of qnTypes.
//
// Each type fixes a stored, an edit and a display form of a value and a
// check with Czech messages. The conversions are pure functions of the text
// and the field's definition document; they never raise (a parse failure
// gives a blank, an empty text or "0", as each type states) and name no
// widget. Dates depend on "today" of the common unit's clock (a date 100 or
// more years from the current year is "Podezřelé datum"; the century of a
// birth number), which tests pin with qnSetClock.
//
// Each type's editor frame is in qnBuiltinTypes_Frames.h; the types'
// GetFrameClass lives there too, beside the frames.
//
// Main thread only (the registry); the conversions themselves keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qn/gui/types/qnTypes.h"

namespace qn {

using TQnBookmark = uint32_t;

class TQnTypeDate : public TQnType {
  QN_CLASS(TQnTypeDate, TQnType)

 public:
  TClass GetFrameClass() override;
  bool EditToData(TQnDocument* Definition, std::string& Value) override;
  bool DataToEdit(TQnDocument* Definition, std::string& Value) override;
  bool DataToDisplay(TQnDocument* Definition, std::string& Value) override;
  bool Check(TQnDocument* Definition, std::string& Value, std::string& Message) override;
  void GetCaption(std::string& Text) override;
  void GetDescription(std::string& Text) override;
};

class TQnTypeDateTime : public TQnType {
  QN_CLASS(TQnTypeDateTime, TQnType)

 public:
  TClass GetFrameClass() override;
  bool EditToData(TQnDocument* Definition, std::string& Value) override;
  bool DataToEdit(TQnDocument* Definition, std::string& Value) override;
  bool DataToDisplay(TQnDocument* Definition, std::string& Value) override;
  bool Check(TQnDocument* Definition, std::string& Value, std::string& Message) override;
  void GetCaption(std::string& Text) override;
  void GetDescription(std::string& Text) override;
};

class TQnTypeInteger : public TQnType {
  QN_CLASS(TQnTypeInteger, TQnType)

 public:
  TClass GetFrameClass() override;
  bool EditToData(TQnDocument* Definition, std::string& Value) override;
  bool Check(TQnDocument* Definition, std::string& Value, std::string& Message) override;
  void GetCaption(std::string& Text) override;
  void GetDescription(std::string& Text) override;
};

class TQnTypeMoney : public TQnType {
  QN_CLASS(TQnTypeMoney, TQnType)

 public:
  TQnTypeMoney();
  void Init() override;
  TClass GetFrameClass() override;
  bool EditToData(TQnDocument* Definition, std::string& Value) override;
  bool DataToEdit(TQnDocument* Definition, std::string& Value) override;
  bool DataToDisplay(TQnDocument* Definition, std::string& Value) override;
  bool Check(TQnDocument* Definition, std::string& Value, std::string& Message) override;
  void GetCaption(std::string& Text) override;
  void GetDescription(std::string& Text) override;

  // Number formats of qnFormatNumber.
  std::string EditFormat, DisplayFormat, DataFormat;
};

class TQnTypeBoolean : public TQnType {
  QN_CLASS(TQnTypeBoolean, TQnType)

 public:
  TQnTypeBoolean();
  void Init() override;
  TClass GetFrameClass() override;
  bool EditToData(TQnDocument* Definition, std::string& Value) override;
  bool DataToEdit(TQnDocument* Definition, std::string& Value) override;
  bool DataToDisplay(TQnDocument* Definition, std::string& Value) override;

  std::string TrueText, FalseText;
};

class TQnTypeList : public TQnType {
  QN_CLASS(TQnTypeList, TQnType)

 public:
  TClass GetFrameClass() override;
  bool EditToData(TQnDocument* Definition, std::string& Value) override;
  bool DataToEdit(TQnDocument* Definition, std::string& Value) override;
  bool DataToDisplay(TQnDocument* Definition, std::string& Value) override;
};

class TQnTypeTree : public TQnType {
  QN_CLASS(TQnTypeTree, TQnType)

 public:
  TClass GetFrameClass() override;
};

class TQnTypeRc : public TQnType {
  QN_CLASS(TQnTypeRc, TQnType)

 public:
  bool EditToData(TQnDocument* Definition, std::string& Value) override;
  bool DataToEdit(TQnDocument* Definition, std::string& Value) override;
  bool DataToDisplay(TQnDocument* Definition, std::string& Value) override;
  bool Check(TQnDocument* Definition, std::string& Value, std::string& Message) override;
  void GetCaption(std::string& Text) override;
  void GetDescription(std::string& Text) override;
};

// The birth-number checker: 0 for a valid number, else the code 1-9 of its
// fault (see qnBirthNumberMessage). Today's date (the common unit's clock)
// decides the century of a ten-digit number.
int qnBirthNumberCode(std::string_view Number);
// The message of a code 1-9; empty for 0 and unknown codes.
std::string qnBirthNumberMessage(int Code);

// The inline choice of the list type: the first child KeyName of a
// "values//value" of Definition's current element whose child CompareName
// has the text Value; empty when none matches. Value is compared as it is
// (any character, quotes included).
std::string qnListChoice(TQnDocument* Definition, const std::string& CompareName,
                         const std::string& Value, const std::string& KeyName);

// One choice of a list or tree: a "value" child of a choice element.
struct TQnTypeChoice {
  std::string Label;
  std::string Key;
  bool HasKey = false;
  // The "value" element, for its own children (tree nodes).
  TQnBookmark Element = 0;
};
// The "value" children of the element B (a bookmark of any document) in
// document order. A terminal value is its own label and key; otherwise the
// label is "label", and the key "path~XML" or ".~XML" of a structured "text",
// else its text; without "text" the label (HeadingsHaveKeys, the list) or no
// key (a heading of the tree).
std::vector<TQnTypeChoice> qnTypeChoices(TQnBookmark B, bool HeadingsHaveKeys);

// Registers the eight types (after qnTypesUnit).
extern const TQnUnit qnBuiltinTypesUnit;

}  // namespace qn
