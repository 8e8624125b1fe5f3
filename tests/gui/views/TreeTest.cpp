// Tree frames and tree dialogs against documents: the rules turned into
// trees (branches, grouped leaves, captions, values, sorting), the selection
// restored from a path and a value, ticks, the caller's cursor given back,
// the modal tree dialog's results through the modal route and under X with
// real keys and double clicks, and the tree value dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QCursor>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/types/qnBuiltinTypes_Frames.h"
#include "qn/gui/views/qnTreeDlgs.h"
#include "qn/gui/views/qnTreeFrames.h"
#include "qn/host/qnModules.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {
namespace {

// The document has no owner of its own, so the returned pointer alone deletes it. Frames and
// dialogs get the bare pointer from get(), so the caller keeps the document alive while they work
// on it.
std::unique_ptr<TQnDocument> TreeDoc(const std::string& Fixture) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->LoadFromFile(std::string(QN_FIXTURES) + "/tree/" + Fixture);
  return d;
}

// Same ownership as TreeDoc. The text goes in as it stands: a test with Czech letters converts it
// to code page 1250 first.
std::unique_ptr<TQnDocument> TreeXml(const std::string& Xml) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(Xml);
  return d;
}

// The tree as lines: two blanks per level, the caption, the value in
// brackets when there is one.
std::string TreeLines(QTreeWidget* Tree) {
  std::string out;
  // The iterator goes depth first, so a node's line comes before those of its children and the
  // indentation alone shows who belongs to whom.
  for (QTreeWidgetItemIterator it(Tree); *it; ++it) {
    int depth = 0;
    // Counts the ancestors: a top node has none and gets no blanks, while A in the catalog tree
    // lies below catalog, group and item, so its line starts with six.
    for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
    out += std::string(2 * static_cast<size_t>(depth), ' ') + qnStdStr((*it)->text(0));
    const std::string value = TQnTreeFormFrame::NodeValue(*it);
    if (!value.empty()) out += " [" + value + "]";
    out += "\n";
  }
  return out;
}

// Answers the first node, from the top down, whose caption is exactly Text, or null. Captions may
// repeat (the catalog tree has two "item" groups), so tests pick nodes by captions that occur
// once.
QTreeWidgetItem* TreeFind(QTreeWidget* Tree, const std::string& Text) {
  for (QTreeWidgetItemIterator it(Tree); *it; ++it)
    if (qnStdStr((*it)->text(0)) == Text) return *it;
  return nullptr;
}

// Code, name and text differ in both products, so the expected lines show which of them a rule put
// into the caption and which into the value.
constexpr const char* kTreeProducts =
    "<products><product code='A1' name='Apples'>12</product><product code='B2' name='Pears'>15</product></products>";

class TreeFrame : public ::testing::Test {
 protected:
  // Both documents are set inside one update, so the tree is built in EndUpdate, from the new pair
  // together. A faulty rule therefore raises there and not in the setters, which
  // FailuresReachTheCaller relies on.
  void Show(TQnDocument* Rules, TQnDocument* Data) {
    Frame.BeginUpdate();
    Frame.SetRules(Rules);
    Frame.SetData(Data);
    Frame.EndUpdate();
  }
  // A member, so it outlives the documents, which are locals of the test bodies; a later Show
  // replaces the pointers it was given.
  TQnTreeFormFrame Frame{nullptr};
};

TEST_F(TreeFrame, RulesAndDocumentsMakeTrees) {
  const std::string long100(100, 'L');
  const struct {
    const char* Name;
    // Functions rather than documents, so that each turn of the loop makes a new pair and deletes
    // it at its end.
    std::function<std::unique_ptr<TQnDocument>()> Rules, Data;
    std::string Lines;
  } cases[] = {
      {"only a non-terminal caption", [] { return TreeDoc("rules-caption-only.xml"); },
       [] { return TreeDoc("catalog.xml"); },
       "catalog\n  group\n    item\n      A [A]\n      B [B]\n    note\n      n [n]\n    item\n      C [C]\n"
       "  item\n    D [D]\n"},
      {"sorted sections, values with a bar", [] { return TreeDoc("rules-sections.xml"); },
       [] { return TreeDoc("sections.xml"); },
       "alfa\n  Beta: b [b]\n    Deep\n      b1 [b1]\n  Plain\n    a1 [a1]\nZeta: z [z]\n  Other\n    z3 [z3]\n"
       "  Pipe\n    z1|x [z1|x]\n    z2 [z2]\n"},
      {"a long group caption", [] {
         // Both leaves have the same label of 100 letters, so they share one group node. Its
         // caption is cut to 61 letters and three dots, 64 characters in all, and the two @v
         // values stand below it.
         return TreeXml("<t><rules><nonterminal-caption>name()</nonterminal-caption>"
                        "<terminal-caption>@label</terminal-caption><terminal-value>@v</terminal-value></rules></t>");
       },
       [long100] { return TreeXml("<r><x label='" + long100 + "' v='1'/><x label='" + long100 + "' v='2'/></r>"); },
       "r\n  " + std::string(61, 'L') + "...\n    1 [1]\n    2 [2]\n"},
      {"an empty caption takes the element's name", [] {
         // The caption rule selects an attribute that no element has, so the names r and a step
         // in. Each of these has one child element, hence ": 1" after the name and [1] as the
         // value. The empty b counts as a leaf: its group node holds a child without caption or
         // value, which prints as six blanks.
         return TreeXml("<t><rules><nonterminal-caption>@none</nonterminal-caption>"
                        "<nonterminal-value>count(*)</nonterminal-value></rules></t>");
       },
       [] { return TreeXml("<r><a><b/></a></r>"); }, "r: 1 [1]\n  a: 1 [1]\n    b\n      \n"},
      {"is-terminal wins over is-nonterminal", [] {
         // is-nonterminal is false for all elements, yet a still becomes a leaf and b and c still
         // become branches captioned N. As c is no leaf, its text 2 does not show up. The root
         // rule starts at the children of r, so r has no node.
         return TreeXml("<t><rules><is-terminal>self::a</is-terminal><is-nonterminal>false()</is-nonterminal>"
                        "<nonterminal-caption>'N'</nonterminal-caption><root>*</root></rules></t>");
       },
       [] { return TreeXml("<r><a>1</a><b><c>2</c></b></r>"); }, "a\n  1 [1]\nN\n  N\n"},
      // The guide's two trees of products: a caption of each leaf's own makes
      // a node per product whose only child holds the value; a shared
      // caption puts the values, which Enter picks, side by side.
      {"a leaf's own caption", [] {
         // There is no terminal-value rule, so the element's text, 12 or 15, serves as both the
         // caption and the value of the leaf.
         return TreeXml("<t><rules><root>product</root><is-terminal>self::product</is-terminal>"
                        "<nonterminal-caption>name()</nonterminal-caption>"
                        "<terminal-caption>@name</terminal-caption></rules></t>");
       },
       [] { return TreeXml(kTreeProducts); }, "Apples\n  12 [12]\nPears\n  15 [15]\n"},
      {"a caption the leaves share", [] {
         // The terminal-caption is a quoted constant, the same for both products, so they fall
         // into one group. The concat result is the value and, at the same time, the caption of
         // each leaf.
         return TreeXml("<t><rules><root>product</root><is-terminal>self::product</is-terminal>"
                        "<nonterminal-caption>name()</nonterminal-caption>"
                        "<terminal-caption>'Produkty'</terminal-caption>"
                        "<terminal-value>concat(@code, ' ', @name)</terminal-value></rules></t>");
       },
       [] { return TreeXml(kTreeProducts); }, "Produkty\n  A1 Apples [A1 Apples]\n  B2 Pears [B2 Pears]\n"},
      {"no data", [] { return TreeDoc("rules-caption-only.xml"); }, [] { return nullptr; }, ""},
  };
  // One frame goes through all the cases, so this also proves that a new pair replaces the old
  // tree. The last case depends on it: without data the "Produkty" tree before it must vanish.
  for (const auto& c : cases) {
    auto rules = c.Rules();
    auto data = c.Data();
    Show(rules.get(), data.get());
    EXPECT_EQ(TreeLines(Frame.TreeView1), c.Lines) << c.Name;
  }
  // Read after the last turn, whose rules came without data and are already deleted.
  EXPECT_EQ(Frame.Caption(), "Katalog");
}

TEST_F(TreeFrame, FailuresReachTheCaller) {
  auto rules = TreeXml("<t><rules/></t>");
  auto data = TreeDoc("catalog.xml");
  Frame.BeginUpdate();
  Frame.SetRules(rules.get());
  Frame.SetData(data.get());
  // A try block instead of a throw macro, because the message is compared as well; ADD_FAILURE
  // catches the run in which nothing is raised.
  try {
    Frame.EndUpdate();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Missing nonterminal-caption");
  }
  // The cursor stands where it stood, despite the failure inside a level.
  EXPECT_EQ(data->XNamePath(), "/catalog");
  // Level 0 means that whatever the building had stacked on the cursor was taken off again on the
  // way out of the exception.
  EXPECT_EQ(data->StackLevel(), 0);
  // The failed EndUpdate has still closed its update, so a second one finds none open. Were the
  // count left up, the frame would stay locked after one bad set of rules.
  try {
    Frame.EndUpdate();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unbalance Begin/EndUpdate");
  }
  // Bad XPath of a rule.
  auto bad = TreeXml("<t><rules><nonterminal-caption>@@</nonterminal-caption></rules></t>");
  // The frame can be used again after a failure. The data is not set anew: it is still the catalog
  // from above.
  Frame.BeginUpdate();
  Frame.SetRules(bad.get());
  EXPECT_ANY_THROW(Frame.EndUpdate());
  EXPECT_EQ(data->StackLevel(), 0);
}

TEST_F(TreeFrame, BuildingAndRestoringGiveTheCursorBack) {
  auto rules = TreeDoc("rules-caption-only.xml");
  auto data = TreeDoc("catalog.xml");
  data->DocAccessPath("group/item");
  data->Next();
  const std::string npath = data->XNPath();
  const int level = data->StackLevel();
  // Puts one more level over the place just noted. The DocRelease below leads back to that place
  // only if the building has left the stack exactly as it found it.
  data->DocAccessPath("/catalog");
  Frame.BeginUpdate();
  Frame.SetRules(rules.get());
  Frame.SetData(data.get());
  // Set within the update, so the selection is restored as part of EndUpdate and its search
  // through the document is covered by the cursor check too.
  Frame.SetSelectedPath("/group/item");
  Frame.SetSelectedValue("C");
  Frame.EndUpdate();
  data->DocRelease();
  EXPECT_EQ(data->XNPath(), npath);
  EXPECT_EQ(data->StackLevel(), level);
  // Outside an update the setter restores the selection at once; that search must give the cursor
  // back as well.
  Frame.SetSelectedValue("A");
  EXPECT_EQ(data->XNPath(), npath);
}

TEST_F(TreeFrame, SelectionIsRestoredFromPathAndValue) {
  auto rules = TreeDoc("rules-caption-only.xml");
  auto data = TreeDoc("catalog.xml");
  Show(rules.get(), data.get());
  const struct {
    const char* Path;
    const char* Value;
    const char* Selected;  // caption of the selected node, "" none
    const char* SelectedPath;
  } cases[] = {
      {"/catalog/group/item", "C", "C", "/catalog/group/item"},
      // Relative to the data's element when given.
      {"/group/item", "B", "B", "/catalog/group/item"},
      {"/group/note", "n", "n", "/catalog/group/note"},
      // No node of that path has the value: the first node of the path,
      // the group node.
      {"/catalog/group/item", "zzz", "item", "/catalog/group/item"},
      // No node of the path: the longest prefix.
      {"/catalog/group/item/deeper", "x", "item", "/catalog/group/item"},
      {"/catalog/groupie", "x", "catalog", "/catalog"},
      {"", "", "catalog", "/catalog"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case selected, so that a restore that does nothing cannot pass with
    // the old node.
    Frame.TreeView1->setCurrentItem(nullptr);
    Frame.SetSelectedPath(c.Path);
    Frame.SetSelectedValue(c.Value);
    QTreeWidgetItem* item = Frame.TreeView1->currentItem();
    ASSERT_TRUE(item) << c.Path << " " << c.Value;
    EXPECT_EQ(qnStdStr(item->text(0)), c.Selected) << c.Path << " " << c.Value;
    // The path read back is that of the node found, not the one that was set: "/group/item" comes
    // back as "/catalog/group/item". Prefixes are compared by whole steps, so "/catalog/groupie"
    // falls back to "/catalog" and does not stop at the group.
    EXPECT_EQ(Frame.SelectedPath(), c.SelectedPath) << c.Path << " " << c.Value;
    EXPECT_TRUE(item->isSelected());
  }
  // A selected node gives its path and value; its NPath stays with it.
  QTreeWidgetItem* d = TreeFind(Frame.TreeView1, "D");
  Frame.TreeView1->setCurrentItem(d);
  EXPECT_EQ(Frame.SelectedPath(), "/catalog/item");
  EXPECT_EQ(Frame.SelectedValue(), "D");
  // D's element is the second child of the root, after the group, hence _1_2; A, inside that
  // group, has _1_1_1.
  EXPECT_EQ(TQnTreeFormFrame::NodeNPath(d), "_1_2");
}

TEST_F(TreeFrame, TicksAndTheSelectionInContext) {
  auto rules = TreeDoc("rules-sections.xml");
  auto data = TreeDoc("sections.xml");
  Show(rules.get(), data.get());
  for (QTreeWidgetItemIterator it(Frame.TreeView1); *it; ++it)
    EXPECT_EQ(TQnTreeFormFrame::NodeImage(*it), TQnTreeFormFrame::kTreeImageNew);
  EXPECT_FALSE(Frame.IsTicked());
  Frame.TreeView1->setCurrentItem(TreeFind(Frame.TreeView1, "z2"));
  // Ticks act on the current node, so one has to be selected first.
  Frame.SetTicked(true);
  EXPECT_TRUE(Frame.IsTicked());
  Frame.SetTicked(false);
  EXPECT_FALSE(Frame.IsTicked());
  // A node whose tick was taken away shows the unticked image and does not go back to the "new"
  // one it started with.
  EXPECT_EQ(TQnTreeFormFrame::NodeImage(Frame.TreeView1->currentItem()), TQnTreeFormFrame::kTreeImageUnticked);
  // Without tree selection no images, and ticks do nothing.
  auto plain = TreeDoc("rules-caption-only.xml");
  auto catalog = TreeDoc("catalog.xml");
  Show(plain.get(), catalog.get());
  Frame.TreeView1->setCurrentItem(TreeFind(Frame.TreeView1, "A"));
  Frame.SetTicked(true);
  EXPECT_FALSE(Frame.IsTicked());
  EXPECT_EQ(TQnTreeFormFrame::NodeImage(Frame.TreeView1->currentItem()), TQnTreeFormFrame::kTreeImageNone);

  // The context form hears the NPath of each selected node.
  static std::vector<std::string> heard;
  // The list is static because the hook's lambda captures nothing, so it would keep the entries of
  // an earlier run of this test in the same process.
  heard.clear();
  TreeContextSelectHook = [](TQnModule*, const std::string& NPath) { heard.push_back(NPath); };
  auto inContext = TreeXml(
      "<t><rules><nonterminal-caption>name()</nonterminal-caption>"
      "<tree-selection-in-context>1</tree-selection-in-context></rules></t>");
  TQnModule context(qnNoOwner);
  Frame.SetContextForm(&context);
  // A was current in the tree before this one. The rebuilding selects it again, and with the hook
  // already set this is the first NPath heard, _1_1_1.
  Show(inContext.get(), catalog.get());
  Frame.TreeView1->setCurrentItem(TreeFind(Frame.TreeView1, "B"));
  Frame.TreeView1->setCurrentItem(TreeFind(Frame.TreeView1, "D"));
  // The hook is global: left in place, it would go on hearing the selections of later tests.
  TreeContextSelectHook = nullptr;
  // Restoring the selection (A) is a selection change too.
  EXPECT_EQ(heard, (std::vector<std::string>{"_1_1_1", "_1_1_2", "_1_2"}));
}

// --- the modal tree dialog

class TreeDialog : public ::testing::Test {
 protected:
  // The hooks capture locals of the test by reference, so they must not survive it. TearDown also
  // runs when an assertion has ended the test early.
  void TearDown() override { ModalAnswerHook = nullptr; }
  static TQnTreeDialog& Dialog(QDialog& D) {
    auto* t = dynamic_cast<TQnTreeDialog*>(&D);
    EXPECT_TRUE(t);
    return *t;
  }
};

TEST_F(TreeDialog, ResultsPathsAndValues) {
  auto rules = TreeDoc("rules-sections.xml");
  auto data = TreeDoc("sections.xml");
  // Results 1, 4 and 10 write the newly picked node's path and value into the caller's strings.
  // Storno and the close box both give 2 and leave the strings as they were passed, although
  // another node was picked meanwhile.
  const struct {
    const char* Name;
    std::function<void(TQnTreeDialog&)> Act;
    int Result;
    const char* Path;
    const char* Value;
  } cases[] = {
      {"ok", [](TQnTreeDialog& D) { D.OkAction->trigger(); }, 1, "/doc/section/leaf", "z1|x"},
      {"storno", [](TQnTreeDialog& D) { D.Button2->click(); }, 2, "/doc/section/section", "b"},
      {"next", [](TQnTreeDialog& D) { D.Button4->click(); }, 4, "/doc/section/leaf", "z1|x"},
      {"add", [](TQnTreeDialog& D) { D.AddAction->trigger(); }, 10, "/doc/section/leaf", "z1|x"},
      {"close box", [](TQnTreeDialog& D) { D.reject(); }, 2, "/doc/section/section", "b"},
  };
  for (const auto& c : cases) {
    std::string caption, firstSelected;
    QSize size;
    ModalAnswerHook = [&](QDialog& D) {
      TQnTreeDialog& t = Dialog(D);
      caption = qnStdStr(t.windowTitle());
      size = t.size();
      // The dialog opens on the node that the passed path and value describe:
      // "/doc/section/section" with "b" is the branch "Beta: b". Being a branch with a value, it
      // can be confirmed, so OkAction is enabled.
      firstSelected = qnStdStr(t.TreeFormFrame->TreeView1->currentItem()->text(0));
      EXPECT_TRUE(t.OkAction->isEnabled());
      t.TreeFormFrame->TreeView1->setCurrentItem(TreeFind(t.TreeFormFrame->TreeView1, "z1|x"));
      c.Act(t);
      // Not a result itself: qnModalTree then answers with the result that the action gave the
      // dialog.
      return kQnModalRun;
    };
    // Both strings go in and come out, so each turn needs them fresh.
    std::string path = "/doc/section/section", value = "b";
    EXPECT_EQ(qnModalTree(rules.get(), data.get(), path, nullptr, value), c.Result) << c.Name;
    EXPECT_EQ(path, c.Path) << c.Name;
    EXPECT_EQ(value, c.Value) << c.Name;
    // The program's strings are in code page 1250 and this source is in UTF-8, so the expected
    // title is converted before the bytes are compared.
    EXPECT_EQ(caption, qnUtf8ToCp1250("Oddíly"));
    EXPECT_EQ(firstSelected, "Beta: b");
    EXPECT_EQ(size, QSize(420, 310));
  }
}

TEST_F(TreeDialog, ActionsFollowTheSelectedNode) {
  auto rules = TreeDoc("rules-caption-only.xml");
  auto data = TreeDoc("catalog.xml");
  bool checked = false;
  ModalAnswerHook = [&](QDialog& D) {
    TQnTreeDialog& t = Dialog(D);
    QTreeWidget* tree = t.TreeFormFrame->TreeView1;
    // A group node has no value: nothing to confirm.
    tree->setCurrentItem(TreeFind(tree, "note"));
    EXPECT_FALSE(t.OkAction->isEnabled());
    EXPECT_FALSE(t.Button1->isEnabled());
    // Triggering a disabled action does nothing, so the dialog must still be open.
    t.OkAction->trigger();
    EXPECT_TRUE(t.isVisible());
    tree->setCurrentItem(TreeFind(tree, "n"));
    EXPECT_TRUE(t.OkAction->isEnabled());
    // Neither add nor next allowed by these rules; no tree selection.
    EXPECT_FALSE(t.AddAction->isEnabled());
    EXPECT_FALSE(t.NextAction->isEnabled());
    EXPECT_FALSE(t.SelectAction->isEnabled());
    t.AddAction->trigger();
    t.NextAction->trigger();
    EXPECT_TRUE(t.isVisible());
    // Expectations inside a hook that never ran would pass unnoticed; this flag proves that it got
    // this far.
    checked = true;
    // Without a modifier key a double click confirms like OK, hence result 1 below.
    t.TreeDoubleClick();
    return kQnModalRun;
  };
  std::string path, value;
  EXPECT_EQ(dlgModalTree(rules.get(), data.get(), path, value), 1);
  EXPECT_TRUE(checked);
  EXPECT_EQ(path, "/catalog/group/note");
  EXPECT_EQ(value, "n");
}

// Real keys and double clicks under X: the modifiers come with the event.
TEST_F(TreeDialog, KeysAndDoubleClicksUnderX) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  auto rules = TreeDoc("rules-sections.xml");
  auto data = TreeDoc("sections.xml");
  // Plain, shift and ctrl give 1, 10 and 4, by Return and by double click alike. For a key the
  // modifier is part of the xdotool argument; for a double click it is held down by Before and let
  // go by After.
  const struct {
    QStringList Before, Input, After;
    bool DoubleClick;
    int Result;
  } cases[] = {
      {{}, {"key", "Return"}, {}, false, 1},
      {{}, {"key", "shift+Return"}, {}, false, 10},
      {{}, {"key", "ctrl+Return"}, {}, false, 4},
      {{}, {}, {}, true, 1},
      {{"keydown", "shift"}, {}, {"keyup", "shift"}, true, 10},
      {{"keydown", "ctrl"}, {}, {"keyup", "ctrl"}, true, 4},
  };
  for (const auto& c : cases) {
    bool ticked = false;
    ModalAnswerHook = [&](QDialog& D) {
      TQnTreeDialog& t = Dialog(D);
      QTreeWidget* tree = t.TreeFormFrame->TreeView1;
      QTreeWidgetItem* item = TreeFind(tree, "a1");
      tree->setCurrentItem(item);
      // X sends the keys to the window that has the focus; without it they would go elsewhere and
      // the dialog would stay open, so the case is cancelled.
      if (!XFocus(t)) {
        ADD_FAILURE() << "no focus";
        return kQnTreeCancel;
      }
      tree->setFocus();
      // Space ticks the node and leaves the dialog open.
      EXPECT_TRUE(XdoTool({"key", "space"}));
      // The key arrives through the event loop, so the events are pumped until the tick shows. The
      // answer is kept outside the hook and checked once the dialog is over.
      ticked = PumpUntil([&] { return t.TreeFormFrame->IsTicked(); });
      if (!c.Before.isEmpty()) XdoTool(c.Before);
      if (c.DoubleClick) {
        // visualItemRect is in the coordinates of the viewport, so the point is mapped from there
        // and not from the tree widget.
        const QPoint at = tree->viewport()->mapToGlobal(tree->visualItemRect(item).center());
        XdoTool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        // Waits for the pointer to arrive, otherwise the clicks could land where it was before.
        PumpUntil([&] { return QCursor::pos() == at; });
        XdoTool({"click", "--repeat", "2", "--delay", "50", "1"});
      } else {
        XdoTool(c.Input);
      }
      // The modifier is let go after the dialog has closed, so that it is still down when the
      // double click is handled. Left down, it would change the input of the next case.
      PumpUntil([&] { return !t.isVisible(); });
      if (!c.After.isEmpty()) XdoTool(c.After);
      return kQnModalRun;
    };
    std::string path, value;
    EXPECT_EQ(qnModalTree(rules.get(), data.get(), path, nullptr, value), c.Result)
        << c.Input.join(' ').toStdString() << c.Before.join(' ').toStdString();
    EXPECT_EQ(value, "a1");
    EXPECT_TRUE(ticked);
  }
}

// --- the tree value dialog

TEST_F(TreeDialog, TreeSelectAnswersTheEditorsValue) {
  // A value that contains values becomes a branch. Praha has a label to show and a separate text,
  // PHA, to answer; Kladno has neither, so its own text is both.
  auto def = TreeXml(qnUtf8ToCp1250(
      "<item><type>tree</type><values><value><label>Čechy</label>"
      "<value><label>Praha</label><text>PHA</text></value><value>Kladno</value></value></values></item>"));
  const struct {
    const char* Pick;
    bool DoubleClick, Ok;
    const char* Value;
  } cases[] = {
      {"Praha", false, true, "PHA"},
      {"Kladno", true, true, "Kladno"},
      {"Praha", false, false, "before"},
  };
  for (const auto& c : cases) {
    std::string caption;
    ModalAnswerHook = [&](QDialog& D) {
      auto* f = dynamic_cast<TQnTreeMenuFrm*>(&D);
      EXPECT_TRUE(f);
      if (!f) return kQnDlgCancel;
      caption = qnStdStr(f->windowTitle());
      QTreeWidget* tree = f->TypeTreeFrame->TreeView1;
      QTreeWidgetItem* item = TreeFind(tree, c.Pick);
      tree->setCurrentItem(item);
      // The signal is emitted directly, so this case needs no X server or mouse.
      if (c.DoubleClick) emit tree->itemDoubleClicked(item, 0);
      else if (c.Ok) f->OkButton->click();
      else f->CancelButton->click();
      return kQnModalRun;
    };
    std::string value = "before";
    EXPECT_EQ(dlgTreeSelect(qnUtf8ToCp1250("Kraj"), def.get(), value), c.Ok) << c.Pick;
    // On Cancel the caller's value stays "before", although Praha was selected in the tree.
    EXPECT_EQ(value, c.Value) << c.Pick;
    EXPECT_EQ(caption, "Kraj");
  }
}

}  // namespace
}  // namespace qn
