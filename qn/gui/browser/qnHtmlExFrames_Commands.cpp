// The browser frame's commands: its action list, printing with the frame's
// page setup, e-mail of the page, the clipboard, the rules for the page's
// links, jumps to elements, script text, Save As and the XML of a page.
//
// Printing is one pipeline for print, print without prompt and preview: the
// engine lays the page out as a PDF on the page setup's margins; printed to
// a PDF file, that PDF is the file, with header and footer written over it
// as text (qnPdfTexts.h); on a printer and in the preview each PDF page is
// rendered at the printer's resolution (up to 600 dots per inch) and
// painted, and header and footer are written into the margins. The registry keeps the browser's page setup:
// the frame puts its own there while a command runs and afterwards restores
// the margins found before, with header and footer emptied.
//
// Links: the engine asks before every navigation; the frame only decides
// there (an "about:" address goes on, anything else is cancelled) and
// handles the link at the next pass of the event loop, since what follows
// (a jump, the hosting window's navigation event, the operating system's
// "open") may wait in nested loops that must not run inside the engine's
// call. Only http, https and mailto addresses go to the operating system.
#include <sys/stat.h>

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/qnRegistry.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Mail.h"
#include "qn/common/qnCommon_Processes.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnModals.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/browser/qnDocHostUIHandlers.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/browser/qnWebEngines.h"
#include "qn/gui/browser/qnHtmlXml.h"
#include "qn/gui/browser/qnLocalWebBrowser.h"
#include "qn/gui/browser/qnPdfTexts.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "qn/host/qnActions.h"
#include "qn/net/qnAffinities.h"

namespace qn {

std::function<void(QPrinter& Printer)> PrinterHook;

namespace {

constexpr int kCmdPdfWaitMs = 60000;
constexpr int kCmdScriptWaitMs = 5000;
const char* const kCmdMargins[] = {"margin_left", "margin_top", "margin_right", "margin_bottom"};

QString CmdUtf(const std::string& S) { return QString::fromStdU16String(qnCp1250ToUtf16(S)); }

std::string CmdCp(const QString& S) {
  return qnUtf16ToCp1250(std::u16string_view(reinterpret_cast<const char16_t*>(S.utf16()), S.size()));
}

QJsonValue CmdResult(const std::string& Json) {
  const QJsonDocument D = QJsonDocument::fromJson(QByteArray::fromStdString("[" + Json + "]"));
  return D.isArray() ? D.array().at(0) : QJsonValue();
}

bool CmdBlank(const std::string& S) { return qnTrim(S).empty(); }

// The wait cursor around a command, also when it fails.
struct TCmdBusy {
  TCmdBusy() { qnWaitCursorOn(); }
  ~TCmdBusy() {
    try {
      qnWaitCursorOff();
    } catch (...) {
    }
  }
  TCmdBusy(const TCmdBusy&) = delete;
  TCmdBusy& operator=(const TCmdBusy&) = delete;
};

std::string CmdInches(double Value) {
  char Buf[48];
  const auto R = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::fixed, 6);
  return std::string(Buf, R.ptr);
}

// The margins of a page setup in inches (the browser's defaults where a
// value is missing or not a number).
QMarginsF CmdMarginsOf(const TStrings& Setup) {
  auto M = [&](int i) {
    const double V = qnToDouble(Setup.Values(kCmdMargins[i]), 0.75);
    return V >= 0 && V < 20 ? V : 0.75;
  };
  return QMarginsF(M(0), M(1), M(2), M(3));
}

QPageLayout CmdLayoutOf(const QPrinter& Printer, const TStrings& Setup) {
  const QPageLayout Paper = Printer.pageLayout();
  return QPageLayout(Paper.pageSize(), Paper.orientation(), CmdMarginsOf(Setup), QPageLayout::Inch);
}

bool CmdStartsText(const std::string& S, const char* Prefix) {
  const size_t N = std::char_traits<char>::length(Prefix);
  return S.size() >= N && qnSameText(S.substr(0, N), Prefix);
}

// An address without its fragment and trailing "/".
std::string CmdWithoutFragment(std::string S) {
  const size_t Hash = S.find('#');
  if (Hash != std::string::npos) S.erase(Hash);
  while (!S.empty() && S.back() == '/') S.pop_back();
  return S;
}

// The frame of HtmlToXml, kept for the process.
QPointer<TQnHtmlExFrame> gCmdParserFrame;

// The widths of the printouts' Helvetica for the characters of the code
// page, as the fonts of this system measure it (a metric twin of it where
// the font itself is missing).
const TQnPdfWidths& CmdHelveticaWidths() {
  static const TQnPdfWidths Widths = [] {
    TQnPdfWidths W{};
    QFont Font(QStringLiteral("Helvetica"));
    Font.setPixelSize(1000);
    const QFontMetricsF Metrics(Font);
    for (int C = 32; C < 256; ++C) {
      const std::u16string U = qnCp1250ToUtf16(std::string(1, static_cast<char>(C)));
      W[C - 32] = U.size() == 1 ? qRound(Metrics.horizontalAdvance(QChar(U[0]))) : 0;
    }
    return W;
  }();
  return Widths;
}

// Header and footer of each page, centred in the page's top and bottom
// margins, as texts over the pages of Pdf.
std::vector<std::vector<TQnPdfText>> CmdPrintLines(const std::vector<std::pair<double, double>>& Sizes,
                                                   const QPageLayout& Layout, const std::string& Header,
                                                   const std::string& Footer, const std::string& Title,
                                                   const std::string& Url, double Now) {
  constexpr double Size = 9;
  const QMarginsF M = Layout.margins(QPageLayout::Inch);
  const TQnPdfWidths& Widths = CmdHelveticaWidths();
  const int Pages = static_cast<int>(Sizes.size());
  std::vector<std::vector<TQnPdfText>> Texts(Sizes.size());
  for (int i = 0; i < Pages; ++i) {
    const double Width = Sizes[i].first, Height = Sizes[i].second;
    const double Left = M.left() * 72, Right = Width - M.right() * 72;
    auto Line = [&](const std::string& Text, double Bottom, double Box) {
      if (CmdBlank(Text)) return;
      const TQnPrintLine L = qnExpandPrintCodes(Text, Title, Url, i + 1, Pages, Now);
      // The baseline that puts the line's middle at the box's.
      const double Base = Bottom + Box / 2 - Size * 0.35;
      Texts[i].push_back({Left, Base, Size, L.Left});
      Texts[i].push_back({(Left + Right - qnPdfTextWidth(L.Center, Size, Widths)) / 2, Base, Size, L.Center});
      Texts[i].push_back({Right - qnPdfTextWidth(L.Right, Size, Widths), Base, Size, L.Right});
    };
    Line(Header, Height - M.top() * 72, M.top() * 72);
    Line(Footer, 0, M.bottom() * 72);
  }
  return Texts;
}

}  // namespace

// --- page setup in the registry ---------------------------------------------------

void ReadPageSetup(TStrings* List) {
  TQnRegistry Reg;
  if (!Reg.OpenKeyReadOnly(kQnPageSetupKey)) return;
  for (const char* Name : kCmdMargins) {
    const std::string V = Reg.ReadString(Name);
    if (!V.empty()) List->SetValues(Name, V);
  }
  const std::string Header = Reg.ReadString("header");
  if (!Header.empty()) List->SetValues("header", CmdBlank(Header) ? std::string(" ") : Header);
  const std::string Footer = Reg.ReadString("footer");
  if (!CmdBlank(Footer)) List->SetValues("footer", Footer);
  else List->SetValues("footer", "");
}

void WritePageSetup(TStrings* List) {
  TQnRegistry Reg;
  if (!Reg.OpenKey(kQnPageSetupKey, true)) throw ERegistryException("Failed to open key '" + std::string(kQnPageSetupKey) + "'");
  for (const char* Name : kCmdMargins) {
    const std::string V = List->Values(Name);
    if (!V.empty()) Reg.WriteString(Name, V);
  }
  for (const char* Name : {"header", "footer"}) {
    const std::string V = List->Values(Name);
    Reg.WriteString(Name, CmdBlank(V) ? std::string() : V);
  }
}

TQnPrintLine qnExpandPrintCodes(const std::string& Text, const std::string& Title, const std::string& Url, int Page,
                                int Pages, double Now) {
  std::string Parts[3];
  int Part = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '&' || i + 1 >= Text.size()) {
      Parts[Part] += Text[i];
      continue;
    }
    switch (Text[++i]) {
      case 'w': Parts[Part] += Title; break;
      case 'u': Parts[Part] += Url; break;
      case 'p': Parts[Part] += std::to_string(Page); break;
      case 'P': Parts[Part] += std::to_string(Pages); break;
      case 'd': Parts[Part] += qnFormatDateTime(Now, "d.m.yyyy"); break;
      case 't': Parts[Part] += qnFormatDateTime(Now, "h:nn:ss"); break;
      case 'b': if (Part < 2) ++Part; break;
      case '&': Parts[Part] += '&'; break;
      default: Parts[Part] += '&'; Parts[Part] += Text[i];
    }
  }
  // One part is left-aligned, two are left and right, three left, centre and
  // right.
  if (Part == 1) return {Parts[0], {}, Parts[1]};
  return {Parts[0], Parts[1], Parts[2]};
}

// --- actions ---------------------------------------------------------------------------

void TQnHtmlExFrame::CreateCommandActions() {
  struct TDef {
    TAction** Target;
    const char* Name;
    const char* Caption;
    const char* Hint;
    std::vector<QKeySequence> Keys;
    const char* Icon;
  };
  const TDef Defs[] = {
      {&FReadOnlyAction, "HtmlReadOnlyAction", "Modifikace", "Povolit modifikaci dokumentu", {}, nullptr},
      {&FFormFieldsAction, "HtmlFormFieldsAction", "Formulář", "Případně umožnit editaci položek formuláře",
       {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F2)}, "form"},
      {&FActions[0], "HtmlPrintAction", "Tisk...", "Tisk obsahu dokumentu", {QKeySequence(Qt::CTRL | Qt::Key_P)}, "print"},
      {&FActions[1], "HtmlPrintPreviewAction", "Náhled...", "Náhled na tištěný dokument", {}, "preview"},
      {&FActions[2], "HtmlUndoAction", "Zpět", "Vrátit předchozí hodnotu", {QKeySequence(Qt::CTRL | Qt::Key_Z)}, nullptr},
      {&FActions[3], "HtmlPageSetupAction", "Nastavení stránky", "Nastvaení vzhledu tištěné stránky", {}, "pagesetup"},
      {&FActions[4], "HtmlTestAction", "Test", "Testovací akce", {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::ALT | Qt::Key_T)},
       nullptr},
      {&FActions[5], "HtmlEmailAction", "Email", "Odeslat obsah jako e-mail", {}, "email"},
      {&FActions[6], "HtmlCopyAction", "Kopírovat", "Kopírovat do schránky",
       {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}, nullptr},
      {&FActions[7], "HtmlPasteAction", "Vložit", "Vložit ze schránky",
       {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}, nullptr},
      {&FActions[8], "HtmlCutAction", "Vyjmout", "Vyjmout do schránky",
       {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::CTRL | Qt::Key_Delete)}, nullptr},
      {&FActions[9], "HtmlPrintNoPromptAction", "Tisk", "Nepodmíněný tisk", {}, "print"},
  };
  HtmlActionList = new TActionList(this);
  TQnImageServer* Images = ImageServer();
  for (const TDef& D : Defs) {
    auto* A = new TAction(this);
    A->SetName(D.Name);
    A->setObjectName(D.Name);
    A->SetCaption(qnUtf8ToCp1250(D.Caption));
    A->SetHint(qnUtf8ToCp1250(D.Hint));
    A->SetCategory("Html");
    A->setProperty("category", "Html");
    A->setShortcuts(QList<QKeySequence>(D.Keys.begin(), D.Keys.end()));
    A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (D.Icon && Images) {
      A->SetImageIndex(Images->ImageIndex(D.Icon));
      A->setIcon(qnStockIcon(A->ImageIndex()));
    }
    A->OnExecute = TNotifyEvent::Of<&TQnHtmlExFrame::HtmlActionExecute>(this);
    A->SetActionList(HtmlActionList);
    addAction(A);
    *D.Target = A;
  }
  // Undo and Test have no handler.
  FActions[2]->SetEnabled(false);
  FActions[4]->SetEnabled(false);
  PageSetup = new TStringList();
  ReadPageSetup(PageSetup);
}

void TQnHtmlExFrame::HtmlActionExecute(TObject* Sender) {
  if (Sender == FReadOnlyAction) SetReadOnly(!FReadOnly);
  else if (Sender == FFormFieldsAction) SetFormFields(!FFormFields);
  else if (Sender == FActions[0]) PrintPage(true);
  else if (Sender == FActions[1]) PrintPreview();
  else if (Sender == FActions[3]) ShowPageSetup();
  else if (Sender == FActions[5]) HtmlEmailActionExecute();
  else if (Sender == FActions[6]) CopySelection();
  else if (Sender == FActions[7]) PasteText();
  else if (Sender == FActions[8]) CutSelection();
  else if (Sender == FActions[9]) PrintPage(false);
}

QAction* TQnHtmlExFrame::HtmlReadOnlyAction() const { return FReadOnlyAction; }
QAction* TQnHtmlExFrame::HtmlFormFieldsAction() const { return FFormFieldsAction; }
QAction* TQnHtmlExFrame::HtmlPrintAction() const { return FActions[0]; }
QAction* TQnHtmlExFrame::HtmlPrintPreviewAction() const { return FActions[1]; }
QAction* TQnHtmlExFrame::HtmlUndoAction() const { return FActions[2]; }
QAction* TQnHtmlExFrame::HtmlPageSetupAction() const { return FActions[3]; }
QAction* TQnHtmlExFrame::HtmlTestAction() const { return FActions[4]; }
QAction* TQnHtmlExFrame::HtmlEmailAction() const { return FActions[5]; }
QAction* TQnHtmlExFrame::HtmlCopyAction() const { return FActions[6]; }
QAction* TQnHtmlExFrame::HtmlPasteAction() const { return FActions[7]; }
QAction* TQnHtmlExFrame::HtmlCutAction() const { return FActions[8]; }
QAction* TQnHtmlExFrame::HtmlPrintNoPromptAction() const { return FActions[9]; }

bool TQnHtmlExFrame::FrameKeyDown(int, int) { return false; }

// --- printing ----------------------------------------------------------------------------

void TQnHtmlExFrame::WithPageSetup(const std::function<void()>& Command) {
  const bool SavedFields = FFormFields;
  SetFormFields(false);
  TStringList Saved;
  try {
    ReadPageSetup(&Saved);
    if (PageSetup) WritePageSetup(PageSetup);
    Command();
  } catch (...) {
    Saved.SetValues("header", " ");
    Saved.SetValues("footer", " ");
    try {
      WritePageSetup(&Saved);
    } catch (...) {
    }
    SetFormFields(SavedFields);
    throw;
  }
  Saved.SetValues("header", " ");
  Saved.SetValues("footer", " ");
  WritePageSetup(&Saved);
  SetFormFields(SavedFields);
}

std::string TQnHtmlExFrame::PagePdf(const QPageLayout& Layout) {
  Flush(true);
  bool Done = false;
  QByteArray Pdf;
  QPointer<TLocalWebBrowser> Guard(FBrowser);
  auto Shared = std::make_shared<std::pair<bool, QByteArray>>();
  FBrowser->Web().PrintToPdf(
      [Shared](const QByteArray& Bytes) {
        Shared->first = true;
        Shared->second = Bytes;
      },
      Layout);
  WaitUntil([&] { return Shared->first; }, kCmdPdfWaitMs);
  Done = Shared->first;
  Pdf = Shared->second;
  if (!Done || Pdf.isEmpty()) throw Exception(qnUtf8ToCp1250("Stránku nelze vytisknout"));
  return Pdf.toStdString();
}

void TQnHtmlExFrame::PrintWith(QPrinter& Printer, const TStrings& Setup, const std::string* PreviewPdf) {
  // A printer without a name falls back to a PDF file, which then needs a
  // name.
  const bool Native = Printer.outputFormat() == QPrinter::NativeFormat;
  if (!PreviewPdf && ((Native && (Printer.printerName().isEmpty() || QPrinterInfo::availablePrinters().isEmpty())) ||
                   (!Native && Printer.outputFileName().isEmpty())))
    throw Exception(qnUtf8ToCp1250("Není k dispozici žádná tiskárna"));
  const QPageLayout Layout = CmdLayoutOf(Printer, Setup);
  const std::string Pdf = PreviewPdf ? *PreviewPdf : PagePdf(Layout);
  const std::string Title = CmdCp(FBrowser->Web().Title());
  const std::string Url = LocationUrl();
  const double Now = qnNow();
  const std::string Header = Setup.Values("header"), Footer = Setup.Values("footer");
  // A PDF file is the engine's own PDF, whose text stays text, with header
  // and footer written over it; a PDF that cannot be updated so is printed
  // as pictures like any other printout.
  if (!PreviewPdf && !Native) {
    std::vector<std::pair<double, double>> Sizes;
    std::string Out;
    if (qnPdfPageSizes(Pdf, Sizes) &&
        qnPdfAddTexts(Pdf, CmdPrintLines(Sizes, Layout, Header, Footer, Title, Url, Now), CmdHelveticaWidths(), Out)) {
      QSaveFile File(Printer.outputFileName());
      if (!File.open(QIODevice::WriteOnly) || File.write(Out.data(), static_cast<qint64>(Out.size())) !=
                                                 static_cast<qint64>(Out.size()) ||
          !File.commit())
        throw Exception(qnUtf8ToCp1250("Nelze zapsat soubor ") + CmdCp(Printer.outputFileName()));
      return;
    }
  }
  // The frame exists, so the engine is loaded: the arguments go unused.
  const std::unique_ptr<TQnPdfPages> Doc(qnWebEngine(kQnQuestionScheme, nullptr).NewPdfPages(QByteArray::fromStdString(Pdf)));
  WaitUntil([&] { return Doc->Loaded(); }, kCmdPdfWaitMs);
  if (!Doc->Ready() || Doc->PageCount() <= 0) throw Exception(qnUtf8ToCp1250("Stránku nelze vytisknout"));
  // The engine's PDF holds the margins already: the printer takes whole pages.
  Printer.setFullPage(true);
  Printer.setPageLayout(QPageLayout(Layout.pageSize(), Layout.orientation(), QMarginsF(0, 0, 0, 0), QPageLayout::Inch));
  QPainter P;
  if (!P.begin(&Printer)) throw Exception(qnUtf8ToCp1250("Tisk nelze zahájit"));
  const int Pages = Doc->PageCount();
  // Pages are rendered at the printer's resolution, up to 600 dots per inch.
  const int Dpi = std::min(Printer.resolution(), 600);
  for (int i = 0; i < Pages; ++i) {
    if (i > 0) Printer.newPage();
    const QRect Target = P.viewport();
    const QSizeF Points = Doc->PagePoints(i);
    const QSize Pixels(std::max(1, qRound(Points.width() * Dpi / 72.0)), std::max(1, qRound(Points.height() * Dpi / 72.0)));
    const QImage Image = Doc->Render(i, Pixels);
    P.drawImage(Target, Image);
    // Header and footer in the top and bottom margins.
    const double PerInchX = Target.width() / Layout.fullRectPoints().width() * 72.0;
    const double PerInchY = Target.height() / Layout.fullRectPoints().height() * 72.0;
    const QMarginsF M = Layout.margins(QPageLayout::Inch);
    QFont Font(QStringLiteral("Arial"));
    Font.setPointSizeF(9);
    P.setFont(Font);
    P.setPen(Qt::black);
    auto Line = [&](const std::string& Text, QRectF Box) {
      if (CmdBlank(Text)) return;
      const TQnPrintLine L = qnExpandPrintCodes(Text, Title, Url, i + 1, Pages, Now);
      P.drawText(Box, Qt::AlignLeft | Qt::AlignVCenter, CmdUtf(L.Left));
      P.drawText(Box, Qt::AlignHCenter | Qt::AlignVCenter, CmdUtf(L.Center));
      P.drawText(Box, Qt::AlignRight | Qt::AlignVCenter, CmdUtf(L.Right));
    };
    const double Left = M.left() * PerInchX, Right = Target.width() - M.right() * PerInchX;
    Line(Header, QRectF(Left, 0, Right - Left, M.top() * PerInchY));
    Line(Footer, QRectF(Left, Target.height() - M.bottom() * PerInchY, Right - Left, M.bottom() * PerInchY));
  }
  P.end();
}

void TQnHtmlExFrame::PrintPage(bool Prompt) {
  TCmdBusy Busy;
  WithPageSetup([&] {
    QPrinter Printer(QPrinter::HighResolution);
    if (Prompt) {
      QPrintDialog Dialog(&Printer, this);
      if (qnExecModal(Dialog) != QDialog::Accepted) return;
    }
    if (PrinterHook) PrinterHook(Printer);
    TStringList Setup;
    ReadPageSetup(&Setup);
    PrintWith(Printer, Setup, nullptr);
  });
}

void TQnHtmlExFrame::PrintPreview() {
  WithPageSetup([&] {
    QPrinter Printer(QPrinter::HighResolution);
    if (PrinterHook) PrinterHook(Printer);
    TStringList Setup;
    ReadPageSetup(&Setup);
    // The page is laid out before the dialog runs: painting the preview
    // must not wait for the engine inside the dialog's own calls.
    const std::string Pdf = PagePdf(CmdLayoutOf(Printer, Setup));
    QPrintPreviewDialog Dialog(&Printer, this);
    QObject::connect(&Dialog, &QPrintPreviewDialog::paintRequested, &Dialog, [&](QPrinter* Target) {
      try {
        PrintWith(*Target, Setup, &Pdf);
      } catch (...) {
        qnModalFail(Dialog, std::current_exception());
      }
    });
    qnExecModal(Dialog);
  });
}

void TQnHtmlExFrame::ShowPageSetup() {
  WithPageSetup([&] {
    TStringList Setup;
    ReadPageSetup(&Setup);
    QPrinter Printer(QPrinter::HighResolution);
    if (PrinterHook) PrinterHook(Printer);
    Printer.setPageLayout(CmdLayoutOf(Printer, Setup));
    QPageSetupDialog Dialog(&Printer, this);
    if (qnExecModal(Dialog) != QDialog::Accepted) return;
    // The dialog's choice goes where the browser keeps its page setup.
    const QMarginsF M = Printer.pageLayout().margins(QPageLayout::Inch);
    const double Values[4] = {M.left(), M.top(), M.right(), M.bottom()};
    for (int i = 0; i < 4; ++i) Setup.SetValues(kCmdMargins[i], CmdInches(Values[i]));
    WritePageSetup(&Setup);
    if (PageSetup) ReadPageSetup(PageSetup);
  });
}

// --- e-mail -----------------------------------------------------------------------------

void TQnHtmlExFrame::HtmlEmailActionExecute() {
  std::string From;
  try {
    From = qnAffinityKeyword("default", "email");
  } catch (...) {
  }
  const std::string Style = LoadUrlDirect("/xsls/default.css");
  const std::string Text =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><head><title>" + Caption() +
      "</title><style type=\"text/css\"><!--\r\n" + Style + "\r\n--></style></head><body>" + GetBodyHtml() +
      "</body></html>";
  // The mail client names an attachment by its file: the page goes as
  // "screenshot.html" in a folder of its own that only this user can read.
  std::string Folder = qnTemporaryFileName("mail", "");
  if (mkdir(Folder.c_str(), 0700) != 0) throw Exception(qnUtf8ToCp1250("Nelze vytvořit složku ") + Folder);
  const std::string Path = Folder + "/screenshot.html";
  qnStringToFile(Path, Text);
  try {
    qnMail(Caption(), Text, "text/html", From, "", Path, "screenshot.html");
  } catch (const Exception& E) {
    qnTrace("Email: " + E.Message());
  }
}

// --- clipboard and selection ---------------------------------------------------------------

std::string TQnHtmlExFrame::SelectionText(bool Cut) {
  if (!FMirror.HasDocument()) return {};
  const QJsonArray R = CmdResult(PageCall("sel", {"-1", Cut ? "1" : "0"})).toArray();
  return CmdCp(R.at(1).toString());
}

void TQnHtmlExFrame::CopySelection() {
  const std::string Text = SelectionText(false);
  if (!Text.empty()) qnClipboardSetTextW(qnCp1250ToUtf16(Text));
}

void TQnHtmlExFrame::CutSelection() {
  const std::string Text = SelectionText(false);
  if (Text.empty()) return;
  qnClipboardSetTextW(qnCp1250ToUtf16(Text));
  ReplaceSelection("");
}

void TQnHtmlExFrame::PasteText() { ReplaceSelection(qnUtf16ToCp1250(qnClipboardGetTextW())); }

void TQnHtmlExFrame::ReplaceSelection(const std::string& Text) {
  if (!FMirror.HasDocument()) return;
  PageCall("repl", {"-1", Text});
}

std::string TQnHtmlExFrame::GetSelectedText() {
  if (!FMirror.HasDocument()) return {};
  const QJsonArray R = CmdResult(PageCall("sel", {"-1", "0"})).toArray();
  return R.at(0).toBool() ? CmdCp(R.at(1).toString()) : std::string();
}

// --- navigation ------------------------------------------------------------------------------

bool TQnHtmlExFrame::BeforeNavigate(const std::string& Url) {
  if (!FNavigationBound || CmdStartsText(Url, "about:")) return true;
  NavigateLater([this, Url] { HandleNavigation(Url); });
  return false;
}

void TQnHtmlExFrame::FragmentChanged(const std::string& Url) {
  const std::string Before = FShownUrl;
  FShownUrl = Url;
  const size_t Hash = Url.find('#');
  if (!FNavigationBound || Hash == std::string::npos || Hash + 1 >= Url.size()) return;
  if (CmdWithoutFragment(Url) != CmdWithoutFragment(Before)) return;
  const std::string Name = Url.substr(Hash + 1);
  // The engine jumps within a page without asking: the address is put back
  // without its fragment, so that the same link followed again changes it
  // again and jumps again.
  NavigateLater([this, Name] {
    GotoAnchor(Name);
    if (FMirror.HasDocument()) PageCall("unhash");
  });
}

void TQnHtmlExFrame::NavigateLater(std::function<void()> Step) {
  FNavigations.push_back(std::move(Step));
  PostNavigations();
}

void TQnHtmlExFrame::PostNavigations() {
  if (FNavigationsPosted || FNavigations.empty() || FDestroying) return;
  FNavigationsPosted = true;
  QTimer::singleShot(0, FBrowser, [this] {
    FNavigationsPosted = false;
    RunNavigations();
  });
}

void TQnHtmlExFrame::RunNavigations() {
  // Inside a wait for the page the command that waits is not done: a jump
  // made now would be undone by what that command does next (a field
  // selection's scroll to the top after its focus call, say). The end of
  // the outermost wait posts the rest again.
  // A step runs the application's handlers, which may close the view or
  // free the frame (inside a wait of another object, too): the frame stays
  // off the deferred-free list's passes meanwhile, is read only while it
  // stands, and a closed view follows no more links.
  const QPointer<QWidget> Alive(this);
  const TQnFrameHold Hold(this);
  while (Alive && !FNavigations.empty() && FCallDepth == 0 && !FDestroying && !qnWaitMustEnd(this)) {
    const std::function<void()> Step = std::move(FNavigations.front());
    FNavigations.pop_front();
    qnGuarded(Step);
  }
}

void TQnHtmlExFrame::HandleNavigation(const std::string& Link) {
  std::string Url = Link;
  const size_t Cut = Url.find('\x01');
  if (Cut != std::string::npos) Url.erase(Cut);
  // A link to a place of this page itself is a jump.
  const size_t Hash = Url.find('#');
  if (Hash != std::string::npos && Hash > 0) {
    const std::string Here = CmdWithoutFragment(Url);
    if (Here == CmdWithoutFragment(LocationUrl()) || Here == CmdWithoutFragment(BaseAddress)) Url.erase(0, Hash);
  }
  const std::string Base = qnGetBaseUrl();
  const bool FromBase = !Base.empty() && Url.compare(0, Base.size(), Base) == 0;
  if (FromBase) Url.erase(0, Base.size());
  if (Url.empty()) return;
  if (Url[0] == '#') {
    GotoAnchor(Url.substr(1));
    return;
  }
  if (FromBase && OnNavigate) {
    OnNavigate(this, Url);
    return;
  }
  if (CmdStartsText(Url, "http:") || CmdStartsText(Url, "https:") || CmdStartsText(Url, "mailto:")) {
    qnExecuteFile(Url, "open", 3);
    return;
  }
  qnTrace("Link not opened: " + Url);
}

void TQnHtmlExFrame::NavigateTo(const std::string& Url) {
  if (FMirror.HasDocument()) PageCall("frames");
  FBrowser->Web().Load(QUrl(CmdUtf(Url)));
}

std::string TQnHtmlExFrame::LocationUrl() const { return CmdCp(FBrowser->Web().Url().toString()); }

bool TQnHtmlExFrame::GotoElement(const std::string& Tag, const std::string& Attr, int Y, const std::string& Values) {
  ClearPendingSelection();
  std::string Rest = Values;
  while (!Rest.empty()) {
    const std::string Item = qnNextToken(Rest, ';');
    if (Item.empty()) continue;
    for (int i = 0; i < FMirror.Count(); ++i) {
      if (Tag != "*" && !qnSameText(FMirror.Element(i)->Tag, Tag)) continue;
      bool Found = false;
      std::string V = qnTrim(FMirror.Attr(i, Attr, &Found));
      if (!Found) V = kQnEsc;
      if (!qnSameText(V, Item)) continue;
      return CmdResult(PageCall("gotoel", {std::to_string(i), std::to_string(Y)})).toBool();
    }
  }
  return false;
}

void TQnHtmlExFrame::ExecScript(const std::string& Code, const std::string& Language) {
  const std::string L = qnTrim(Language);
  if (!L.empty() && !qnSameText(L, "javascript") && !qnSameText(L, "jscript") && !qnSameText(L, "ecmascript"))
    throw Exception("Script language " + Language + " not supported");
  Flush(true);
  auto Done = std::make_shared<bool>(false);
  FBrowser->Web().RunScript(CmdUtf(Code), true, [Done](const QVariant&) { *Done = true; });
  WaitUntil([&] { return *Done; }, kCmdScriptWaitMs);
}

void TQnHtmlExFrame::SaveAs() {
  QFileDialog Dialog(this, qnCz("Uložit jako"));
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setNameFilter("HTML (*.html *.htm)");
  if (qnExecModal(Dialog) != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return;
  // The page as it stands: the body of a form is written into the page, so
  // the address alone would fetch the empty start page again. The engine
  // writes the document with its resources in a folder beside it.
  SavePage(Dialog.selectedFiles().first());
}

void TQnHtmlExFrame::SavePage(const QString& Path) { FBrowser->Web().SavePage(Path); }

// --- XML of pages -----------------------------------------------------------------------------

std::string TQnHtmlExFrame::DocumentToXml() {
  if (!FMirror.HasDocument()) return {};
  std::string Xml;
  if (!qnPageNodesToXml(PageCall("nodes"), Xml)) throw Exception("Cannot read the page");
  return Xml;
}

std::string HtmlToXml(const std::string& Html) {
  if (!gCmdParserFrame) {
    auto* Frame = new TQnHtmlExFrame(nullptr);
    Frame->setAttribute(Qt::WA_DontShowOnScreen);
    try {
      Frame->InitDocument();
    } catch (...) {
      delete Frame;
      throw;
    }
    gCmdParserFrame = Frame;
  }
  std::string Xml;
  if (!qnPageNodesToXml(gCmdParserFrame->PageCall("nodes", {"-1", Html}), Xml)) throw Exception("Cannot read the HTML");
  return Xml;
}

std::string ClipboardHtml() {
  auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!App) return {};
  const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
  if (!Data || !Data->hasFormat("text/html")) return {};
  const QByteArray Bytes = Data->data("text/html");
  return qnClipboardHtmlText(std::string_view(Bytes.constData(), static_cast<size_t>(Bytes.size())));
}

std::string ClipboardHtmlToXml() { return HtmlToXml(ClipboardHtml()); }

namespace {

void HtmlExFramesInit() { OptionKeyPath = "Software\\Quarn\\qnClient\\Browser"; }

void HtmlExFramesDone() {
  qnEndWarmUp();
  delete gCmdParserFrame.data();
  OptionKeyPath.clear();
}

}  // namespace

const TQnUnit qnHtmlExFramesUnit = {"qnHtmlExFrames", HtmlExFramesInit, HtmlExFramesDone};

}  // namespace qn
