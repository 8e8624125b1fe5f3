// Value types: named rules that turn a field's stored value into the text a
// page shows and the text offered for editing, read an edited text back and
// check it; and the popup editor that shows a type's frame under a field.
//
// The registry is one process-wide list that owns every type, in the order
// the units registered them. It is filled by unit initialisation only (this
// unit registers the base type "Abstract", the built-in types' unit the
// rest) and read afterwards without a lock: main thread only. Names are
// unique without regard to letter case; a second registration of a name
// raises.
//
// Conversions and checks are pure functions of a text and a definition
// document (which may be nil) and never touch a window: this header names
// no widget. The editor side (qnTypes_Editor.h) is TQnTypeFrame, the frame a
// type names, and TQnTypeEditForm, the borderless popup that holds one frame
// for one call of ShowTypeEditor. A frame's class names its type: "TQnType"
// + name + "Frame".
//
// Trap: a type's name comes from its class descriptor, so every subclass
// declares QN_CLASS; one that forgets answers its parent's name and its
// registration fails as a duplicate.
#pragma once

#include <string>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlUnits.h"

namespace qn {

class TQnDocument;

class TQnType : public TObject {
  QN_CLASS(TQnType, TObject)

 public:
  TQnType() = default;

  // Runs once, right after registration: sets the type's fixed texts.
  virtual void Init() {}
  // The class name without "TQnType"; "Abstract" when nothing is left or the
  // class name does not start so.
  virtual void GetName(std::string& Name);
  // The editor frame's class (a TQnTypeFrame of qnTypes_Editor.h); nil: no
  // editor.
  virtual TClass GetFrameClass();
  // The three conversions and the check; Definition may be nil. The base
  // leaves Value as it is and answers true (the check with no message).
  virtual bool EditToData(TQnDocument* Definition, std::string& Value);
  virtual bool DataToEdit(TQnDocument* Definition, std::string& Value);
  virtual bool DataToDisplay(TQnDocument* Definition, std::string& Value);
  // False with a message when Value is wrong; true with an empty message or
  // a warning when it passes. May normalise Value.
  virtual bool Check(TQnDocument* Definition, std::string& Value, std::string& Message);
  virtual void GetCaption(std::string& Text);
  virtual void GetDescription(std::string& Text);

  // The name GetName answers.
  std::string Name();
};

// Registers Type (the registry takes it), then calls its Init. A name that
// is already registered raises Exception `Type "X" already registered`; the
// instance is freed then.
TQnType* qnRegisterType(TQnType* Type);
// The first registered type whose name equals Name in any letter case; nil
// for none and for an empty Name.
TQnType* FindType(const std::string& Name);
// The number of registered types, and one by registration order.
int qnTypeCount();
TQnType* qnTypeAt(int Index);

// Creates the registry with the base type; frees it and every type at the end.
extern const TQnUnit qnTypesUnit;

}  // namespace qn
