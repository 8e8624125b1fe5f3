// The editor side of the value types: the frame a type names and the popup
// form that shows one frame under a field, with its entry ShowTypeEditor.
// Part of the unit qnTypes (see qnTypes.h).
//
// A frame lives for one popup (or one tree dialog) and belongs to the form
// that holds it. The popup runs through the modal route, so tests answer it
// with ModalAnswerHook. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/types/qnTypes.h"

class QFrame;
class QMenu;
class QToolBar;
class QToolButton;

namespace qn {

class TAction;
class TActionList;
using TQnBookmark = uint32_t;

// Answers of ShowTypeEditor (and modal results of the popup).
enum : int {
  kQnTypeOk = 1,
  kQnTypeCancel = 2,
  kQnTypeOkNext = 3,
  kQnTypeOkPrior = 4,
  kQnTypeNoEditor = 5,
};

// One action of a type editor: where it goes, its name, its texts (UTF-8
// literals), its shortcut text and a number for its handler (a modal
// result, a step).
struct TQnTypeActionDef {
  TAction** Field;
  const char* Name;
  const char* Caption;
  const char* Hint;
  const char* ShortCut;
  int Value;
};
// Creates the action of Def, owned by Owner, in List and category
// Category (UTF-8), stores it in *Def.Field and answers it.
TAction* qnNewTypeAction(TComponent* Owner, TActionList* List, const char* Category,
                         const TQnTypeActionDef& Def);

// ---------------------------------------------------------------------------

// The editor of one value: a panel to fill, actions and a popup menu. The
// frame belongs to the popup form that shows it (or to a tree dialog).
class TQnTypeFrame : public TQnFrame {
  QN_CLASS(TQnTypeFrame, TQnFrame)

 public:
  explicit TQnTypeFrame(TComponent* AOwner);

  // The value the user composed, in edit form. Base: empty.
  virtual void GetValue(std::string& Value);
  // Shows a value (edit form) before the user starts. Base: nothing.
  virtual void SetValue(const std::string& Value);
  // Fills the frame from Definition and answers the control that takes the
  // focus, nil for none. Base: finds ValueType from the class name.
  // Subclasses call it first.
  virtual QWidget* Prepare();
  // Runs after SetValue. Base: nothing.
  virtual void AfterShow() {}

  // Ends the holding popup: 0 gives OK (1), a negative direction OK and
  // previous (4), a positive one OK and next (3).
  void CloseWithDirection(int Direction);
  // The element whose "value" children are the choices: the definition's
  // "values", or the current element of the document its "import"
  // attribute names; 0 when there is none or the import cannot be loaded.
  TQnBookmark ValuesElement();

  QFrame* ClientArea;
  TActionList* TypeActionList;
  QMenu* TypePopupMenu;

  // Not owned.
  TQnDocument* Definition = nullptr;
  TQnDocument* DataDocument = nullptr;
  TQnType* ValueType = nullptr;

};

// ---------------------------------------------------------------------------

// The popup that holds one type frame under a field. Esc, a click outside and
// a close of the window system answer 2; Enter, Esc, Tab and Shift+Tab are
// taken before the controls see them.
class TQnTypeEditForm : public TQnForm {
  QN_CLASS(TQnTypeEditForm, TQnForm)

 public:
  explicit TQnTypeEditForm(TComponent* AOwner);
  ~TQnTypeEditForm() override;

  // The "type" value of Definition; empty when Definition is nil.
  virtual void GetTypeName(std::string& Name);
  // What the form does when it becomes active: the frame's Prepare (its
  // answer takes the focus, and its clicks are watched for a click
  // outside), SetValue(InitialValue), AfterShow.
  void Activate();

  QFrame* Bevel1;
  QToolBar* ToolBar1;
  QToolButton* ToolButton1;
  QToolButton* ToolButton2;
  TActionList* EditActionList;
  TAction* EditOkAction;
  TAction* EditCancelAction;
  TAction* EditOkNextAction;
  TAction* EditOkPriorAction;
  QMenu* TypeEditPopupMenu;

  // Not owned, except Frame (a child component of the form).
  TQnDocument* DataDocument = nullptr;
  TQnDocument* Definition = nullptr;
  TQnType* ValueType = nullptr;
  TQnTypeFrame* Frame = nullptr;
  std::string InitialValue;

  // A click at a point of the form's client coordinates: outside the
  // client area it cancels (true).
  bool ClickOutside(const QPoint& Point);

  void reject() override;

 protected:
  void mousePressEvent(QMouseEvent* E) override;

 private:
  QObject* FKeys;
};

// Shows the popup editor of one field under Rect (screen coordinates) and
// answers 1 OK, 2 Cancel, 3 OK and next, 4 OK and previous, 5 no editor.
// The type is that of Definition's "type" when Definition is given or
// TypeName is empty, else TypeName. Value (edit form) takes the frame's
// value unless the answer is 2 or 5. Errors of the frame's Prepare or
// SetValue pass out.
int ShowTypeEditor(const TQnRect& Rect, std::string& Value, const std::string& TypeName,
                   TQnDocument* DataDocument, TQnDocument* Definition);

}  // namespace qn
