// See qnTextViews.h.
#include "qn/gui/views/qnTextViews.h"

#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Mail.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Shows editable plain text in a view frame and lets scripts read, change, select, print and mail
// it. The frame owns the memo and does the work, while the view module, a component owned by the
// frame, passes calls on to it. Text and positions are converted on each crossing: the memo holds
// Unicode with one character per line break, scripts get narrow strings with two. Nothing is
// cached, so each call reads the memo afresh. The frame's constructor creates the module, so
// qnViewText can take it from a new frame before opening that frame.
QN_DEFINE_CLASS(TQnTextViewFrame);
// A module without a text view frame as its owner reads 0 or an empty string from these properties
// and ignores writes.
QN_DEFINE_CLASS_PROPS(TQnTextView, qnProp<&TQnTextView::SelStart, &TQnTextView::SetSelStart>("SelStart"),
                      qnProp<&TQnTextView::SelLength, &TQnTextView::SetSelLength>("SelLength"),
                      qnProp<&TQnTextView::SelText, &TQnTextView::SetSelText>("SelText"),
                      qnProp<&TQnTextView::Text, &TQnTextView::SetText>("Text"),
                      qnProp<&TQnTextView::Caption, &TQnTextView::SetCaption>("Caption"));

namespace {

// The memo holds bare line feeds; scripts see CR LF. A position in the
// memo's text and one in the script's text.
int TextViewToScript(const QString& Memo, int Pos) {
  // Each line feed before Pos adds one for its CR. In "a\nb", memo position 2 (before b) has one
  // break ahead of it and gives 3, the place of b in "a\r\nb".
  Pos = std::clamp(Pos, 0, static_cast<int>(Memo.size()));
  return Pos + static_cast<int>(std::count(Memo.begin(), Memo.begin() + Pos, QChar('\n')));
}

// A script position inside a line break counts as before it, or, for the
// end of a selection (RoundUp), as after it.
int TextViewToMemo(const QString& Memo, int Pos, bool RoundUp = false) {
  // Here at is the script position of memo character i. In "a\nb" the break covers script
  // positions 1 and 2, so position 2 gives memo position 1, or 2 with RoundUp. Position 1 gives 1
  // either way, as it lies before the break.
  int at = 0;
  for (int i = 0; i < Memo.size(); ++i) {
    const int width = Memo[i] == QChar('\n') ? 2 : 1;
    if (at + width > Pos) return RoundUp && Pos > at ? i + 1 : i;
    at += width;
  }
  // Positions at or past the end of the text become the end.
  return static_cast<int>(Memo.size());
}

// Line ends of any kind made line feeds.
QString TextViewFromScript(const std::string& Text) {
  QString s = qnQStr(Text);
  // Pairs go first. If lone CRs were replaced first, each CR LF would turn into two line feeds and
  // double the breaks.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QChar('\r'), QChar('\n'));
  return s;
}

std::string TextViewToScriptText(QString S) {
  // Expects bare line feeds; a CR LF already in S would come out as CR CR LF.
  S.replace(QChar('\n'), QStringLiteral("\r\n"));
  return qnStdStr(S);
}

// Prints Text as plain lines, page after page.
void TextViewPrintLines(const QString& Text) {
  std::unique_ptr<QPrinter> printer = qnViewPrinter();
  QPainter painter;
  // An exception here still frees the printer. The painter is declared after it and so is
  // destroyed before the device it paints on.
  if (!painter.begin(printer.get())) throw Exception(qnUtf8ToCp1250("Nelze tisknout na ") + qnStdStr(printer->printerName()));
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(10);
  painter.setFont(font);
  // Measured through the painter after the font is set, so the sizes are in the printer's
  // resolution, not the screen's.
  const QFontMetrics fm = painter.fontMetrics();
  const QRect page = painter.viewport();
  // y is a baseline, so the first line starts one ascent below the top edge.
  int y = fm.ascent();
  for (const QString& line : Text.split(QChar('\n'))) {
    // The second condition holds for every line but the first of a page. It keeps a very low page
    // from being skipped blank without end.
    if (y > page.height() && y > fm.ascent()) {
      printer->newPage();
      y = fm.ascent();
    }
    painter.drawText(QPoint(0, y), line);
    y += fm.lineSpacing();
  }
  painter.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame

TQnTextViewFrame::TQnTextViewFrame(TComponent* AOwner) : TQnViewFrame(AOwner) {
  Memo1 = new QPlainTextEdit(ClientArea);
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(11);
  Memo1->setFont(font);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(ClientArea);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo1);

  ViewEmailAction = new TAction(this);
  ViewEmailAction->SetName("ViewEmailAction");
  ViewEmailAction->SetCategory("View");
  ViewEmailAction->SetCaption("Email");
  ViewEmailAction->SetHint(qnUtf8ToCp1250("Odeslat obsah okna elektronickou poštou"));
  if (TQnImageServer* images = ImageServer()) ViewEmailAction->SetImageIndex(images->ImageIndex("email"));
  ViewEmailAction->SetActionList(ViewActionList);
  addAction(ViewEmailAction);
  // The lambda captures nothing; the frame reaches it as Data, from the this passed below.
  ViewEmailAction->OnExecute = TNotifyEvent(
      [](void* Data, TObject*) {
        auto* frame = static_cast<TQnTextViewFrame*>(Data);
        const std::string text = frame->Text();
        frame->ViewEmailAction->SetEnabled(!text.empty());
        qnMail(frame->FrameCaption(), text, "", "", "", "", "");
      },
      this);
  ViewEmailAction->OnUpdate = PrintUpdateHandler;
  ViewPopupMenu->addSeparator();
  ViewPopupMenu->addAction(ViewPrintAction);
  ViewPopupMenu->addAction(ViewEmailAction);

  // The frame must be the owner, because the module finds its frame by casting Owner().
  FView = new TQnTextView(this);
  FView->SetActionList(ViewActionList);
  OnFindAction = TQnFindActionEvent(
      [](void* Data, TObject*, const std::string& Name, TAction*& Action) {
        auto* frame = static_cast<TQnTextViewFrame*>(Data);
        if (frame->FView) Action = frame->FView->FindAction(Name);
      },
      this);
}

TQnInterface* TQnTextViewFrame::QnInterface() { return FView; }
TQnInterface* TQnTextViewFrame::ScriptInterface() { return FView; }
// Edits in the memo do not hold up closing.
bool TQnTextViewFrame::CanClose(bool) { return true; }

bool TQnTextViewFrame::Print(bool QueryOnly) {
  // Only asks whether there is something to print. Text of blanks alone answers true here, yet the
  // trimming below leaves nothing to print.
  if (QueryOnly) return !Memo1->document()->isEmpty();
  const QString text = Memo1->toPlainText().trimmed();
  if (!text.isEmpty()) TextViewPrintLines(text);
  return true;
}

std::string TQnTextViewFrame::Text() const { return TextViewToScriptText(Memo1->toPlainText()); }
// setPlainText also drops the selection and the undo history.
void TQnTextViewFrame::SetText(const std::string& Value) { Memo1->setPlainText(TextViewFromScript(Value)); }

int32_t TQnTextViewFrame::SelStart() const {
  return TextViewToScript(Memo1->toPlainText(), Memo1->textCursor().selectionStart());
}

void TQnTextViewFrame::SetSelStart(int32_t Value) {
  QTextCursor c = Memo1->textCursor();
  // Moving without KeepAnchor drops the selection, so a script sets SelStart first and SelLength
  // after it.
  c.setPosition(TextViewToMemo(Memo1->toPlainText(), std::max(0, Value)));
  Memo1->setTextCursor(c);
  Memo1->ensureCursorVisible();
}

int32_t TQnTextViewFrame::SelLength() const {
  const QTextCursor c = Memo1->textCursor();
  const QString text = Memo1->toPlainText();
  // Both ends are converted before subtracting, so a selected line break counts as two. All of
  // "a\nb" selected gives 4.
  return TextViewToScript(text, c.selectionEnd()) - TextViewToScript(text, c.selectionStart());
}

void TQnTextViewFrame::SetSelLength(int32_t Value) {
  const QString text = Memo1->toPlainText();
  QTextCursor c = Memo1->textCursor();
  const int start = c.selectionStart();
  // Added in 64 bits, since a script may pass a huge length to select up to the end.
  const int64_t end = static_cast<int64_t>(TextViewToScript(text, start)) + std::max(0, Value);
  // The first call puts anchor and caret at the start, the second moves the caret alone. In "a\nb"
  // with start 1 and length 1, the end falls at 2, inside the break, and is rounded up to take in
  // the whole break; SelLength then reads 2.
  c.setPosition(start);
  c.setPosition(TextViewToMemo(text, static_cast<int>(std::min<int64_t>(end, INT32_MAX)), true),
                QTextCursor::KeepAnchor);
  Memo1->setTextCursor(c);
}

std::string TQnTextViewFrame::SelText() const {
  QString s = Memo1->textCursor().selectedText();
  // Qt separates paragraphs in selectedText with U+2029, which the conversion to CR LF would not
  // recognise.
  s.replace(QChar(0x2029), QChar('\n'));
  return TextViewToScriptText(s);
}

// Replaces the selection, or inserts at the caret when nothing is selected.
void TQnTextViewFrame::SetSelText(const std::string& Value) { Memo1->insertPlainText(TextViewFromScript(Value)); }

// ---------------------------------------------------------------------------
// The view module

TQnTextView::TQnTextView(TComponent* AOwner) : TQnInterface(AOwner, &QnClassInfo) {}

// Null when the owner is missing or of another class, so callers test the result.
TQnTextViewFrame* TQnTextView::Frame() const { return dynamic_cast<TQnTextViewFrame*>(Owner()); }

void TQnTextView::LoadDefinition(TQnDocument* D) {
  TQnInterface::LoadDefinition(D);
  if (TQnTextViewFrame* f = Frame()) qnLoadViewDefinition(f, D, "Text");
}

void TQnTextView::Close() {
  if (TQnTextViewFrame* f = Frame()) qnCloseFrame(f);
}

int32_t TQnTextView::SelStart() const { return Frame() ? Frame()->SelStart() : 0; }
void TQnTextView::SetSelStart(int32_t Value) {
  if (Frame()) Frame()->SetSelStart(Value);
}
int32_t TQnTextView::SelLength() const { return Frame() ? Frame()->SelLength() : 0; }
void TQnTextView::SetSelLength(int32_t Value) {
  if (Frame()) Frame()->SetSelLength(Value);
}
std::string TQnTextView::SelText() const { return Frame() ? Frame()->SelText() : std::string(); }
void TQnTextView::SetSelText(const std::string& Value) {
  if (Frame()) Frame()->SetSelText(Value);
}
std::string TQnTextView::Text() const { return Frame() ? Frame()->Text() : std::string(); }
void TQnTextView::SetText(const std::string& Value) {
  if (Frame()) Frame()->SetText(Value);
}
std::string TQnTextView::Caption() const { return Frame() ? Frame()->FrameCaption() : std::string(); }
void TQnTextView::SetCaption(const std::string& Value) {
  if (Frame()) Frame()->SetCaption(Value);
}

TQnTextView* qnViewText(const std::string& DockSite, TQnDocument* Params) {
  auto* frame = new TQnTextViewFrame(nullptr);
  // The view belongs to the frame, so the returned pointer must not be used after the frame is
  // gone.
  TQnTextView* view = frame->View();
  qnOpenViewFrame(frame, DockSite, view, Params, nullptr);
  return view;
}

// ---------------------------------------------------------------------------
// Script registration

namespace {
TQnTextView* ScViewText(const std::string& DockSite, TQnDocument* Params) { return qnViewText(DockSite, Params); }
void ScTextViewClose(TQnTextView* V) { V->Close(); }
}  // namespace

void TQnTextView::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnInterface::RegisterScriptMembers(R);
  // The script declaration and ScViewText must agree in the order and types of their parameters.
  R.RegisterFunction("qnViewText", "function qnViewText(const DockSite: String; Params: TQnDocument): TQnTextView;",
                     ScNative<&ScViewText>);
  // Close takes no parameters in scripts; the object it is called on arrives as V.
  R.RegisterMethod("procedure Close;", ScNativeWithSelf<&ScTextViewClose>);
}

namespace {
void InitializeTextViews() { RegisterScriptClasses({&qnScriptClassOf<TQnTextView>}); }
void FinalizeTextViews() {}
}  // namespace

const TQnUnit qnTextViewsUnit = {"qnTextViews", InitializeTextViews, FinalizeTextViews};

}  // namespace qn
