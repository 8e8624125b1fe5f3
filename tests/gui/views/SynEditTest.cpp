// The source editor frame: line breaks, highlighters by file type, the
// gutter, positions, line colours (computed and painted), line marks, search
// and replace, and its actions (the file dialogs answered through the modal
// route, files in a temporary folder).
#include <gtest/gtest.h>

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/views/qnSynEditFrames.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh frame without a parent, so the fixture has to delete it itself. The frame
// is not shown here; the tests that check painting show it themselves.
class SynEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    Frame = new TQnSynEditFrame(nullptr);
    Frame->resize(600, 400);
  }
  void TearDown() override {
    delete static_cast<TObject*>(Frame);
    // A test may leave a hook that refers to its own local variables, as the one on action errors
    // does. It must not be called once that test is over.
    ModalAnswerHook = nullptr;
    ApplicationExceptionHook = nullptr;
  }
  TQnSynEditFrame* Frame = nullptr;
};

TEST_F(SynEdit, EveryLineFeedIsOneLineAndLoneCarriageReturnsGo) {
  // A lone CR is dropped and does not break the line: "b\rc" becomes "bc", so the first text has 3
  // lines. A line feed at the end opens one more, empty line, so "x\n" counts 2, and even an empty
  // text counts 1.
  struct {
    const char* In;
    const char* Out;
    int Lines;
  } cases[] = {
      {"a\r\nb\rc\nd", "a\r\nbc\r\nd", 3},
      {"", "", 1},
      {"\n\n", "\r\n\r\n", 3},
      {"\r\r\r", "", 1},
      {"x\n", "x\r\n", 2},
  };
  for (auto& c : cases) {
    // Set before each text to show that SetText takes the active line back to 0, which stands for
    // none.
    Frame->SetActiveLine(2);
    Frame->SetText(c.In);
    EXPECT_EQ(Frame->GetText(), c.Out) << c.In;
    EXPECT_EQ(Frame->SynEdit->lines(), c.Lines) << c.In;
    EXPECT_EQ(Frame->ActiveLine(), 0) << c.In;
  }
  // Code page 1250 in and out.
  Frame->SetText(Cp("Příliš žluťoučký kůň\núpěl"));
  EXPECT_EQ(Frame->GetText(), Cp("Příliš žluťoučký kůň\r\núpěl"));
  // The widget counts lines from 0 and holds Unicode, while the frame's own methods count from 1
  // and take code page 1250.
  EXPECT_EQ(Frame->SynEdit->text(1), QString::fromUtf8("úpěl"));
}

TEST_F(SynEdit, FileTypesChooseTheHighlighter) {
  // The case of the extension does not matter, and the status panel shows it in capitals. An
  // unknown or empty type gets no highlighter.
  struct {
    const char* Ext;
    TQnHighlighter Expected;
    const char* Lexer;  // the editor's lexer language, "" for none
  } cases[] = {{"Qns", hlPascal, "Pascal"}, {"pas", hlPascal, "Pascal"}, {"xsl", hlXml, "XML"},
               {"XML", hlXml, "XML"},       {"htm", hlHtml, "HTML"},     {"Html", hlHtml, "HTML"},
               {"sql", hlSql, "SQL"},       {"css", hlCss, "CSS"},       {"txt", hlNone, ""},
               {"", hlNone, ""}};
  for (auto& c : cases) {
    Frame->SetFileType(c.Ext);
    EXPECT_EQ(Frame->Highlighter(), c.Expected) << c.Ext;
    EXPECT_EQ(Frame->StatusText(3), qnUpperCase(c.Ext)) << c.Ext;
    const QsciLexer* lexer = Frame->SynEdit->lexer();
    // Without a highlighter the editor has no lexer, so the pointer is tested before its language
    // is read.
    EXPECT_EQ(lexer ? std::string(lexer->language()) : "", c.Lexer) << c.Ext;
  }
}

// Margin 0 holds the line numbers and margin 1 the gutter's left part. Both are 0 wide while the
// gutter is hidden, whatever the numbers setting says, so the setting and the width are checked
// apart.
TEST_F(SynEdit, NumbersLiveInTheGutter) {
  // Created with the gutter hidden, numbers set.
  EXPECT_FALSE(Frame->GutterVisible());
  EXPECT_TRUE(Frame->LineNumbers());
  EXPECT_EQ(Frame->SynEdit->marginWidth(0), 0);
  EXPECT_EQ(Frame->SynEdit->marginWidth(1), 0);
  // Numbers off and on again while the gutter is hidden: showing them shows it.
  Frame->SynEditShowNumbersAction->trigger();
  EXPECT_FALSE(Frame->LineNumbers());
  EXPECT_FALSE(Frame->GutterVisible());
  Frame->SynEditShowNumbersAction->trigger();
  EXPECT_TRUE(Frame->GutterVisible());
  EXPECT_TRUE(Frame->SynEditShowGutterAction->isChecked());
  EXPECT_GT(Frame->SynEdit->marginWidth(0), 0);
  EXPECT_EQ(Frame->SynEdit->marginWidth(1), 12);
  // The gutter off keeps the numbers setting.
  Frame->SynEditShowGutterAction->trigger();
  EXPECT_FALSE(Frame->GutterVisible());
  EXPECT_TRUE(Frame->LineNumbers());
  EXPECT_TRUE(Frame->SynEditShowNumbersAction->isChecked());
  EXPECT_FALSE(Frame->SynEditShowGutterAction->isChecked());
  EXPECT_EQ(Frame->SynEdit->marginWidth(0), 0);
  // Profiling widens the gutter's left part.
  Frame->SetGutterVisible(true);
  Frame->SetProfiled(true);
  EXPECT_EQ(Frame->SynEdit->marginWidth(1), 17);
  Frame->SetProfiled(false);
  // Once profiling has been on and off again the width is 16, not the 12 read earlier in this
  // test.
  EXPECT_EQ(Frame->SynEdit->marginWidth(1), 16);
}

TEST_F(SynEdit, CaretPositionsCountCharacters) {
  Frame->SetText(Cp("první\nžluťoučký kůň\nx"));
  struct {
    TQnPoint Set, Expected;
  } cases[] = {{{1, 1}, {1, 1}},   {{6, 2}, {6, 2}},  {{14, 2}, {14, 2}},
               {{99, 2}, {14, 2}}, {{3, 99}, {2, 3}}, {{0, 0}, {1, 1}}};
  for (auto& c : cases) {
    Frame->SetCaretPos(c.Set);
    EXPECT_EQ(Frame->GetCaretPos(), c.Expected) << c.Set.X << "," << c.Set.Y;
  }
  // The status bar follows the caret.
  Frame->SetCaretPos({4, 2});
  // Events are run before the panels are read, so that a queued status update has been made. Panel
  // 0 shows the line and panel 1 the column.
  QCoreApplication::processEvents();
  EXPECT_EQ(Frame->StatusText(0), "2");
  EXPECT_EQ(Frame->StatusText(1), "4");
  EXPECT_EQ(Frame->StatusText(2), "INS");
  EXPECT_EQ(Frame->StatusText(4), "RW");
}

TEST_F(SynEdit, ReadOnlyDisablesOpening) {
  Frame->SetReadOnly(true);
  EXPECT_TRUE(Frame->GetReadOnly());
  // Opening replaces the text, so a read-only frame disables it; saving leaves the text alone and
  // stays enabled.
  EXPECT_FALSE(Frame->SynEditOpenAction->isEnabled());
  EXPECT_TRUE(Frame->SynEditSaveAction->isEnabled());
  EXPECT_EQ(Frame->StatusText(4), "RO");
  Frame->SetReadOnly(false);
  EXPECT_TRUE(Frame->SynEditOpenAction->isEnabled());
  EXPECT_EQ(Frame->StatusText(4), "RW");
}

// Globals, because the event handlers below are lambdas without captures and get a null context,
// so they have no other way to reach the current case.
int gShare = 0;
bool gBreakpoint = false;

TEST_F(SynEdit, LineColours) {
  Frame->SetText("a\nb\nc\nd");
  Frame->SetActiveLine(2);
  // The active line wins over profiling and breakpoints. When profiled, other lines count as
  // coloured even at share 0, where they are white; green and blue then fall from 255 to 222 at
  // share 1, 112 at 50 and 0 at 100. Shares outside 0 to 100 are clamped, so 250 looks like 100
  // and -5 like 0. An empty QColor means that the colour is not set.
  struct {
    bool Profiled;
    int Share;
    bool Breakpoint;
    int Line;
    bool Coloured;
    QColor Fg, Bg;
  } cases[] = {
      {false, 0, false, 2, true, Qt::white, QColor(128, 0, 0)},
      {true, 50, true, 2, true, Qt::white, QColor(128, 0, 0)},
      {false, 0, false, 1, false, {}, {}},
      {false, 0, true, 1, true, {}, QColor(255, 100, 100)},
      {true, 0, false, 1, true, {}, QColor(255, 255, 255)},
      // A share of 1 is already a faint pink.
      {true, 1, false, 1, true, {}, QColor(255, 222, 222)},
      {true, 50, false, 1, true, {}, QColor(255, 112, 112)},
      {true, 100, false, 1, true, {}, QColor(255, 0, 0)},
      {true, 250, false, 1, true, {}, QColor(255, 0, 0)},
      {true, -5, false, 1, true, {}, QColor(255, 255, 255)},
      // While profiling, breakpoints are not marked.
      {true, 0, true, 1, true, {}, QColor(255, 255, 255)},
  };
  Frame->OnProfileShare = TQnLineShareEvent([](void*, TObject*, int, int& Share) { Share = gShare; }, nullptr);
  Frame->OnBreakpoint = TQnLineFlagEvent([](void*, TObject*, int, bool& B) { B = gBreakpoint; }, nullptr);
  for (auto& c : cases) {
    Frame->SetProfiled(c.Profiled);
    gShare = c.Share;
    gBreakpoint = c.Breakpoint;
    QColor fg, bg;
    EXPECT_EQ(Frame->LineColors(c.Line, fg, bg), c.Coloured) << c.Share;
    // For a line without colours only the return value matters, so fg and bg are not compared.
    if (!c.Coloured) continue;
    EXPECT_EQ(fg, c.Fg) << c.Share;
    EXPECT_EQ(bg, c.Bg) << c.Share << " " << bg.red() << "," << bg.green() << "," << bg.blue();
  }
}

TEST_F(SynEdit, ColouredLinesArePainted) {
  Frame->SetText("first line\nexecuted\nbreak here\nplain");
  Frame->OnBreakpoint = TQnLineFlagEvent([](void*, TObject*, int Line, bool& B) { B = Line == 3; }, nullptr);
  Frame->SetActiveLine(2);
  Frame->show();
  const QImage shot = Frame->SynEdit->viewport()->grab().toImage();
  const int h = Frame->SynEdit->textHeight(0);
  auto probe = [&](int Line) { return QColor(shot.pixel(shot.width() - 5, (Line - 1) * h + h / 2)); };
  EXPECT_EQ(probe(2), QColor(128, 0, 0));
  EXPECT_EQ(probe(3), QColor(255, 100, 100));
  EXPECT_EQ(probe(4), QColor(Qt::white));
  EXPECT_EQ(probe(1), QColor(Qt::white));
  // The execution line's text is white: some white pixels inside its text.
  int white = 0;
  // The line's background is dark red, so a white pixel here can only come from the letters.
  for (int x = 0; x < 60; ++x) white += QColor(shot.pixel(x, h + h / 2)) == QColor(Qt::white);
  EXPECT_GT(white, 0);
  Frame->SetActiveLine(0);
  const QImage after = Frame->SynEdit->viewport()->grab().toImage();
  EXPECT_EQ(QColor(after.pixel(after.width() - 5, h + h / 2)), QColor(Qt::white));
}

TEST_F(SynEdit, ThePaintCallbackSeesCaretMoves) {
  // Static, so the lambda can count without a capture; it is reset on the next line because a
  // static keeps its value if the test is repeated in one run.
  static int calls = 0;
  calls = 0;
  Frame->OnPainted = TQnPaintedEvent([](void*, TObject*, QWidget* Canvas) { calls += Canvas != nullptr; }, nullptr);
  Frame->SetText("abc\ndef");
  Frame->show();
  Frame->SynEdit->viewport()->grab();
  // Showing the frame may already paint it, so the count so far is the base for the later checks,
  // not a fixed 1.
  const int first = calls;
  EXPECT_GE(first, 1);
  // The caret did not move: painting again calls nothing.
  Frame->SynEdit->viewport()->grab();
  EXPECT_EQ(calls, first);
  Frame->SetCaretPos({2, 2});
  Frame->SynEdit->viewport()->grab();
  EXPECT_EQ(calls, first + 1);
}

TEST_F(SynEdit, LineMarks) {
  Frame->SetText("1\n2\n3\n4");
  Frame->SetCaretPos({1, 3});
  Frame->ToggleBookmark(5);
  EXPECT_EQ(Frame->BookmarkLine(5), 3);
  Frame->SetCaretPos({1, 1});
  Frame->GotoBookmark(5);
  EXPECT_EQ(Frame->GetCaretPos(), (TQnPoint{1, 3}));
  // The mark moves with its line.
  Frame->SynEdit->insertAt("0\n", 0, 0);
  EXPECT_EQ(Frame->BookmarkLine(5), 4);
  // Toggling on another line moves it; on its own line removes it.
  Frame->SetCaretPos({1, 1});
  Frame->ToggleBookmark(5);
  EXPECT_EQ(Frame->BookmarkLine(5), 1);
  Frame->ToggleBookmark(5);
  EXPECT_EQ(Frame->BookmarkLine(5), 0);
  EXPECT_EQ(Frame->BookmarkLine(10), 0);
}

TEST_F(SynEdit, SearchAndReplace) {
  Frame->SetText(Cp("kůň a Kůň\nkůňák"));
  Frame->SetCaretPos({1, 1});
  struct {
    const char* Text;
    bool MatchCase, WholeWord, Found;
    TQnPoint Caret;  // after the match
  } cases[] = {{"kůň", true, false, true, {4, 1}},  {"kůň", true, false, true, {4, 2}},
               {"kůň", true, false, true, {4, 1}},  {"Kůň", true, false, true, {10, 1}},
               {"kůňák", false, true, true, {6, 2}}, {"nic", false, false, false, {6, 2}}};
  for (auto& c : cases) {
    EXPECT_EQ(Frame->Search(Cp(c.Text), c.MatchCase, c.WholeWord), c.Found) << c.Text;
    EXPECT_EQ(Frame->GetCaretPos(), c.Caret) << c.Text;
  }
  // A replacement that holds the text is not searched again.
  EXPECT_EQ(Frame->ReplaceAll(Cp("kůň"), Cp("kůňkůň"), false, false), 3);
  EXPECT_EQ(Frame->GetText(), Cp("kůňkůň a kůňkůň\r\nkůňkůňák"));
  EXPECT_EQ(Frame->ReplaceAll(Cp("KŮŇKŮŇ"), "x", true, false), 0);
  EXPECT_EQ(Frame->ReplaceAll(Cp("kůňkůň"), "x", false, true), 2);
  EXPECT_EQ(Frame->GetText(), Cp("x a x\r\nkůňkůňák"));
  // One undo step takes a whole replacement back.
  Frame->SynEdit->undo();
  EXPECT_EQ(Frame->GetText(), Cp("kůňkůň a kůňkůň\r\nkůňkůňák"));
  Frame->SetReadOnly(true);
  // The text does contain "a", so the 0 comes from the frame being read-only.
  EXPECT_EQ(Frame->ReplaceAll("a", "b", false, false), 0);
}

TEST_F(SynEdit, SaveFilters) {
  // Labels and patterns alternate, separated by bars. The type's own filter comes first and all
  // files last; text files go in between unless the type is already txt or empty, which counts as
  // txt.
  struct {
    const char* Type;
    const char* Filter;
  } cases[] = {
      {"xml", "Soubor typu XML|*.xml|Textový soubor (*.txt)|*.txt|Všechny soubory (*.*)|*.*"},
      {"", "Soubor typu TXT|*.txt|Všechny soubory (*.*)|*.*"},
      {"Txt", "Soubor typu TXT|*.txt|Všechny soubory (*.*)|*.*"},
  };
  for (auto& c : cases) EXPECT_EQ(TQnSynEditFrame::SaveFilter(c.Type), Cp(c.Filter)) << c.Type;
}

// Read in binary so that CR LF is compared as stored. A file that cannot be opened gives an empty
// string.
std::string ReadBytes(const fs::path& P) {
  std::ifstream f(P, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(SynEdit, SaveAndOpenThroughTheFileDialogs) {
  const fs::path file = qnTestRoot() / "tmp" / "uložený.xml";
  Frame->SetFileType("xml");
  Frame->SetText(Cp("<a>čaj</a>\n"));
  QStringList filters;
  QString title;
  // Answers both the save and the open dialog. It records title and filters in the test's
  // variables, which are checked after each action.
  ModalAnswerHook = [&](QDialog& Dialog) {
    auto* d = dynamic_cast<QFileDialog*>(&Dialog);
    // EXPECT with a return of its own, because gtest's ASSERT macros return nothing and do not
    // compile in a lambda that returns int.
    EXPECT_TRUE(d);
    if (!d) return int(QDialog::Rejected);
    title = d->windowTitle();
    filters = d->nameFilters();
    EXPECT_EQ(d->selectedNameFilter(), filters.value(0));
    d->selectFile(QString::fromStdString(file.string()));
    return int(QDialog::Accepted);
  };
  Frame->SynEditSaveAction->trigger();
  EXPECT_EQ(title, QString::fromUtf8("Uložit"));
  EXPECT_EQ(filters.value(0), "Soubor typu XML (*.xml)");
  EXPECT_EQ(filters.size(), 3);
  EXPECT_EQ(ReadBytes(file), Cp("<a>čaj</a>\r\n"));

  // The editor's text is changed first, so the next check can only pass if the file was really
  // read back.
  Frame->SetText("changed");
  Frame->SynEditOpenAction->trigger();
  EXPECT_EQ(title, QString::fromUtf8("Otevřít"));
  EXPECT_EQ(Frame->GetText(), Cp("<a>čaj</a>\r\n"));

  // Cancelling a dialog does nothing.
  ModalAnswerHook = [](QDialog&) { return int(QDialog::Rejected); };
  Frame->SetText("kept");
  Frame->SynEditOpenAction->trigger();
  EXPECT_EQ(Frame->GetText(), "kept");
  Frame->SynEditSaveAction->trigger();
  // Had the cancelled save gone through, the file would now hold "kept".
  EXPECT_EQ(ReadBytes(file), Cp("<a>čaj</a>\r\n"));
}

TEST_F(SynEdit, ActionErrorsGoToTheApplicationHandler) {
  CatchHandlerFailures();
  // The folder does not exist, so neither saving to this path nor opening it can succeed.
  const fs::path missing = qnTestRoot() / "tmp" / "no folder" / "x.txt";
  ModalAnswerHook = [&](QDialog& Dialog) {
    dynamic_cast<QFileDialog&>(Dialog).selectFile(QString::fromStdString(missing.string()));
    return int(QDialog::Accepted);
  };
  Frame->SynEditSaveAction->trigger();
  EXPECT_FALSE(CaughtFailure().empty());
  // Cleared between the two actions; otherwise the failure from saving would satisfy the check for
  // opening.
  CaughtFailure().clear();
  Frame->SynEditOpenAction->trigger();
  EXPECT_FALSE(CaughtFailure().empty());
}

TEST_F(SynEdit, CopyAllPutsTheWholeTextOnTheClipboard) {
  Frame->SetText(Cp("řádek 1\nřádek 2"));
  Frame->SynEditClipboardAction->trigger();
  // The clipboard gets the text with CR LF breaks, as GetText returns it, though it was set with a
  // lone line feed.
  EXPECT_EQ(qnClipboardGetText(), Cp("řádek 1\r\nřádek 2"));
}

}  // namespace
}  // namespace qn
