// See qnSynEditFrames.h.
#include "qn/gui/views/qnSynEditFrames.h"

#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qscilexerpascal.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnModals.h"
#include "qn/gui/desktop/qnViewFrames.h"

namespace qn {

// Wraps a QsciScintilla editor in a frame with a status bar, tool actions, ten line marks and
// coloured lines. Texts cross the border as CP1250 strings and live in the editor as UTF-8, so its
// positions are bytes while the frame's caret counts characters. Settings go into fields first,
// and ApplyGutter, RefreshLineColors and StatusChanged then bring the editor, actions and panels
// in line with them. Editor notifications call the same methods. Line numbers in the frame's own
// methods start at 1, those of the editor at 0.
QN_DEFINE_CLASS(TQnSynEditFrame);

namespace {

// Q and FromQ convert between the program's CP1250 strings and Qt's; QU is for the UTF-8 literals
// of this source.
QString Q(const std::string& S) { return QString::fromStdU16String(qnCp1250ToUtf16(S)); }
QString QU(const char* Utf8) { return QString::fromUtf8(Utf8); }
std::string FromQ(const QString& S) { return qnUtf16ToCp1250(S.toStdU16String()); }

// Markers: the line marks in the gutter, then the background colours.
constexpr int kBookmarkMarker = 0;
// Number 0 is taken by the line marks, so the colours use 1 up to kQnColourMarkers.
constexpr int kFirstColourMarker = 1;

QFont EditorFont() {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::Monospace);
  f.setPointSize(10);
  return f;
}

// The filter of a file dialog ("name|pattern|name|pattern") in Qt's form.
QStringList QtFilters(const std::string& Filter) {
  const QStringList parts = Q(Filter).split('|');
  QStringList filters;
  // Takes the parts in pairs; a last name without a pattern is dropped. "Web|*.htm;*.html" becomes
  // "Web (*.htm *.html)", since Qt separates patterns by spaces.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i];
    const QString pattern = QString(parts[i + 1]).replace(';', ' ');
    // Qt reads the pattern from the last brackets of the entry.
    filters << name + " (" + pattern + ")";
  }
  return filters;
}

// Calls Changed after the editor has handled an Insert key.
class TInsertWatch : public QObject {
 public:
  TInsertWatch(QObject* Parent, std::function<void()> Changed)
      : QObject(Parent), FChanged(std::move(Changed)) {}

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    // The filter runs before the editor sees the key, so the mode is still the old one here. The
    // zero timer fires once the key has been handled, and returning false lets the key through.
    if (E->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(E)->key() == Qt::Key_Insert)
      QTimer::singleShot(0, this, [this] { FChanged(); });
    return false;
  }

 private:
  std::function<void()> FChanged;
};

// Extensions are compared without a dot. One that is not in the table gets no highlighting.
TQnHighlighter HighlighterOf(const std::string& Ext) {
  struct {
    const char* Ext;
    TQnHighlighter H;
  } static const table[] = {{"PAS", hlPascal}, {"QNS", hlPascal}, {"CSS", hlCss},
                            {"XML", hlXml},    {"XSL", hlXml},    {"HTM", hlHtml},
                            {"HTML", hlHtml},  {"SQL", hlSql}};
  for (auto& e : table)
    if (qnSameText(Ext, e.Ext)) return e.H;
  return hlNone;
}

}  // namespace

TQnSynEditFrame::TQnSynEditFrame(TComponent* AOwner)
    : TQnFrame(AOwner), SynEdit(new QsciScintilla(this)), StatusBar1(new QStatusBar(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(SynEdit, 1);
  layout->addWidget(StatusBar1);

  // ReplaceAll sends its texts as UTF-8 bytes and relies on this setting.
  SynEdit->setUtf8(true);
  // Lines typed by the user end in CR LF, the same form SetText produces.
  SynEdit->setEolMode(QsciScintilla::EolWindows);
  SynEdit->setFont(EditorFont());
  QFont gutterFont(QStringLiteral("Terminal"));
  gutterFont.setStyleHint(QFont::Monospace);
  SynEdit->setMarginsFont(gutterFont);
  SynEdit->setMarginType(0, QsciScintilla::NumberMargin);
  SynEdit->setMarginType(1, QsciScintilla::SymbolMargin);
  // The number margin shows no markers and the symbol margin only the line mark (mask 1 << 0 = 1).
  // Scintilla draws a background marker that no margin shows across the line itself, which is how
  // the line colours appear.
  SynEdit->setMarginMarkerMask(0, 0);
  SynEdit->setMarginMarkerMask(1, 1 << kBookmarkMarker);
  SynEdit->markerDefine(QsciScintilla::Circle, kBookmarkMarker);
  SynEdit->setMarkerBackgroundColor(QColor(0, 0, 200), kBookmarkMarker);
  FFirstColourMarker = kFirstColourMarker;
  for (int m = 0; m < kQnColourMarkers; ++m)
    SynEdit->markerDefine(QsciScintilla::Background, FFirstColourMarker + m);
  // Markers change only the background, so the white text of the active line needs an indicator of
  // its own.
  FTextIndicator = SynEdit->indicatorDefine(QsciScintilla::TextColorIndicator);
  SynEdit->setIndicatorForegroundColor(Qt::white, FTextIndicator);
  // -1 stands for a mark that is not set, as valid marker handles are not negative.
  std::fill(std::begin(FBookmarkHandles), std::end(FBookmarkHandles), -1);

  StatusBar1->setSizeGripEnabled(false);
  // The order fixes the panel numbers used elsewhere: 0 row, 1 column, 2 mode, 3 file type, 4
  // read-only state.
  const char* const panels[] = {"Row", "Col", "Mode", "Type", "R/W"};
  for (int i = 0; i < 5; ++i) {
    FPanels[i] = new QLabel(QString::fromLatin1(panels[i]));
    FPanels[i]->setFixedWidth(50);
    StatusBar1->addWidget(FPanels[i]);
  }
  // The first status change writes the mode.
  FInsertShadow = SynEdit->overwriteMode();

  auto action = [this](const char* Caption, const char* Hint, QKeySequence Key) {
    auto* a = new QAction(QU(Caption), this);
    a->setToolTip(QU(Hint));
    a->setStatusTip(QU(Hint));
    if (!Key.isEmpty()) {
      a->setShortcut(Key);
      // The keys work only while the focus is inside this frame, so several editors in one window
      // do not compete for them.
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    addAction(a);
    return a;
  };
  SynEditShowNumbersAction = action("Čísla", "Zobrazit čísla řádků", {});
  SynEditShowGutterAction = action("Záložky", "Zobrazit záložky", {});
  SynEditSaveAction = action("Uložit", "Uložit data do souboru", QKeySequence(Qt::CTRL | Qt::Key_S));
  SynEditOpenAction = action("Načíst", "Načíst soubor", QKeySequence(Qt::CTRL | Qt::Key_O));
  SynEditEmailAction = action("Email", "Odelsat obsah okna elektronickou poštou", {});
  SynEditClipboardAction = action("Schránka", "Vložit celý obsah okna do schránky", {});
  // Stock icons, as on the other tool bars.
  const std::pair<QAction*, const char*> icons[] = {
      {SynEditShowNumbersAction, "number"}, {SynEditShowGutterAction, "book"}, {SynEditSaveAction, "save"},
      {SynEditOpenAction, "open"},          {SynEditEmailAction, "email"},     {SynEditClipboardAction, "copy"}};
  for (const auto& [a, name] : icons) a->setIcon(qnStockIcon(std::string(name)));
  // A click lets Qt flip the check mark by itself; ApplyGutter then sets it again from the fields,
  // which are what counts.
  SynEditShowNumbersAction->setCheckable(true);
  SynEditShowGutterAction->setCheckable(true);
  auto guarded = [](QAction* A, auto Work) {
    QObject::connect(A, &QAction::triggered, [Work] { qnGuarded(Work); });
  };
  guarded(SynEditShowNumbersAction, [this] { SetLineNumbers(!FLineNumbers); });
  guarded(SynEditShowGutterAction, [this] { SetGutterVisible(!FGutterVisible); });
  guarded(SynEditSaveAction, [this] { SaveToFile(); });
  guarded(SynEditOpenAction, [this] { LoadFromFile(); });
  guarded(SynEditEmailAction, [this] { MailText(); });
  guarded(SynEditClipboardAction, [this] { CopyAll(); });

  // The editor's standard line-mark keys.
  for (int digit = 0; digit <= 9; ++digit) {
    auto* set = new QAction(this);
    set->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | (Qt::Key_0 + digit)));
    set->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(set, &QAction::triggered, [this, digit] { ToggleBookmark(digit); });
    auto* go = new QAction(this);
    go->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_0 + digit)));
    go->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(go, &QAction::triggered, [this, digit] { GotoBookmark(digit); });
    SynEdit->addAction(set);
    SynEdit->addAction(go);
  }

  QObject::connect(SynEdit, &QsciScintillaBase::SCN_UPDATEUI, [this](int Updated) {
    StatusChanged();
    // Only the lines on the screen carry colours, so scrolling brings in lines without them and an
    // edit can shift lines. Plain caret moves skip the work.
    if (Updated & (QsciScintillaBase::SC_UPDATE_V_SCROLL | QsciScintillaBase::SC_UPDATE_CONTENT))
      RefreshLineColors();
  });
  QObject::connect(SynEdit, &QsciScintillaBase::SCN_PAINTED, [this] { Painted(); });
  // Insert toggles the mode without a notification of the editor.
  SynEdit->installEventFilter(new TInsertWatch(this, [this] { StatusChanged(); }));

  // These calls come last because they use what was built above: SetLexer goes through
  // ApplyGutter, which sets the check marks of two actions, and SetReadOnly switches the open
  // action and fills the status panels.
  SetLexer(hlPascal);
  ApplyGutter();
  SetReadOnly(false);
}

TQnSynEditFrame::~TQnSynEditFrame() {
  // The lexer is the editor's child; the editor must not outlive our fields.
  delete SynEdit;
}

std::string TQnSynEditFrame::GetText() const { return FromQ(SynEdit->text()); }

void TQnSynEditFrame::SetText(const std::string& Value) {
  std::string text;
  // CRs go first, so that the loop can put exactly one before each LF: "a\nb" becomes "a\r\nb",
  // and a text that already has CR LF does not get a second CR.
  const std::string stripped = qnStripCR(Value);
  text.reserve(stripped.size() + stripped.size() / 16);
  for (char c : stripped) {
    if (c == '\n') text += '\r';
    text += c;
  }
  // Lines count from 1, so 0 matches none: a new text starts without an active line.
  FActiveLine = 0;
  SynEdit->setText(Q(text));
  RefreshLineColors();
}

// Answers column and line, both from 1. The column is counted in characters, not bytes: with the
// caret after a leading "Č", which takes two bytes in UTF-8, X is 2.
TQnPoint TQnSynEditFrame::GetCaretPos() const {
  const long pos = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
  const long line = SynEdit->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, pos);
  const long start = SynEdit->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
  const long column = SynEdit->SendScintilla(QsciScintillaBase::SCI_COUNTCHARACTERS, start, pos);
  return {static_cast<int>(column) + 1, static_cast<int>(line) + 1};
}

void TQnSynEditFrame::SetCaretPos(TQnPoint Value) {
  const long lines = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
  // Positions out of range are pulled to the nearest valid one. Even an empty text has one line,
  // so the upper bound is never below 0.
  const long line = std::clamp<long>(Value.Y - 1, 0, lines - 1);
  const long start = SynEdit->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
  const long end = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, line);
  const long chars = SynEdit->SendScintilla(QsciScintillaBase::SCI_COUNTCHARACTERS, start, end);
  // In a line of 5 characters, X = 99 gives column 5, the end of that line, so the caret never
  // runs on into the next one.
  const long column = std::clamp<long>(Value.X - 1, 0, chars);
  const long pos = SynEdit->SendScintilla(QsciScintillaBase::SCI_POSITIONRELATIVE, start, column);
  SynEdit->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, pos);
  // The editor reports caret moves only when it paints next.
  StatusChanged();
}

void TQnSynEditFrame::SetActiveLine(int Line) {
  // Saves a full recolouring when the line has not changed.
  if (Line == FActiveLine) return;
  FActiveLine = Line;
  RefreshLineColors();
}

void TQnSynEditFrame::SetProfiled(bool Value) {
  FProfiled = Value;
  // This offset is the width ApplyGutter gives the mark margin, so it has to be set before that
  // call.
  FGutterLeftOffset = Value ? 17 : 16;
  ApplyGutter();
  // Profile colours take the place of the breakpoint colours in LineColors, so the visible lines
  // must be marked anew.
  RefreshLineColors();
}

void TQnSynEditFrame::SetWordWrap(bool Value) {
  SynEdit->setWrapMode(Value ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
}

bool TQnSynEditFrame::GetWordWrap() const { return SynEdit->wrapMode() != QsciScintilla::WrapNone; }

bool TQnSynEditFrame::GetReadOnly() const { return SynEdit->isReadOnly(); }

void TQnSynEditFrame::SetReadOnly(bool Value) {
  SynEdit->setReadOnly(Value);
  // Loading a file replaces the text, so the action is available only while the text may be
  // changed.
  SynEditOpenAction->setEnabled(!Value);
  StatusChanged();
}

void TQnSynEditFrame::SetFileType(const std::string& Ext) {
  // Kept as given, because SaveFilter builds the save dialog's first entry from it.
  FFileType = Ext;
  SetStatusText(3, qnUpperCase(Ext));
  SetLexer(HighlighterOf(Ext));
}

void TQnSynEditFrame::SetStatusText(int Panel, const std::string& Text) {
  // Panel numbers outside 0 to 4 are ignored, and StatusText answers an empty text for them.
  if (Panel >= 0 && Panel < 5) FPanels[Panel]->setText(Q(Text));
}

std::string TQnSynEditFrame::StatusText(int Panel) const {
  return Panel >= 0 && Panel < 5 ? FromQ(FPanels[Panel]->text()) : std::string();
}

void TQnSynEditFrame::SetLineNumbers(bool Value) {
  FLineNumbers = Value;
  // Numbers live in the gutter: showing them shows it.
  if (Value) FGutterVisible = true;
  ApplyGutter();
}

void TQnSynEditFrame::SetGutterVisible(bool Value) {
  // FLineNumbers is left alone, so hiding the gutter and showing it again brings the numbers back
  // as they were.
  FGutterVisible = Value;
  ApplyGutter();
}

void TQnSynEditFrame::ApplyGutter() {
  // Numbers need both flags. The text form measures five digits in the margin font; without
  // numbers the plain 0 below closes the margin.
  SynEdit->setMarginWidth(0, FGutterVisible && FLineNumbers ? QStringLiteral("00000") : QString());
  if (!(FGutterVisible && FLineNumbers)) SynEdit->setMarginWidth(0, 0);
  SynEdit->setMarginWidth(1, FGutterVisible ? FGutterLeftOffset : 0);
  SynEditShowNumbersAction->setChecked(FLineNumbers);
  SynEditShowGutterAction->setChecked(FGutterVisible);
}

void TQnSynEditFrame::SetLexer(TQnHighlighter H) {
  FHighlighter = H;
  QsciLexer* lexer = nullptr;
  switch (H) {
    case hlPascal: {
      auto* pas = new QsciLexerPascal(SynEdit);
      lexer = pas;
      // Sets only the default font, so the bold and italic fonts given to single styles below stay
      // in force.
      lexer->setDefaultFont(EditorFont());
      QFont bold = EditorFont();
      bold.setBold(true);
      bold.setItalic(true);
      QFont italic = EditorFont();
      italic.setItalic(true);
      pas->setColor(QColor(128, 0, 0), QsciLexerPascal::Keyword);
      pas->setFont(bold, QsciLexerPascal::Keyword);
      for (int style : {QsciLexerPascal::Number, QsciLexerPascal::HexNumber,
                        QsciLexerPascal::SingleQuotedString, QsciLexerPascal::Character}) {
        pas->setColor(QColor(0, 0, 128), style);
        pas->setFont(italic, style);
      }
      break;
    }
    case hlCss: lexer = new QsciLexerCSS(SynEdit); break;
    case hlXml: lexer = new QsciLexerXML(SynEdit); break;
    case hlHtml: lexer = new QsciLexerHTML(SynEdit); break;
    case hlSql: lexer = new QsciLexerSQL(SynEdit); break;
    case hlNone: break;
  }
  // Style -1 means all styles. Pascal is left out because this would overwrite the keyword and
  // literal fonts set above.
  if (lexer && H != hlPascal) lexer->setFont(EditorFont(), -1);
  SynEdit->setLexer(lexer);
  // Without a lexer no lexer fonts apply, so the editor gets the font directly.
  if (!lexer) SynEdit->setFont(EditorFont());
  // The old lexer goes only after the editor has been switched to the new one, so the editor never
  // works with a freed lexer. On the first call FLexer is nil and nothing is deleted.
  delete FLexer;
  FLexer = lexer;
  ApplyGutter();
  RefreshLineColors();
}

// ---------------------------------------------------------------------------
// Line marks

void TQnSynEditFrame::ToggleBookmark(int Mark) {
  if (Mark < 0 || Mark > 9) return;
  const int line = GetCaretPos().Y - 1;
  // An unset mark gives -1 here, which equals no caret line, so it is simply added.
  const int old = BookmarkLine(Mark) - 1;
  if (old >= 0) SynEdit->markerDeleteHandle(FBookmarkHandles[Mark]);
  FBookmarkHandles[Mark] = -1;
  if (old != line) FBookmarkHandles[Mark] = SynEdit->markerAdd(line, kBookmarkMarker);
}

void TQnSynEditFrame::GotoBookmark(int Mark) {
  const int line = BookmarkLine(Mark);
  if (line > 0) SetCaretPos({1, line});
}

int TQnSynEditFrame::BookmarkLine(int Mark) const {
  if (Mark < 0 || Mark > 9 || FBookmarkHandles[Mark] < 0) return 0;
  // The line is asked of the editor each time, because a marker moves along when lines are
  // inserted or deleted above it. A handle the editor no longer knows gives -1, so the answer is
  // 0, as for an unset mark.
  return SynEdit->markerLine(FBookmarkHandles[Mark]) + 1;
}

// ---------------------------------------------------------------------------
// Search

bool TQnSynEditFrame::Search(const std::string& Text, bool MatchCase, bool WholeWord, bool Forward) {
  if (Text.empty()) return false;
  // -1 makes findFirst start at the caret.
  int line = -1, index = -1;
  // After a hit the caret stands at the end of the selection, and a backward search from there
  // would find the same hit again. Starting at the beginning of the selection gets to the one
  // before it.
  if (!Forward && SynEdit->hasSelectedText()) {
    int l2, i2;
    SynEdit->getSelection(&line, &index, &l2, &i2);
  }
  // The text is taken literally, not as a regular expression, and the search wraps around at the
  // end of the document.
  return SynEdit->findFirst(Q(Text), false, MatchCase, WholeWord, true, Forward, line, index);
}

int TQnSynEditFrame::ReplaceAll(const std::string& Text, const std::string& By, bool MatchCase,
                                bool WholeWord) {
  if (Text.empty() || GetReadOnly()) return 0;
  const QByteArray find = Q(Text).toUtf8();
  const QByteArray by = Q(By).toUtf8();
  int flags = 0;
  if (MatchCase) flags |= QsciScintillaBase::SCFIND_MATCHCASE;
  if (WholeWord) flags |= QsciScintillaBase::SCFIND_WHOLEWORD;
  SynEdit->SendScintilla(QsciScintillaBase::SCI_SETSEARCHFLAGS, flags);
  // Groups all replacements into one undo step. The loop below leaves only by its break, so the
  // closing call is always reached.
  SynEdit->SendScintilla(QsciScintillaBase::SCI_BEGINUNDOACTION);
  int count = 0;
  long pos = 0;
  for (;;) {
    SynEdit->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, pos);
    // The end is set anew in each round, since a replacement changes the length of the text.
    SynEdit->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND,
                           SynEdit->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
    if (SynEdit->SendScintilla(QsciScintillaBase::SCI_SEARCHINTARGET, find.size(), find.constData()) < 0)
      break;
    SynEdit->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, by.size(), by.constData());
    // Go on after the replacement, so that a replacement holding the text
    // is not searched again.
    pos = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETTARGETEND);
    ++count;
  }
  SynEdit->SendScintilla(QsciScintillaBase::SCI_ENDUNDOACTION);
  return count;
}

// ---------------------------------------------------------------------------
// Line colours

bool TQnSynEditFrame::LineColors(int Line, QColor& Foreground, QColor& Background) {
  if (Line == FActiveLine) {
    Foreground = Qt::white;
    Background = QColor(128, 0, 0);
    return true;
  }
  if (FProfiled && OnProfileShare.Assigned()) {
    int share = 0;
    OnProfileShare(this, Line, share);
    share = std::clamp(share, 0, 100);
    // Shares of 0 to 100 become 0 to 224, and 31 is added to each value above 0 so that small
    // shares show too. A share of 0 stays white, 1 gives 2 + 31 = 33, 50 gives 143 and 100 gives
    // 255, pure red.
    int v = share * 224 / 100;
    if (v != 0) v += 31;
    Foreground = QColor();
    Background = QColor(255, 255 - v, 255 - v);
    // Returns for each line while profiling, a share of 0 included, so breakpoints are not
    // coloured in that mode.
    return true;
  }
  bool breakpoint = false;
  if (OnBreakpoint.Assigned()) OnBreakpoint(this, Line, breakpoint);
  if (breakpoint) {
    Foreground = QColor();
    Background = QColor(255, 100, 100);
    return true;
  }
  return false;
}

void TQnSynEditFrame::RefreshLineColors() {
  // Old marks are cleared in the whole document, not just on the screen, because earlier calls may
  // have coloured lines that have since scrolled away.
  for (int m = 0; m < kQnColourMarkers; ++m) SynEdit->markerDeleteAll(FFirstColourMarker + m);
  const long length = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
  SynEdit->SendScintilla(QsciScintillaBase::SCI_SETINDICATORCURRENT, FTextIndicator);
  SynEdit->SendScintilla(QsciScintillaBase::SCI_INDICATORCLEARRANGE, 0L, length);
  const long lines = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
  const long firstShown = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
  // With word wrap a document line can take several screen lines, so the first visible one has to
  // be translated back to a document line.
  const long first = SynEdit->SendScintilla(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE, firstShown);
  const long shown = SynEdit->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN);
  // At least one line is counted, with one more for a line only partly shown, but never past the
  // last line of the text.
  const long last = std::min(lines - 1, first + std::max(shown, 1L) + 1);
  std::vector<QRgb> colours;
  for (long line = first; line <= last; ++line) {
    QColor fg, bg;
    if (!LineColors(static_cast<int>(line) + 1, fg, bg)) continue;
    const QRgb rgb = bg.rgb();
    auto it = std::find(colours.begin(), colours.end(), rgb);
    // An index into colours is also the offset of the marker. For a new colour this is the old
    // size, exactly the place push_back then fills.
    size_t marker = it - colours.begin();
    if (it == colours.end()) {
      if (colours.size() < static_cast<size_t>(kQnColourMarkers)) {
        colours.push_back(rgb);
        SynEdit->setMarkerBackgroundColor(bg, FFirstColourMarker + static_cast<int>(marker));
      } else {
        // More colours on the screen than markers: the nearest one serves.
        auto distance = [&](QRgb c) {
          // The distance is the sum of the differences in red, green and blue: from (255, 112,
          // 112) to (255, 100, 100) it is 24.
          return std::abs(qRed(c) - qRed(rgb)) + std::abs(qGreen(c) - qGreen(rgb)) +
                 std::abs(qBlue(c) - qBlue(rgb));
        };
        marker = std::min_element(colours.begin(), colours.end(),
                                  [&](QRgb a, QRgb b) { return distance(a) < distance(b); }) -
                 colours.begin();
      }
    }
    SynEdit->markerAdd(static_cast<int>(line), FFirstColourMarker + static_cast<int>(marker));
    if (fg.isValid()) {
      const long start = SynEdit->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
      const long end = SynEdit->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, line);
      // The fill uses the white set for the indicator in the constructor, whatever valid colour fg
      // holds. The range stops before the line end characters.
      SynEdit->SendScintilla(QsciScintillaBase::SCI_INDICATORFILLRANGE, start, end - start);
    }
  }
}

// ---------------------------------------------------------------------------
// Status and painting

void TQnSynEditFrame::StatusChanged() {
  const TQnPoint caret = GetCaretPos();
  SetStatusText(0, qnIntToStr(caret.Y));
  SetStatusText(1, qnIntToStr(caret.X));
  SetStatusText(4, GetReadOnly() ? "RO" : "RW");
  const bool insert = !SynEdit->overwriteMode();
  // The mode panel is written only on a change; the other panels are written on each call.
  if (insert != FInsertShadow) {
    FInsertShadow = insert;
    SetStatusText(2, insert ? "INS" : "OVR");
  }
}

void TQnSynEditFrame::Painted() {
  const TQnPoint caret = GetCaretPos();
  if (caret == FLastPaintPos) return;
  // Recorded before the event runs, so a repaint that the handler sets off finds the same position
  // and does not call it again.
  FLastPaintPos = caret;
  OnPainted(this, SynEdit->viewport());
}

// ---------------------------------------------------------------------------
// Actions

std::string TQnSynEditFrame::SaveFilter(const std::string& FileType) {
  std::string type = qnUpperCase(FileType);
  if (type.empty()) type = "TXT";
  std::string filter = qnUtf8ToCp1250("Soubor typu ") + type + "|*." + qnLowerCase(type);
  if (type != "TXT") filter += qnUtf8ToCp1250("|Textový soubor (*.txt)|*.txt");
  filter += qnUtf8ToCp1250("|Všechny soubory (*.*)|*.*");
  return filter;
}

void TQnSynEditFrame::SaveToFile() {
  QFileDialog dialog(this, QU("Uložit"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  const QStringList filters = QtFilters(SaveFilter(FFileType));
  dialog.setNameFilters(filters);
  // SaveFilter gives at least two entries, so first() is valid; it is the entry for the file's own
  // type.
  dialog.selectNameFilter(filters.first());
  if (qnExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  qnStringToFile(FromQ(dialog.selectedFiles().first()), GetText());
}

void TQnSynEditFrame::LoadFromFile() {
  QFileDialog dialog(this, QU("Otevřít"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(QtFilters(qnUtf8ToCp1250("Všechny soubory (*.*)|*.*")));
  if (qnExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // Replaces the text only. The file type, and with it the highlighter and the save filter, stays
  // as it was.
  SetText(qnFileToString(FromQ(dialog.selectedFiles().first())));
}

void TQnSynEditFrame::MailText() {
  // The title of the window that holds the frame goes along as the first argument, the full text
  // as the second.
  qnMail(FromQ(window()->windowTitle()), GetText(), "", "", "", "", "");
}

// Takes the whole text, whatever is selected.
void TQnSynEditFrame::CopyAll() { qnClipboardSetText(GetText()); }

}  // namespace qn
