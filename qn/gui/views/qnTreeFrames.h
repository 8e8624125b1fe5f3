// The tree frame: any XML document shown as a tree by a few rules, XPath
// expressions evaluated on the data document that say where the tree
// starts, which nodes are branches (non-terminals) and which are leaves
// (terminals), how to descend and how to caption and value each node.
//
// Rules (rules document, current element): "caption", then inside "rules":
// "sorted", "root", "is-terminal", "is-nonterminal", "children",
// "terminal-caption", "nonterminal-caption", "terminal-value",
// "nonterminal-value", "tree-selection", "tree-selection-in-context".
//
// The tree is a plain QTreeWidget rebuilt from the document when an update
// bracket closes; it never follows the document's later changes. Each item
// keeps the name path, the value and the NPath of the element it shows in
// roles of their own (a "|" in a value stays in the value). Building and
// restoring the selection leave the data document's cursor where the caller
// had it.
//
// Neither document is owned. Main thread only.
#pragma once

#include <string>

#include "qn/gui/desktop/qnForms.h"
#include "qn/host/qnInterfaces.h"

class QPixmap;
class QTreeWidget;
class QTreeWidgetItem;

namespace qn {

class TQnDocument;
class TQnModule;

// The script interface of a tree frame: an interface with no members of its
// own, owned by the frame.
class TQnTreeForm : public TQnInterface {
  QN_CLASS(TQnTreeForm, TQnInterface)

 public:
  explicit TQnTreeForm(TComponent* AOwner);
};

// Points the page of Context (an HTML form) at the element bound to the
// data node NPath; filled by the HTML form unit. Unset: nothing happens.
using TQnTreeContextSelectHook = void (*)(TQnModule* Context, const std::string& NPath);
extern TQnTreeContextSelectHook TreeContextSelectHook;

class TQnTreeFormFrame : public TQnFrame {
  QN_CLASS(TQnTreeFormFrame, TQnFrame)

 public:
  // Images of tree selection.
  enum : int { kTreeImageNone = 0, kTreeImageNew = 1, kTreeImageUnticked = 2, kTreeImageTicked = 3 };

  explicit TQnTreeFormFrame(TComponent* AOwner);

  // The first call suspends repainting; the last EndUpdate rebuilds the
  // tree and restores the selection. EndUpdate without BeginUpdate raises
  // "Unbalance Begin/EndUpdate".
  void BeginUpdate();
  void EndUpdate();
  void SetRules(TQnDocument* Document);
  void SetData(TQnDocument* Document);
  // Outside an update bracket the selection is restored at once.
  void SetSelectedPath(const std::string& Text);
  void SetSelectedValue(const std::string& Text);
  const std::string& SelectedPath() const { return FSelectedPath; }
  const std::string& SelectedValue() const { return FSelectedValue; }
  bool IsTicked() const;
  void SetTicked(bool Flag);

  const std::string& Caption() const { return FCaption; }
  bool TreeSelection() const { return FTreeSelection; }
  bool SelectionInContext() const { return FSelectionInContext; }
  TQnDocument* RulesDocument() const { return FRulesDocument; }
  TQnDocument* DataDocument() const { return FDataDocument; }
  TQnTreeForm* ScriptInterface() const { return FScriptInterface; }
  TQnModule* ContextForm() const { return FContextForm; }
  void SetContextForm(TQnModule* Context) { FContextForm = Context; }

  // What an item carries.
  static std::string NodeNamePath(const QTreeWidgetItem* Item);
  static std::string NodeValue(const QTreeWidgetItem* Item);
  static std::string NodeNPath(const QTreeWidgetItem* Item);
  static int NodeImage(const QTreeWidgetItem* Item);

  QTreeWidget* TreeView1;

 private:
  void LoadRules();
  void Rebuild();
  void BuildLevel(QTreeWidgetItem* Parent);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* Parent, const std::string& Caption, const std::string& NamePath,
                           const std::string& Value, const std::string& NPath);
  void SetImage(QTreeWidgetItem* Item, int Image);
  void RestoreSelection();
  void SelectionChanged(QTreeWidgetItem* Item);

  int FUpdateDepth = 0;
  bool FRebuilding = false;
  std::string FCaption;
  bool FSorted = false;
  std::string FRootPath = ".", FChildrenPath = "*", FIsTerminal, FIsNonterminal = "*";
  std::string FTerminalCaption, FTerminalValue = ".", FNonterminalCaption, FNonterminalValue;
  bool FTreeSelection = false, FSelectionInContext = false;
  TQnDocument* FRulesDocument = nullptr;
  TQnDocument* FDataDocument = nullptr;
  std::string FDataNamePath;
  std::string FSelectedPath, FSelectedValue;
  TQnTreeForm* FScriptInterface;
  TQnModule* FContextForm = nullptr;
};

}  // namespace qn
