// The field binding and the field events of HTML forms on the real web
// engine and the real script engine: values written into the page in their
// display and edit forms, definitions found by match and by name path, the
// checks with their messages, leaving fields (write-back, read-only fields,
// failing checks and warnings), clicks, closing and editor results.
//
// The form is tests/fixtures/gui/forms/app/forms/fields.xml; its script logs
// the form events it receives ("GetLog" answers the log and empties it).
// Under the private X server (FormFieldsXvfb) xdotool types into the page.
#include <algorithm>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/common/qnModals.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/types/qnTypes_Editor.h"
#include "qn/host/qnActions.h"
#include "qn/host/qnScripts.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/documents/LoaderTestSupport.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn::test {
namespace {

constexpr const char* kFormFieldsData =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
    "<order><code>123</code><unit>100</unit><price>1234.5</price><paid>1</paid><note></note>"
    "<locked>fixed</locked><amount>5</amount><warned></warned><twice>1</twice><custom>c</custom>"
    "<free>f</free></order>";

std::string FormFieldsCz(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

class FormFields : public TFormsSuite {
 protected:
  static void SetUpTestSuite() { StartFormsSuite("fields-prog", 39520, 39539, 800, 700); }
  void SetUp() override {
    // The user starts in the first field (under X, of the focused window).
    Form = OpenDockedForm("self.exe!forms/fields.xml", kFormFieldsData, Def, Data);
    ASSERT_NE(Form, nullptr);
    Frame = Form->Frame();
    Html = Frame->HtmlFrame;
    ASSERT_TRUE(Select("code"));
    Log();
  }
  void TearDown() override {
    if (Frame) qnCloseFrame(Frame);
    TFormsSuite::TearDown();
  }

  // The script's log since the last call.
  std::string Log() {
    const Variant V = Form->Script()->Execute("GetLog", Variant::String(""), {});
    return V.AsString();
  }
  int Field(const std::string& Name) { return Id("f-" + Name); }
  int Id(const std::string& ElementId) { return Html->GetElementById(ElementId); }
  std::string FieldName(const std::string& Name) { return Html->FieldNameAt(Field(Name)); }
  std::string PageValue(const std::string& Name) { return Html->GetElementValue(Field(Name)); }
  std::string Node(const std::string& Name) { return Data->Values("/order/" + Name); }
  // Selects a field as the page's focus does and waits for its activation.
  bool Select(const std::string& Name) {
    const std::string Id = FieldName(Name);
    Frame->SelectFieldChecked(Id);
    return WaitFor([&] { return Frame->SelectedId == Id; });
  }
  // Tries to leave the selected field for Name; true when it was left.
  bool Leave(const std::string& Name) {
    const std::string Old = Frame->SelectedId;
    const int Before = Html->AnsweredQuestions("focus");
    Frame->SelectFieldChecked(FieldName(Name));
    // A refused leave selects the old field again, later: a second move.
    EXPECT_TRUE(WaitFor([&] {
      const int Moves = Html->AnsweredQuestions("focus") - Before;
      return Moves > 0 && (Frame->SelectedId != Old || Moves >= 2);
    })) << Name;
    if (Frame->SelectedId == Old) {
      EXPECT_EQ(PageScript(*Html, "document.activeElement.getAttribute('qnfield')"), Old) << Name;
    }
    return Frame->SelectedId != Old;
  }
  void Click(const std::string& ElementId) {
    const int Before = Html->AnsweredQuestions("click");
    PageScript(*Html, "document.getElementById('" + ElementId + "').click()");
    ASSERT_TRUE(WaitFor([&] { return Html->AnsweredQuestions("click") > Before; }));
  }

  std::unique_ptr<TQnDocument> Def, Data;
  TQnHtmlForm* Form = nullptr;
  TQnHtmlFormFrame* Frame = nullptr;
  TQnHtmlExFrame* Html = nullptr;
};


TEST_F(FormFields, EveryBoundValueGoesIntoThePageInItsFormAndInOneBatch) {
  // The first field (code) is selected: it shows its edit form, the others
  // their display forms.
  ASSERT_EQ(Frame->SelectedId, FieldName("code"));
  Form->Change();
  struct TCase {
    const char* Field;
    std::string Display, Edit;
  } Cases[] = {
      {"code", "123", "123"},
      {"unit", "100", "100"},
      {"price", "1 234.50", "1234.50"},  // Money
      {"paid", "1", "1"},                // Boolean "ano" into a checkbox
      {"note", "\xA0", ""},              // an empty SPAN keeps its height when shown
      {"warned", "", ""},                // an empty INPUT stays empty
      {"amount", "5", "5"},              // Integer through "qntype"
      {"custom", "<c:0>", "<c:1>"},      // the script's own conversion
      {"free", "f", "f"},                // no definition
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(PageValue(C.Field), C.Field == std::string("code") ? C.Edit : C.Display) << C.Field;
    // Selected, the same field shows its edit form after a rebuild.
    Frame->SelectedId = FieldName(C.Field);
    Frame->UpdateFields();
    EXPECT_EQ(PageValue(C.Field), C.Edit) << C.Field;
    Frame->SelectedId.clear();
    Frame->UpdateFields();
    EXPECT_EQ(PageValue(C.Field), C.Display) << C.Field;
  }
  // Assignments: inner text, an attribute, a name-path suffix, a target
  // that is neither.
  EXPECT_EQ(Html->GetElementAttr(Id("cap-code"), "."), FormFieldsCz("Kód"));
  EXPECT_EQ(Html->GetElementAttr(Id("cap-free"), "."), "?");  // no definition: untouched
  EXPECT_EQ(Html->GetElementAttr(Id("hint"), "title"), FormFieldsCz("Tři číslice"));
  EXPECT_EQ(Html->GetElementAttr(Id("sfx"), "title"), FormFieldsCz("Popisek ceny"));
  EXPECT_EQ(Html->GetElementAttr(Id("nowhere"), "title"), "");
  EXPECT_EQ(Html->GetElementAttr(Id("nowhere"), "."), "x");
  // The page agrees with the mirror.
  EXPECT_EQ(PageScript(*Html, "document.getElementById('f-price').value"), "1 234.50");
  EXPECT_EQ(PageScript(*Html, "document.getElementById('f-paid').checked ? 'y' : 'n'"), "y");
  // All writes of one pass travel in one batch; the cursors are back.
  Sync(*Html);
  const int Batches = Html->WriteBatchCount();
  Frame->UpdateFields();
  EXPECT_EQ(Html->WriteBatchCount(), Batches + 1);
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormFields, ANewPageSlowerThanThePagesWaitIsWaitedFor) {
  // On a loaded machine the engine may take longer than a page call's few
  // seconds to build a form's new page. With no time at all for page calls,
  // the new page's elements are still known when its content is replaced:
  // the writes that follow (the fields' values) reach them, not the elements
  // of the page before.
  TPageWait Wait(0);
  Html->SetBodyHtml("<p id=\"slow-new\">new</p><input id=\"slow-field\" type=\"text\">");
  EXPECT_GE(Html->GetElementById("slow-new"), 0);
  EXPECT_GE(Html->GetElementById("slow-field"), 0);
  EXPECT_LT(Html->GetElementById("f-code"), 0);
  Wait.Restore();
  EXPECT_EQ(Html->PageWaitsRunOut(), 0);
}

std::vector<std::string> gFormFieldsTrace;
void FormFieldsTraceLine(const std::string& Msg, int) { gFormFieldsTrace.push_back(Msg); }

TEST_F(FormFields, AnUnknownValueTypeIsToldOnceWithItsField) {
  // The value passes unconverted, as without a type; the author reads why
  // in the message strip and the trace, once per type and field.
  TQnDocument Definition(qnNoOwner);
  Definition.SetXmlString("<item><type>Datum</type></item>");
  const TQnTraceHook Before = TraceHook.exchange(&FormFieldsTraceLine);
  gFormFieldsTrace.clear();
  const std::string Told = FormFieldsCz("Neznámý typ hodnoty \"Datum\" u pole \"f1\"");
  for (int Pass = 0; Pass < 2; ++Pass) {
    std::string Value = "20240131";
    EXPECT_TRUE(Frame->ConvertValue(-1, "f1", Value, &Definition, nullptr, TQnHtmlFormFrame::dcmDataToDisplay));
    EXPECT_EQ(Value, "20240131");
  }
  std::string Value = "x";
  Frame->ConvertValue(-1, "f2", Value, &Definition, nullptr, TQnHtmlFormFrame::dcmDataToEdit);
  TraceHook = Before;
  EXPECT_EQ(std::count(gFormFieldsTrace.begin(), gFormFieldsTrace.end(), Told), 1);
  EXPECT_EQ(std::count(gFormFieldsTrace.begin(), gFormFieldsTrace.end(),
                       FormFieldsCz("Neznámý typ hodnoty \"Datum\" u pole \"f2\"")),
            1);
  EXPECT_EQ(Html->MessageText(), FormFieldsCz("Neznámý typ hodnoty \"Datum\" u pole \"f2\""));
}

TEST_F(FormFields, ValueDistanceAndValueLists) {
  struct TDistance {
    std::string A, B;
    int Distance;
  } Distances[] = {
      {"abc", "abc", 0},   {"abc", "ABC", 6},   {"abc", "ab", 1}, {"ab", "abc", 1},
      {"abc", "", 3},      {"10O", "100", 10},  {"xab", "ab", 21},
      {FormFieldsCz("řeka"), "Reka", 4}, {FormFieldsCz("Čaj"), FormFieldsCz("čaj"), 2},
  };
  for (const TDistance& D : Distances)
    EXPECT_EQ(TQnHtmlFormFrame::ValueDistance(D.A, D.B), D.Distance) << D.A << " / " << D.B;

  Def->DocAccessPath("/form/definitions/item[@match='unit']/values");
  struct TMatch {
    std::string Input;
    bool Found;
    std::string Value;
  } Matches[] = {
      {"100", true, "100"},
      {"STO", true, "100"},                         // an abbreviation, any case
      {FormFieldsCz("dvěstě"), true, "200"},        // the edit synonym
      {"2O0", true, "200"},                         // one typing error from one code
      {"1000", true, "100"},                        // one character too many
      {"10O", false, "10O"},                        // as near to 100 as to 108
      {"999", false, "999"},
      {"skupina", true, "skupina"},                 // a group's text
      {"330", true, "330"},                         // an option inside a group
      {"", true, ""},                               // the top list has no text
  };
  for (const TMatch& M : Matches) {
    std::string Value = M.Input;
    EXPECT_EQ(TQnHtmlFormFrame::MatchValueList(Value, Def.get()), M.Found) << M.Input;
    EXPECT_EQ(Value, M.Value) << M.Input;
  }
  Def->DocRelease();
  EXPECT_EQ(Def->StackLevel(), 1);
}

TEST_F(FormFields, EachCheckKindWithItsMessages) {
  TQnDocument* Params = Form->Params();
  struct TCase {
    const char* Item;
    std::string Input;
    bool Verdict;
    std::string Value, Message;
  } Cases[] = {
      {"code", "", true, "", ""},
      {"code", "123", true, "123", ""},
      {"code", "12", false, "12", FormFieldsCz("Nevyhovuje podmínce \"^(.{0}|[0-9]{3})$\"!")},
      {"unit", "sto", true, "100", ""},
      {"unit", "10O", false, "10O", FormFieldsCz("Neznámá hodnota \"10O\"!")},
      {"amount", "bad", false, "fixed", "Too bad"},
      {"amount", "odd", true, "odd", "Odd value"},
      {"amount", "quiet", false, "quiet", FormFieldsCz("Chybně vyplněná položka [CheckAmount]")},
      {"amount", "7", true, "70", ""},
      // The function decides over the regular expression before it; both
      // messages stay.
      {"warned", "quiet", false, "quiet", FormFieldsCz("Jen číslice\r\nVlastní zpráva")},
      {"warned", "odd", true, "odd", FormFieldsCz("Jen číslice\r\nOdd value")},
      {"warned", "12", true, "120", ""},
  };
  for (const TCase& C : Cases) {
    Params->DocAccessPath(std::string("/form/definitions/item[@match='") + C.Item + "']/check");
    std::string Value = C.Input, Message = "stale";
    EXPECT_EQ(Frame->SingleCheck(Value, Params, Message), C.Verdict) << C.Item << " " << C.Input;
    EXPECT_EQ(Value, C.Value) << C.Item << " " << C.Input;
    EXPECT_EQ(Message, C.Message) << C.Item << " " << C.Input;
    Params->DocRelease();
  }
  // Without a definition everything passes.
  std::string Value = "x", Message;
  EXPECT_TRUE(Frame->SingleCheck(Value, nullptr, Message));

  // The selected field: every "check" of its item, then its value type;
  // the messages go to the message strip, one line each.
  struct TSelected {
    const char* Field;
    std::string Input;
    bool Verdict;
    std::string Strip, PageAfter;
  } Selected[] = {
      {"twice", "abcd", false,
       FormFieldsCz("Nevyhovuje podmínce \"^[0-9]*$\"!\r\nNejvýše tři znaky"), "abcd"},
      {"unit", "sto", true, "", "100"},   // the list's correction reaches the page
      // The item's own check speaks first, then the type's.
      {"price", "x", false, FormFieldsCz("Cena musí být kladné číslo\r\nMusí být desetinné číslo"), "x"},
      {"free", "anything", true, "", "anything"},
      // "qntype" converts but does not check: only the item's "type" does.
      {"amount", "odd", true, "Odd value", "odd"},
  };
  for (const TSelected& S : Selected) {
    Form->SetMessageText("");
    Frame->SelectedId = FieldName(S.Field);
    Html->SetFieldValue(Frame->SelectedId, S.Input);
    Frame->AtContentPath(Html->GetElementRef(Field(S.Field)), [&] {
      Frame->FindCurrentDefinition();
      EXPECT_EQ(Frame->CheckSelectedField(), S.Verdict) << S.Field;
    });
    EXPECT_EQ(Form->MessageText(), S.Strip) << S.Field;
    EXPECT_EQ(PageValue(S.Field), S.PageAfter) << S.Field;
  }
  // Definitions by name path: "price/label" governs any node whose path ends
  // so, a pattern step "*" any step.
  Frame->AtContentPath("/order", [&] {
    EXPECT_TRUE(Frame->FindDefinition("/order/price/label"));
    EXPECT_EQ(Frame->DefinitionDocument->Values("caption"), FormFieldsCz("Popisek ceny"));
    EXPECT_TRUE(Frame->FindDefinition("/x/y/code"));
    EXPECT_FALSE(Frame->FindDefinition("/order/label"));
    EXPECT_EQ(Frame->DefinitionDocument, nullptr);
  });
  Frame->FieldTypeName = "Money";
  Frame->AtContentPath("/order/free", [&] { Frame->FindCurrentDefinition(); });
  EXPECT_EQ(Frame->FieldTypeName, "");  // every lookup forgets it
}

TEST_F(FormFields, LeavingFieldsChecksConvertsAndWritesBack) {
  // A failing check keeps the field, also at the second attempt.
  EXPECT_EQ(Form->SelectedOldValue(), "123");
  Html->SetFieldValue(FieldName("code"), "12");
  EXPECT_FALSE(Leave("unit"));
  EXPECT_EQ(Form->MessageText(), FormFieldsCz("Nevyhovuje podmínce \"^(.{0}|[0-9]{3})$\"!"));
  EXPECT_FALSE(Leave("unit"));
  EXPECT_EQ(Node("code"), "123");
  Html->SetFieldValue(FieldName("code"), "456");
  ASSERT_TRUE(Leave("unit"));
  EXPECT_EQ(Node("code"), "456");
  EXPECT_EQ(Form->MessageText(), "");
  EXPECT_EQ(Log(), "Changed _1_1 456 123|Activate _1_2 100|");
  EXPECT_EQ(Form->LastSelectedId, FieldName("unit"));
  EXPECT_EQ(Form->SelectedOldValue(), "100");
  // A list's synonym is written as its stored value.
  Html->SetFieldValue(FieldName("unit"), "sto");
  ASSERT_TRUE(Leave("price"));
  EXPECT_EQ(Node("unit"), "100");
  EXPECT_EQ(PageValue("unit"), "100");
  // Money: edit form at activation, stored form in the node, display form
  // in the page; the script gets the display form and the edit form.
  EXPECT_EQ(PageValue("price"), "1234.50");
  Log();
  Html->SetFieldValue(FieldName("price"), "99.5");
  ASSERT_TRUE(Leave("locked"));
  EXPECT_EQ(Node("price"), "99.50");
  EXPECT_EQ(PageValue("price"), "99.50");
  EXPECT_EQ(Log(), "Changed _1_3 99.50 1234.50|Activate _1_6 fixed|");
  // A read-only field never writes its node.
  Html->SetFieldValue(FieldName("locked"), "zzz");
  ASSERT_TRUE(Leave("warned"));
  EXPECT_EQ(Node("locked"), "fixed");
  EXPECT_EQ(PageValue("locked"), "fixed");
  EXPECT_EQ(Log(), "Activate _1_8 |");
  // A warning stops the user once.
  Html->SetFieldValue(FieldName("warned"), "odd");
  EXPECT_FALSE(Leave("free"));
  EXPECT_EQ(Form->MessageText(), FormFieldsCz("Jen číslice\r\nOdd value"));
  ASSERT_TRUE(Leave("free"));
  EXPECT_EQ(Node("warned"), "odd");
  Log();
  // An error of "On_Form_FieldChanged" goes to the message strip; the value
  // is written.
  Html->SetFieldValue(FieldName("free"), "boom");
  ASSERT_TRUE(Leave("code"));
  EXPECT_EQ(Node("free"), "boom");
  EXPECT_NE(Form->MessageText(), "");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormFields, ValuesWithControlBytesShowTheirFieldsAndWriteBackUnchanged) {
  // Documents keep control bytes in values; the page is built from such data
  // all the same, and a value goes into its field and back byte for byte.
  const std::string value = "a\x01" "b\x1B[1m";
  Data->SetValues("/order/free", value);
  Data->SetValues("/order/note", value);
  Form->Change();
  ASSERT_EQ(Html->GetBodyHtml().find("Error processing"), std::string::npos) << Html->GetBodyHtml();
  ASSERT_GT(Field("free"), 0);
  ASSERT_TRUE(WaitFor([&] { return PageValue("free") == value; })) << PageValue("free");
  EXPECT_EQ(PageValue("note"), value);
  ASSERT_TRUE(Select("free"));
  EXPECT_EQ(Form->SelectedOldValue(), value);
  ASSERT_TRUE(Leave("code"));
  EXPECT_EQ(Node("free"), value);
  ASSERT_TRUE(Select("free"));
  Html->SetFieldValue(FieldName("free"), value + "\x02");
  ASSERT_TRUE(Leave("code"));
  EXPECT_EQ(Node("free"), value + "\x02");
  EXPECT_EQ(PageValue("free"), value + "\x02");
}

TEST_F(FormFields, AnUnmodifiedFieldWhoseCheckFailsMayBeLeftUnlessTheScriptSaysNo) {
  ASSERT_TRUE(Select("unit"));
  Data->DocAccessPath("/order/code");
  Data->SetXText("12");  // a stored value that its check refuses
  Data->DocRelease();
  ASSERT_TRUE(Select("code"));
  EXPECT_EQ(PageValue("code"), "12");
  // The check's message is new: the user stays once, then may go.
  EXPECT_FALSE(Leave("unit"));
  ASSERT_TRUE(Leave("unit"));
  Form->SetCanLeaveUnmodified(false);
  ASSERT_TRUE(Select("code"));
  EXPECT_FALSE(Leave("unit"));
  EXPECT_FALSE(Leave("unit"));
}

TEST_F(FormFields, ClicksButtonsAndCheckboxes) {
  // A checkbox writes "1" or "0" into its node at once, then "On_Click";
  // the script refuses this one, and the box and its node go back.
  Click("f-paid");
  EXPECT_EQ(Node("paid"), "1");
  EXPECT_EQ(Log().find("Click paid|"), 0u);
  EXPECT_EQ(PageValue("paid"), "1");
  // Nested bound elements: the innermost first, the walk stops at the first
  // true answer.
  Click("inner");
  EXPECT_EQ(Log(), "Click code|");
  const int InnerWidth = std::stoi(PageScript(*Html, "document.getElementById('inner').offsetWidth"));
  EXPECT_EQ(Form->MouseClickRect.Right, InnerWidth);
  Click("plain");
  const std::string Walk = Log();
  EXPECT_NE(Walk.find("Click order|"), std::string::npos) << Walk;
  // A button: its name, Content on its node.
  Click("go");
  EXPECT_EQ(Log(), "Button go unit|");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormFields, ClosingAsksTheScriptAndTellsItOnce) {
  EXPECT_TRUE(Frame->CanClose(false));
  EXPECT_EQ(Log(), "CloseQuery 0|");
  Data->SetAttrs("/order", "keep", "1");
  EXPECT_FALSE(Frame->CanClose(true));
  EXPECT_EQ(Log(), "CloseQuery 1|");
  Frame->FrameClosing();
  Frame->FrameClosing();
  EXPECT_EQ(Log(), "Close|");
}

TEST_F(FormFields, ClosingWritesTheEditStillInTheFieldBackFirst) {
  // A typed value its check refuses keeps the form open with the message,
  // and the node as it was; the script is not asked.
  Html->SetFieldValue(FieldName("code"), "45");
  EXPECT_FALSE(Frame->CanClose(false));
  EXPECT_EQ(Form->MessageText(), FormFieldsCz("Nevyhovuje podmínce \"^(.{0}|[0-9]{3})$\"!"));
  EXPECT_EQ(Node("code"), "123");
  EXPECT_EQ(Log(), "");
  // Typed and not left: the close query finds it in the node.
  Html->SetFieldValue(FieldName("code"), "456");
  EXPECT_TRUE(Frame->CanClose(false));
  EXPECT_EQ(Node("code"), "456");
  EXPECT_EQ(Log(), "Changed _1_1 456 123|CloseQuery 0|");
}

TEST_F(FormFields, AnActionWritesTheEditBackBeforeItRunsUnlessItThrowsTheEditAway) {
  // An action of the form: its handler finds the typed value in the node.
  TAction Probe(Form);
  std::string Seen;
  struct TProbe {
    static void Run(void* Data, TObject*) {
      auto* P = static_cast<std::pair<std::string*, TQnDocument*>*>(Data);
      *P->first = P->second->Values("/order/code");
    }
  };
  std::pair<std::string*, TQnDocument*> Target{&Seen, Data.get()};
  Probe.OnExecute = TNotifyEvent(&TProbe::Run, &Target);
  Html->SetFieldValue(FieldName("code"), "789");
  EXPECT_TRUE(Probe.Execute());
  EXPECT_EQ(Seen, "789");
  EXPECT_EQ(Frame->SelectedId, FieldName("code"));
  // A value its check refuses: the message, and the action does not run.
  Seen.clear();
  Html->SetFieldValue(FieldName("code"), "78");
  EXPECT_FALSE(Probe.Execute());
  EXPECT_EQ(Seen, "");
  EXPECT_EQ(Form->MessageText(), FormFieldsCz("Nevyhovuje podmínce \"^(.{0}|[0-9]{3})$\"!"));
  EXPECT_EQ(Node("code"), "789");
  // Zpět puts the value of the activation back without writing anything.
  Log();
  Frame->FormUndoAction->Execute();
  EXPECT_EQ(PageValue("code"), "123");
  EXPECT_EQ(Node("code"), "789");
  EXPECT_EQ(Log(), "");
  // Typed back to the activation's text after a commit: written back too.
  EXPECT_TRUE(Probe.Execute());
  EXPECT_EQ(Seen, "123");
}

TEST_F(FormFields, WhatAPageScriptSetsIsWhatTheFormReads) {
  // A page script sets a field and a checkbox without any event.
  PageScript(*Html, "document.getElementById('f-code').value = '321';"
                    "document.getElementById('f-paid').checked = false; 1");
  // The field export asks the page.
  TStringList Fields;
  Html->AssignFieldsTo(&Fields);
  EXPECT_EQ(Fields.Values(FieldName("code")), "321");
  EXPECT_EQ(Form->SelectedValue(), "321");
  EXPECT_EQ(PageValue("paid"), "0");
  // Leaving the field writes what the page shows.
  ASSERT_TRUE(Leave("unit"));
  EXPECT_EQ(Node("code"), "321");
  EXPECT_EQ(Log(), "Changed _1_1 321 123|Activate _1_2 100|");
}

TEST_F(FormFields, TheScriptReadsTheSelectionAndTypesAtTheCaret) {
  PageScript(*Html, "var e = document.getElementById('f-code'); e.focus(); e.setSelectionRange(1, 2); 1");
  EXPECT_EQ(Form->Script()->Execute("SelectionText", Variant::String("none"), {}).AsString(), "2");
  const Variant Typed[] = {Variant::String("77")};
  Form->Script()->Execute("TypeAtCaret", Variant::Null(), Typed);
  EXPECT_EQ(PageValue("code"), "1773");
  EXPECT_EQ(Form->Script()->Execute("CaretValue", Variant::String("none"), {}).AsString(), "1773");
  // Nothing selected: the empty text.
  PageScript(*Html, "document.getElementById('f-code').setSelectionRange(0, 0); 1");
  EXPECT_EQ(Form->Script()->Execute("SelectionText", Variant::String("none"), {}).AsString(), "");
}

TEST_F(FormFields, EditorResults) {
  ASSERT_TRUE(Select("free"));
  struct TCase {
    std::string Result, Page;
  } Cases[] = {
      {" plain ", "plain"},
      {"d$(_DATE_)", "d" + qnFormatDateTime(qnNow(), "yyyymmdd")},
      {"$(_datetime_)", qnFormatDateTime(qnNow(), "yyyymmddhhnnss")},
      {"a$(other)b", "ab"},
      {"ab$(x", "ab$(x"},  // no end: kept, and no endless loop
  };
  for (const TCase& C : Cases) {
    std::string Value = C.Result;
    Frame->ApplyEditorResult(Value);
    // The clock may pass a second between the two readings.
    EXPECT_EQ(PageValue("free").substr(0, 12), C.Page.substr(0, 12)) << C.Result;
  }
  // A path, "~" and elements: the children of that name are replaced below
  // the node, in one change.
  const int Pages = Frame->RefreshCount();
  Frame->AtContentPath("/order", [&] {
    std::string Value = ". ~<note>n1</note><extra>e</extra>";
    Frame->ApplyEditorResult(Value);
  });
  EXPECT_EQ(Frame->RefreshCount(), Pages + 1);
  EXPECT_EQ(Data->Count("/order/note"), 1);
  EXPECT_EQ(Node("note"), "n1");
  EXPECT_EQ(Node("extra"), "e");
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormFields, TheTypeEditorFillsTheSelectedField) {
  struct TCase {
    const char* Field;
    int Answer;
    const char* Typed;
    bool Result;
    std::string Page;
  } Cases[] = {
      {"price", kQnTypeOk, "55", true, "55.00"},
      {"price", kQnTypeCancel, "66", true, "55.00"},
      {"free", kQnTypeOk, "x", false, "f"},  // no value type: no editor
  };
  for (const TCase& C : Cases) {
    ASSERT_TRUE(Select(C.Field)) << C.Field;
    int Shown = 0;
    ModalAnswerHook = [&](QDialog& Dialog) {
      auto& Popup = dynamic_cast<TQnTypeEditForm&>(Dialog);
      Popup.Frame->SetValue(C.Typed);
      ++Shown;
      return C.Answer;
    };
    bool Result = false;
    Frame->AtContentPath(Form->SelectedRef(), [&] { Result = Frame->RunTypeEditor(); });
    ModalAnswerHook = nullptr;
    // The popup had the focus; the form's window takes it back.
    Window->activateWindow();
    WaitFor([&] { return Window->isActiveWindow(); });
    EXPECT_EQ(Result, C.Result) << C.Field << " " << C.Answer;
    EXPECT_EQ(Shown, C.Result ? 1 : 0) << C.Field;
    EXPECT_EQ(PageValue(C.Field), C.Page) << C.Field << " " << C.Answer;
  }
  EXPECT_EQ(Data->StackLevel(), 0);
}

TEST_F(FormFields, ScriptMembersAndResize) {
  // The script sees the current definition and converts with DisplayValue.
  ASSERT_TRUE(Select("price"));
  Frame->AtContentPath(Form->SelectedRef(), [&] { Frame->FindCurrentDefinition(); });
  EXPECT_EQ(Frame->DisplayValue(), "1234.50");
  Frame->SetDisplayValue("7");
  EXPECT_EQ(PageValue("price"), "7");
  Frame->UndoField();
  EXPECT_EQ(PageValue("price"), "1234.50");
  // "On_Form_Resize" gets the browser frame's size.
  Window->resize(700, 650);
  ASSERT_TRUE(WaitFor([&] {
    return Form->Script()->Execute("GetSize", Variant::String(""), {}).AsString() ==
           std::to_string(Html->width()) + "x" + std::to_string(Html->height());
  }));
  // Clearing empties every bound node.
  Frame->ClearFields();
  for (const char* Name : {"code", "unit", "free", "custom"}) EXPECT_EQ(Node(Name), "") << Name;
}

// Typed by xdotool under the private X server.
class FormFieldsXvfb : public FormFields {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server";
    FormFields::SetUp();
  }
  bool UserClick(const std::string& Name) {
    const TQnScreenRect R = Html->ElementScreenRect(Field(Name));
    return XdoTool({"mousemove", QString::number((R.Left + R.Right) / 2), QString::number((R.Top + R.Bottom) / 2),
                    "click", "1"});
  }
};

TEST_F(FormFieldsXvfb, TypedValuesAreCheckedConvertedAndWrittenBack) {
  ASSERT_TRUE(UserClick("price"));
  ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == FieldName("price"); }));
  ASSERT_TRUE(XdoTool({"key", "ctrl+a"}));
  ASSERT_TRUE(XdoTool({"type", "--delay", "5", "77.25"}));
  ASSERT_TRUE(WaitFor([&] {
    Sync(*Html);
    return PageValue("price") == "77.25";
  })) << PageValue("price");
  Log();
  // A read-only field takes no keys.
  ASSERT_TRUE(UserClick("locked"));
  ASSERT_TRUE(WaitFor([&] { return Frame->SelectedId == FieldName("locked"); }));
  EXPECT_EQ(Node("price"), "77.25");
  EXPECT_EQ(PageValue("price"), "77.25");
  EXPECT_EQ(Log(), "Changed _1_3 77.25 1234.50|Activate _1_6 fixed|");
  const int Keys = Html->AnsweredQuestions("keypress");
  ASSERT_TRUE(XdoTool({"type", "--delay", "5", "xyz"}));
  ASSERT_TRUE(WaitFor([&] { return Html->AnsweredQuestions("keypress") >= Keys + 3; }));
  Sync(*Html);
  EXPECT_EQ(PageValue("locked"), "fixed");
}

}  // namespace
}  // namespace qn::test
