// The page's fields: which elements are fields, their names, values and
// search, navigation, selection, the form-fields mode and the export and
// import of values.
#include "platform/rtl/rtlLists.h"
#include "tests/browser/BrowserTestSupport.h"

namespace qn::test {
namespace {

class Fields : public TBrowserTest {
 protected:
  void SetUp() override {
    TBrowserTest::SetUp();
    LoadBody(BrowserFixture("bodies/form.html"));
  }
  int Field(const std::string& Name) { return Frame->FindElementByAttribute("qnfield", Name, 0); }
};

// A field selection and the text a script writes for it: ESC none, "*" the
// next field, a name or NPath, "!" and a note after it; the empty name
// selects no field.
TEST(FieldsText, FieldSelectionsAndTheirText) {
  struct TCase {
    std::string Text;
    TQnFieldSelection Selection;
    std::string Written;  // the text written back
  } Cases[] = {
      {kQnEsc, TQnFieldSelection(), kQnEsc},
      {"*", TQnFieldSelection::Next(), "*"},
      {"", TQnFieldSelection::Field(""), ""},
      {"f12", TQnFieldSelection::Field("f12"), "f12"},
      {"_1_3_1", TQnFieldSelection::Field("_1_3_1"), "_1_3_1"},
      {"_1_2!FormTypeEditorAction", TQnFieldSelection::Field("_1_2", "FormTypeEditorAction"),
       "_1_2!FormTypeEditorAction"},
      {"f1!", TQnFieldSelection::Field("f1"), "f1"},
      {"!Note", TQnFieldSelection::Field("", "Note"), "!Note"},
  };
  for (const TCase& C : Cases) {
    const TQnFieldSelection S = TQnFieldSelection::FromText(C.Text);
    EXPECT_TRUE(S == C.Selection) << C.Text;
    EXPECT_EQ(S.Text(), C.Written) << C.Text;
    EXPECT_EQ(S.IsNone(), C.Text == kQnEsc) << C.Text;
    EXPECT_EQ(S.IsNext(), C.Text == "*") << C.Text;
  }
  EXPECT_EQ(TQnFieldSelection::Field("a", "b").Name(), "a");
  EXPECT_EQ(TQnFieldSelection::Field("a", "b").Note(), "b");
}

TEST_F(Fields, WhichElementsAreFields) {
  struct TCase {
    std::string Field;
    bool Off, On;  // editable with the form-fields mode off and on
  } Cases[] = {
      {"first", false, true},    // a TD with a field name: only in the mode
      {"second", true, true},    // an INPUT: always
      {"stopped", false, false}, // below QNSTOP 0
      {"notstopped", true, true},// below QNSTOP x: not a "false" value
      {"img", false, false},     // not a field tag
      {"memo", true, true},
      {"btn", true, true},
  };
  for (bool Mode : {false, true}) {
    Frame->SetFormFields(Mode);
    for (const TCase& C : Cases) EXPECT_EQ(Frame->IsEditableField(Field(C.Field)), Mode ? C.On : C.Off) << C.Field << " mode " << Mode;
  }
  EXPECT_FALSE(Frame->IsEditableField(-1));
  EXPECT_TRUE(Frame->IsStopped(Field("stopped")));
  EXPECT_FALSE(Frame->IsStopped(Field("first")));  // QNSTOP yes
}

TEST_F(Fields, ValuesByKindOfElement) {
  struct TCase {
    std::string Field, Read, Write, ReadBack, PageCheck, PageValue;
  } Cases[] = {
      {"second", "two", "zwei", "zwei", "f.value", "zwei"},
      {"flag", "1", "ano", "1", "String(f.checked)", "true"},
      {"flag", "1", "x", "0", "String(f.checked)", "false"},
      {"pick", "y", "x", "x", "f.value", "x"},
      {"img", "ok", "no", "no", "f.getAttribute('src')", "/builtinimg/no.gif"},
      {"first", "one", "jedna", "jedna", "f.textContent", "jedna"},
      {"memo", "line", "text", "text", "f.value", "text"},
  };
  for (const TCase& C : Cases) {
    const int I = Field(C.Field);
    EXPECT_EQ(Frame->GetElementValue(I), C.Read) << C.Field;
    Frame->SetElementValue(I, C.Write);
    EXPECT_EQ(Frame->GetElementValue(I), C.ReadBack) << C.Field;
    // By name where the element is a field (an image is not).
    if (C.Field != "img") {
      EXPECT_EQ(Frame->GetFieldValue(C.Field), C.ReadBack) << C.Field;
    }
    EXPECT_EQ(PageScript(*Frame, "var f=document.querySelector('[qnfield=" + C.Field + "]'); " + C.PageCheck), C.PageValue)
        << C.Field;
  }
  EXPECT_EQ(Frame->GetElementValue(-1), "");
  Frame->SetElementValue(-1, "ignored");
}

TEST_F(Fields, FindingFieldsByNameAndReference) {
  // Two fields of one name: the search starts where the last one ended.
  const int First = Frame->FindField("dup");
  EXPECT_EQ(Frame->GetElementAttr(First, "."), "early");
  EXPECT_EQ(Frame->FindField("DUP"), First);
  Frame->LastFieldIndex = First + 1;
  EXPECT_EQ(Frame->GetElementAttr(Frame->FindField("xyz_none"), "."), "");
  // The cache holds the first index seen for a name.
  Frame->LastFieldIndex = First + 1;
  EXPECT_EQ(Frame->FindField("dup"), First);
  // Through the reference, which needs a field name as well.
  EXPECT_EQ(Frame->FieldNameAt(Frame->FindField("/a/second")), "second");
  EXPECT_EQ(Frame->FindField("/a/norefield"), -1);
  EXPECT_EQ(Frame->FindField(""), -1);
  EXPECT_EQ(Frame->FindField(kQnEsc), -1);
  for (const auto& [Name, Index] : Frame->FieldNames) EXPECT_NE(Name[0], '_');
  EXPECT_EQ(Frame->IndexOfRef("/a/flag"), Field("flag"));
  EXPECT_EQ(Frame->IndexOfRef("/A/FLAG"), -1);
  EXPECT_EQ(Frame->GetElementRef(Field("flag")), "/a/flag");
  EXPECT_EQ(Frame->FieldNameAt(-1), "");
}

TEST_F(Fields, NavigationStopsAtTheEnds) {
  struct TCase {
    std::string From;
    bool IncludeSelf;
    std::string Next;
  } Cases[] = {
      {"", false, "second"}, {"second", false, "flag"}, {"second", true, "second"},
      {"flag", false, "pick"}, {"memo", false, "btn"}, {"btn", false, ""},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Frame->NextFieldName(C.From, C.IncludeSelf), C.Next) << C.From;
  EXPECT_EQ(Frame->PriorFieldName("second"), "");
  EXPECT_EQ(Frame->PriorFieldName("flag"), "second");
  EXPECT_EQ(Frame->PriorFieldName("btn"), "memo");
  EXPECT_EQ(Frame->NextRefName("/a/second", false), "/a/flag");
  EXPECT_EQ(Frame->NextRefName("/a/second", true), "/a/second");
  EXPECT_EQ(Frame->NextRefName("", false), "/a/second");
}

TEST_F(Fields, SelectingFieldsFocusesThemOrReportsThemMissing) {
  struct TLog {
    int Missing = 0;
    std::string Note;
    void OnMissing(TObject*, bool&) { ++Missing; }
    void OnNote(TObject*, const std::string& N) { Note = N; }
  } Log;
  Frame->OnFieldMissing = THtmlBoolEvent::Of<&TLog::OnMissing>(&Log);
  Frame->OnFieldNote = TFieldNoteEvent::Of<&TLog::OnNote>(&Log);
  Frame->ClearPendingSelection();
  Frame->SelectFieldNow("second!Zkontrolujte");
  EXPECT_EQ(Frame->GetActiveFieldName(), "second");
  EXPECT_EQ(Log.Note, "Zkontrolujte");
  EXPECT_EQ(Log.Missing, 0);
  EXPECT_EQ(PageScript(*Frame, "document.activeElement.getAttribute('qnfield')"), "second");
  Frame->SelectFieldNow("nothing");
  EXPECT_EQ(Log.Missing, 1);
  EXPECT_EQ(Frame->GetActiveField(), -1);
  EXPECT_EQ(PageScript(*Frame, "document.activeElement.tagName"), "BODY");
  // "*" selects the field after the active one, at the next turn of the loop.
  Frame->SelectFieldNow("flag");
  Frame->SelectFieldLater("*");
  ASSERT_TRUE(WaitFor([&] { return !Frame->SelectionPending(); }));
  EXPECT_EQ(Frame->GetActiveFieldName(), "pick");
}

TEST_F(Fields, FormFieldsModeMarksTextFields) {
  Frame->HtmlFormFieldsAction()->trigger();
  EXPECT_TRUE(Frame->FormFields());
  const int First = Field("first"), Dup = Field("dup"), Second = Field("second");
  EXPECT_EQ(Frame->GetElementAttr(First, "class"), "qnfield_a");
  EXPECT_EQ(Frame->GetElementAttr(Dup, "class"), "qnfield_a");
  EXPECT_EQ(Frame->GetElementAttr(Second, "class"), "");  // a control keeps its class
  EXPECT_EQ(PageScript(*Frame, "document.querySelector('[qnfield=first]').isContentEditable"), "true");
  // Survives a new body: the fields of the new content are marked.
  LoadBody("<span qnfield=later>x</span>");
  EXPECT_TRUE(Frame->FormFields());
  EXPECT_EQ(Frame->GetElementAttr(Field("later"), "class"), "qnfield_a");
  Frame->SetFormFields(false);
  EXPECT_EQ(Frame->GetElementAttr(Field("later"), "class"), "qnfield_p");
  EXPECT_EQ(PageScript(*Frame, "document.querySelector('[qnfield=later]').hasAttribute('contenteditable')"), "false");
}

TEST_F(Fields, ExportAndImportAsNameValueLines) {
  TStringList Out;
  Frame->AssignFieldsTo(&Out);
  EXPECT_EQ(Out.Values("dup"), "late");
  EXPECT_EQ(Out.Values("second"), "two");
  EXPECT_EQ(Out.Values("flag"), "1");
  EXPECT_EQ(Out.IndexOfName("/a/norefield"), -1);  // a P is not a field tag
  EXPECT_EQ(Out.IndexOfName("t1"), -1);  // not a field tag
  Frame->SetFieldValue("memo", "");
  TStringList Again;
  Frame->AssignFieldsTo(&Again);
  EXPECT_EQ(Again.IndexOfName("memo"), -1);  // an empty value leaves no line
  TStringList In;
  In.Add("second=imported");
  In.Add("flag=0");
  In.Add("=nameless");
  Frame->AssignFieldsFrom(&In);
  EXPECT_EQ(Frame->GetFieldValue("second"), "imported");
  EXPECT_EQ(Frame->GetFieldValue("flag"), "0");
}

TEST_F(Fields, AnEmptyPageHasNoFields) {
  TQnHtmlExFrame Bare(nullptr);
  EXPECT_EQ(Bare.ElementCount(), 0);
  EXPECT_EQ(Bare.FindField("x"), -1);
  EXPECT_EQ(Bare.FindElementByAttribute("id", "*", 5), -1);
  EXPECT_EQ(Bare.NextFieldName("x", false), "");
  EXPECT_EQ(Bare.PriorFieldName("x"), "");
  EXPECT_EQ(Bare.NextRefName("x", true), "");
  EXPECT_EQ(Bare.GetScrollPos(), QPoint(0, 0));
}

}  // namespace
}  // namespace qn::test
