// Views wired to HTML forms on the real web engine: an inline graph of a
// form's page (its picture fetched from the content server as the page
// does), the graph view's "Data" action opening its document as a form, and
// a tree whose selection, in the context of a form, selects the form's
// field bound to the tree's node.
//
// The form is tests/fixtures/gui/forms/app/forms/orders.xml, whose style
// sheet copies any PREPROCESS element of the data into the page.
#include <QCoreApplication>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/charts/qnGraphs.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/views/qnGraphViews.h"
#include "qn/gui/views/qnTreeFrames.h"
#include "qn/host/qnModules.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/documents/LoaderTestSupport.h"
#include "tests/support/qnTestProcess.h"

namespace qn::test {
namespace {

// Orders, and the definition of a graph of their counts inside the
// PREPROCESS element the page replaces with the graph's picture.
constexpr const char* kFormViewsGraph =
    "<graph><caption>Counts</caption><width>320</width><height>200</height>"
    "<serie><caption>Count</caption><type>bar</type><color>lime</color>"
    "<path>/orders/order</path><y>count</y><l>item</l></serie></graph>";

std::string FormViewsOrders(const std::string& Extra) {
  return "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
         "<orders title=\"Graphs\"><order><item>Apples</item><count>3</count></order>"
         "<order><item>Pears</item><count>5</count></order>"
         "<order><item>Plums</item><count>7</count></order>" +
         Extra + "</orders>";
}

class FormViews : public TFormsSuite {
 protected:
  static void SetUpTestSuite() {
    // A port range of this file's own, apart from the other browser tests.
    StartFormsSuite("form-views-prog", 39580, 39599, 900, 700);
  }

  // A definition has its cursor at its element; a data document has none.
  static std::unique_ptr<TQnDocument> FormViewsDoc(const std::string& Xml, bool AtRoot = true) {
    auto D = std::make_unique<TQnDocument>(qnNoOwner);
    D->SetXmlString(Xml);
    if (AtRoot) D->DocAccessRoot();
    return D;
  }
  static std::unique_ptr<TQnDocument> OrdersForm() {
    auto D = std::make_unique<TQnDocument>(qnNoOwner);
    D->LoadFromURL("self.exe!forms/orders.xml", false);
    D->DocAccessRoot();
    return D;
  }
};

// Status line, then the body, of a GET of the content server's Path, read
// by python3's own HTTP client.
std::string FormViewsFetch(const std::string& Path, const fs::path& Body) {
  const TQnProcessResult R = qnTestRun(
      {"/usr/bin/python3", "-c",
       "import sys, urllib.request\n"
       "r = urllib.request.urlopen('http://127.0.0.1:' + sys.argv[1] + urllib.request.quote(sys.argv[2]))\n"
       "open(sys.argv[3], 'wb').write(r.read())\n"
       "print(r.status)\n",
       std::to_string(qnInternalWsPort()), Path, Body.string()});
  return R.Output;
}

std::string FormViewsFileBytes(const std::string& Path) {
  std::ifstream In(qnNativePath(Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TEST_F(FormViews, AnInlineGraphShowsItsPictureFromTheContentServer) {
  auto Def = OrdersForm();
  auto D = FormViewsDoc(
      FormViewsOrders("<PREPROCESS name=\"inlinegraph\">" + std::string(kFormViewsGraph) + "</PREPROCESS>"), false);
  TQnHtmlForm* Form = qnViewForm("client", Def.get(), D.get());
  ASSERT_NE(Form, nullptr);
  TQnHtmlFormFrame* Frame = Form->Frame();
  TQnHtmlExFrame& Html = *Frame->HtmlFrame;
  // The page's picture: loaded by the engine from the address its tag names.
  ASSERT_TRUE(WaitFor([&] {
    return PageScript(Html, "String(document.images.length > 0 && document.images[0].complete && "
                            "document.images[0].naturalWidth)") == "320";
  })) << PageScript(Html, "document.body.innerHTML");
  const std::string Src = PageScript(Html, "document.images[0].getAttribute('src')");
  EXPECT_EQ(PageScript(Html, "document.images[0].alt"), "Counts");
  ASSERT_EQ(Src.compare(0, qnTemporary().size() + 2, qnTemporary() + "QN"), 0) << Src;

  // The same address through another client: 200 and the bytes of the file,
  // which are those SaveToGif writes for the same definition and data.
  const fs::path Fetched = qnTestRoot() / "form-views-fetched.gif";
  EXPECT_EQ(FormViewsFetch(Src, Fetched), "200\n");
  const std::string Served = FormViewsFileBytes(Fetched.string());
  EXPECT_EQ(Served, FormViewsFileBytes(Src));
  TQnGraph Graph(qnNoOwner);
  auto GraphDef = FormViewsDoc(kFormViewsGraph);
  Graph.LoadFromDoc(GraphDef.get(), D.get());
  const std::string Saved = qnTemporary() + "form-views-saved.gif";
  Graph.SaveToGif(Saved, 0);
  EXPECT_EQ(Served.size(), FormViewsFileBytes(Saved).size());
  EXPECT_TRUE(Served == FormViewsFileBytes(Saved));
  EXPECT_EQ(Served.compare(0, 6, "GIF89a"), 0);
  // The data's cursor is where it was.
  EXPECT_EQ(D->StackLevel(), 0);
  qnCloseFrame(Frame);
}

TEST_F(FormViews, TheGraphViewsDataActionOpensItsDocumentAsAForm) {
  auto Params = FormViewsDoc("<view><caption>Chart</caption>" + std::string(kFormViewsGraph) + "</view>");
  TQnDocument* Data = new TQnDocument(qnNoOwner);
  Data->SetXmlString(FormViewsOrders(""));
  TQnGraphView* View = qnViewGraph("client", Params.get(), Data);
  ASSERT_NE(View, nullptr);
  TQnGraphViewFrame* GraphFrame = View->Frame();
  ASSERT_EQ(View->Document(), Data);
  const int Frames = qnFrameCount();
  GraphFrame->ViewDataAction->Execute();
  // The form, floating (in a site of its own), on the view's document.
  TQnHtmlFormFrame* FormFrame = nullptr;
  for (int i = Frames; i < qnFrameCount(); ++i)
    if (auto* F = dynamic_cast<TQnHtmlFormFrame*>(qnFrame(i))) FormFrame = F;
  ASSERT_NE(FormFrame, nullptr);
  EXPECT_EQ(FormFrame->DataDocument, Data);
  EXPECT_NE(FormFrame->window(), Window);
  // No definition: the tree page of the data.
  EXPECT_TRUE(WaitFor([&] {
    return PageScript(*FormFrame->HtmlFrame, "document.body.innerText").find("Plums") != std::string::npos;
  }));
  qnCloseFrame(FormFrame);
  qnReleaseOne();
  // The document freed: the view reads nil and the action opens nothing.
  delete Data;
  EXPECT_EQ(View->Document(), nullptr);
  const int After = qnFrameCount();
  GraphFrame->ViewDataAction->Execute();
  EXPECT_EQ(qnFrameCount(), After);
  qnCloseFrame(GraphFrame);
}

TEST_F(FormViews, ATreeInTheContextOfAFormSelectsTheFieldOfItsNode) {
  auto Def = OrdersForm();
  auto D = FormViewsDoc(FormViewsOrders(""), false);
  TQnHtmlForm* Form = qnViewForm("client", Def.get(), D.get());
  ASSERT_NE(Form, nullptr);
  TQnHtmlExFrame& Html = *Form->Frame()->HtmlFrame;
  auto Rules = FormViewsDoc(
      "<t><caption>Orders</caption><rules><root>/orders</root>"
      "<is-terminal>self::item or self::count</is-terminal>"
      "<terminal-caption>name()</terminal-caption><nonterminal-caption>string(item)</nonterminal-caption>"
      "<tree-selection-in-context>1</tree-selection-in-context></rules></t>");
  TQnTreeFormFrame Tree(nullptr);
  Tree.SetContextForm(Form);
  Tree.BeginUpdate();
  Tree.SetRules(Rules.get());
  Tree.SetData(D.get());
  Tree.EndUpdate();
  // The active field's data node, as its "qnref" names it.
  auto ActiveRef = [&] {
    const int Field = Html.GetActiveField();
    return Field < 0 ? std::string() : Html.Mirror().Attr(Field, "qnref");
  };
  struct TCase {
    const char* Caption;
    const char* Ref;  // the field selected afterwards
  } Cases[] = {{"5", "_1_2_2"}, {"Plums", "_1_3_1"}, {"3", "_1_1_2"}};
  for (const TCase& C : Cases) {
    QTreeWidgetItem* Item = nullptr;
    for (QTreeWidgetItemIterator It(Tree.TreeView1); *It; ++It)
      if ((*It)->text(0) == C.Caption && (*It)->childCount() == 0) Item = *It;
    ASSERT_NE(Item, nullptr) << C.Caption;
    EXPECT_EQ(TQnTreeFormFrame::NodeNPath(Item), C.Ref);
    Tree.TreeView1->setCurrentItem(Item);
    EXPECT_TRUE(WaitFor([&] { return ActiveRef() == C.Ref; })) << C.Caption << ": " << ActiveRef();
  }
  // A node the form's content lacks selects nothing: the field stays.
  auto Other = FormViewsDoc(FormViewsOrders("<order><item>Figs</item><count>9</count></order>"), false);
  Tree.BeginUpdate();
  Tree.SetData(Other.get());
  Tree.EndUpdate();
  for (QTreeWidgetItemIterator It(Tree.TreeView1); *It; ++It)
    if ((*It)->text(0) == "Figs") Tree.TreeView1->setCurrentItem(*It);
  ASSERT_EQ(TQnTreeFormFrame::NodeNPath(Tree.TreeView1->currentItem()), "_1_4_1");
  Sync(Html);
  EXPECT_EQ(ActiveRef(), "_1_1_2");
  EXPECT_EQ(D->StackLevel(), 0);
  qnCloseFrame(Form->Frame());
}

// A script that holds a form whose view was closed and freed sees the form
// as not Assigned, and a call on it fails saying that the object went with
// its form's view, in the script's handler and in the host's error text.
TEST_F(FormViews, ACallOnAFormWhoseViewWasClosedSaysWhyItFails) {
  auto Def = OrdersForm();
  auto D = FormViewsDoc(FormViewsOrders(""), false);
  TQnHtmlForm* Form = qnViewForm("client", Def.get(), D.get());
  ASSERT_NE(Form, nullptr);
  TQnModule Holder(qnNoOwner);
  Holder.SetScriptSource(
      "// Holder\r\nuses QnHtmlForm;\r\nvar Form: TQnHtmlForm;\r\n"
      "function Probe: String; export;\r\nbegin\r\n"
      "  if Assigned(Form) then Result := 'assigned' else Result := 'not assigned';\r\n"
      "  try Form.SelectField('/orders/order/item'); except Result := Result + ' | ' + ExceptionParam; end;\r\n"
      "end;\r\n"
      "procedure Select; export; begin Form.SelectField('/orders/order/item'); end;\r\n"
      "begin end.");
  Holder.RunScript(true);
  Holder.SetObjects("Form", Form);
  EXPECT_EQ(Holder.Execute("Probe", Variant::String(""), {}).AsString(), "assigned");
  qnCloseFrame(Form->Frame());
  qnReleaseOne();
  const std::string why = "The object was freed because its form's view was closed.";
  EXPECT_EQ(Holder.Execute("Probe", Variant::String(""), {}).AsString(), "not assigned | " + why);
  try {
    Holder.Execute("Select", Variant::Null(), {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& E) {
    EXPECT_NE(std::string(E.what()).find("Could not call proc:\r\n" + why), std::string::npos) << E.what();
  }
}

}  // namespace
}  // namespace qn::test
