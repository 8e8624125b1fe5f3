// The popup type editor answered through the modal route: the answers 1-5
// and what Value becomes, its placement at the screen's edges, and each
// built-in frame's filling, values, actions and double clicks. A click
// outside the popup goes through xdotool under the private X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDateDlgs.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/types/qnBuiltinTypes.h"
#include "qn/gui/types/qnBuiltinTypes_Frames.h"
#include "qn/host/qnActions.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {
namespace {

// PinnedClock takes no arguments, so the moment it reports has to live outside it; a test that
// changes this variable moves "now" for the editor at once.
double gClock = 0;
double PinnedClock() { return gClock; }

class TypeEditor : public ::testing::Test {
 protected:
  // The clock is pinned because the date frames fall back to the current moment when they can't
  // read a value. A moment is a day count plus a fraction of a day, so 10.5 / 24 = 0.4375 stands
  // for 10:30, which the DateTimeFrame test expects as the digits 103000.
  void SetUp() override {
    // 15 March 2024, 10:30.
    gClock = qnEncodeDate(2024, 3, 15) + 10.5 / 24;
    qnSetClock(PinnedClock);
  }
  void TearDown() override {
    // The hook installed by Edit captures that call's arguments by reference and stays set after
    // Edit returns. Running it later would touch dead objects, so it has to go before anything
    // else can open a dialog.
    ModalAnswerHook = nullptr;
    // Without this the pinned March 2024 would stay in force for later tests in the same process.
    qnSetClock(nullptr);
    qnClearAllCache();
  }

  // The returned pointer is the only owner, while Edit takes plain pointers, so the document has
  // to be kept in a variable that outlives the Edit call.
  static std::unique_ptr<TQnDocument> Doc(const std::string& Xml) {
    auto d = std::make_unique<TQnDocument>(qnNoOwner);
    d->SetXmlString(Xml);
    return d;
  }

  // Runs the editor of a type with Answer as the user; Answer gets the
  // popup and its frame.
  template <class F>
  static int Edit(std::string& Value, const std::string& TypeName, TQnDocument* Data, TQnDocument* Definition,
                  F Answer, const TQnRect& Rect = {100, 100, 300, 120}) {
    // The hook stands in for the user: it receives the popup as a dialog, and its return value
    // decides how the modal run ends. A number such as 1 or 2 is itself the answer, while
    // kQnModalRun leaves the answer to whatever the callback already did to the popup, such as a
    // key press or a triggered action. If some other dialog turns up, the reference cast throws
    // and doesn't let the test go on with the wrong window.
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& form = dynamic_cast<TQnTypeEditForm&>(Dialog);
      return Answer(form, form.Frame);
    };
    // Value is both input and output. The tests compare it after the return to see whether the
    // answer stored the edited text or left the old one.
    return ShowTypeEditor(Rect, Value, TypeName, Data, Definition);
  }
};

// A key as the popup gets it: sent to the control that has the focus.
void TypeEditPress(TQnTypeEditForm& Form, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
  // The popup itself is the fallback when no control in it has the focus. sendEvent delivers the
  // key before it returns and doesn't pass through the X server, so this helper also works
  // offscreen; RealKeysAnswer covers the longer route.
  QWidget* target = Form.focusWidget() ? Form.focusWidget() : &Form;
  QKeyEvent press(QEvent::KeyPress, Key, Modifiers);
  QApplication::sendEvent(target, &press);
}

// --- the answers

TEST_F(TypeEditor, KeysAnswerOneToFour) {
  // The answers are 1 for OK, 2 for cancel, 3 for OK and go to the next field, 4 for OK and go to
  // the previous one. The field starts at 7 and is changed to 42 before the key, so just the
  // Escape row may end with 7. The Enter key of the numeric pad carries its own modifier and has
  // to work like Return.
  const struct {
    int Key;
    Qt::KeyboardModifiers Modifiers;
    int Answer;
    const char* Value;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, 1, "42"}, {Qt::Key_Enter, Qt::KeypadModifier, 1, "42"},
      {Qt::Key_Escape, Qt::NoModifier, 2, "7"},  {Qt::Key_Tab, Qt::NoModifier, 3, "42"},
      {Qt::Key_Backtab, Qt::ShiftModifier, 4, "42"},
  };
  for (const auto& c : cases) {
    std::string value = "7", shown;
    // The text is read before it is overwritten, which proves that the frame was filled from
    // Value, and the key is pressed last because it closes the popup.
    const int answer = Edit(value, "integer", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeIntegerFrame*>(Frame);
      shown = qnStdStr(f->Edit1->text());
      f->Edit1->setText("42");
      TypeEditPress(F, c.Key, c.Modifiers);
      return kQnModalRun;
    });
    EXPECT_EQ(answer, c.Answer) << c.Key;
    EXPECT_EQ(value, c.Value) << c.Key;
    EXPECT_EQ(shown, "7") << c.Key;
  }
}

// Everything about the popup is gathered or checked inside the callback, while the form is known
// to exist. Triggering the "previous" action at the end shows that the action alone, without its
// key, gives answer 4.
TEST_F(TypeEditor, ActionsAndMenuOfThePopup) {
  QStringList menu, shortcuts;
  int height = 0;
  std::string value = "5";
  const int answer = Edit(value, "Integer", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
    for (QAction* a : F.TypeEditPopupMenu->actions()) menu << a->text();
    // The order of this list is the order of the expected shortcuts below: Return, Esc, Tab,
    // Shift+Tab. The menu is checked separately because it has another order, with cancel last.
    for (TAction* a : {F.EditOkAction, F.EditCancelAction, F.EditOkNextAction, F.EditOkPriorAction})
      shortcuts << a->shortcut().toString();
    EXPECT_EQ(F.ToolButton1->defaultAction(), F.EditOkAction);
    EXPECT_EQ(F.ToolButton2->defaultAction(), F.EditCancelAction);
    EXPECT_EQ(F.EditOkAction->Category(), Cp("Úprava"));
    EXPECT_EQ(F.EditOkAction->Hint(), Cp("Potvrdit a skončit"));
    EXPECT_TRUE(F.windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(F.width(), Frame->width());
    // What remains of the popup's height after the frame is the strip with the buttons. The next
    // check wants the frame to start exactly where that strip ends, so the strip lies above the
    // frame and no gap is left below it.
    height = F.height() - Frame->height();
    EXPECT_EQ(Frame->y(), height);
    F.EditOkPriorAction->trigger();
    return kQnModalRun;
  });
  EXPECT_EQ(answer, 4);
  EXPECT_EQ(value, "5");
  EXPECT_EQ(menu, QStringList({"OK", QString::fromUtf8("Ok a další"), QString::fromUtf8("Ok a předchozí"), "Storno"}));
  EXPECT_EQ(shortcuts, QStringList({"Return", "Esc", "Tab", "Shift+Tab"}));
  // The strip above the frame has to take up some room; with a height of 0 the check of the
  // frame's position would also pass without it.
  EXPECT_GT(height, 0);
}

// Closing the window has to count as a cancel and end the modal run with 2, just as Escape does,
// with Value untouched.
TEST_F(TypeEditor, WindowCloseCancels) {
  std::string value = "7";
  const int answer = Edit(value, "integer", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame*) {
    F.close();
    return kQnModalRun;
  });
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(value, "7");
}

// Answer 5 means that no popup was opened at all. The type named in the definition takes
// precedence over the name passed in, in both directions: "integer" with a definition of an
// unknown type gives 5, and "unknown" with a list definition opens the list.
TEST_F(TypeEditor, NoEditorAnswersFive) {
  auto unknown = Doc("<item><type>unknown</type></item>");
  auto list = Doc("<item><type>list</type></item>");
  const struct {
    const char* TypeName;
    TQnDocument* Definition;
    int Answer;
  } cases[] = {
      {"unknown", nullptr, 5},
      {"", nullptr, 5},
      {"integer", unknown.get(), 5},  // the definition's type wins
      {"unknown", list.get(), 1},
      {"list", nullptr, 1},
  };
  for (const auto& c : cases) {
    std::string value = "v";
    // The callback runs only if a popup is really opened, so this flag tells answer 5 apart from a
    // popup that was opened and closed again.
    bool shown = false;
    const int answer = Edit(value, c.TypeName, nullptr, c.Definition, [&](TQnTypeEditForm&, TQnTypeFrame*) {
      shown = true;
      return 1;
    });
    EXPECT_EQ(answer, c.Answer) << c.TypeName;
    EXPECT_EQ(shown, c.Answer != 5) << c.TypeName;
    // With answer 5 the value stays "v". In the list cases there are no choices, so nothing is
    // selected and OK stores an empty text over "v".
    EXPECT_EQ(value, c.Answer == 5 ? "v" : "") << c.TypeName;
  }
}

// Types without an editor frame of their own get the base frame, which holds no value. OK
// therefore replaces the old text with an empty one: the birth number 7103192745 is gone after
// answer 1. Only a cancel could have kept it.
TEST_F(TypeEditor, BaseFrameTurnsOkIntoEmpty) {
  for (const char* type : {"Rc", "Abstract"}) {
    std::string value = "7103192745";
    // It starts as a type that is not null, so finding null afterwards proves that the callback
    // ran and read the frame's field.
    TQnType* seen = FindType("Date");
    const int answer = Edit(value, type, nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
      EXPECT_EQ(Frame->ClassType(), TQnTypeFrame::StaticClass());
      // The form knows the type it was opened for even though its frame does not; the two
      // ValueType fields are not interchangeable.
      EXPECT_EQ(F.ValueType, FindType(type));
      seen = Frame->ValueType;
      return 1;
    });
    EXPECT_EQ(answer, 1) << type;
    EXPECT_EQ(value, "") << type;
    // The base frame's own name names no type.
    EXPECT_EQ(seen, nullptr) << type;
  }
}

// The popup normally hangs under the field with the left edges aligned. Near the bottom of the
// screen it moves above the field, near the right edge it aligns the right edges, and in the
// corner it does both.
TEST_F(TypeEditor, Placement) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The cases are built from the real screen rectangle, because its size and origin depend on the
  // display in use. QRect's right() and bottom() are the last pixels inside the rectangle, not the
  // first ones beyond it.
  const QRect s = screen->geometry();
  const struct {
    const char* What;
    TQnRect Field;
    bool Above, RightAligned;
  } cases[] = {
      {"middle", {s.left() + 100, s.top() + 100, s.left() + 300, s.top() + 120}, false, false},
      {"bottom", {s.left() + 100, s.bottom() - 30, s.left() + 300, s.bottom() - 10}, true, false},
      {"right", {s.right() - 60, s.top() + 100, s.right() - 10, s.top() + 120}, false, true},
      {"corner", {s.right() - 60, s.bottom() - 30, s.right() - 10, s.bottom() - 10}, true, true},
  };
  for (const auto& c : cases) {
    QRect popup;
    std::string value = "1";
    Edit(
        value, "Integer", nullptr, nullptr,
        [&](TQnTypeEditForm& F, TQnTypeFrame*) {
          // The geometry is copied while the popup is open; the check needs it after the modal run
          // has ended.
          popup = F.geometry();
          return 2;
        },
        c.Field);
    // The expected corner follows from the popup's measured size, so the test doesn't depend on
    // fonts or styles. On a screen that starts at 0,0 the "middle" field covers 100 to 300 across
    // and 100 to 120 down, and the popup has to start at 100,120.
    const int top = c.Above ? c.Field.Top - popup.height() : c.Field.Bottom;
    const int left = c.RightAligned ? c.Field.Right - popup.width() : c.Field.Left;
    EXPECT_EQ(popup.topLeft(), QPoint(left, top)) << c.What;
  }
}

// The text is changed to 42 first, so a click outside that stored the text by mistake would show
// up as 42 where 7 is expected.
TEST_F(TypeEditor, ClickOutsideCancels) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  std::string value = "7";
  bool exposed = false, clicked = false;
  const int answer = Edit(value, "Integer", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
    dynamic_cast<TQnTypeIntegerFrame*>(Frame)->Edit1->setText("42");
    // The click has to wait until the window is exposed. A click made before the X server shows
    // the popup would land on whatever is there and could not close it.
    exposed = PumpUntil([&] { return F.windowHandle() && F.windowHandle()->isExposed(); });
    const QRect g = F.geometry();
    // For a window, geometry() is in screen coordinates, which is what xdotool moves the pointer
    // in. Forty pixels beyond the lower right corner is clear of the popup, and the field near
    // 100,100 leaves room for that point on the screen.
    clicked = XdoTool({"mousemove", QString::number(g.right() + 40), QString::number(g.bottom() + 40), "click", "1"});
    // Once the popup has closed itself, its own answer counts. If the wait runs out, 99 ends the
    // modal run with a number that is no valid answer, so the test fails and doesn't hang.
    return PumpUntil([&] { return !F.isVisible(); }) ? kQnModalRun : 99;
  });
  EXPECT_TRUE(exposed);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(value, "7");
}

// Real keys from the X server reach the popup's actions before the focused
// control (the spin box would take the arrows, Tab would move the focus).
TEST_F(TypeEditor, RealKeysAnswer) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  const struct {
    // These are key names as xdotool spells them, "shift+Tab" being a chord, and not Qt's names.
    const char* Key;
    int Answer;
  } cases[] = {{"Return", 1}, {"Escape", 2}, {"Tab", 3}, {"shift+Tab", 4}};
  for (const auto& c : cases) {
    std::string value = "7";
    // It stays false both when the popup is never exposed and when xdotool fails, so the first
    // check after the run tells a key that was not sent from a key that was handled wrongly.
    bool sent = false;
    const int answer = Edit(value, "Integer", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
      dynamic_cast<TQnTypeIntegerFrame*>(Frame)->Edit1->setText("42");
      if (PumpUntil([&] { return F.windowHandle() && F.windowHandle()->isExposed(); }))
        sent = XdoTool({"key", c.Key});
      // A key that got lost fails the case instead of leaving the popup open.
      return PumpUntil([&] { return !F.isVisible(); }) ? kQnModalRun : 99;
    });
    EXPECT_TRUE(sent) << c.Key;
    EXPECT_EQ(answer, c.Answer) << c.Key;
    EXPECT_EQ(value, c.Answer == 2 ? "7" : "42") << c.Key;
  }
}

// ClickOutside is called directly with points relative to the popup, so no X server is needed. The
// point 5,5 lies inside and has to be left alone; -1,5 is one pixel left of the edge, reports true
// and ends the run with answer 2.
TEST_F(TypeEditor, ClickOnTheFrameDoesNotCancel) {
  std::string value = "7";
  bool inside = true, outside = false;
  const int answer = Edit(value, "Integer", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame*) {
    inside = F.ClickOutside(QPoint(5, 5));
    outside = F.ClickOutside(QPoint(-1, 5));
    return kQnModalRun;
  });
  EXPECT_FALSE(inside);
  EXPECT_TRUE(outside);
  EXPECT_EQ(answer, 2);
}

// --- integer

TEST_F(TypeEditor, IntegerRange) {
  // Without limits in the definition the spin box runs from -32000 to 32000. Limits given there
  // may use the whole 16-bit range, so -32768 and 32767 are accepted, while -40000 and 32768, just
  // one past the top, raise ERangeError.
  const struct {
    const char* Definition;
    int Min, Max;
    bool Raises;
  } cases[] = {
      {"<item><type>integer</type></item>", -32000, 32000, false},
      {"<item><type>integer</type><min>5</min><max>10</max></item>", 5, 10, false},
      {"<item><type>integer</type><min>-32768</min><max>32767</max></item>", -32768, 32767, false},
      {"<item><type>integer</type><min>-40000</min></item>", 0, 0, true},
      {"<item><type>integer</type><max>32768</max></item>", 0, 0, true},
  };
  for (const auto& c : cases) {
    auto def = Doc(c.Definition);
    std::string value = "7";
    int min = 0, max = 0;
    // A bad limit has to be noticed while the frame is being filled, before the popup is shown, so
    // in the raising cases this has to stay false.
    bool shown = false;
    auto run = [&] {
      // The type name is empty on purpose: the type comes from the definition.
      return Edit(value, "", nullptr, def.get(), [&](TQnTypeEditForm&, TQnTypeFrame* Frame) {
        shown = true;
        auto* f = dynamic_cast<TQnTypeIntegerFrame*>(Frame);
        min = f->UpDown1->minimum();
        max = f->UpDown1->maximum();
        return 1;
      });
    };
    // The depth of the wait cursor is taken before the call and compared after it. This matters
    // most when the call throws: every level entered on the way has to be left again, or the busy
    // cursor would stay.
    const int levels = qnWaitCursorLevels();
    if (c.Raises) {
      EXPECT_THROW(run(), ERangeError) << c.Definition;
      EXPECT_FALSE(shown) << c.Definition;
    } else {
      EXPECT_EQ(run(), 1) << c.Definition;
      EXPECT_EQ(min, c.Min) << c.Definition;
      EXPECT_EQ(max, c.Max) << c.Definition;
    }
    EXPECT_EQ(qnWaitCursorLevels(), levels) << c.Definition;
  }
}

// --- list

TEST_F(TypeEditor, ListChoicesAndValue) {
  // The choices cover the ways a key is made: from the text, from the label when there is no text,
  // from the value's own content when there is neither, and from structured content with and
  // without a path.
  auto def = Doc(Cp("<item><type>list</type><values>"
                    "<value><label>Praha</label><text>PHA</text></value>"
                    "<value><label>Brno</label></value>"
                    "<value>Ostrava</value>"
                    "<value><label>Adresa</label><text path=\"adresa\"><ulice>Dlouhá</ulice></text></value>"
                    "<value><label>Místo</label><text><obec>Plzeň</obec></text></value>"
                    "</values></item>"));
  // "pha" finds PHA, so letter case does not matter. A value in the data document that is none of
  // the choices, such as Kladno, is added as a sixth row in brackets so that it can be kept. If
  // the value matches nothing, no row is selected and OK gives an empty text.
  const struct {
    const char* Data;  // the field's node text; nullptr: no data document
    const char* Value;
    int Row;  // selected after SetValue; -1 none
    QStringList Items;
  } cases[] = {
      {nullptr, "pha", 0, {"Praha", "Brno", "Ostrava", "Adresa", QString::fromUtf8("Místo")}},
      {"PHA", "Brno", 1, {"Praha", "Brno", "Ostrava", "Adresa", QString::fromUtf8("Místo")}},
      {"Kladno", "Kladno", 5, {"Praha", "Brno", "Ostrava", "Adresa", QString::fromUtf8("Místo"), "(Kladno)"}},
      {"", "nic", -1, {"Praha", "Brno", "Ostrava", "Adresa", QString::fromUtf8("Místo")}},
  };
  for (const auto& c : cases) {
    auto data = c.Data ? Doc(std::string("<field>") + c.Data + "</field>") : nullptr;
    QStringList items;
    // The start value -2 is neither a row nor the "none selected" value -1, so a callback that
    // never ran can't pass for a list without a selection.
    int row = -2;
    std::string value = c.Value;
    Edit(value, "", data.get(), def.get(), [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeListFrame*>(Frame);
      for (int i = 0; i < f->ListBox1->count(); ++i) items << f->ListBox1->item(i)->text();
      const QList<QListWidgetItem*> selected = f->ListBox1->selectedItems();
      row = selected.empty() ? -1 : f->ListBox1->row(selected[0]);
      EXPECT_EQ(F.focusWidget(), f->ListBox1);
      return 1;
    });
    EXPECT_EQ(items, c.Items) << c.Value;
    EXPECT_EQ(row, c.Row) << c.Value;
    // The expected results by row. Rows 3 and 4 are blank because no case above selects them;
    // their keys are checked further down. Row 5 is the added choice, whose key is the plain
    // Kladno without the brackets.
    const char* const keys[] = {"PHA", "Brno", "Ostrava", "", "", "Kladno"};
    EXPECT_EQ(value, c.Row >= 0 ? keys[c.Row] : "") << c.Value;
  }
  // The keys of structured choices, and a double click that goes on.
  for (int row : {3, 4}) {
    std::string value;
    // Emitting the signal doesn't move the selection, so the row is made current first. A double
    // click accepts the choice and goes on to the next field, which is answer 3, the same as Tab.
    const int answer = Edit(value, "list", nullptr, def.get(), [&](TQnTypeEditForm&, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeListFrame*>(Frame);
      f->ListBox1->setCurrentRow(row);
      emit f->ListBox1->itemDoubleClicked(f->ListBox1->currentItem());
      return kQnModalRun;
    });
    EXPECT_EQ(answer, 3);
    // A structured key is the path, a tilde and the inner XML. Row 3 names the path "adresa"; row
    // 4 has no path attribute and gets "." in its place.
    EXPECT_EQ(value, row == 3 ? Cp("adresa~<ulice>Dlouhá</ulice>") : Cp(".~<obec>Plzeň</obec>"));
  }
}

// The choices can be loaded from another document named by the import attribute. When that file
// can't be read the editor still opens, with an empty list, and nothing is thrown.
TEST_F(TypeEditor, ListFromImport) {
  const std::string good = "file:" + std::string(QN_FIXTURES) + "/gui/types/regions.xml";
  const std::string bad = "file:" + std::string(QN_FIXTURES) + "/gui/types/missing.xml";
  const struct {
    std::string Url;
    QStringList Items;
  } cases[] = {
      {good, {QString::fromUtf8("Jihomoravský"), QString::fromUtf8("Zlínský"), QString::fromUtf8("Vysočina")}},
      {bad, {}},
  };
  for (const auto& c : cases) {
    auto def = Doc("<item><type>list</type><values import=\"" + c.Url + "\"/></item>");
    QStringList items;
    // ZL matches a choice of the imported list and comes back unchanged. With the list empty
    // nothing can be selected, so OK replaces it with an empty text.
    std::string value = "ZL";
    const int answer = Edit(value, "", nullptr, def.get(), [&](TQnTypeEditForm&, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeListFrame*>(Frame);
      for (int i = 0; i < f->ListBox1->count(); ++i) items << f->ListBox1->item(i)->text();
      return 1;
    });
    EXPECT_EQ(answer, 1) << c.Url;
    EXPECT_EQ(items, c.Items) << c.Url;
    EXPECT_EQ(value, c.Items.empty() ? "" : "ZL") << c.Url;
  }
}

// --- tree

TEST_F(TypeEditor, TreeNodesKeysAndOriginalValue) {
  // Čechy has a label but no text and serves only as a heading, while Morava has a text of its own
  // and can be chosen although it has a child too.
  auto def = Doc(Cp("<item><type>tree</type><values>"
                    "<value><label>Čechy</label>"
                    "<value><label>Praha</label><text>PHA</text></value>"
                    "<value>Kladno</value></value>"
                    "<value><label>Morava</label><text>MOR</text>"
                    "<value><label>Brno</label><text path=\"obec\"><kod>582786</kod></text></value></value>"
                    "</values></item>"));
  // Letter case is ignored, and a structured value is found again by its full key. A value that is
  // in no node, such as Ostrava, gets a node of its own for the original value, and OK then
  // returns it in the structured form as ".~Ostrava".
  const struct {
    const char* Value;
    const char* Current;  // the selected node's text
    const char* Out;
  } cases[] = {
      {"pha", "Praha", "PHA"},
      {"Kladno", "Kladno", "Kladno"},
      {"obec~<kod>582786</kod>", "Brno", "obec~<kod>582786</kod>"},
      {"Ostrava", "(původní hodnota)", ".~Ostrava"},
  };
  for (const auto& c : cases) {
    std::string value = c.Value;
    QString current;
    int tops = 0;
    Edit(value, "", nullptr, def.get(), [&](TQnTypeEditForm&, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeTreeFrame*>(Frame);
      tops = f->TreeView1->topLevelItemCount();
      // With no current item the text stays empty and the comparison below fails, so a null item
      // is never dereferenced.
      if (f->TreeView1->currentItem()) current = f->TreeView1->currentItem()->text(0);
      EXPECT_EQ(f->TreeView1->indentation(), 19);
      return 1;
    });
    EXPECT_EQ(current, QString::fromUtf8(c.Current)) << c.Value;
    EXPECT_EQ(value, c.Out) << c.Value;
    // The definition has two top nodes; the node for the original value is added beside them as a
    // third.
    EXPECT_EQ(tops, std::string(c.Current) == "(původní hodnota)" ? 3 : 2) << c.Value;
  }
  // A heading without key neither answers nor closes on a double click.
  std::string value = "PHA";
  // Both double clicks happen in one popup. The first, on Čechy, has to leave it open, which is
  // checked before the second, on Morava, answers 3 and stores MOR.
  const int answer = Edit(value, "", nullptr, def.get(), [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
    auto* f = dynamic_cast<TQnTypeTreeFrame*>(Frame);
    QTreeWidgetItem* heading = f->TreeView1->topLevelItem(0);
    f->TreeView1->setCurrentItem(heading);
    emit f->TreeView1->itemDoubleClicked(heading, 0);
    EXPECT_TRUE(F.isVisible());
    QTreeWidgetItem* morava = f->TreeView1->topLevelItem(1);
    f->TreeView1->setCurrentItem(morava);
    emit f->TreeView1->itemDoubleClicked(morava, 0);
    return kQnModalRun;
  });
  EXPECT_EQ(answer, 3);
  EXPECT_EQ(value, "MOR");
}

// --- date and date-time

TEST_F(TypeEditor, DateFrameValuesAndActions) {
  // A value that is no date opens on the pinned day. The steps are plain day counts: 365 days
  // after 31 January 2024 is 30 January 2025, because 29 February 2024 lies between, while 365
  // days back reaches 31 January 2023 with no leap day in the way.
  const struct {
    const char* Value;
    const char* Action;  // nullptr: none
    QDate Shown;
    const char* Out;
  } cases[] = {
      {"20240131", nullptr, QDate(2024, 1, 31), "20240131"},
      {"nonsense", nullptr, QDate(2024, 3, 15), "20240315"},
      {"20240131", "DateDayForwardAction", QDate(2024, 1, 31), "20240201"},
      {"20240131", "DateDayBackwardsAction", QDate(2024, 1, 31), "20240130"},
      {"20240131", "DateWeekForwardAction", QDate(2024, 1, 31), "20240207"},
      {"20240131", "DateWeekBackwardsAction", QDate(2024, 1, 31), "20240124"},
      {"20240131", "DateYearForwardAction", QDate(2024, 1, 31), "20250130"},  // 365 days
      {"20240131", "DateYearBackwardsAction", QDate(2024, 1, 31), "20230131"},
      {"20240131", "DateTodayAction", QDate(2024, 1, 31), "20240315"},
  };
  for (const auto& c : cases) {
    std::string value = c.Value;
    QDate shown;
    Edit(value, "date", nullptr, nullptr, [&](TQnTypeEditForm&, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeDateFrame*>(Frame);
      // The shown day is read before the action runs, so the Shown column is the day the popup
      // opened on and Out is the day after the action.
      shown = f->MonthCalendar1->selectedDate();
      if (c.Action) f->TypeActionList->FindAction(c.Action)->trigger();
      return 1;
    });
    EXPECT_EQ(shown, c.Shown) << c.Value << " " << (c.Action ? c.Action : "");
    EXPECT_EQ(value, c.Out) << c.Value << " " << (c.Action ? c.Action : "");
  }
}

TEST_F(TypeEditor, DateFrameMenuAndShortcuts) {
  QStringList menu, keys;
  std::string value;
  Edit(value, "Date", nullptr, nullptr, [&](TQnTypeEditForm&, TQnTypeFrame* Frame) {
    auto* f = dynamic_cast<TQnTypeDateFrame*>(Frame);
    // Separators are written as "-", so the comparison covers the grouping of the menu as well as
    // its captions.
    for (QAction* a : f->TypePopupMenu->actions()) menu << (a->isSeparator() ? "-" : a->text());
    for (TAction* a : {f->DateDayForwardAction, f->DateDayBackwardsAction, f->DateTodayAction,
                       f->DateWeekForwardAction, f->DateWeekBackwardsAction, f->DateYearForwardAction,
                       f->DateYearBackwardsAction})
      keys << a->shortcut().toString();
    EXPECT_EQ(f->DateDayBackwardsAction->Hint(), Cp("Jeden den vzad"));
    EXPECT_EQ(f->DateTodayAction->Category(), "Date");
    EXPECT_EQ(f->toolTip(), QString::fromUtf8("Pomůcka pro datum"));
    return 2;
  });
  EXPECT_EQ(menu, QString::fromUtf8("Dnes,-,Den vzad,Den vpřed,-,Týden vzad,Týden vpřed,-,Rok vzad,Rok vpřed").split(','));
  EXPECT_EQ(keys, QStringList({"Right", "Left", "Space", "Down", "Up", "PgDown", "PgUp"}));
}

// A date without a time opens at midnight and is stored again as eight digits. The blank between
// date and time is accepted but not written back. An unreadable value takes both date and time
// from the pinned clock, and so does the "today" action, which gives 20240315103000; a step by a
// day keeps the time at 080000.
TEST_F(TypeEditor, DateTimeFrame) {
  const struct {
    const char* Value;
    const char* Action;
    QDate Date;
    QTime Time;
    const char* Out;
  } cases[] = {
      {"20240131235959", nullptr, QDate(2024, 1, 31), QTime(23, 59, 59), "20240131235959"},
      {"20240131 120000", nullptr, QDate(2024, 1, 31), QTime(12, 0, 0), "20240131120000"},
      {"20240131", nullptr, QDate(2024, 1, 31), QTime(0, 0, 0), "20240131"},
      {"bad", nullptr, QDate(2024, 3, 15), QTime(10, 30, 0), "20240315103000"},
      {"20240131", "DateTodayAction", QDate(2024, 1, 31), QTime(0, 0, 0), "20240315103000"},
      {"20240131080000", "DateDayForwardAction", QDate(2024, 1, 31), QTime(8, 0, 0), "20240201080000"},
  };
  for (const auto& c : cases) {
    std::string value = c.Value;
    QDate date;
    QTime time;
    Edit(value, "datetime", nullptr, nullptr, [&](TQnTypeEditForm&, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeDateTimeFrame*>(Frame);
      date = f->MonthCalendar1->selectedDate();
      time = f->DateTimePicker1->time();
      if (c.Action) f->TypeActionList->FindAction(c.Action)->trigger();
      return 1;
    });
    EXPECT_EQ(date, c.Date) << c.Value;
    EXPECT_EQ(time, c.Time) << c.Value;
    EXPECT_EQ(value, c.Out) << c.Value;
  }
}

// --- money

TEST_F(TypeEditor, MoneyKeypad) {
  // In the fourth case "12.00" is fully selected, so 7 replaces it all, then 000, "." and 5 make
  // "7000.5", which is stored as 7000.50. In the fifth, the second "<-" finds an empty field and
  // does nothing. With the caret at 2 in "1234.00", "<-" removes the 2 and leaves 134.00; at 0
  // there is nothing before the caret to remove.
  const struct {
    const char* Value;
    const char* Shown;
    const char* Keys;  // captions pressed, "," separated; "@N" puts the caret at N
    const char* Out;
  } cases[] = {
      {"1234,5", "1234.50", "", "1234.50"},
      {"0", "0", "", "0.00"},
      {"abc", "0", "", "0.00"},
      {"12", "12.00", "7,000,.,5", "7000.50"},  // the whole text is selected first
      {"12", "12.00", "9,<-,<-,3", "3.00"},
      // Without a selection "<-" takes the character before the caret.
      {"1234", "1234.00", "@2,<-", "134.00"},
      {"1234", "1234.00", "@0,<-", "1234.00"},
      {"12", "12.00", "1,x", nullptr},  // "x": text typed that is no number
  };
  for (const auto& c : cases) {
    std::string value = c.Value;
    QString shown;
    bool allSelected = false;
    Edit(value, "money", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeMoneyFrame*>(Frame);
      shown = f->Edit1->text();
      // This is compared before any key is pressed, because the first key replaces the selection.
      allSelected = f->Edit1->selectedText() == shown;
      EXPECT_EQ(F.focusWidget(), f->Edit1);
      for (const QString& k : QString::fromLatin1(c.Keys).split(',', Qt::SkipEmptyParts)) {
        if (k == "x") {
          // No keypad button can enter a letter, so the text goes straight into the field, at the
          // caret after the 1.
          f->Edit1->insert("x");
          continue;
        }
        if (k.startsWith('@')) {
          // Setting the caret in a QLineEdit also drops the selection, which is what makes the
          // next "<-" remove a single character.
          f->Edit1->setCursorPosition(k.mid(1).toInt());
          continue;
        }
        // If no button has the caption, nothing would be clicked and the case could pass by
        // chance; the flag turns that into a failure.
        bool pressed = false;
        for (QToolButton* b : f->Keys)
          if (b->text() == k) {
            b->click();
            pressed = true;
          }
        EXPECT_TRUE(pressed) << k.toStdString();
      }
      return 1;
    });
    EXPECT_EQ(shown, QString::fromLatin1(c.Shown)) << c.Value;
    EXPECT_TRUE(allSelected) << c.Value;
    // A text that is no number gives the formatter's rendering of NaN.
    EXPECT_EQ(value, c.Out ? c.Out : qnFormatNumber(qnNaN(), "0.00")) << c.Value << " " << c.Keys;
  }
  // ... which the check refuses.
  std::string nan = qnFormatNumber(qnNaN(), "0.00"), message;
  // The editor can therefore hand back a text that is no valid amount, and a caller has to run the
  // type's check on it before relying on the value.
  EXPECT_FALSE(FindType("Money")->Check(nullptr, nan, message));
}

// --- Boolean

TEST_F(TypeEditor, BooleanButtons) {
  // "1" and "ANO" open with the second button checked, "ne" and an empty text with the first. The
  // frame stores "ano" or "ne" whatever form came in, so "1" comes back as "ano" even when nothing
  // is clicked.
  const struct {
    const char* Value;
    bool Second;
    bool Pick;  // click the other button
    const char* Out;
  } cases[] = {{"1", true, false, "ano"}, {"ne", false, false, "ne"}, {"", false, true, "ano"}, {"ANO", true, true, "ne"}};
  for (const auto& c : cases) {
    std::string value = c.Value;
    bool second = false;
    QString captions;
    Edit(value, "boolean", nullptr, nullptr, [&](TQnTypeEditForm& F, TQnTypeFrame* Frame) {
      auto* f = dynamic_cast<TQnTypeBooleanFrame*>(Frame);
      captions = f->FalseButton->text() + "/" + f->TrueButton->text();
      second = f->TrueButton->isChecked();
      // The focus has to follow the checked button, so that the keyboard starts from the current
      // value.
      EXPECT_EQ(F.focusWidget(), second ? f->TrueButton : f->FalseButton);
      if (c.Pick) (second ? f->FalseButton : f->TrueButton)->click();
      return 1;
    });
    EXPECT_EQ(captions, "ne/ano");
    EXPECT_EQ(second, c.Second) << c.Value;
    EXPECT_EQ(value, c.Out) << c.Value;
  }
}

}  // namespace
}  // namespace qn
