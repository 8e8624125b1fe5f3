// Graph and text views: opening them into a dock site from a definition,
// their captions and documents, the chart's clicks and mark texts reaching
// the view's script, printing to PDF (read back with poppler's pdfinfo and
// pdftotext), the text's CR LF positions, closing, and mail through a
// stand-in xdg-email.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/charts/qnCharts.h"
#include "qn/gui/charts/qnGraphs.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/views/qnGraphViews.h"
#include "qn/gui/views/qnTextViews.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnScripts.h"
#include "tests/common/TestProcesses.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

// Ends in a slash because DocViewDefinition appends the bare file name.
const std::string kDocViewFixtures = std::string(QN_FIXTURES) + "/gui/graphs/";

// A global, not a fixture member, because ViewPrinterHook is given the address of a plain function
// without arguments. SetUp fills it in before each test.
std::string gDocViewPdf;

// Each call makes a new printer but aims it at the same file, so a test that prints more than once
// has to read or remove the PDF between prints.
std::unique_ptr<QPrinter> DocViewPdfPrinter() {
  auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
  p->setOutputFormat(QPrinter::PdfFormat);
  p->setOutputFileName(QString::fromStdString(gDocViewPdf));
  return p;
}

// The document has no owner, so the returned pointer alone decides when it is freed. The tests
// keep it until they end, beyond the closing of the view.
std::unique_ptr<TQnDocument> DocViewDefinition(const std::string& File) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->LoadFromFile(kDocViewFixtures + File);
  d->DocAccessRoot();
  return d;
}

// The closing "-" sends the extracted text to standard output, where qnTestRun collects it;
// -layout keeps the text placed as on the page.
std::string DocViewPdfText(const char* Tool, const std::string& Path) {
  const TQnProcessResult r = qnTestRun({Tool, "-layout", Path, "-"});
  return r.Output;
}

// Gives each test a visible dock area for the views to open into and a printer that writes a PDF.
// Teardown runs in a fixed order: the area goes first, then the frames waiting for release, then
// leftover dock forms, and the failure check comes last.
class DocViews : public ::testing::Test {
 protected:
  void SetUp() override {
    CatchHandlerFailures();
    Area = std::make_unique<TQnDockArea>();
    Area->resize(1000, 600);
    Area->show();
    std::filesystem::create_directories(qnNativePath(qnTemporary()));
    gDocViewPdf = qnTemporary() + "print.pdf";
    // A PDF left by an earlier test would spoil the check that blank text prints no file.
    std::filesystem::remove(gDocViewPdf);
    ViewPrinterHook = &DocViewPdfPrinter;
  }
  void TearDown() override {
    ViewPrinterHook = nullptr;
    // Closing a frame only queues it for release, as qnReleaseCount shows in the tests below. The
    // queue is emptied here so that the next test counts from zero.
    Area.reset();
    while (qnReleaseCount() > 0) qnReleaseOne();
    // topLevelWidgets() returns its list by value, so deleting a form does not change the list
    // being walked.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<TQnDockForm*>(w)) delete w;
    // The hook stays set until everything is destroyed, so a failure raised during the cleanup
    // also fails the test.
    ApplicationExceptionHook = nullptr;
    EXPECT_EQ(CaughtFailure(), "");
  }
  std::unique_ptr<TQnDockArea> Area;
};

TEST_F(DocViews, AGraphViewLoadsEveryGraphOfItsDefinitionAndDocks) {
  auto params = DocViewDefinition("view.xml");
  TQnGraphView* view = qnViewGraph("client", params.get(), nullptr);
  TQnGraphViewFrame* frame = view->Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(qnDockSiteOf(frame), Area->ClientDockFrame);
  // No caption in the definition: "Data"; a document of its own.
  EXPECT_EQ(view->Caption(), "Data");
  ASSERT_NE(view->Document(), nullptr);
  // The view's own document belongs to the frame, unlike the one handed in further down, which the
  // test itself deletes.
  EXPECT_EQ(view->Document()->Owner(), frame);
  // Both graphs went into the one chart.
  TQnGraph* g = view->Graph();
  // Asserted, since the next line reads the series at index 1.
  ASSERT_EQ(g->SeriesCount(), 2);
  EXPECT_EQ(g->SeriesTitle(1), "second");
  // Each graph sets the chart's title: the second has none.
  EXPECT_EQ(g->Caption(), "");
  EXPECT_EQ(g->Width(), 400);
  EXPECT_EQ(g->Chart()->parentWidget(), frame->ClientArea);
  EXPECT_NE(frame->FindAction("ViewDataAction"), nullptr);
  EXPECT_EQ(frame->ViewDataAction->Caption(), "Data");
  view->SetCaption("Renamed");
  EXPECT_EQ(frame->FrameCaption(), "Renamed");

  // A document handed in is the caller's; freed, the view reads nil.
  auto* data = new TQnDocument(qnNoOwner);
  view->SetDocument(data);
  EXPECT_EQ(view->Document(), data);
  delete data;
  EXPECT_EQ(view->Document(), nullptr);
  qnCloseFrame(frame);
}

TEST_F(DocViews, ChartClicksAndMarkTextsReachTheViewsScript) {
  auto params = DocViewDefinition("view.xml");
  TQnGraphView* view = qnViewGraph("client", params.get(), nullptr);
  TQnChart* chart = view->Graph()->Chart();
  // The click positions come from the chart's layout, so the chart must be visible and have a real
  // width before the layout is taken.
  ASSERT_TRUE(PumpUntil([&] { return chart->isVisible() && chart->width() > 50; }));
  // Each expected string holds just the latest click, so TakeLog has to empty the log as it
  // returns it.
  const auto log = [&] { return view->Execute("TakeLog", Variant::String(""), {}).AsString(); };
  const TQnChartLayout l = chart->Layout();
  ASSERT_EQ(l.Points.size(), 2u);
  // The log starts with series and point: a click on Points[0][1] reads "0,1", with "ctrl" added
  // for the modifier. A click on a legend row has no point, so row 1 reads "1,-1".
  QTest::mouseClick(chart, Qt::LeftButton, Qt::ControlModifier, l.Points[0][1].center());
  EXPECT_EQ(log(), "0,1 ctrl 2;");
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, l.Points[1][0].center());
  EXPECT_EQ(log(), "1,0 2;");
  ASSERT_EQ(l.LegendRows.size(), 2u);
  QTest::mouseClick(chart, Qt::LeftButton, Qt::NoModifier, l.LegendRows[1].center());
  EXPECT_EQ(log(), "1,-1 2;");
  // The script's mark text where it gives one, the mark's own elsewhere.
  EXPECT_EQ(chart->MarkText(0, 2), "mark 2");
  EXPECT_EQ(chart->MarkText(1, 0), "3");
  qnCloseFrame(view->Frame());
}

TEST_F(DocViews, GraphsPrintLandscapeWhenWiderThanHigh) {
  auto params = DocViewDefinition("view.xml");
  TQnGraphView* view = qnViewGraph("client", params.get(), nullptr);
  TQnGraphViewFrame* frame = view->Frame();
  EXPECT_TRUE(frame->Print(true));
  const struct {
    int Width, Height;
    bool Landscape;
  } cases[] = {{400, 300, true}, {300, 400, false}};
  // Both sizes go through the same frame and file. The old PDF is removed first, so a print that
  // wrote nothing makes pdfinfo fail instead of passing on the previous page.
  for (const auto& c : cases) {
    // The frame's layout gives the chart its size.
    frame->ClientArea->resize(c.Width, c.Height);
    view->Graph()->Chart()->resize(c.Width, c.Height);
    std::filesystem::remove(gDocViewPdf);
    frame->Print(false);
    const TQnProcessResult info = qnTestRun({"pdfinfo", gDocViewPdf});
    ASSERT_EQ(info.ExitCode, 0) << "poppler-utils missing? (tools/setup.sh)";
    const size_t at = info.Output.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info.Output;
    double w = 0, h = 0;
    // A blank in the format matches a run of blanks, so the padding pdfinfo puts after the colon
    // does no harm. A line with 842 x 595 would give w = 842 and h = 595, which counts as
    // landscape.
    ASSERT_EQ(sscanf(info.Output.c_str() + at, "Page size: %lf x %lf", &w, &h), 2) << info.Output;
    EXPECT_EQ(w > h, c.Landscape) << info.Output;
  }
  qnCloseFrame(frame);
}

TEST_F(DocViews, TheTextViewCountsLineBreaksAsTwo) {
  auto params = DocViewDefinition("text.xml");
  TQnTextView* view = qnViewText("right", params.get());
  TQnTextViewFrame* frame = view->Frame();
  EXPECT_EQ(qnDockSiteOf(frame), Area->RightDockFrame);
  EXPECT_EQ(view->Caption(), qnUtf8ToCp1250("Výpis"));
  // Print(true) is called for its answer: false while the view has no text, true once it has some.
  EXPECT_FALSE(frame->Print(true));
  view->SetText("ab\ncd\r\nef");
  // The lone line feed gains a carriage return, and the existing CR LF is not doubled.
  EXPECT_EQ(view->Text(), "ab\r\ncd\r\nef");
  EXPECT_TRUE(frame->Print(true));
  // The text has 10 characters, with breaks at 2-3 and 6-7. Values out of range are clamped: start
  // 99 reads 10, start -3 reads 0, length 100 reads 10. A start of 3 falls between CR and LF, so
  // it moves back to 2 and the selection takes the whole break, 2+2.
  const struct {
    int Start, Length;
    const char* Selected;
    int ReadStart, ReadLength;
  } cases[] = {
      {4, 2, "cd", 4, 2},   {2, 4, "\r\ncd", 2, 4}, {0, 100, "ab\r\ncd\r\nef", 0, 10},
      {99, 5, "", 10, 0},   {-3, 1, "a", 0, 1},     {3, 1, "\r\n", 2, 2},
  };
  for (const auto& c : cases) {
    // The start goes first because the length is counted from it.
    view->SetSelStart(c.Start);
    view->SetSelLength(c.Length);
    EXPECT_EQ(view->SelText(), c.Selected) << c.Start << "+" << c.Length;
    EXPECT_EQ(view->SelStart(), c.ReadStart) << c.Start << "+" << c.Length;
    EXPECT_EQ(view->SelLength(), c.ReadLength) << c.Start << "+" << c.Length;
  }
  view->SetSelStart(4);
  view->SetSelLength(2);
  // Replaces "cd" at 4 to 5 with text that holds a break of its own; the breaks around it stay.
  view->SetSelText("X\r\nY");
  EXPECT_EQ(view->Text(), "ab\r\nX\r\nY\r\nef");

  // Setting the caret beyond the visible part scrolls to it.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "line " + std::to_string(i) + "\r\n";
  view->SetText(many);
  frame->Memo1->resize(300, 100);
  view->SetSelStart(static_cast<int>(many.size()) - 5);
  EXPECT_GT(frame->Memo1->verticalScrollBar()->value(), 0);
  qnCloseFrame(frame);
}

TEST_F(DocViews, TheTextPrintsItsLinesAndNothingWhenBlank) {
  TQnTextView* view = qnViewText("client", nullptr);
  TQnTextViewFrame* frame = view->Frame();
  EXPECT_EQ(view->Caption(), "Text");
  view->SetText("   \r\n  ");
  // The text is not empty, only blanks and a break, and still no file may appear.
  frame->Print(false);
  EXPECT_FALSE(std::filesystem::exists(gDocViewPdf));
  view->SetText(qnUtf8ToCp1250("První řádek\r\n\r\n  odsazený třetí"));
  frame->Print(false);
  // pdftotext writes UTF-8, so its output is compared with the literals directly, while the view
  // takes code page 1250.
  const std::string text = DocViewPdfText("pdftotext", gDocViewPdf);
  EXPECT_NE(text.find("První řádek"), std::string::npos) << text;
  EXPECT_NE(text.find("odsazený třetí"), std::string::npos) << text;
  EXPECT_LT(text.find("První"), text.find("odsazený"));
  qnCloseFrame(frame);
}

TEST_F(DocViews, WithoutADefaultPrinterTheTextViewSaysSoInCzech) {
  // The program's own message, in the language of its windows.
  ViewPrinterHook = nullptr;
  // With a default printer the call below would really print, so the test is skipped there.
  if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a default printer";
  TQnTextView* view = qnViewText("client", nullptr);
  view->SetText("line");
  try {
    view->Frame()->Print(false);
    ADD_FAILURE() << "printed without a printer";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), qnUtf8ToCp1250("Není nastavena výchozí tiskárna"));
  }
  qnCloseFrame(view->Frame());
}

TEST_F(DocViews, CloseKeepsAFrameWhoseCloseEventSaysSo) {
  TQnTextView* view = qnViewText("client", nullptr);
  TQnTextViewFrame* frame = view->Frame();
  // The handler's caNone makes Close leave the frame alone, so nothing is queued. Without the
  // handler the same call queues the frame, and TearDown releases it.
  frame->OnClose = TCloseEvent([](void*, TObject*, TCloseAction& Action) { Action = caNone; }, nullptr);
  view->Close();
  EXPECT_EQ(qnReleaseCount(), 0);
  frame->OnClose = nullptr;
  view->Close();
  EXPECT_EQ(qnReleaseCount(), 1);
}

TEST_F(DocViews, MailHandsTheTextToTheMailClient) {
  TQnStandIns tools(qnTestRoot() / "tmp" / "bin");
  tools.Add("xdg-email");
  TQnTextView* view = qnViewText("client", nullptr);
  TQnTextViewFrame* frame = view->Frame();
  view->SetCaption(qnUtf8ToCp1250("Přehled"));
  view->SetText("one\r\ntwo");
  frame->ViewEmailAction->Execute();
  // The subject arrives in UTF-8, matching --utf8, though the caption was set in code page 1250.
  // The body shows up as two entries, split at its line feed, with the carriage return left on the
  // first.
  EXPECT_EQ(tools.Args("xdg-email"),
            (std::vector<std::string>{"--utf8", "--subject", "Přehled", "--body", "one\r", "two"}));
  EXPECT_TRUE(frame->ViewEmailAction->Enabled());
  qnCloseFrame(frame);
}

TEST_F(DocViews, ScriptsOpenBothViews) {
  TQnEngineScript script(qnNoOwner);
  TStringStream output;
  script.StdOut = &output;
  // Both views open without a definition. The text is a, CR, LF, b: start 3 with length 1 selects
  // "b", and its length is 4, which gives "Text b 4". Only the text view is closed, hence one
  // release at the end.
  script.SetSource(
      "uses Classes, QnScript, QnDocument, QnGraph, QnGraphView, QnTextView;\r\n"
      "var g: TQnGraphView; t: TQnTextView;\r\n"
      "begin\r\n"
      "  g := qnViewGraph('left', nil, nil);\r\n"
      "  g.Caption := 'Chart';\r\n"
      "  g.Graph.AddSerie('s', 'bar', clTeeColor);\r\n"
      "  WriteLn(g.Caption + ' ' + IntToStr(g.Graph.SeriesCount));\r\n"
      "  if g.Document <> nil then WriteLn('document');\r\n"
      "  t := qnViewText('client', nil);\r\n"
      "  t.Text := 'a' + #13#10 + 'b';\r\n"
      "  t.SelStart := 3; t.SelLength := 1;\r\n"
      "  WriteLn(t.Caption + ' ' + t.SelText + ' ' + IntToStr(Length(t.Text)));\r\n"
      "  t.Close;\r\n"
      "end.");
  script.RunToEnd();
  EXPECT_EQ(output.DataString(), "Chart 1\r\ndocument\r\nText b 4\r\n");
  EXPECT_EQ(qnReleaseCount(), 1);
}

}  // namespace
}  // namespace qn
