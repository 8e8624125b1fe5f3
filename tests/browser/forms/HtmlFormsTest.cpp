// HTML forms on the real web engine: opening a form into a dock site, the
// refresh pipeline (page order against an independent transformation and
// parser, how many pages each kind of request builds), preprocessing, the
// error box, and the data document going away while a page loads.
//
// The forms and style sheets are those of tests/fixtures/gui/forms/app,
// packed into the test's program file and served by the content server.
#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/host/qnModules.h"
#include "qn/host/qnScripts.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/documents/LoaderTestSupport.h"

namespace qn::test {
namespace {

constexpr const char* kHtmlFormOrders =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
    "<orders title=\"Spring\"><order><item>Apples</item><count>3</count></order>"
    "<order><item>Pears</item><count>5</count></order>"
    "<order><item>Plums &amp; &lt;figs&gt;</item><count>7</count></order><note>two <i>kinds</i></note></orders>";

class HtmlForms : public TFormsSuite {
 protected:
  static void SetUpTestSuite() {
    // A port range of this file's own, apart from the other browser tests.
    StartFormsSuite("forms-prog", 39500, 39519, 800, 600);
  }

  static std::unique_ptr<TQnDocument> Definition(const std::string& Name) {
    auto D = std::make_unique<TQnDocument>(qnNoOwner);
    D->LoadFromURL("self.exe!forms/" + Name, false);
    D->DocAccessRoot();
    return D;
  }
  static TQnDocument* Data(const std::string& Xml = kHtmlFormOrders) {
    auto* D = new TQnDocument(qnNoOwner);
    D->SetXmlString(Xml);
    return D;
  }
  // Processes events until the posted ones have run.
  static void Drain() {
    bool Done = false;
    QTimer::singleShot(0, [&] { Done = true; });
    WaitFor([&] { return Done; });
    QCoreApplication::sendPostedEvents();
  }

  // The orders form docked over a data document of the test's own.
  void OpenOrders() {
    OrdersDefinition = Definition("orders.xml");
    OrdersData.reset(Data());
    Form = qnViewForm("client", OrdersDefinition.get(), OrdersData.get());
    Frame = Form ? Form->Frame() : nullptr;
  }

  std::unique_ptr<TQnDocument> OrdersDefinition, OrdersData;
  TQnHtmlForm* Form = nullptr;
  TQnHtmlFormFrame* Frame = nullptr;
};

// The (tag, qnref, has qnfield) rows of the body's elements after the
// style element the frame puts first.
std::vector<std::string> HtmlFormMirrorRows(const TQnHtmlExFrame& Frame) {
  const TQnPageMirror& M = Frame.Mirror();
  std::vector<std::string> Rows;
  const int Body = M.BodyIndex();
  bool SkippedStyle = false;
  for (int i = Body + 1; i < M.Count() && M.IsInside(i, Body); ++i) {
    if (!SkippedStyle && M.Element(i)->Tag == "STYLE") {
      SkippedStyle = true;
      continue;
    }
    bool HasField = false;
    M.Attr(i, "qnfield", &HasField);
    Rows.push_back(M.Element(i)->Tag + " " + M.Attr(i, "qnref") + (HasField ? " field" : ""));
  }
  return Rows;
}

// The same rows from xsltproc's transformation of Xml, parsed by html5lib
// as a fragment of a body.
std::vector<std::string> HtmlFormOracleRows(const std::string& Xml, const std::string& SheetName) {
  const fs::path Dir = qnTestRoot() / "tmp";
  fs::create_directories(Dir);
  WriteFile(Dir / "data.xml", Xml);
  const fs::path Sheet = fs::path(QN_FIXTURES) / "gui" / "forms" / "app" / "forms" / SheetName;
  const TQnProcessResult T =
      qnTestRun({"/usr/bin/xsltproc", "--stringparam", "qnmode", "empty", "-o", (Dir / "page.html").string(),
                 Sheet.string(), (Dir / "data.xml").string()});
  EXPECT_EQ(T.ExitCode, 0) << T.Output;
  const TQnProcessResult R = qnTestRun(
      {"/usr/bin/python3", "-c",
       "import sys, html5lib\n"
       "frag = html5lib.parseFragment(open(sys.argv[1], 'rb').read().decode('cp1250'), container='body',"
       " namespaceHTMLElements=False)\n"
       "for e in frag.iter():\n"
       "    if not isinstance(e.tag, str) or e.tag == 'DOCUMENT_FRAGMENT': continue\n"
       "    print(e.tag.upper() + ' ' + (e.get('qnref') or '') + ('' if e.get('qnfield') is None else ' field'))\n",
       (Dir / "page.html").string()});
  EXPECT_EQ(R.ExitCode, 0) << R.Output;
  std::vector<std::string> Rows;
  size_t Start = 0;
  while (Start < R.Output.size()) {
    size_t End = R.Output.find('\n', Start);
    if (End == std::string::npos) End = R.Output.size();
    if (End > Start) Rows.push_back(R.Output.substr(Start, End - Start));
    Start = End + 1;
  }
  return Rows;
}

std::string HtmlFormBodyText(TQnHtmlExFrame& Frame) {
  return PageScript(Frame, "document.body.innerText");
}

TEST_F(HtmlForms, OpenDocksTheFormAndItsPageFollowsTheIndependentOrder) {
  auto Def = Definition("orders.xml");
  TQnDocument* D = Data();
  Form = qnViewForm("client", Def.get(), D);
  ASSERT_NE(Form, nullptr);
  Frame = Form->Frame();
  EXPECT_NE(qnDockSiteOf(Frame), nullptr);
  EXPECT_EQ(Frame->FrameCaption(), "Orders");
  // Set first, the data document got no shadow; both refresh requests of
  // the opening collapsed into the first page.
  EXPECT_EQ(Frame->ShadowDocument, nullptr);
  EXPECT_EQ(Frame->Content(), D);
  EXPECT_EQ(Frame->RefreshCount(), 1);
  EXPECT_TRUE(Form->Opened);
  EXPECT_TRUE(qnSameText(Form->ResolvedStyleSheet(), qnInternalWs() + "/forms/orders.xsl"))
      << Form->ResolvedStyleSheet();
  // The style sheet ran with "qnmode" "empty".
  EXPECT_EQ(Frame->HtmlFrame->GetElementAttr(Frame->HtmlFrame->GetElementById("mode"), "."), "empty");

  const std::vector<std::string> Expected = HtmlFormOracleRows(D->XmlString(), "orders.xsl");
  ASSERT_GT(Expected.size(), 10u);
  EXPECT_EQ(HtmlFormMirrorRows(*Frame->HtmlFrame), Expected);

  // Every bound element is found again from its node.
  int Bound = 0;
  for (int i = 0; i < Frame->HtmlFrame->ElementCount(); ++i) {
    const TQnBookmark Node = Frame->NodeOfIndex(i);
    if (!Node) continue;
    ++Bound;
    EXPECT_EQ(Frame->IndexOfNode(Node), i) << i;
  }
  EXPECT_EQ(Bound, 9);  // three rows of two fields each, and the rows
  EXPECT_EQ(Frame->NodeOfIndex(0), 0u);
  EXPECT_EQ(Frame->IndexOfNode(0), -1);
  qnCloseFrame(Frame);
  delete D;
}

TEST_F(HtmlForms, EachKindOfRequestBuildsTheNumberOfPagesItShould) {
  OpenOrders();
  ASSERT_NE(Form, nullptr);
  TQnDocument* D = OrdersData.get();
  struct TCase {
    const char* Name;
    std::function<void()> Request;
    int Pages;
  } Cases[] = {
      {"three changes in a bracket", [&] { Form->BeginUpdate(); Form->Change(); Form->Change(); Form->Change(); Form->EndUpdate(); }, 1},
      {"a change", [&] { Form->Change(); }, 1},
      {"two postpones", [&] { D->SetChanged(true); Form->Postpone(); Form->Postpone(); Drain(); }, 1},
      {"postpone without a change", [&] { Form->Postpone(); Drain(); }, 0},
      {"node inserted (2)", [&] {
         TQnDocument Row(qnNoOwner);
         Row.SetXmlString("<order><item>Figs</item></order>");
         Row.DocAccessRoot();
         D->DocAccessPath("/orders");
         D->XAddChild(&Row);
         D->DocRelease();
       }, 1},
      {"element changed (3)", [&] { D->DocAccessPath("/orders/order[1]/item"); D->SetXText("Quinces"); D->DocRelease(); }, 0},
      {"selection changed (4)", [&] { D->DocAccessPath("/orders/order[1]"); D->Select(); D->DocRelease(); }, 0},
      {"node removed (1)", [&] { D->DocAccessPath("/orders/order[4]"); D->XDelete(); D->DocRelease(); }, 1},
      {"whole document (6)", [&] { D->SetXmlString(kHtmlFormOrders); }, 1},
      {"a reply in one document bracket", [&] {
         TQnDocument Row(qnNoOwner);
         Row.SetXmlString("<order><item>x</item></order>");
         Row.DocAccessRoot();
         D->BeginUpdate();
         D->DocAccessPath("/orders");
         for (int i = 0; i < 3; ++i) D->XAddChild(&Row);
         D->DocRelease();
         D->EndUpdate();
       }, 1},
      {"the same style sheet", [&] { Form->SetStyleSheet(Form->StyleSheet()); }, 0},
      {"tree view", [&] { Form->SetTreeView(false); }, 1},
      {"soft refresh of unchanged content", [&] { Form->RefreshForm(false); }, 0},
      {"hard refresh", [&] { Form->RefreshForm(true); }, 1},
  };
  for (const TCase& C : Cases) {
    const int Before = Frame->RefreshCount();
    C.Request();
    EXPECT_EQ(Frame->RefreshCount() - Before, C.Pages) << C.Name;
    EXPECT_EQ(Form->UpdateCount, 0) << C.Name;
    EXPECT_FALSE(Form->RefreshWanted) << C.Name;
  }
  // Code 6 brought the original rows back; the reply added three.
  EXPECT_EQ(Frame->HtmlFrame->FindElementByAttribute("qnref", "_1_6", 0) >= 0, true);

  EXPECT_THROW(Form->EndUpdate(), Exception);
  EXPECT_EQ(Form->UpdateCount, 0);
  try {
    Form->EndUpdate();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unbalanced Begin/EndUpdate");
  }
  qnCloseFrame(Frame);
}

TEST_F(HtmlForms, TheSelectionFollowsItsDataNodeAcrossARefresh) {
  OpenOrders();
  ASSERT_NE(Form, nullptr);
  TQnHtmlExFrame* Html = Frame->HtmlFrame;
  // The count field of the second order, selected; a new page names its
  // fields anew, and the selection is found again by the node.
  const int Old = Html->IndexOfRef("_1_2_2");
  ASSERT_GE(Old, 0);
  const std::string Selected = Html->FieldNameAt(Old);
  Frame->SelectFieldChecked(Selected);
  ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == Selected && !Html->SelectionPending(); }));
  Form->Change();
  const int New = Html->FieldIndex(Frame->SelectedId);
  ASSERT_GE(New, 0);
  EXPECT_EQ(Html->GetElementRef(New), "_1_2_2");
  EXPECT_EQ(Form->LastSelectedId, Frame->SelectedId);
  EXPECT_EQ(Form->SelectedRef(), "_1_2_2");
  // Selecting by XPath before the form is open waits for the next refresh.
  Form->Opened = false;
  EXPECT_FALSE(Frame->SelectField("/orders/order[3]/item"));
  EXPECT_EQ(Form->PendingSelect, "/orders/order[3]/item");
  Form->Opened = true;
  Form->Change();
  EXPECT_EQ(Form->PendingSelect, "");
  EXPECT_EQ(Html->PendingSelection().Text(), "_1_3_1");
  EXPECT_TRUE(Frame->SelectField("/orders/order[1]/count"));
  EXPECT_EQ(Html->PendingSelection().Text(), "_1_1_2");
  EXPECT_FALSE(Frame->SelectField("/orders/nothing"));
  EXPECT_FALSE(Frame->SelectField("((("));
  qnCloseFrame(Frame);
}

TEST_F(HtmlForms, PreprocessElementsAreReplaced) {
  OpenOrders();
  ASSERT_NE(Form, nullptr);
  TQnDocument* D = OrdersData.get();
  // First without the graph unit's hook.
  const TQnInlineGraphHook GraphUnitHook = InlineGraphHook;
  InlineGraphHook = nullptr;
  struct TCase {
    std::string Html, Expected;
  } Cases[] = {
      {"<p>plain</p>", "<p>plain</p>"},
      {"a<PREPROCESS name=\"self.x\" arg=\"1\"></PREPROCESS>b", "a<b class=\"pp\">x:1:Spring</b>b"},
      {"<PREPROCESS name=\" SELF.Tab \" arg=\"2\"></PREPROCESS>", "<b class=\"pp\">Tab:2:Spring</b>"},
      {"<PREPROCESS name=\"report\"></PREPROCESS>", "<b class=\"pp\">report.qns::Spring</b>"},
      {"x<PREPROCESS name=\"\">gone</PREPROCESS>y", "xy"},
      {"x<PREPROCESS>gone</PREPROCESS>y", "xy"},
      {"x<PREPROCESS name=\"self.a\">no end", "x<PREPROCESS name=\"self.a\">no end"},
      {"<preprocess name=\"self.a\"></preprocess>", "<preprocess name=\"self.a\"></preprocess>"},
      {"<PREPROCESS name=\"inlinegraph\"></PREPROCESS>", "Inline graphs not available"},
      {"1<PREPROCESS name=\"self.a\"></PREPROCESS>2<PREPROCESS name=\"self.b\"></PREPROCESS>3",
       "1<b class=\"pp\">a::Spring</b>2<b class=\"pp\">b::Spring</b>3"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Frame->PreprocessHtml(C.Html, D), C.Expected) << C.Html;
  // Failures become the element's replacement: broken XML, a failing
  // handler.
  for (const std::string Html : {"<PREPROCESS name=\"self.a\"><x></PREPROCESS>",
                                 "<PREPROCESS name=\"self.fail\"></PREPROCESS>"}) {
    const std::string Out = Frame->PreprocessHtml(Html, D);
    EXPECT_FALSE(Out.empty()) << Html;
    EXPECT_EQ(Out.find("<PREPROCESS"), std::string::npos) << Out;
    EXPECT_EQ(Out.find("class=\"pp\""), std::string::npos) << Out;
  }
  // The graph unit's hook.
  InlineGraphHook = [](TQnDocument* Element, TQnDocument*) { return "<img alt=\"" + Element->XString("string(/*/@t)") + "\">"; };
  EXPECT_EQ(Frame->PreprocessHtml("<PREPROCESS name=\"InlineGraph\" t=\"g\"></PREPROCESS>", D), "<img alt=\"g\">");
  InlineGraphHook = GraphUnitHook;
  // The content's cursor is where it was.
  EXPECT_EQ(D->StackLevel(), 0);
  qnCloseFrame(Frame);
}

// The trace lines of refreshes, kept by the hook below.
std::vector<std::string> gHtmlFormTraceLines;
void HtmlFormTraceLine(const std::string& Msg, int Level) {
  if (Level == 0 && Msg.rfind("RefreshHtml: ", 0) == 0) gHtmlFormTraceLines.push_back(Msg);
}

TEST_F(HtmlForms, WithSwitchXEachStepOfARefreshIsTracedWithItsMilliseconds) {
  OpenOrders();
  ASSERT_NE(Form, nullptr);
  const TQnTraceHook Before = TraceHook.exchange(&HtmlFormTraceLine);
  gHtmlFormTraceLines.clear();
  Form->Change();
  EXPECT_EQ(gHtmlFormTraceLines, std::vector<std::string>{}) << "without the switch";
  qnParseCommandLine(std::vector<std::string>{"prog", "-X" + (qnTestRoot() / "trace").string()});
  Form->Change();
  qnParseCommandLine();
  TraceHook = Before;
  const char* Steps[] = {"Start",          "Transformation", "Preprocess",   "Assign", "WaitingTo",
                         "UpdatingFields", "Paragraphs",     "DynamicMenus", "Done"};
  ASSERT_EQ(gHtmlFormTraceLines.size(), std::size(Steps));
  long Last = 0;
  for (size_t i = 0; i < std::size(Steps); ++i) {
    const std::string& Line = gHtmlFormTraceLines[i];
    const std::string Head = std::string("RefreshHtml: ") + Steps[i] + " ";
    ASSERT_EQ(Line.rfind(Head, 0), 0u) << Line;
    ASSERT_GT(Line.size(), Head.size() + 2) << Line;
    ASSERT_EQ(Line.substr(Line.size() - 2), "ms") << Line;
    const std::string Ms = Line.substr(Head.size(), Line.size() - Head.size() - 2);
    ASSERT_EQ(Ms.find_first_not_of("0123456789"), std::string::npos) << Line;
    // Milliseconds since the start: they never go back.
    EXPECT_GE(std::stol(Ms), Last) << Line;
    Last = std::stol(Ms);
  }
  qnCloseFrame(Frame);
}

TEST_F(HtmlForms, AScriptReadsTheLastClicksRectangle) {
  OpenOrders();
  ASSERT_NE(Form, nullptr);
  Form->MouseClickRect = {5, 6, 70, -20};
  EXPECT_EQ(Form->Script()->Execute("MouseClickText", Variant::String("none"), {}).AsString(), "5,6,70,-20");
  qnCloseFrame(Frame);
}

std::vector<std::string> gHtmlFormErrorTraceLines;
void HtmlFormErrorTraceLine(const std::string& Msg, int Level) {
  if (Level == 0 && Msg.rfind("Error processing ", 0) == 0) gHtmlFormErrorTraceLines.push_back(Msg);
}

TEST_F(HtmlForms, AFailingStyleSheetShowsTheEscapedErrorBox) {
  // The box itself: the URL and the message are text, CR LF a line break.
  EXPECT_EQ(qnHtmlFormErrorBox("u<\"&>'", "a\r\n<b>"),
            "<div style=\"padding: 5px; border: 1px solid gray;background: silver;\">Error processing "
            "\"u&lt;&quot;&amp;&gt;'\":<br/><span style=\"color: red\">a<br/>&lt;b&gt;</span></div>");

  OpenOrders();
  ASSERT_NE(Form, nullptr);
  TQnHtmlExFrame* Html = Frame->HtmlFrame;
  for (const std::string Sheet : {"/forms/broken.xsl", "/forms/none.xsl?<i id=\"inj\">x</i>"}) {
    const int Before = Frame->RefreshCount();
    // The box is traced too, for the author who does not see the page.
    const TQnTraceHook Hook = TraceHook.exchange(&HtmlFormErrorTraceLine);
    gHtmlFormErrorTraceLines.clear();
    Form->SetStyleSheet(Sheet);
    TraceHook = Hook;
    EXPECT_EQ(gHtmlFormErrorTraceLines.size(), 1u) << Sheet;
    if (!gHtmlFormErrorTraceLines.empty()) {
      EXPECT_EQ(gHtmlFormErrorTraceLines[0].rfind("Error processing \"" + Form->ResolvedStyleSheet() + "\": ", 0), 0u)
          << gHtmlFormErrorTraceLines[0];
    }
    EXPECT_EQ(Frame->RefreshCount(), Before + 1) << Sheet;
    const std::string Text = HtmlFormBodyText(*Html);
    EXPECT_NE(Text.find("Error processing \"" + Form->ResolvedStyleSheet() + "\":"), std::string::npos) << Text;
    EXPECT_EQ(Html->GetElementById("inj"), -1) << Sheet;
    EXPECT_GE(Html->FindElementByAttribute("style", "color: red", 0), 0) << Sheet;
  }
  qnCloseFrame(Frame);
}

TEST_F(HtmlForms, OpeningPathsOfTheFormScript) {
  const int Frames = qnFrameCount();
  auto Def = Definition("orders.xml");
  // Refused by "On_Form_Open": no form, no frame.
  {
    std::unique_ptr<TQnDocument> D(Data("<orders refuse=\"1\"/>"));
    EXPECT_EQ(qnViewForm("client", Def.get(), D.get()), nullptr);
    EXPECT_EQ(qnFrameCount(), Frames);
  }
  // A definition whose script does not exist: the error reaches the caller
  // and the frame is gone.
  {
    TQnDocument Bad(qnNoOwner);
    Bad.SetXmlString("<form><script path=\"missing.qns\"/></form>");
    Bad.SetDocPath(Def->DocPath());
    Bad.DocAccessRoot();
    EXPECT_THROW(qnViewForm("client", &Bad, nullptr), std::exception);
    EXPECT_EQ(qnFrameCount(), Frames);
  }
  // The context module reaches the next form only.
  auto* Context = new TQnModule(qnNoOwner);
  Context->SetName("ctx");
  qnViewFormContext(Context);
  TQnHtmlForm* First = qnViewForm("client", Def.get(), nullptr);
  TQnHtmlForm* Second = qnViewForm("client", Def.get(), nullptr);
  ASSERT_TRUE(First && Second);
  EXPECT_EQ(First->Caption(), "Context ctx");
  EXPECT_EQ(Second->Caption(), "Orders");
  // Without a data document the form has one of its own.
  ASSERT_NE(Second->Document(), nullptr);
  EXPECT_EQ(Second->Document()->Owner(), Second->Frame());
  // A context module freed before the call is not used.
  qnViewFormContext(Context);
  delete Context;
  TQnHtmlForm* Third = qnViewForm("client", Def.get(), nullptr);
  ASSERT_NE(Third, nullptr);
  EXPECT_EQ(Third->Caption(), "Orders");
  for (TQnHtmlForm* F : {First, Second, Third}) qnCloseFrame(F->Frame());
}

TEST_F(HtmlForms, WithoutOptionsTheTreeViewShowsTheData) {
  auto Def = Definition("plain.xml");
  std::unique_ptr<TQnDocument> D(Data());
  Form = qnViewForm("client", Def.get(), D.get());
  ASSERT_NE(Form, nullptr);
  Frame = Form->Frame();
  EXPECT_FALSE(Form->Shadow());
  EXPECT_EQ(Form->StyleSheet(), "");
  EXPECT_TRUE(qnSameText(Form->ResolvedStyleSheet(), qnInternalWs() + "/xsls/tree.xsl"));
  EXPECT_EQ(HtmlFormMirrorRows(*Frame->HtmlFrame), HtmlFormOracleRows(D->XmlString(), "../xsls/tree.xsl"));
  // Unbound, the page says so.
  Frame->SetDataDocument(nullptr);
  EXPECT_NE(HtmlFormBodyText(*Frame->HtmlFrame).find("N/A"), std::string::npos);
  EXPECT_EQ(Form->Content(), nullptr);
  qnCloseFrame(Frame);
}

TEST_F(HtmlForms, ADataDocumentDestroyedWhileThePageLoads) {
  auto Def = Definition("plain.xml");
  Form = qnViewForm("client", Def.get(), nullptr);
  ASSERT_NE(Form, nullptr);
  Frame = Form->Frame();
  // A shadow this time: set after the definition asked for one.
  Form->SetShadow(true);
  TQnDocument* D = Data();
  Frame->SetDataDocument(D);
  ASSERT_NE(Frame->ShadowDocument, nullptr);
  // The document goes while the next page is being awaited.
  QTimer::singleShot(0, [D] { delete D; });
  const int Before = Frame->RefreshCount();
  Form->Change();
  EXPECT_EQ(Frame->DataDocument, nullptr);
  EXPECT_EQ(Frame->ShadowDocument, nullptr);
  EXPECT_GE(Frame->RefreshCount(), Before + 1);
  Form->Change();
  EXPECT_NE(HtmlFormBodyText(*Frame->HtmlFrame).find("N/A"), std::string::npos);
  // A frame closed inside its own refresh is freed only afterwards.
  QTimer::singleShot(0, [F = Frame] { qnCloseFrame(F); qnReleaseOne(); });
  std::unique_ptr<TQnDocument> Last(Data());
  Frame->SetDataDocument(Last.get());
  EXPECT_GT(qnReleaseCount(), 0);
  EXPECT_EQ(Frame->DataDocument, Last.get());
  Frame->SetDataDocument(nullptr);
}

}  // namespace
}  // namespace qn::test
