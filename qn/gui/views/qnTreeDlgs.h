// The tree dialogs: the modal tree dialog on a tree frame (pick a node of a
// data document, confirm it plainly, "add" or "next", tick nodes) and the
// tree value dialog on a tree-typed value definition.
//
// The modal dialog reads Shift and Ctrl as the event being handled saw
// them (QGuiApplication::keyboardModifiers), not by asking the X server
// afterwards. Both windows are freed before their functions return.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/gui/desktop/qnForms.h"

class QAction;
class QMenu;
class QPushButton;
class QTreeWidgetItem;

namespace qn {

class TQnDocument;
class TQnModule;
class TQnTreeFormFrame;
class TQnTypeTreeFrame;

// The results of the modal tree dialog.
constexpr int kQnTreeOk = 1;
constexpr int kQnTreeCancel = 2;
constexpr int kQnTreeNext = 4;
constexpr int kQnTreeAdd = 10;

class TQnTreeDialog : public TQnForm {
  QN_CLASS(TQnTreeDialog, TQnForm)

 public:
  explicit TQnTreeDialog(TComponent* AOwner);

  // Enables the actions for the selected node.
  void UpdateActions();
  // A double click on the tree: of NextAction (Ctrl held), AddAction (Shift
  // held) and OkAction the first that applies and is enabled.
  void TreeDoubleClick();

  TQnTreeFormFrame* TreeFormFrame;
  QMenu* PopupMenu1;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QAction* OkAction;
  QAction* AddAction;
  QAction* NextAction;
  QAction* SelectAction;
  bool AddAllowed = false;
  bool NextAllowed = false;

 private:
  void OkExecute();
};

// Shows the modal tree dialog on the rules Rules and the data Data, with
// Context (may be nil) as its context form; Path and Value give the node
// to select first and, unless the answer is 2, receive the chosen one.
// Answers 1 OK, 2 cancel, 4 next, 10 add.
int32_t qnModalTree(TQnDocument* Rules, TQnDocument* Data, std::string& Path, TQnModule* Context,
                    std::string& Value);

// The tree value dialog: "Výběr" with a tree type editor.
class TQnTreeMenuFrm : public QDialog {
 public:
  explicit TQnTreeMenuFrm(QWidget* Parent);

  TQnTypeTreeFrame* TypeTreeFrame;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 protected:
  bool event(QEvent* E) override;
};

// Lets the user pick a value of the tree-typed Definition; True on OK, when
// Value takes the editor's value.
bool qnTreeSelect(const std::string& Caption, TQnDocument* Definition, std::string& Value);

// Fills ModalTreeHook and TreeSelectHook of the dialog library.
extern const TQnUnit qnTreeDlgsUnit;

}  // namespace qn
