// Faults of the HTML form frame found by using it, each kept from coming
// back: the first field selected once the form's page stands, the mirror's
// active field after a refused leave, a checkbox clicked twice in a row, the
// Tab key that the page keeps for its own focus moves, and the window's
// focused control once the frame is gone.
//
// The form is tests/fixtures/gui/forms/app/forms/fields.xml; its script logs
// the form events it receives ("GetLog" answers the log and empties it).
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "qn/documents/qnDocuments.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/host/qnScripts.h"
#include "tests/browser/BrowserTestSupport.h"

namespace qn::test {
namespace {

constexpr const char* kFormFaultsData =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
    "<order><code>123</code><unit>100</unit><price>1234.5</price><paid>1</paid><note></note>"
    "<locked>fixed</locked><amount>5</amount><warned></warned><twice>1</twice><custom>c</custom>"
    "<free>f</free></order>";

class FormFaults : public TFormsSuite {
 protected:
  static void SetUpTestSuite() { StartFormsSuite("faults-prog", 39600, 39619, 800, 700); }
  void SetUp() override {
    Form = OpenDockedForm("self.exe!forms/fields.xml", kFormFaultsData, Def, Data);
    ASSERT_NE(Form, nullptr);
    Frame = Form->Frame();
    Html = Frame->HtmlFrame;
    // Opening selects the page's first field.
    ASSERT_TRUE(WaitFor([&] { return !FieldName("code").empty() && Frame->SelectedId == FieldName("code"); }))
        << Frame->SelectedId;
    OpenLog = Log();
  }
  void TearDown() override {
    if (Frame) qnCloseFrame(Frame);
    TFormsSuite::TearDown();
  }

  std::string Log() { return Form->Script()->Execute("GetLog", Variant::String(""), {}).AsString(); }
  int Field(const std::string& Name) { return Html->GetElementById("f-" + Name); }
  std::string FieldName(const std::string& Name) { return Html->FieldNameAt(Field(Name)); }
  std::string Node(const std::string& Name) { return Data->Values("/order/" + Name); }
  std::string PageActive() { return PageScript(*Html, "document.activeElement.getAttribute('qnfield') || ''"); }

  std::unique_ptr<TQnDocument> Def, Data;
  TQnHtmlForm* Form = nullptr;
  TQnHtmlFormFrame* Frame = nullptr;
  TQnHtmlExFrame* Html = nullptr;
  std::string OpenLog;
};

TEST_F(FormFaults, TheFirstFieldIsSelectedOnceTheFormsPageStands) {
  // Opening chose from the empty start page, which has no field: nothing
  // was selected. The form's own page decides (SetUp waited for it).
  const std::string First = FieldName("code");
  EXPECT_EQ(Html->GetActiveFieldName(), First);
  EXPECT_EQ(PageActive(), First);
  EXPECT_EQ(Form->SelectedOldValue(), "123");
  EXPECT_EQ(OpenLog, "Activate _1_1 123|");
}

TEST_F(FormFaults, AFieldTheOpeningScriptChoosesIsSelectedInsteadOfTheFirst) {
  // The script asks for the unit's node while it opens: that field, on the
  // page built afterwards, is the one selected.
  std::string Data2 = kFormFaultsData;
  Data2.replace(Data2.find("<order>"), 7, "<order start=\"/order/unit\">");
  std::unique_ptr<TQnDocument> Def2, Doc2;
  TQnHtmlForm* Second = OpenDockedForm("self.exe!forms/fields.xml", Data2, Def2, Doc2);
  ASSERT_NE(Second, nullptr);
  TQnHtmlFormFrame* Frame2 = Second->Frame();
  TQnHtmlExFrame* Html2 = Frame2->HtmlFrame;
  const std::string Unit = Html2->FieldNameAt(Html2->GetElementById("f-unit"));
  ASSERT_FALSE(Unit.empty());
  EXPECT_TRUE(WaitFor([&] { return Frame2->SelectedId == Unit; })) << Frame2->SelectedId;
  Sync(*Html2);
  EXPECT_EQ(Html2->GetActiveFieldName(), Unit);
  EXPECT_EQ(Second->Script()->Execute("GetLog", Variant::String(""), {}).AsString(), "Activate _1_2 100|");
  qnCloseFrame(Frame2);
}

TEST_F(FormFaults, ARefusedLeaveLeavesTheMirrorNamingThePagesActiveField) {
  // The move back to the field is selected while the move away still waits
  // for the page's answer; that older answer, which names the field left,
  // must not become the mirror's active field after the newer one.
  // A value its check refuses: the user stays in the field.
  Html->SetFieldValue(FieldName("code"), "12");
  const int Before = Html->AnsweredQuestions("focus");
  Frame->SelectFieldChecked(FieldName("unit"));
  // The move to unit, then the move back.
  ASSERT_TRUE(WaitFor([&] { return Html->AnsweredQuestions("focus") >= Before + 2; }));
  ASSERT_TRUE(WaitFor([&] { return PageActive() == FieldName("code"); })) << PageActive();
  Sync(*Html);
  EXPECT_EQ(Frame->SelectedId, FieldName("code"));
  EXPECT_EQ(Html->GetActiveFieldName(), FieldName("code"));
  EXPECT_EQ(Node("code"), "123");
  // What depends on the mirror's active field follows the page: the next
  // field after the one the user is in.
  EXPECT_EQ(Html->NextFieldName(Html->GetActiveFieldName(), false), FieldName("unit"));
  EXPECT_EQ(Log(), "");
}

TEST_F(FormFaults, ACheckboxClickedTwiceWritesTheStateTheUserSeesEachTime) {
  // The form's "On_Click" refuses clicks on this box: the page puts the box
  // back. The node had been given the clicked state; left so, the second
  // click would write that same state again while the box showed the other.
  const int Before = Html->AnsweredQuestions("click");
  PageScript(*Html, "var b = document.getElementById('f-paid'); b.click(); b.click();");
  ASSERT_TRUE(WaitFor([&] { return Html->AnsweredQuestions("click") >= Before + 2; }));
  EXPECT_EQ(Log(), "Click paid|Click paid|");
  ASSERT_TRUE(WaitFor([&] {
    Sync(*Html);
    return PageScript(*Html, "document.getElementById('f-paid').checked ? 'y' : 'n'") == "y";
  }));
  EXPECT_EQ(Node("paid"), "1");
  EXPECT_EQ(Html->GetElementValue(Field("paid")), "1");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormFaults, KeysThatTheFrameLeavesToThePageAreNoWindowShortcuts) {
  // The form's "next field" action carries Tab, the desktop's edit actions
  // Ctrl+A and Delete; were such a key left unclaimed, the window shortcut
  // would act from outside, ahead of keys typed before it and still on
  // their way into the page.
  QWidget* Proxy = Html->Browser()->focusProxy();
  ASSERT_NE(Proxy, nullptr);
  struct TCase {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Text;
  } Cases[] = {
      {Qt::Key_Tab, {}, "\t"},
      {Qt::Key_Backtab, Qt::ShiftModifier, ""},
      {Qt::Key_A, Qt::ControlModifier, ""},
      {Qt::Key_Delete, {}, ""},
      {Qt::Key_E, Qt::ShiftModifier, "E"},
  };
  for (const TCase& C : Cases) {
    QKeyEvent Override(QEvent::ShortcutOverride, C.Key, C.Modifiers, QString::fromLatin1(C.Text));
    Override.ignore();
    QCoreApplication::sendEvent(Proxy, &Override);
    EXPECT_TRUE(Override.isAccepted()) << C.Key;
  }
}

TEST_F(FormFaults, TheWindowNamesNoFocusedControlOfAFrameThatWent) {
  // A window of its own holding a second frame, its page focused.
  TQnForm Window(nullptr);
  auto* Layout = new QVBoxLayout(&Window);
  auto* Second = new TQnHtmlFormFrame(&Window);
  Layout->addWidget(Second);
  Window.resize(400, 300);
  Window.show();
  ASSERT_TRUE(WaitFor([&] { return Window.isVisible(); }));
  Second->HtmlFrame->Browser()->setFocus();
  ASSERT_TRUE(WaitFor([&] { return Window.focusWidget() != nullptr; }));
  ASSERT_TRUE(Second->isAncestorOf(Window.focusWidget()));
  const QPointer<QWidget> Focused = Window.focusWidget();
  delete Second;
  EXPECT_EQ(Window.focusWidget(), nullptr);
  EXPECT_TRUE(Focused.isNull());
}

}  // namespace
}  // namespace qn::test
