// The program's text and source editor: a frame around a highlighting code
// editor (QScintilla) with a status bar and a few actions (line numbers,
// gutter, save, open, e-mail, copy all). The script debugger embeds it and
// adds the execution line, breakpoint marks and profile colours through the
// callbacks; the text editor dialog shows one text in it.
//
// Texts cross this frame's interface as code page 1250 and are held by the
// editor as Unicode; line breaks are CR LF. Positions are 1-based (column =
// character of the line, line). Lines of the callbacks are 1-based too.
//
// Line colours: Scintilla has no per-line paint request, so the colours that
// LineColors computes are laid on the visible lines as line markers whenever
// the view scrolls or changes, and when RefreshLineColors is called (the
// owner calls it when its callbacks' answers change). Distinct colours take
// one marker each, at most kQnColourMarkers at a time on the screen.
//
// Errors of the save, open and e-mail actions go to qnHandleException (the
// error window); cancelling a file dialog does nothing.
//
// Main thread only.
#pragma once

#include <QColor>
#include <map>
#include <string>

#include "qn/common/qnCommon_Texts.h"
#include "qn/gui/desktop/qnForms.h"

class QAction;
class QLabel;
class QStatusBar;
class QsciScintilla;
class QsciLexer;

namespace qn {

QN_EVENT_TYPE(TQnLineShareEvent, void(TObject* Sender, int Line, int& Share));
QN_EVENT_TYPE(TQnLineFlagEvent, void(TObject* Sender, int Line, bool& IsBreakpoint));
QN_EVENT_TYPE(TQnPaintedEvent, void(TObject* Sender, QWidget* Canvas));

// The languages the editor highlights, chosen by file type.
enum TQnHighlighter : uint8_t { hlNone, hlPascal, hlCss, hlXml, hlHtml, hlSql };

class TQnSynEditFrame : public TQnFrame {
  QN_CLASS(TQnSynEditFrame, TQnFrame)

 public:
  static constexpr int kQnColourMarkers = 20;

  explicit TQnSynEditFrame(TComponent* AOwner);
  ~TQnSynEditFrame() override;

  QsciScintilla* SynEdit;
  QStatusBar* StatusBar1;
  QAction* SynEditShowNumbersAction;
  QAction* SynEditShowGutterAction;
  QAction* SynEditSaveAction;
  QAction* SynEditOpenAction;
  QAction* SynEditEmailAction;
  QAction* SynEditClipboardAction;

  // The whole text. Setting removes every CR, makes each LF a CR LF break,
  // and clears the execution line.
  std::string GetText() const;
  void SetText(const std::string& Value);
  // The caret as (column, line), 1-based; setting scrolls it into view.
  TQnPoint GetCaretPos() const;
  void SetCaretPos(TQnPoint Value);
  // The execution line (1-based; 0 for none).
  int ActiveLine() const { return FActiveLine; }
  void SetActiveLine(int Line);
  bool GetProfiled() const { return FProfiled; }
  void SetProfiled(bool Value);
  void SetWordWrap(bool Value);
  bool GetWordWrap() const;
  bool GetReadOnly() const;
  void SetReadOnly(bool Value);
  // An extension without the dot: chooses the highlighter and the save
  // filter, shown upper-cased in status panel 3.
  void SetFileType(const std::string& Ext);
  const std::string& FileType() const { return FFileType; }
  TQnHighlighter Highlighter() const { return FHighlighter; }
  void SetStatusText(int Panel, const std::string& Text);
  std::string StatusText(int Panel) const;

  bool LineNumbers() const { return FLineNumbers; }
  void SetLineNumbers(bool Value);
  bool GutterVisible() const { return FGutterVisible; }
  void SetGutterVisible(bool Value);
  int GutterLeftOffset() const { return FGutterLeftOffset; }

  // Line marks 0..9 (the editor's Ctrl+Shift+digit toggles one on the caret
  // line, Ctrl+digit goes to it). The line of a mark; 0 when it is not set.
  void ToggleBookmark(int Mark);
  void GotoBookmark(int Mark);
  int BookmarkLine(int Mark) const;

  // Selects the next occurrence of Text from the caret (wrapping round);
  // false when there is none.
  bool Search(const std::string& Text, bool MatchCase, bool WholeWord, bool Forward = true);
  // Replaces every occurrence; the number replaced.
  int ReplaceAll(const std::string& Text, const std::string& By, bool MatchCase, bool WholeWord);

  // The colours of a line (first match: execution line, profile share,
  // breakpoint); false for the editor's own colours.
  bool LineColors(int Line, QColor& Foreground, QColor& Background);
  void RefreshLineColors();

  TQnLineShareEvent OnProfileShare;
  TQnLineFlagEvent OnBreakpoint;
  TQnPaintedEvent OnPainted;

  // The save dialog's filter for a file type ("Soubor typu XML|*.xml|...").
  static std::string SaveFilter(const std::string& FileType);

  // The actions' work (errors pass on to the caller).
  void SaveToFile();
  void LoadFromFile();
  void MailText();
  void CopyAll();

 private:
  void StatusChanged();
  void Painted();
  void ApplyGutter();
  void SetLexer(TQnHighlighter H);

  bool FInsertShadow;
  bool FProfiled = false;
  int FActiveLine = 0;
  TQnPoint FLastPaintPos{-1, -1};
  std::string FFileType;
  TQnHighlighter FHighlighter = hlNone;
  QsciLexer* FLexer = nullptr;
  bool FLineNumbers = true;
  bool FGutterVisible = false;
  int FGutterLeftOffset = 12;
  QLabel* FPanels[5];
  int FBookmarkHandles[10];
  int FFirstColourMarker = 0;
  int FTextIndicator = 0;
};

}  // namespace qn
