// The browser frame's commands: actions, printing through the page setup of
// the registry (PDF files checked with poppler's pdfinfo and pdftotext), the
// page-setup and print dialogs, e-mail, the clipboard, the rules for links,
// jumps to elements, script text, and the XML of pages (checked with
// xmllint).
#include <sys/stat.h>

#include <QAction>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <filesystem>
#include <sstream>

#include "platform/qnRegistry.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/browser/qnHtmlXml.h"
#include "qn/gui/browser/qnPdfTexts.h"
#include "qn/gui/browser/qnWebEngines.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/common/TestProcesses.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

std::string CmdFile(const std::string& Name) { return (qnTestRoot() / "tmp" / Name).string(); }

// The page setup in the registry, as name=value lines in a fixed order.
std::string RegistrySetup() {
  TQnRegistry Reg;
  // A missing key answers "(no key)", which a comparison can tell from a key whose values are all
  // empty.
  if (!Reg.OpenKeyReadOnly(kQnPageSetupKey)) return "(no key)";
  std::string S;
  for (const char* N : {"margin_left", "margin_top", "margin_right", "margin_bottom", "header", "footer"})
    S += std::string(N) + "=" + Reg.ReadString(N) + ";";
  return S;
}

void SetRegistry(const std::vector<std::pair<std::string, std::string>>& Values) {
  TQnRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey(kQnPageSetupKey, true));
  // Names that are not in Values keep what the registry holds, so a test can change a few values
  // over the ones SetUp wrote.
  for (const auto& [N, V] : Values) Reg.WriteString(N, V);
}

int PdfPages(const std::string& Path) {
  const std::string Info = qnTestRun({"pdfinfo", Path}).Output;
  // pdfinfo prints a line such as "Pages:  3"; the 6 skips the word and its colon, and stoi passes
  // over the blanks. Without that line, as for a file it cannot read, the answer is -1.
  const size_t At = Info.find("Pages:");
  return At == std::string::npos ? -1 : std::stoi(Info.substr(At + 6));
}

std::string Xmllint(const std::string& Xml) {
  const std::string Path = CmdFile("page.xml");
  WriteFile(Path, Xml);
  const TQnProcessResult R = qnTestRun({"xmllint", "--noout", Path});
  // The tool's own message is the answer on failure, so a comparison with "ok" prints what is
  // wrong with the XML.
  return R.ExitCode == 0 ? "ok" : R.Output;
}

class Commands : public TBrowserTest {
 protected:
  void SetUp() override {
    fs::create_directories(qnTestRoot() / "tmp");
    // Written before the base makes the frame, because a new frame takes its page setup from the
    // registry. Each test thus starts from 0.75 inch margins and no header or footer, whatever the
    // test before it left.
    SetRegistry({{"margin_left", "0.750000"}, {"margin_top", "0.750000"}, {"margin_right", "0.750000"},
                 {"margin_bottom", "0.750000"}, {"header", ""}, {"footer", ""}});
    TBrowserTest::SetUp();
  }
  void TearDown() override {
    // The hooks outlive the test, and some hold references to locals of the test body, so they are
    // dropped before anything else is torn down.
    PrinterHook = nullptr;
    ModalAnswerHook = nullptr;
    TBrowserTest::TearDown();
  }
  // Printing goes to a PDF file.
  std::string PrintToFile(const std::function<void()>& Print) {
    const std::string Path = CmdFile("printed.pdf");
    // With the old file gone, a file at this path proves that this very call printed. The
    // cancelled print relies on that when it expects no file.
    fs::remove(Path);
    // Path is captured by value because the hook stays set after this function returns, until
    // TearDown or the next hook.
    PrinterHook = [Path](QPrinter& P) {
      P.setOutputFormat(QPrinter::PdfFormat);
      P.setOutputFileName(QString::fromStdString(Path));
      P.setPageSize(QPageSize(QPageSize::A4));
    };
    Print();
    return Path;
  }
};

// --- the pure parts ---------------------------------------------------------------

TEST(CommandsText, PrintCodesExpandIntoThreeParts) {
  // The whole part counts days from 30.12.1899 and the fraction is the time of day, so .5 is noon.
  const double Now = 46004.5;  // 13.12.2025 12:00
  // &b starts the next part. One &b sends what follows to the right, as in the second case; with
  // two, the middle text is centred, as the date in the third. "&&" gives one ampersand, while an
  // unknown code such as &x or a lone & at the end stays as written.
  struct {
    const char* Text;
    const char* Left;
    const char* Center;
    const char* Right;
  } Cases[] = {
      {"&w", "Title", "", ""},
      {"&w&bPage &p of &P", "Title", "", "Page 3 of 7"},
      {"&u&b&d&b&t", "http://h/x", "13.12.2025", "12:00:00"},
      {"a && b &x", "a & b &x", "", ""},
      {"&b&bright", "", "", "right"},
      {"tail &", "tail &", "", ""},
  };
  for (const auto& C : Cases) {
    const TQnPrintLine L = qnExpandPrintCodes(C.Text, "Title", "http://h/x", 3, 7, Now);
    EXPECT_EQ(L.Left, C.Left) << C.Text;
    EXPECT_EQ(L.Center, C.Center) << C.Text;
    EXPECT_EQ(L.Right, C.Right) << C.Text;
  }
}

TEST(CommandsText, NodeTreesThatDoNotHoldTogetherAreRefused) {
  // A node is [name, text, attributes, number of children], and children follow their parent in
  // document order. Refused are a count larger than the nodes that follow, a node left over once
  // the counts are used up, an attribute list of odd length, a negative count, and names or
  // attributes that are not text.
  const char* Refused[] = {
      "", "[]", "{}", R"({"n":[]})", R"({"n":[["#document","",[],2],["A","",[],0]]})",
      R"({"n":[["#document","",[],0],["A","",[],0]]})", R"({"n":[["A","",["x"],0]]})",
      R"({"n":[["A","",[],-1]]})", R"({"n":[["A","",[1,2],0]]})", R"({"n":[[1,"",[],0]]})",
      // Nothing XML takes: no root element, or two.
      R"({"n":[["#d/cumt","x--y",[],0]]})", R"({"n":[["#document","",[],1],["#text","t",[],0]]})",
      R"({"n":[["#document","",[],2],["A","",[],0],["B","",[],0]]})",
  };
  for (const char* J : Refused) {
    // Starts as "x" to show that a refusal empties the output and does not leave the old text in
    // it.
    std::string Xml = "x";
    EXPECT_FALSE(qnPageNodesToXml(J, Xml)) << J;
    EXPECT_EQ(Xml, "") << J;
  }
}

TEST(CommandsText, PrefixedNamesAreWrittenWithoutTheirColon) {
  // A prefix no namespace declares does not parse: the element keeps its
  // name with "_", the attribute goes.
  std::string Xml;
  ASSERT_TRUE(qnPageNodesToXml(R"({"n":[["o:p","",["xml:lang","cs","id","a"],0]]})", Xml));
  EXPECT_EQ(Xml, "<o_p id=\"a\"/>\r\n");
}

TEST(CommandsText, NamesTakeOnlyLettersDigitsAndMarksOfTheCodePage) {
  // Element names in the page's UTF-8 and as written (code page 1250):
  // a byte above ASCII stays only where its character is one XML takes.
  struct {
    const char* Name;
    const char* Written;
  } Cases[] = {
      {"\u00a6P", "_P"},  // broken bar
      {"P\u0159\u00edli\u0161", "P\xF8\xEDli\x9A"},  // letters
      {"A\u2122\u20ac\u2026", "A___"},  // trade mark, euro, ellipsis
      {"\u00b5\u00b7", "__"},  // micro: a letter XML refuses
      {"\u017eX\u00b0", "\x9EX_"},  // degree sign
      {"\u02c7a", "\xA1" "a"},  // caron: a modifier letter
  };
  for (const auto& C : Cases) {
    std::string Xml;
    // The name is put into a tree of one node without children, so the whole output is a single
    // empty element.
    ASSERT_TRUE(qnPageNodesToXml(std::string(R"({"n":[[")") + C.Name + R"(","",[],0]]})", Xml)) << C.Written;
    EXPECT_EQ(Xml, "<" + std::string(C.Written) + "/>\r\n") << C.Written;
    // A tree without a #document node is written without an XML declaration. It is added here, as
    // xmllint would otherwise read bytes such as F8 as UTF-8 and refuse them.
    EXPECT_EQ(Xmllint("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n" + Xml), "ok") << C.Written;
  }
  // An attribute whose name XML cannot carry is left out.
  std::string Xml;
  ASSERT_TRUE(qnPageNodesToXml(
      R"({"n":[["P","",["a\u00a6b","1","\u010d\u00edslo","2","x\u00b5","3","\u20ac","4","x\u0301","5"],0]]})", Xml));
  // Of the five attributes only the second is left; its first two letters are E8 and ED in code
  // page 1250. An element keeps its place with "_" for a bad character, but an attribute with one
  // is dropped whole.
  EXPECT_EQ(Xml, "<P \xE8\xEDslo=\"2\"/>\r\n");
}

TEST(CommandsText, NodeTreesAreWrittenAsWellFormedXml) {
  std::string Xml;
  // The nodes cover one rule each: a comment with two hyphens in a row and one at its end, an
  // attribute name with a quote in it, a value with quotes, an ampersand and angle brackets, text
  // with blanks around it, a node without a name, and a tag with a dollar sign.
  ASSERT_TRUE(qnPageNodesToXml(
      R"({"n":[["#document","",[],3],["#doctype","html",[],0],["#comment","a--b-",[],0],)"
      R"(["HTML","",["lang","cs","a\"b","x","q","say \"hi\" & <go>"],2],["HEAD","",[],0],)"
      R"(["BODY","",[],3],["#text","  a & b  ",[],0],["",  "",[],1],["#text","hidden",[],0],["X$Y","",[],0]]})",
      Xml));
  // Hyphens in the comment are parted by blanks, so "a--b-" becomes "a- -b- ". The attribute a"b
  // is gone, the text is trimmed and stands two blanks deeper than its element, and the nameless
  // node is left out together with its child "hidden".
  EXPECT_EQ(Xml,
            "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n"
            "<!-- #doctype: html --><!--a- -b- -->\r\n"
            "<HTML lang=\"cs\" q=\"say &quot;hi&quot; &amp; &lt;go&gt;\">\r\n"
            "  <HEAD/>\r\n"
            "  <BODY>\r\n"
            "    a &amp; b\r\n"
            "    <X_Y/>\r\n"
            "  </BODY>\r\n"
            "</HTML>\r\n");
  EXPECT_EQ(Xmllint(Xml), "ok");
}

TEST(CommandsText, ClipboardHtmlIsCutBeforeItsHtmlTag) {
  EXPECT_EQ(qnClipboardHtmlText("Version:0.9\r\nStartHTML:1\r\n<HTML><BODY>x</BODY></HTML>"), "<HTML><BODY>x</BODY></HTML>");
  // Without an HTML tag nothing is cut. The text goes from UTF-8 to code page 1250: C5 BE becomes
  // 9E and C5 A5 becomes 9D.
  EXPECT_EQ(qnClipboardHtmlText("<meta charset=utf-8><b>\xC5\xBElu\xC5\xA5</b>"), "<meta charset=utf-8><b>\x9Elu\x9D</b>");
  // UTF-16 with its byte-order mark, as some programs write it.
  const std::string Wide("\xFF\xFE<\0b\0>\0\x7E\x01", 10);
  // The ten bytes are the mark FF FE and four units of two bytes, low byte first; the last, 7E 01,
  // is U+017E, which is 9E in code page 1250. The length is given because a zero byte would end a
  // plain C string.
  EXPECT_EQ(qnClipboardHtmlText(Wide), "<b>\x9E");
  // One byte over the limit gives an empty text, not a shortened one.
  EXPECT_EQ(qnClipboardHtmlText(std::string(kQnClipboardHtmlMax + 1, 'a')), "");
}

TEST(CommandsText, TextsGoOverThePagesOfAPdfInAnUpdate) {
  const fs::path Corpus = fs::path(QN_FIXTURES) / ".." / ".." / "fuzz" / "corpus" / "pdftexts";
  TQnPdfWidths Widths;
  Widths.fill(500);
  fs::create_directories(qnTestRoot() / "tmp");
  struct {
    const char* File;
    int Pages;
    const char* Own;  // text of the page itself
  } Taken[] = {{"one-page.pdf", 1, "Hello (world)"}, {"two-pages-tree.pdf", 2, ""}};
  for (const auto& C : Taken) {
    const std::string Pdf = ReadFile(Corpus / C.File);
    std::vector<std::pair<double, double>> Sizes;
    ASSERT_TRUE(qnPdfPageSizes(Pdf, Sizes)) << C.File;
    ASSERT_EQ(Sizes.size(), static_cast<size_t>(C.Pages)) << C.File;
    std::vector<std::vector<TQnPdfText>> Texts;
    // One list per page, each with a text of its own page number. Parentheses and the backslash
    // have a meaning inside a PDF string, so they come out right only if they were escaped.
    for (int i = 0; i < C.Pages; ++i)
      Texts.push_back({{72, 20, 9, "Page " + std::to_string(i + 1) + " (a) \\ " + qnUtf8ToCp1250("žluť")}});
    std::string Out;
    ASSERT_TRUE(qnPdfAddTexts(Pdf, Texts, Widths, Out)) << C.File;
    // The file as it was, and the update after it.
    EXPECT_EQ(Out.compare(0, Pdf.size(), Pdf), 0);
    const std::string Path = CmdFile("texts.pdf");
    WriteFile(Path, Out);
    EXPECT_EQ(PdfPages(Path), C.Pages) << C.File;
    for (int i = 0; i < C.Pages; ++i) {
      const std::string Page = std::to_string(i + 1);
      // Each page is extracted by itself, so a text on the wrong page is noticed. The shell joins
      // the error output to the text, where the search for "rror" below finds both "Error" and
      // "error".
      const std::string Text =
          qnTestRun({"sh", "-c", "pdftotext -f " + Page + " -l " + Page + " '" + Path + "' - 2>&1"}).Output;
      EXPECT_NE(Text.find("Page " + Page + " (a) \\ žluť"), std::string::npos) << C.File << ": " << Text;
      // An empty Own is found in every text, so this check bears on one-page.pdf alone.
      EXPECT_NE(Text.find(C.Own), std::string::npos) << Text;
      EXPECT_EQ(Text.find("rror"), std::string::npos) << Text;
    }
  }
  // Refused: an update of an update, a page tree that holds itself, a cut
  // file, nothing, and texts that do not go one list per page.
  const std::string One = ReadFile(Corpus / "one-page.pdf");
  const std::string Refused[] = {ReadFile(Corpus / "refused-update.pdf"), ReadFile(Corpus / "refused-cycle.pdf"),
                                 One.substr(0, One.size() - 40), One.substr(0, One.find("xref")), ""};
  for (const std::string& Pdf : Refused) {
    std::vector<std::pair<double, double>> Sizes;
    EXPECT_FALSE(qnPdfPageSizes(Pdf, Sizes));
    std::string Out = "x";
    // One empty list would suit a file of one page, so the refusal comes from the file and not
    // from the number of lists.
    EXPECT_FALSE(qnPdfAddTexts(Pdf, {{}}, Widths, Out));
    EXPECT_EQ(Out, "");
  }
  std::string Out;
  // Here the file is good and the number of lists is wrong: two for one page.
  EXPECT_FALSE(qnPdfAddTexts(One, {{}, {}}, Widths, Out));
}

// --- the frame ----------------------------------------------------------------------

TEST_F(Commands, ActionsCarryTheirCaptionsKeysAndStates) {
  struct {
    QAction* Action;
    const char* Caption;
    std::vector<QKeySequence> Keys;
    bool Enabled;
  } Cases[] = {
      {Frame->HtmlPrintAction(), "Tisk...", {QKeySequence("Ctrl+P")}, true},
      {Frame->HtmlPrintPreviewAction(), "Náhled...", {}, true},
      {Frame->HtmlUndoAction(), "Zpět", {QKeySequence("Ctrl+Z")}, false},
      {Frame->HtmlPageSetupAction(), "Nastavení stránky", {}, true},
      {Frame->HtmlTestAction(), "Test", {QKeySequence("Shift+Ctrl+Alt+T")}, false},
      {Frame->HtmlEmailAction(), "Email", {}, true},
      {Frame->HtmlCopyAction(), "Kopírovat", {QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")}, true},
      {Frame->HtmlPasteAction(), "Vložit", {QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")}, true},
      {Frame->HtmlCutAction(), "Vyjmout", {QKeySequence("Ctrl+X"), QKeySequence("Ctrl+Del")}, true},
      {Frame->HtmlPrintNoPromptAction(), "Tisk", {}, true},
      {Frame->HtmlFormFieldsAction(), "Formulář", {QKeySequence("Ctrl+Alt+F2")}, true},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(C.Action->text().toStdString(), C.Caption);
    // The order counts too: Qt treats the first key sequence of the list as the action's main one.
    EXPECT_EQ(C.Action->shortcuts(), QList<QKeySequence>(C.Keys.begin(), C.Keys.end())) << C.Caption;
    EXPECT_EQ(C.Action->isEnabled(), C.Enabled) << C.Caption;
    EXPECT_EQ(C.Action->property("category").toString().toStdString(), "Html") << C.Caption;
  }
}

TEST_F(Commands, PageSetupIsReadAndWrittenAsTheBrowserKeepsIt) {
  // The right and bottom margins are not named here and keep the 0.750000 from SetUp, which the
  // comparison further down relies on.
  SetRegistry({{"margin_left", "1.5"}, {"margin_top", ""}, {"header", "  "}, {"footer", " "}});
  TStringList L;
  L.SetValues("margin_top", "0.3");
  L.SetValues("footer", "old");
  // Reading merges into the list: margin_left is added, margin_top keeps its 0.3 because the
  // registry's value is empty, and the list's old footer is removed.
  ReadPageSetup(&L);
  // An empty margin keeps the list's; a blank header is one blank; a blank
  // footer goes.
  EXPECT_EQ(L.Values("margin_left"), "1.5");
  EXPECT_EQ(L.Values("margin_top"), "0.3");
  EXPECT_EQ(L.Values("header"), " ");
  EXPECT_EQ(L.IndexOfName("footer"), -1);
  TStringList W;
  W.SetValues("margin_right", "2");
  W.SetValues("header", " ");
  W.SetValues("footer", "&u");
  WritePageSetup(&W);
  // Only names in the list are written, so the left margin is still 1.5 and the top one still
  // empty from the start of the test. The header of one blank is stored as an empty value.
  EXPECT_EQ(RegistrySetup(), "margin_left=1.5;margin_top=;margin_right=2;margin_bottom=0.750000;header=;footer=&u;");
  // A new frame starts with the registry's values.
  TQnHtmlExFrame Other(nullptr);
  EXPECT_EQ(Other.PageSetup->Values("margin_right"), "2");
  EXPECT_EQ(Other.PageSetup->Values("footer"), "&u");
}

TEST_F(Commands, PrintingCarriesTheFramesMarginsHeaderAndFooterAndRestoresTheRegistry) {
  std::string Body = "<h1>Report</h1>";
  // Enough paragraphs to fill at least three A4 pages with one inch margins, so that page numbers
  // and page breaks can be checked.
  for (int i = 0; i < 120; ++i) Body += "<p>Line " + std::to_string(i) + " of the report</p>";
  LoadBody(Body);
  // The header's &w prints the document's title, so the page gets one that does not occur in its
  // body.
  PageScript(*Frame, "document.title = 'Quarterly'");
  Frame->PageSetup->SetValues("margin_left", "1.0");
  Frame->PageSetup->SetValues("margin_top", "1.0");
  Frame->PageSetup->SetValues("margin_right", "1.0");
  Frame->PageSetup->SetValues("margin_bottom", "1.0");
  Frame->PageSetup->SetValues("header", "&w&bPage &p of &P");
  Frame->PageSetup->SetValues("footer", qnUtf8ToCp1250("FOOT žluťoučký&b&u"));
  // The setup above went into the frame's own list only; this is the registry as SetUp left it, to
  // be compared after the print.
  const std::string Before = RegistrySetup();
  const std::string Path = PrintToFile([&] { Frame->PrintPage(false); });
  const std::string Info = qnTestRun({"pdfinfo", Path}).Output;
  // A4 (the engine writes it to a hundredth of a point).
  ASSERT_NE(Info.find("pts (A4)"), std::string::npos) << Info;
  const int Pages = PdfPages(Path);
  EXPECT_GE(Pages, 3) << Info;
  const std::string Text = qnTestRun({"pdftotext", "-layout", Path, "-"}).Output;
  EXPECT_NE(Text.find("Quarterly"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Page 1 of " + std::to_string(Pages)), std::string::npos) << Text;
  // The last page has to carry its own number and the same total, so the total is right on later
  // pages as well as on the first.
  EXPECT_NE(Text.find("Page " + std::to_string(Pages) + " of " + std::to_string(Pages)), std::string::npos);
  EXPECT_NE(Text.find("FOOT žluťoučký"), std::string::npos) << Text;
  EXPECT_NE(Text.find(Frame->LocationUrl()), std::string::npos) << Frame->LocationUrl();
  // The page's own text stays text, on the pages the engine laid it out on.
  EXPECT_NE(Text.find("Line 0 of the report"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Line 119 of the report"), std::string::npos);
  const std::string Last = qnTestRun({"pdftotext", "-f", std::to_string(Pages), "-l", std::to_string(Pages), Path, "-"}).Output;
  EXPECT_NE(Last.find("Line 119 of the report"), std::string::npos) << Last;
  EXPECT_EQ(Last.find("Line 0 of the report"), std::string::npos);
  // The header sits in the top margin (1 inch = 72 points), the footer in
  // the bottom one.
  const std::string Box = qnTestRun({"pdftotext", "-bbox", "-f", "1", "-l", "1", Path, "-"}).Output;
  const size_t Word = Box.find(">Quarterly<");
  ASSERT_NE(Word, std::string::npos) << Box;
  // In the -bbox output the coordinates stand in the word's tag, before the word itself, so the
  // search runs backwards from it. The 6 skips yMin and the equals sign with its quote.
  const size_t YMin = Box.rfind("yMin=\"", Word);
  EXPECT_LT(std::stod(Box.substr(YMin + 6)), 72.0);
  const size_t Foot = Box.find(">FOOT<");
  ASSERT_NE(Foot, std::string::npos);
  // The coordinates grow downwards from the top of the page. A4 is 842 points high, so a word in
  // the one inch bottom margin starts below 770.
  EXPECT_GT(std::stod(Box.substr(Box.rfind("yMin=\"", Foot) + 6)), 842.0 - 72.0);
  // The registry keeps its margins; header and footer are emptied.
  EXPECT_EQ(RegistrySetup(), Before);
  // The engine's own PDF of the same layout carries the page's text within
  // the margins.
  const std::string Pdf = Frame->PagePdf(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                                      QMarginsF(1, 1, 1, 1), QPageLayout::Inch));
  WriteFile(CmdFile("bare.pdf"), Pdf);
  const std::string Bare = qnTestRun({"pdftotext", CmdFile("bare.pdf"), "-"}).Output;
  EXPECT_NE(Bare.find("Line 0 of the report"), std::string::npos);
  EXPECT_NE(Bare.find("Line 119 of the report"), std::string::npos);
  // With the same paper and margins the engine breaks the pages where the printout did, so both
  // files have the same number of pages.
  EXPECT_EQ(PdfPages(CmdFile("bare.pdf")), Pages);
}

TEST_F(Commands, PagesPaintedForAPrinterTakeItsResolutionUpTo600Dpi) {
  LoadBody("<h1>Painted</h1><p>a page for the preview</p>");
  // The preview asks for its pages to be painted; here they are painted
  // onto a printer of the given resolution that writes what it gets into a
  // file, where the page's picture shows the dots per inch it was rendered
  // at.
  struct {
    // Resolution is what the printer claims, Dpi what the page's picture should have: 1200 is held
    // at 600, and lower values are taken as they are.
    int Resolution;
    int Dpi;
  } Cases[] = {{1200, 600}, {600, 600}, {300, 300}, {96, 96}};
  for (const auto& C : Cases) {
    const std::string Path = CmdFile("painted.pdf");
    fs::remove(Path);
    int Painted = 0;
    // The hook answers in the user's place with the dialog's result. Any other dialog is rejected
    // without counting, and the check of Painted after the preview then fails.
    ModalAnswerHook = [&](QDialog& D) {
      auto* Preview = dynamic_cast<QPrintPreviewDialog*>(&D);
      if (!Preview) return int(QDialog::Rejected);
      QPrinter Target(QPrinter::HighResolution);
      Target.setOutputFormat(QPrinter::PdfFormat);
      Target.setOutputFileName(QString::fromStdString(Path));
      Target.setPageSize(QPageSize(QPageSize::A4));
      Target.setResolution(C.Resolution);
      // Emitting the preview's own signal makes the frame paint on Target, just as it would for
      // the preview's printer.
      emit Preview->paintRequested(&Target);
      ++Painted;
      return int(QDialog::Rejected);
    };
    Frame->PrintPreview();
    ASSERT_EQ(Painted, 1) << C.Resolution;
    // "page num type width height color comp bpc enc interp object ID x-ppi y-ppi ..."
    const std::string List = qnTestRun({"pdfimages", "-list", Path}).Output;
    std::istringstream Lines(List);
    std::string Line;
    std::vector<std::pair<int, int>> Ppi;
    while (std::getline(Lines, Line)) {
      std::istringstream Words(Line);
      std::vector<std::string> W;
      for (std::string X; Words >> X;) W.push_back(X);
      // Counted from 0, the type is column 2 and the two resolutions are columns 12 and 13, hence
      // at least 14 words. The heading has "type" in column 2 and the ruled line is one word, so
      // both are passed over.
      if (W.size() < 14 || W[2] != "image") continue;
      Ppi.emplace_back(std::stoi(W[12]), std::stoi(W[13]));
    }
    // A single picture is expected because the whole page is painted as one image.
    ASSERT_EQ(Ppi.size(), 1u) << List;
    // One dot of tolerance, since a picture has a whole number of pixels and the resolution worked
    // out from it need not be round.
    EXPECT_NEAR(Ppi[0].first, C.Dpi, 1) << C.Resolution << "\n" << List;
    EXPECT_NEAR(Ppi[0].second, C.Dpi, 1) << C.Resolution << "\n" << List;
  }
}

TEST_F(Commands, APrintoutThatCannotBeWrittenSaysSoInCzech) {
  // The program's own message, in the language of its windows, naming the
  // file.
  LoadBody("<p>Nothing to keep</p>");
  const std::string Path = CmdFile("missing-folder/printed.pdf");
  // Printing without a prompt asks this hook for its printer settings, so the bad path gets in
  // without a dialog.
  PrinterHook = [Path](QPrinter& P) {
    P.setOutputFormat(QPrinter::PdfFormat);
    P.setOutputFileName(QString::fromStdString(Path));
  };
  try {
    Frame->PrintPage(false);
    // Reached only when nothing was thrown. An exception of another type passes the catch below
    // and fails the test as well.
    ADD_FAILURE() << "printed into a folder that does not exist";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), qnUtf8ToCp1250("Nelze zapsat soubor ") + Path);
  }
  EXPECT_FALSE(fs::exists(Path));
}

TEST_F(Commands, ThePrintDialogDecidesAndAFailureStillRestoresTheRegistry) {
  LoadBody("<p>short</p>");
  Frame->PageSetup->SetValues("header", "HEAD");
  const std::string Before = RegistrySetup();
  std::string Seen;
  ModalAnswerHook = [&](QDialog& D) {
    // The type of the dialog is noted, so the test can tell the print dialog from any other that
    // might come up.
    Seen = dynamic_cast<QPrintDialog*>(&D) ? "print" : "other";
    return int(QDialog::Rejected);
  };
  std::string Path = PrintToFile([&] { Frame->HtmlPrintAction()->trigger(); });
  EXPECT_EQ(Seen, "print");
  // PrintToFile has set a path and removed the old file, so a missing file means that the rejected
  // dialog stopped the print.
  EXPECT_FALSE(fs::exists(Path));
  EXPECT_EQ(RegistrySetup(), Before);
  ModalAnswerHook = [](QDialog&) { return int(QDialog::Accepted); };
  Path = PrintToFile([&] { Frame->HtmlPrintAction()->trigger(); });
  EXPECT_NE(qnTestRun({"pdftotext", Path, "-"}).Output.find("HEAD"), std::string::npos);
  // No printer at all: a clear error, the registry as before.
  PrinterHook = [](QPrinter& P) {
    // Takes back the PDF output of the earlier hook: with the native format and an empty name
    // there is no printer to print on.
    P.setOutputFormat(QPrinter::NativeFormat);
    P.setPrinterName("");
  };
  try {
    Frame->PrintPage(false);
    ADD_FAILURE() << "printed without a printer";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), qnUtf8ToCp1250("Není k dispozici žádná tiskárna"));
  }
  // The failed print threw, yet the registry has to read as it did before the first of the three
  // prints.
  EXPECT_EQ(RegistrySetup(), Before);
  EXPECT_FALSE(Frame->FormFields());
}

TEST_F(Commands, PreviewShowsThePagesAndPageSetupChangesOnlyThisFrame) {
  LoadBody("<p>preview me</p>");
  int PreviewPages = -1;
  ModalAnswerHook = [&](QDialog& D) {
    if (dynamic_cast<QPrintPreviewDialog*>(&D)) {
      auto* View = D.findChild<QPrintPreviewWidget*>();
      // Read while the dialog is up, since the preview widget belongs to it. The -1 stands for a
      // dialog without such a widget and cannot be mistaken for a page count.
      PreviewPages = View ? View->pageCount() : -1;
      return int(QDialog::Rejected);
    }
    return int(QDialog::Rejected);
  };
  const std::string Before = RegistrySetup();
  Frame->HtmlPrintPreviewAction()->trigger();
  EXPECT_EQ(PreviewPages, 1);
  EXPECT_EQ(RegistrySetup(), Before);

  // Made before the dialog changes anything, so its margin shows whether the change reaches a
  // second frame.
  TQnHtmlExFrame Other(nullptr);
  // The user sets the left margin to 2 inches.
  ModalAnswerHook = [](QDialog& D) {
    auto* Setup = dynamic_cast<QPageSetupDialog*>(&D);
    if (!Setup) return int(QDialog::Rejected);
    // The margins are set on the dialog's printer and again in its input field, so that accepting
    // the dialog does not bring back the old value shown there.
    Setup->printer()->setPageMargins(QMarginsF(2, 0.5, 0.5, 0.5), QPageLayout::Inch);
    // The field may show inches or millimetres, so its value is scaled and not replaced: 0.75
    // times 2.0 / 0.75 is 2, and 19.05 mm becomes 50.8 mm, again 2 inches. This holds only for the
    // 0.75 that SetUp wrote.
    for (auto* Spin : D.findChildren<QDoubleSpinBox*>())
      if (Spin->objectName() == "leftMargin") Spin->setValue(Spin->value() * 2.0 / 0.75);
    return int(QDialog::Accepted);
  };
  Frame->HtmlPageSetupAction()->trigger();
  // The field rounds to the decimals it shows, so the margin may come back slightly off 2.
  EXPECT_NEAR(std::stod(Frame->PageSetup->Values("margin_left")), 2.0, 0.02) << Frame->PageSetup->Text();
  EXPECT_EQ(Other.PageSetup->Values("margin_left"), "0.750000");
  EXPECT_EQ(RegistrySetup(), Before);
}

TEST_F(Commands, LinksGoWhereTheRulesSayAndNowhereUnsafe) {
  TQnStandIns Tools(qnTestRoot() / "bin");
  Tools.Add("xdg-open");
  const std::string Base = qnGetBaseUrl();
  ASSERT_EQ(Base, qnInternalWs());
  // The target's name is in capitals and the link's is not, so the jump has to ignore case. The
  // tall block puts the target far below the top, where a scroll beyond 1000 can only come from a
  // jump.
  LoadBody("<a id=l1 href='#chapter2'>jump</a><a id=l2 href='" + Base +
           "/forms/x.html?a=1'>server</a><a id=l3 href='https://example.org/q'>out</a>"
           "<a id=l4 href='file:///bin/sh'>local</a><a id=l5 href='/bin/sh'>path</a>"
           "<a id=l6 href='https://example.org/w' target=_blank>window</a>"
           "<div style='height:3000px'></div><p>x</p><a id=c2 name=CHAPTER2>Second</a><p>rest</p>");
  struct TNav {
    std::vector<std::string> Urls;
    void On(TObject*, const std::string& Url) { Urls.push_back(Url); }
  } Nav;
  Frame->OnNavigate = TNavigateEvent::Of<&TNav::On>(&Nav);
  const fs::path OpenArgs = qnTestRoot() / "bin" / "xdg-open.args";
  // The click is made by script in the page's own world and does not depend on the element being
  // in view.
  auto Click = [&](const char* Id) { PageScript(*Frame, std::string("document.getElementById('") + Id + "').click()"); };

  Click("l1");
  ASSERT_TRUE(WaitFor([&] { return Frame->GetScrollPos().y() > 1000; }));
  // A jump selects the first character of its target, here the S of "Second", so the selection
  // tells where it landed.
  EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), "S");
  EXPECT_FALSE(Frame->SelectionPending());
  // The same link once more, after the page moved away: a jump again.
  PageScript(*Frame, "getSelection().removeAllRanges(); window.scrollTo(0, 0)");
  ASSERT_TRUE(WaitFor([&] { return Frame->GetScrollPos().y() == 0; }));
  // A selection left pending gives the wait below something to watch: the repeated jump has to
  // settle it as well as scroll.
  Frame->SetPendingSelection(TQnFieldSelection::Field("x"));
  Click("l1");
  ASSERT_TRUE(WaitFor([&] { return !Frame->SelectionPending() && Frame->GetScrollPos().y() > 1000; }));
  EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), "S");
  // And when the page's address returns to where it was before the engine
  // tells of its change: the engine then tells nothing, and still the link
  // jumps.
  PageScript(*Frame, "getSelection().removeAllRanges(); window.scrollTo(0, 0)");
  ASSERT_TRUE(WaitFor([&] { return Frame->GetScrollPos().y() == 0; }));
  Frame->SetPendingSelection(TQnFieldSelection::Field("x"));
  PageScript(*Frame, "var h = location.href; document.getElementById('l1').click(); history.replaceState(null, '', h)");
  ASSERT_TRUE(WaitFor([&] { return !Frame->SelectionPending() && Frame->GetScrollPos().y() > 1000; }));
  EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), "S");

  Click("l2");
  ASSERT_TRUE(WaitFor([&] { return !Nav.Urls.empty(); }));
  // The server's address is cut off: the event gets the path with its query, ready for the hosting
  // window.
  EXPECT_EQ(Nav.Urls, std::vector<std::string>{"/forms/x.html?a=1"});

  Click("l3");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(OpenArgs); }));
  // Reading the arguments has to remove their file as well, or the wait for l6 would end at once
  // on what l3 left behind.
  EXPECT_EQ(Tools.Args("xdg-open"), std::vector<std::string>{"https://example.org/q"});

  Click("l6");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(OpenArgs); }));
  EXPECT_EQ(Tools.Args("xdg-open"), std::vector<std::string>{"https://example.org/w"});

  // A local file starts nothing; a path is the server's, for the hosting
  // window; without its event the path starts nothing either.
  Click("l4");
  Click("l5");
  // The clicks come in order, so l5's address as the second entry shows that l4 before it raised
  // no event; otherwise the file address would stand there.
  ASSERT_TRUE(WaitFor([&] { return Nav.Urls.size() == 2; }));
  EXPECT_EQ(Nav.Urls[1], "/bin/sh");
  Frame->OnNavigate = nullptr;
  Click("l5");
  // The condition never holds, so this just runs the event loop for 300 ms, to give a program
  // started by mistake the time to leave its file.
  WaitFor([] { return false; }, 300);
  EXPECT_FALSE(fs::exists(OpenArgs));
  EXPECT_EQ(Nav.Urls.size(), 2u);
  // The page stays where it is.
  EXPECT_TRUE(Frame->IsDocumentReady());
  EXPECT_EQ(Frame->GetElementTag(Id("c2")), "A");
}

TEST_F(Commands, AJumpAskedWhileTheFrameWaitsOnThePageIsNotUndoneByTheWaitingCommand) {
  LoadBody("<a id=l1 href='#chapter2'>jump</a><div style='height:3000px'></div><p>x</p>"
           "<a id=c2 name=CHAPTER2>Second</a><p>rest</p>");
  // A selection left from loading could still scroll the page, so the test starts only when none
  // is pending and the page is at its top.
  ASSERT_TRUE(WaitFor([&] { return !Frame->SelectionPending(); }));
  ASSERT_EQ(Frame->GetScrollPos().y(), 0);
  // The link's click asks the frame for a field selection (of no field: the
  // page's top), which the frame takes up before the link's jump: its call
  // into the page waits while the page asks for the jump, and the selection
  // then ends with its scroll to the top. The jump comes after it, not
  // inside its wait.
  struct TOwed {
    TQnHtmlExFrame* F;
    void Click(TObject*, bool&) { F->SelectFieldLater("none"); }
  } Owed{Frame};
  Frame->OnHtmlClick = THtmlBoolEvent::Of<&TOwed::Click>(&Owed);
  PageScript(*Frame, "document.getElementById('l1').click()");
  ASSERT_TRUE(WaitFor([&] { return Frame->GetScrollPos().y() > 1000; })) << Frame->GetScrollPos().y();
  // The page asked for one jump and it was answered once, so it was neither lost during the wait
  // nor carried out twice.
  EXPECT_EQ(Frame->AnsweredQuestions("jump"), 1);
  EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), "S");
  EXPECT_FALSE(Frame->SelectionPending());
  Frame->OnHtmlClick = nullptr;
}

TEST_F(Commands, SaveAsWritesThePageWhereTheDialogSays) {
  LoadBody("<p id=p>saved text</p>");
  const std::string Path = CmdFile("saved.html");
  fs::remove(Path);
  // Cancelled: nothing is written.
  int Dialogs = 0;
  ModalAnswerHook = [&](QDialog& D) {
    EXPECT_NE(qobject_cast<QFileDialog*>(&D), nullptr);
    ++Dialogs;
    return int(QDialog::Rejected);
  };
  Frame->SaveAs();
  EXPECT_EQ(Dialogs, 1);
  // Saving runs on after SaveAs returns, so the missing file proves something only after a pause.
  WaitFor([] { return false; }, 300);
  EXPECT_FALSE(fs::exists(Path));
  ModalAnswerHook = [&](QDialog& D) {
    auto* Files = qobject_cast<QFileDialog*>(&D);
    if (!Files) return int(QDialog::Rejected);
    Files->selectFile(QString::fromStdString(Path));
    return int(QDialog::Accepted);
  };
  Frame->SaveAs();
  // The file can exist before its contents are complete, so the wait looks for the text as well.
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(Path) && ReadFile(Path).find("saved text") != std::string::npos; }, 30000));
  const std::string Saved = ReadFile(Path);
  // The id has quotes that the loaded markup lacked: what is saved is the page as the engine holds
  // it, not the text it was given.
  EXPECT_NE(Saved.find("<p id=\"p\">saved text</p>"), std::string::npos) << Saved;
}

TEST_F(Commands, GotoElementTakesTheFirstValueThatFindsAnElement) {
  LoadBody("<table><tr><td id=a>one</td><td id=y>two</td><td id=Y>three</td></tr></table><p id=x>para</p>");
  struct {
    // For td the value x is passed over, because that id belongs to the paragraph, and y is taken.
    // Empty values are skipped and blanks around a value dropped, while * accepts any tag.
    // Selected is the first letter of the element found.
    const char* Tag;
    const char* Values;
    bool Found;
    const char* Selected;
  } Cases[] = {
      {"td", "x;y", true, "t"},   {"TD", " ; Y ", true, "t"}, {"*", "x", true, "p"},
      {"td", "none;", false, ""}, {"td", "", false, ""},
  };
  for (const auto& C : Cases) {
    // Cleared before each case, so that a case which finds nothing cannot show the selection of
    // the one before.
    PageScript(*Frame, "getSelection().removeAllRanges()");
    EXPECT_EQ(Frame->GotoElement(C.Tag, "id", 0, C.Values), C.Found) << C.Values;
    EXPECT_EQ(PageScript(*Frame, "getSelection().toString()"), C.Selected) << C.Values;
  }
}

TEST_F(Commands, SelectionCopiesCutsPastesAndReplaces) {
  LoadBody("<p id=p>alpha beta gamma</p><input id=i value='field text'>");
  // Characters 6 to 10 of the paragraph, the end not included, are "beta".
  PageScript(*Frame, "var r = document.createRange(); var t = document.getElementById('p').firstChild;"
                     "r.setStart(t, 6); r.setEnd(t, 10); getSelection().removeAllRanges(); getSelection().addRange(r)");
  EXPECT_EQ(Frame->GetSelectedText(), "beta");
  QGuiApplication::clipboard()->setText("before");
  Frame->CopySelection();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "beta");
  Frame->CutSelection();
  // The blanks on both sides of the word stay, hence two in a row. The caret is left between them,
  // where the paste below puts its text.
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('p').textContent"), "alpha  gamma");
  // Nothing selected: the clipboard stays.
  PageScript(*Frame, "getSelection().collapseToStart()");
  EXPECT_EQ(Frame->GetSelectedText(), "");
  Frame->CopySelection();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "beta");
  QGuiApplication::clipboard()->setText(QString::fromUtf8("žluť"));
  Frame->PasteText();
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('p').textContent"), "alpha žluť gamma");
  // In a field the field's selection counts, and the mirror hears the value.
  PageScript(*Frame, "var i = document.getElementById('i'); i.focus(); i.setSelectionRange(0, 5)");
  EXPECT_EQ(Frame->GetSelectedText(), "field");
  // Five selected characters are replaced: "field text" becomes "new text". The value is read from
  // the mirror, so the page's message has to arrive first.
  Frame->ReplaceSelection("new");
  Sync(*Frame);
  EXPECT_EQ(Frame->GetElementValue(Id("i")), "new text");
}

TEST_F(Commands, ScriptsRunInThePageAndOtherLanguagesFail) {
  LoadBody("<p id=p>x</p>");
  Frame->ExecScript("window.ranHere = 7; document.getElementById('p').textContent = 'done'", "JavaScript");
  // The variable set by ExecScript is seen from the page's own world, so the script ran there and
  // not in a world apart.
  EXPECT_EQ(PageScript(*Frame, "String(window.ranHere)"), "7");
  // An empty language counts as JavaScript.
  Frame->ExecScript("window.ranHere = 8", "");
  EXPECT_EQ(PageScript(*Frame, "String(window.ranHere)"), "8");
  try {
    Frame->ExecScript("MsgBox 1", "VBScript");
    ADD_FAILURE() << "ran VBScript";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Script language VBScript not supported");
  }
}

TEST_F(Commands, DocumentToXmlWritesThePageAsWellFormedIndentedXml) {
  LoadBody("<p id=p title='say \"hi\"'>a &amp; b</p><!-- x -- y --><table><tr><td>c</td></tr></table>");
  const std::string Xml = Frame->DocumentToXml();
  EXPECT_EQ(Xmllint(Xml), "ok") << Xml;
  // The XML declaration is exactly 45 characters long, and nothing may stand before it.
  EXPECT_EQ(Xml.substr(0, 45), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>");
  // Two blanks per level: BODY is at 2, P at 4 and its text at 6. The ampersand and the quotes are
  // escaped again after the page had decoded them.
  EXPECT_NE(Xml.find("\r\n    <P id=\"p\" title=\"say &quot;hi&quot;\">\r\n      a &amp; b\r\n    </P>\r\n"),
            std::string::npos)
      << Xml;
  EXPECT_NE(Xml.find("<!-- x - - y -->"), std::string::npos);
  EXPECT_NE(Xml.find("<BASE href=\"" + qnInternalWs() + "\"/>"), std::string::npos);
}

TEST_F(Commands, HtmlToXmlParsesWithoutRunningOrLoading) {
  // The script, the fetch and the image's error handler would each act if the text were loaded as
  // a live page. The bytes 9E and 9D are letters of code page 1250, the encoding of both the input
  // and the XML.
  const std::string Xml = HtmlToXml(
      "<html><head><title>T</title></head><body><script>document.title='ran'; fetch('/x')</script>"
      "<img src='" + qnInternalWs() + "/never.gif' onerror=\"document.title='img'\"><p>\x9Elu\x9D & co</p></body></html>");
  EXPECT_EQ(Xmllint(Xml), "ok") << Xml;
  EXPECT_NE(Xml.find("      \x9Elu\x9D &amp; co\r\n"), std::string::npos) << Xml;
  // The script was not dropped: its source is kept in the XML as text.
  EXPECT_NE(Xml.find("document.title="), std::string::npos);
  // The clipboard's HTML the same way.
  auto* Data = new QMimeData();
  Data->setData("text/html", QByteArray("Version:1.0\r\n<HTML><BODY><b>bold</b></BODY></HTML>"));
  // The clipboard takes ownership of Data, so the test does not free it.
  QGuiApplication::clipboard()->setMimeData(Data);
  EXPECT_EQ(ClipboardHtml(), "<HTML><BODY><b>bold</b></BODY></HTML>");
  const std::string Clip = ClipboardHtmlToXml();
  EXPECT_NE(Clip.find("    <B>\r\n      bold\r\n    </B>\r\n"), std::string::npos) << Clip;
  QGuiApplication::clipboard()->setText("plain");
  // Plain text on the clipboard is not passed off as HTML; the answer is empty.
  EXPECT_EQ(ClipboardHtml(), "");
}

TEST_F(Commands, EmailHandsThePageToTheMailClientAsScreenshotHtml) {
  TQnStandIns Tools(qnTestRoot() / "bin");
  Tools.Add("xdg-email");
  LoadBody("<p>mail body</p>");
  Frame->SetCaption("Report");
  Frame->HtmlEmailAction()->trigger();
  const std::vector<std::string> Args = Tools.Args("xdg-email");
  ASSERT_GE(Args.size(), 7u);
  // The frame's caption becomes the subject of the mail and, further down, the title of the
  // attached page.
  EXPECT_EQ(Args[2], "Report");
  std::string Attachment;
  // The path is the argument after --attach; stopping one short of the end keeps that next
  // argument within the list.
  for (size_t i = 0; i + 1 < Args.size(); ++i)
    if (Args[i] == "--attach") Attachment = Args[i + 1];
  ASSERT_EQ(fs::path(Attachment).filename(), "screenshot.html");
  struct stat St {};
  ASSERT_EQ(stat(fs::path(Attachment).parent_path().c_str(), &St), 0);
  // st_mode also holds the file type, so the mask leaves the permission bits: the folder is open
  // to its owner alone.
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  const std::string Text = ReadFile(Attachment);
  EXPECT_EQ(Text.find("<!DOCTYPE HTML PUBLIC"), 0u);
  EXPECT_NE(Text.find("<title>Report</title>"), std::string::npos);
  // The style sheet's text stands in the attachment itself, so the page keeps its look where the
  // server cannot be reached.
  EXPECT_NE(Text.find(BrowserFixture("app/xsls/default.css")), std::string::npos);
  EXPECT_NE(Text.find("<p>mail body</p></body></html>"), std::string::npos);
}

TEST_F(Commands, NavigateToBlanksFramesAndGoesThroughTheLinkRules) {
  TQnStandIns Tools(qnTestRoot() / "bin");
  Tools.Add("xdg-open");
  // The inner frame starts at an address with a fragment, so that its change to plain about:blank
  // can be seen.
  LoadBody("<iframe id=f src='about:blank#one'></iframe><p>stays</p>");
  const std::string Here = Frame->LocationUrl();
  Frame->NavigateTo("https://example.org/n");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(qnTestRoot() / "bin" / "xdg-open.args"); }));
  EXPECT_EQ(Tools.Args("xdg-open"), std::vector<std::string>{"https://example.org/n"});
  EXPECT_EQ(PageScript(*Frame, "document.getElementById('f').src"), "about:blank");
  // The address went to xdg-open as a clicked link's would, and the page itself neither moved nor
  // lost its body.
  EXPECT_EQ(Frame->LocationUrl(), Here);
  EXPECT_NE(Frame->GetBodyHtml().find("stays"), std::string::npos);
}

}  // namespace
}  // namespace qn::test
