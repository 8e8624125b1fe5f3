// The text editor dialog answered through the modal route: what the caller
// gets back on OK, Storno and the close box, the flags, read-only views, and,
// under X, Ctrl+Enter and Esc typed into the focused editor.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QToolBar>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/views/qnSynEditFrames.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {
namespace {

class TextEditor : public ::testing::Test {
 protected:
  // The hooks capture local variables of the test by reference, so one left in place would point
  // to dead variables when the next dialog opens.
  void TearDown() override { ModalAnswerHook = nullptr; }
};

// How the hook ends the dialog.
enum TEnd { endOk, endCancel, endCloseBox, endOkAction, endCancelAction };

// Ends the dialog in one of two ways. The first two cases return a modal result directly; the
// others act on the form and return kQnModalRun, so the result is the one the form set itself.
int EndDialog(TQnTextEditForm& F, TEnd End) {
  switch (End) {
    case endOk: return QDialog::Accepted;
    case endCancel: return QDialog::Rejected;
    case endCloseBox: F.close(); break;
    case endOkAction: F.SynEditOkAction->trigger(); break;
    case endCancelAction: F.SynEditCancelAction->trigger(); break;
  }
  return kQnModalRun;
}

TEST_F(TextEditor, ViewAnswersOkOnlyAndNeverChangesTheText) {
  struct {
    TEnd End;
    bool Expected;
  } cases[] = {{endOk, true}, {endOkAction, true}, {endCancel, false}, {endCancelAction, false},
               {endCloseBox, false}};
  for (auto& c : cases) {
    // The starting values are the reverse of those expected, so the checks fail if the hook is not
    // reached.
    bool readOnly = false, openEnabled = true;
    std::string caption, shown;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TQnTextEditForm&>(Dialog);
      TQnSynEditFrame* e = f.QnSynEditFrame1;
      readOnly = e->GetReadOnly();
      openEnabled = e->SynEditOpenAction->isEnabled();
      caption = qnUtf16ToCp1250(f.windowTitle().toStdU16String());
      shown = e->GetText();
      // Lifts the read-only state to force an edit, which must not reach the caller even when the
      // view ends with OK.
      e->SynEdit->setReadOnly(false);
      e->SynEdit->append("edited");
      return EndDialog(f, c.End);
    };
    const std::string text = "a\nb";
    EXPECT_EQ(dlgViewString(qnUtf8ToCp1250("Náhled"), text, "xml", 0), c.Expected) << c.End;
    EXPECT_EQ(text, "a\nb");
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(openEnabled);
    EXPECT_EQ(caption, qnUtf8ToCp1250("Náhled"));
    // The editor holds CR LF breaks, so the LF passed in is already converted when the text is
    // shown.
    EXPECT_EQ(shown, "a\r\nb");
  }
}

// On OK the caller's string is replaced by the editor's text, so "a\nb" with an appended mark
// becomes "a\r\nb!". On Storno or the close box it keeps its original LF breaks as well as its
// content.
TEST_F(TextEditor, EditReturnsTheEditedTextOnOkOnly) {
  struct {
    const char* In;
    bool Edit;
    TEnd End;
    bool Expected;
    const char* Out;
  } cases[] = {
      // LF breaks come back as CR LF even when nothing was edited.
      {"a\nb\n", false, endOk, true, "a\r\nb\r\n"},
      {"a\nb", true, endOkAction, true, "a\r\nb!"},
      {"a\nb", true, endCancel, false, "a\nb"},
      {"a\nb", true, endCloseBox, false, "a\nb"},
  };
  for (auto& c : cases) {
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TQnTextEditForm&>(Dialog);
      EXPECT_FALSE(f.QnSynEditFrame1->GetReadOnly());
      EXPECT_TRUE(f.QnSynEditFrame1->SynEditOpenAction->isEnabled());
      if (c.Edit) f.QnSynEditFrame1->SynEdit->append("!");
      return EndDialog(f, c.End);
    };
    std::string s = c.In;
    EXPECT_EQ(dlgEditString("x", s, "txt", 0), c.Expected) << c.In << c.End;
    EXPECT_EQ(s, c.Out) << c.In << c.End;
  }
}

// Runs the flags singly, combined and absent. The file type is the same in each row and has to
// select the Pascal highlighter whatever the flags are.
TEST_F(TextEditor, FlagsFileTypeAndToolBar) {
  struct {
    uint32_t Flags;
    bool Maximized, Wrap;
  } cases[] = {{0, false, false}, {qnefMaximized, true, false}, {qnefWordWrap, false, true},
               {qnefMaximized | qnefWordWrap, true, true}};
  for (auto& c : cases) {
    bool maximized = false, wrap = false;
    TQnHighlighter highlighter = hlNone;
    QStringList buttons;
    QImage shot;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TQnTextEditForm&>(Dialog);
      shot = f.grab().toImage();
      maximized = f.windowState() & Qt::WindowMaximized;
      wrap = f.QnSynEditFrame1->GetWordWrap();
      highlighter = f.QnSynEditFrame1->Highlighter();
      buttons.clear();
      for (QAction* a : f.ToolBar1->actions()) {
        // Separators are recorded as a bar, so the joined string checks the grouping and order of
        // the buttons as well as their captions.
        buttons << (a->isSeparator() ? "|" : a->text());
        // Every button carries a stock icon, as the other tool bars do.
        if (!a->isSeparator()) {
          EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
        }
      }
      return int(QDialog::Accepted);
    };
    std::string s = "begin end.";
    EXPECT_TRUE(dlgEditString("x", s, "qns", c.Flags));
    EXPECT_EQ(maximized, c.Maximized) << c.Flags;
    EXPECT_EQ(wrap, c.Wrap) << c.Flags;
    EXPECT_EQ(highlighter, hlPascal);
    // The fixed size and the sampled pixel apply only to a normal window, since a maximized one
    // takes its size from the screen.
    if (!c.Maximized) {
      EXPECT_EQ(shot.size(), QSize(640, 480));
      // The editor's white page fills the lower part of the window.
      EXPECT_EQ(QColor(shot.pixel(600, 300)), QColor(Qt::white));
    }
    EXPECT_EQ(buttons.join(","), QString::fromUtf8("OK,Storno,|,Uložit,Email,Načíst,Schránka,|,"
                                                   "Záložky,Čísla"));
  }
}

// An exception thrown while the dialog is open has to pass through dlgEditString, leave the text
// alone and still free the form. The component count shows this: one more inside the hook, back to
// the start afterwards.
TEST_F(TextEditor, TheWindowIsFreedEveryTime) {
  const int before = qnApplicationComponent()->ComponentCount();
  // The return type is spelled out because the body only throws, and the lambda would otherwise be
  // deduced as returning void.
  ModalAnswerHook = [&](QDialog& Dialog) -> int {
    EXPECT_EQ(qnApplicationComponent()->ComponentCount(), before + 1);
    EXPECT_TRUE(dynamic_cast<TQnTextEditForm*>(&Dialog));
    throw std::runtime_error("answer failed");
  };
  std::string s = "x";
  EXPECT_THROW(dlgEditString("x", s, "", 0), std::runtime_error);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(qnApplicationComponent()->ComponentCount(), before);
}

// Sends real key presses through X, so the shortcuts have to work while the editor holds the focus
// and could take the keys itself.
TEST_F(TextEditor, CtrlEnterConfirmsAndEscCancelsFromTheEditor) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server";
  struct {
    const char* Keys;
    bool Expected;
    const char* Out;
  } cases[] = {{"ctrl+Return", true, "ab\r\ncdX"}, {"Escape", false, "ab\ncd"}};
  for (auto& c : cases) {
    bool focused = false;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& f = dynamic_cast<TQnTextEditForm&>(Dialog);
      QsciScintilla* editor = f.QnSynEditFrame1->SynEdit;
      // Waits until the editor really has the focus, because keys sent earlier could go to another
      // window.
      focused = XFocus(f) && PumpUntil([&] { return QApplication::focusWidget() == editor; });
      f.QnSynEditFrame1->SetCaretPos({3, 2});
      XdoTool({"type", "X"});
      XdoTool({"key", c.Keys});
      // The keys end the dialog; should they be lost, the test fails here.
      if (PumpUntil([&] { return !f.isVisible(); })) return kQnModalRun;
      ADD_FAILURE() << "the dialog did not take " << c.Keys;
      return int(QDialog::Rejected);
    };
    std::string s = "ab\ncd";
    EXPECT_EQ(dlgEditString("keys", s, "pas", 0), c.Expected) << c.Keys;
    EXPECT_TRUE(focused);
    EXPECT_EQ(s, c.Out) << c.Keys;
  }
}

}  // namespace
}  // namespace qn
