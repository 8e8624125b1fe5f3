// The field events of HTML forms: the page's events become the form's script
// events, and a field the user leaves is checked, converted and written back
// into the content document.
//
// Every handler runs inside the browser frame's event delivery on the main
// thread. Handlers never select a field synchronously: selections go through
// the browser frame's pending selection (SelectFieldLater), so a handler never
// re-enters the field change of the field it is leaving. Writes to the page
// happen inside the form's update bracket, which is also the browser frame's:
// one batch per event.
//
// Traps: writing a node's text notifies the data document's listeners, this
// frame among them, which rewrites the fields of that node while the field
// change is still running (the display form is written afterwards, so it
// wins). Errors of "On_Form_FieldDeactivate" and "On_Form_FieldChanged" go
// to the message strip; every other script error reaches the browser frame's
// event dispatch.
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/types/qnTypes_Editor.h"
#include "qn/host/qnActions.h"

namespace qn {

QN_SC_RECORD(TQnMouseClickRect);

namespace {

bool FormEventsRun(TQnHtmlForm* Form, const char* Name, bool Default, std::span<const Variant> Args = {}) {
  Variant result;
  Form->RunProc(Name, Variant::Boolean(Default), result, Args);
  return qnScriptResultTrue(result);
}

// A script procedure (no result: a default would be passed as one more
// argument).
void FormEventsCall(TQnHtmlForm* Form, const char* Name, std::span<const Variant> Args = {}) {
  Variant result;
  Form->RunProc(Name, Variant::Null(), result, Args);
}

// Step inside the form's update bracket; a failing step still closes it.
template <class F>
void FormEventsInBracket(TQnHtmlFormFrame* Frame, F&& Step) {
  Frame->BeginUpdate();
  try {
    Step();
  } catch (...) {
    try {
      Frame->EndUpdate();
    } catch (...) {
      // The step's error is the one the caller sees.
    }
    throw;
  }
  Frame->EndUpdate();
}

bool FormEventsReadOnly(TQnDocument* Definition) {
  return Definition && qnToBoolean(Definition->Values("readonly"), false);
}

}  // namespace

void TQnHtmlFormFrame::BindFieldEvents() {
  HtmlFrame->OnHtmlActivate = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormFieldChange>(this);
  HtmlFrame->OnFieldMissing = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormFieldChange>(this);
  HtmlFrame->OnHtmlKeyPress = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormKeyPress>(this);
  HtmlFrame->OnHtmlClick = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormClick>(this);
  HtmlFrame->OnHtmlDblClick = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormDblClick>(this);
  HtmlFrame->OnHtmlButtonClick = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormButtonClick>(this);
  HtmlFrame->OnHtmlCheckBoxClick = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormCheckBoxClick>(this);
  HtmlFrame->OnHandleCollapse = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormHandleCollapse>(this);
  HtmlFrame->OnHandleExpand = THtmlBoolEvent::Of<&TQnHtmlFormFrame::FormHandleExpand>(this);
  HtmlFrame->OnFieldNote = TFieldNoteEvent::Of<&TQnHtmlFormFrame::ExecuteNamedAction>(this);
  HtmlFrame->installEventFilter(this);
}

// ---------------------------------------------------------------------------
// Leaving and activating fields

void TQnHtmlFormFrame::FormFieldChange(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  Result = true;
  const int newIndex = HtmlFrame->EventElementIndex();
  const std::string newId = HtmlFrame->FieldNameAt(newIndex);
  if (newId == SelectedId) return;
  TQnHtmlForm* form = Form;
  FormEventsInBracket(this, [&] {
    bool leave = true;
    AtContentPath(form->SelectedRef(), [&] {
      TQnDocument* content = Content();
      FindCurrentDefinition();
      const std::string before = form->MessageText();
      form->SetMessageText("");
      const bool readOnly = FormEventsReadOnly(DefinitionDocument);
      if (readOnly) form->SetSelectedValue(ActivatedValue);
      else Result = CheckSelectedField();
      try {
        Result = FormEventsRun(form, "On_Form_FieldDeactivate", Result);
      } catch (const std::exception& e) {
        form->SetMessageText(e.what());
      }
      const bool mayLeave = Result || (form->CanLeaveUnmodified && !form->SelectedModified());
      const std::string now = form->MessageText();
      if (!mayLeave || (!now.empty() && now != before)) {
        // The user stays; a message seen once lets the next attempt pass.
        if (HtmlFrame->IsFieldIndex(HtmlFrame->FieldIndex(SelectedId))) {
          SelectFieldChecked(SelectedId);
        } else {
          SelectedId = newId;
          if (!newId.empty()) form->LastSelectedId = newId;
        }
        leave = false;
        return;
      }
      // Write-back. The old field's own element decides its display form
      // (the new field's element may be of another kind).
      form->SetMessageText("");
      const int oldIndex = HtmlFrame->FieldIndex(SelectedId);
      const std::string old = ActivatedValue;
      std::string value = readOnly ? old : form->SelectedValue();
      const bool changed = value != old;
      const bool hasNode = content && content->CurrentNode();
      if (changed && hasNode &&
          ConvertValue(oldIndex, SelectedId, value, DefinitionDocument, content, dcmEditToData))
        content->SetXText(value);
      // An unchanged field shows its stored value in display form, never its
      // edit text taken for a stored one.
      if (!changed && hasNode) value = content->XText();
      if (ConvertValue(oldIndex, SelectedId, value, DefinitionDocument, content, dcmDataToDisplay))
        form->SetSelectedValue(value);
      if (changed) {
        try {
          const Variant args[] = {Variant::String(value), Variant::String(old)};
          FormEventsCall(form, "On_Form_FieldChanged", args);
        } catch (const std::exception& e) {
          form->SetMessageText(e.what());
        }
      }
    });
    if (!leave) return;
    DefinitionDocument = nullptr;
    FieldTypeName.clear();
    SelectedId = newId;
    if (!newId.empty()) form->LastSelectedId = newId;
    if (FRebuilding) {
      // The user went on while the page is rebuilt: this field is the one
      // the new page selects, and moves asked for before it are done.
      SelectedNode = NodeOfIndex(newIndex);
      FRebuildMoved = true;
      FRebuildMoves.clear();
    }

    // Activation of the new field.
    const std::string ref = form->SelectedRef();
    AtContentPath(ref, [&] {
      TQnDocument* content = Content();
      FindCurrentDefinition();
      BuildParagraphs(false);
      const bool hasNode = content && content->CurrentNode();
      const std::string namePath = hasNode ? content->XNamePath() : std::string();
      std::string legend, hint;
      if (DefinitionDocument) {
        hint = DefinitionDocument->Values("hint");
        legend = DefinitionDocument->Values("caption") + ": " + hint;
      } else {
        static const std::string kItem = qnUtf8ToCp1250("Položka ");
        legend = kItem + namePath + " (" + ref + ")";
      }
      LegendMemo->setPlainText(qnQStr(legend));
      if (hint.empty()) hint = namePath;
      HtmlFrame->setToolTip(qnQStr(hint));
      if (hasNode) {
        std::string value = content->XText();
        if (ConvertValue(newIndex, SelectedId, value, DefinitionDocument, content, dcmDataToEdit))
          form->SetSelectedValue(value);
      }
      ActivatedValue = form->SelectedValue();
      FEditCommitted = false;
      FormEventsCall(form, "On_Form_FieldActivate");
    });
    PreparePopup(false, false);
  });
}

void TQnHtmlFormFrame::UpdateSelected() {
  if (SelectedId.empty()) return;
  TQnHtmlForm* form = Form;
  FormEventsInBracket(this, [&] {
    AtContentPath(form->SelectedRef(), [&] {
      TQnDocument* content = Content();
      if (!content || !content->CurrentNode()) return;
      FindCurrentDefinition();
      std::string value = form->SelectedValue();
      const std::string old = content->XText();
      if (!ConvertValue(HtmlFrame->FieldIndex(SelectedId), SelectedId, value, DefinitionDocument, content,
                        dcmEditToData) ||
          value == old)
        return;
      content->SetXText(value);
      try {
        const Variant args[] = {Variant::String(value), Variant::String(old)};
        FormEventsCall(form, "On_Form_FieldChanged", args);
      } catch (const std::exception& e) {
        form->SetMessageText(e.what());
      }
    });
  });
}

// ---------------------------------------------------------------------------
// Committing before actions and close queries
//
// A node is written when the user leaves its field; a shortcut, a menu entry
// or a tool button runs without leaving it, so an action that saves the data
// would save the old value while the page shows the new one. Such actions
// (and the close query) first write the edit back without leaving the field,
// after its checks; a failing check shows its message and stops them.

bool TQnHtmlFormFrame::CommitSelected(bool WriteBack) {
  if (!Form || FDestroying || FCommitting || SelectedId.empty() || !HtmlFrame->IsFieldIndex(HtmlFrame->FieldIndex(SelectedId)))
    return true;
  TQnHtmlForm* form = Form;
  // What a page script set without an event counts as typed.
  HtmlFrame->SyncValues();
  const bool modified = form->SelectedModified();
  if (!modified && !FEditCommitted) return true;
  FCommitting = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FCommitting};
  bool pass = true, readOnly = false;
  FormEventsInBracket(this, [&] {
    AtContentPath(form->SelectedRef(), [&] {
      FindCurrentDefinition();
      readOnly = FormEventsReadOnly(DefinitionDocument);
      if (readOnly) return;
      form->SetMessageText("");
      // As when leaving: an unmodified value whose check fails may stay.
      pass = CheckSelectedField() || (form->CanLeaveUnmodified && !form->SelectedModified());
    });
  });
  if (!pass || readOnly || !WriteBack) return pass;
  UpdateSelected();
  FEditCommitted = true;
  return true;
}

bool TQnHtmlFormFrame::CommitsBefore(TAction* Action, bool& WriteBack) const {
  WriteBack = true;
  // Storno, Zpět and Vrátit must find the edit where it is (they throw it
  // away); the moves between fields and the type editor leave the field or
  // write it back through the field's own events; the developer views of the
  // page and the legend touch no data.
  for (const TAction* kept : {FormCancelAction, FormUndoAction, FormRevertAction, FormNextAction, FormPriorAction,
                              FormNextParagraphAction, FormPriorParagraphAction, FormTypeEditorAction,
                              FormTypeEditor2Action, FormShowLegendAction, FormViewHtmlAction,
                              FormViewRegularHtmlAction, FormViewParamsAction, FormViewSourceAction,
                              FormDumpHtmlAction})
    if (Action == kept) return false;
  // OK and Použít leave the field themselves, which writes it back: only its
  // checks go first.
  if (Action == FormOkAction || Action == FormApplyAction) WriteBack = false;
  return true;
}

namespace {

// The form frame a component belongs to, through its owners; nil when none.
// A browser frame's commands (copy, paste, print ...) act on the page as it
// stands: Browser is set when one is met first.
TQnHtmlFormFrame* FormEventsFrameOf(TComponent* C, bool& Browser) {
  for (; C; C = C->Owner()) {
    if (dynamic_cast<TQnHtmlExFrame*>(C)) {
      Browser = true;
      return nullptr;
    }
    if (auto* frame = dynamic_cast<TQnHtmlFormFrame*>(C)) return frame;
    if (auto* form = dynamic_cast<TQnHtmlForm*>(C)) return form->Frame();
  }
  return nullptr;
}

}  // namespace

bool qnHtmlFormActionGuard(TAction* Action) {
  bool browser = false;
  TQnHtmlFormFrame* frame = FormEventsFrameOf(Action->ActionComponent(), browser);
  if (!frame && !browser) frame = FormEventsFrameOf(Action, browser);
  if (browser) return true;
  if (!frame) {
    // An action of the desktop or of another module: the form the user is
    // typing in.
    for (QWidget* w = QApplication::focusWidget(); w && !frame; w = w->parentWidget())
      frame = dynamic_cast<TQnHtmlFormFrame*>(w);
  }
  if (!frame) return true;
  bool writeBack = true;
  if (!frame->CommitsBefore(Action, writeBack)) return true;
  return frame->CommitSelected(writeBack);
}

// ---------------------------------------------------------------------------
// Selection

// Tab and Shift+Tab: from the field the selection under way goes to, so that
// keys typed in quick succession move as they would one by one.
void TQnHtmlFormFrame::SelectNext() {
  if (FRebuilding) {
    // Counted from the field the new page selects.
    FRebuildMoves.push_back(1);
    return;
  }
  HtmlFrame->SelectFieldLater(TQnFieldSelection::Field(HtmlFrame->NextFieldName(HtmlFrame->CurrentFieldName(), false)));
}

void TQnHtmlFormFrame::SelectPrior() {
  if (FRebuilding) {
    FRebuildMoves.push_back(-1);
    return;
  }
  HtmlFrame->SelectFieldLater(TQnFieldSelection::Field(HtmlFrame->PriorFieldName(HtmlFrame->CurrentFieldName())));
}

void TQnHtmlFormFrame::ClearFields() {
  TQnDocument* content = Content();
  if (!content) return;
  SelectFieldChecked("");
  // The references first: each write rewrites fields of the page.
  std::vector<std::string> refs;
  const TQnPageMirror& mirror = HtmlFrame->Mirror();
  for (int i = 0; i < HtmlFrame->ElementCount(); ++i) {
    const std::string ref = qnTrim(mirror.Attr(i, "qnref"));
    if (!ref.empty() && !qnTrim(mirror.Attr(i, "qnfield")).empty()) refs.push_back(ref);
  }
  for (const std::string& ref : refs)
    AtContentPath(ref, [&] {
      if (Content() == content && content->CurrentNode()) content->SetXText("");
    });
}

void TQnHtmlFormFrame::UndoField() { Form->SetSelectedValue(ActivatedValue); }

// ---------------------------------------------------------------------------
// Keys and clicks

void TQnHtmlFormFrame::FormKeyPress(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  Result = true;
  FormEventsInBracket(this, [&] {
    AtContentPath(Form->SelectedRef(), [&] {
      FindCurrentDefinition();
      if (FormEventsReadOnly(DefinitionDocument)) Result = false;
      Result = FormEventsRun(Form, "On_Form_KeyPress", Result);
    });
  });
}

void TQnHtmlFormFrame::FormClick(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  Result = false;
  PreparePopup(true, false);
  const std::vector<TQnHtmlQuestion::TOffsets> offsets = HtmlFrame->EventOffsets();
  // The click point relative to each element on the way up; it moves by
  // the offsets of the elements that position their children.
  int x = HtmlFrame->EventOffsetX(), y = HtmlFrame->EventOffsetY();
  for (int i = HtmlFrame->EventElementIndex(); i >= 0; i = HtmlFrame->ParentIndex(i)) {
    const TQnHtmlQuestion::TOffsets* own = nullptr;
    for (const auto& o : offsets)
      if (o.Index == i) own = &o;
    Form->MouseClickRect = {x, y, own ? own->Width : 0, own ? own->Height : 0};
    if (own) {
      x += own->Left;
      y += own->Top;
    }
    bool stop = false;
    auto step = [&] {
      const std::string action = HtmlFrame->GetElementAttr(i, "qnclick");
      if (!action.empty())
        if (TAction* found = FindAction(action)) {
          found->Execute();
          Result = true;
          stop = true;
          return;
        }
      Result = FormEventsRun(Form, "On_Click", Result);
      stop = Result;
    };
    const std::string ref = HtmlFrame->GetElementRef(i);
    if (ref.empty()) {
      step();
    } else {
      AtContentPath(ref, [&] {
        FindCurrentDefinition();
        step();
      });
    }
    if (stop) break;
  }
  FindCurrentDefinition();
}

void TQnHtmlFormFrame::FormDblClick(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  Result = false;
  for (int i = HtmlFrame->EventElementIndex(); i >= 0 && !Result; i = HtmlFrame->ParentIndex(i)) {
    const std::string ref = HtmlFrame->GetElementRef(i);
    if (ref.empty()) continue;
    AtContentPath(ref, [&] {
      FindCurrentDefinition();
      Result = FormEventsRun(Form, "On_DblClick", Result);
    });
  }
  FindCurrentDefinition();
}

void TQnHtmlFormFrame::FormButtonClick(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  Result = true;
  const int index = HtmlFrame->EventElementIndex();
  const std::string ref = HtmlFrame->GetElementRef(index);
  if (!ref.empty())
    AtContentPath(ref, [&] {
      FindCurrentDefinition();
      const Variant args[] = {Variant::String(HtmlFrame->GetElementAttr(index, "name"))};
      Result = FormEventsRun(Form, "On_ButtonClick", Result, args);
    });
  FindCurrentDefinition();
}

void TQnHtmlFormFrame::FormCheckBoxClick(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  Result = true;
  const int index = HtmlFrame->EventElementIndex();
  const std::string ref = HtmlFrame->GetElementRef(index);
  if (ref.empty()) return;
  AtContentPath(ref, [&] {
    TQnDocument* content = Content();
    FindCurrentDefinition();
    const bool hasNode = content && content->CurrentNode();
    if (FormEventsReadOnly(DefinitionDocument)) {
      // A read-only field keeps its node: the box shows the stored value
      // again.
      const bool stored = hasNode ? qnToBoolean(content->XText(), false)
                                  : !qnToBoolean(HtmlFrame->GetElementValue(index), false);
      HtmlFrame->SetElementValue(index, qnBooleanToStr(stored));
      Result = FormEventsRun(Form, "On_Click", Result);
    } else if (hasNode) {
      // The script sees the box's new state in the node; a click it
      // refuses puts the box back, and the node with it, so that the next
      // click starts from what the user sees.
      const std::string before = content->XText();
      content->SetXText(qnBooleanToStr(qnToBoolean(HtmlFrame->GetFieldValue(ref), false)));
      Result = FormEventsRun(Form, "On_Click", Result);
      if (!Result && content->CurrentNode()) content->SetXText(before);
    } else {
      Result = FormEventsRun(Form, "On_Click", Result);
    }
  });
}

namespace {

// A "qnhandle" toggled a sibling: the handler of the event's bound element.
void FormEventsHandleToggle(TQnHtmlFormFrame* Frame, const char* Procedure, bool& Result) {
  Result = true;
  TQnHtmlExFrame* html = Frame->HtmlFrame;
  const std::string ref = html->GetElementRef(html->EventElementIndex());
  if (ref.empty()) return;
  Frame->AtContentPath(ref, [&] {
    Frame->FindCurrentDefinition();
    Result = FormEventsRun(Frame->Form, Procedure, Result);
  });
}

}  // namespace

void TQnHtmlFormFrame::FormHandleCollapse(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  FormEventsHandleToggle(this, "On_HandleCollapse", Result);
}

void TQnHtmlFormFrame::FormHandleExpand(TObject*, bool& Result) {
  if (!Form || FDestroying) return;
  FormEventsHandleToggle(this, "On_HandleExpand", Result);
}

void TQnHtmlFormFrame::ExecuteNamedAction(TObject*, const std::string& Note) {
  if (!Form || FDestroying) return;
  if (TAction* action = FindAction(Note)) action->Execute();
}

// ---------------------------------------------------------------------------
// Closing and resizing

bool TQnHtmlFormFrame::FormCanClose(bool AppClosing) {
  if (!Form) return true;
  // The edit goes into the data before the script decides, unless Storno
  // (modal result 2) throws it away; a failing check keeps the form open.
  if (Form->ModalResult() != 2 && !CommitSelected()) return false;
  SelectFieldChecked("");
  bool answer = true;
  FormEventsInBracket(this, [&] {
    const Variant args[] = {Variant::Boolean(AppClosing)};
    answer = FormEventsRun(Form, "On_Form_CloseQuery", true, args);
  });
  return answer;
}

void TQnHtmlFormFrame::FormClosing() {
  if (CloseNotified && Form) {
    CloseNotified = false;
    FormEventsInBracket(this, [&] { FormEventsCall(Form, "On_Form_Close"); });
  }
  TQnViewFrame::FrameClosing();
}

bool TQnHtmlFormFrame::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == HtmlFrame && E->type() == QEvent::Resize && !FDestroying && !IsDestroying() && Form) {
    const Variant args[] = {Variant::Integer(HtmlFrame->width()), Variant::Integer(HtmlFrame->height())};
    qnGuarded([&] { FormEventsCall(Form, "On_Form_Resize", args); });
  }
  return TQnViewFrame::eventFilter(Watched, E);
}

// ---------------------------------------------------------------------------
// The value-type editor

bool TQnHtmlFormFrame::RunTypeEditor() {
  const std::string id = SelectedId;
  UpdateSelected();
  const int active = HtmlFrame->GetActiveField();
  if (active < 0) return false;
  const TQnScreenRect screen = HtmlFrame->ElementScreenRect(active);
  FindCurrentDefinition();
  TQnDocument* content = Content();
  if (!content || !content->CurrentNode()) return false;
  std::string value = content->XText();
  if (!ConvertValue(active, SelectedId, value, DefinitionDocument, content, dcmDataToEdit)) return false;
  const TQnRect rect{screen.Left, screen.Top, screen.Right, screen.Bottom};
  const int answer = ShowTypeEditor(rect, value, FieldTypeName, content, DefinitionDocument);
  auto reselect = [&] {
    SelectFieldChecked("");
    SelectFieldChecked(id);
  };
  switch (answer) {
    case kQnTypeOk:
      ApplyEditorResult(value);
      reselect();
      return true;
    case kQnTypeCancel:
      reselect();
      return true;
    case kQnTypeOkNext:
      ApplyEditorResult(value);
      SelectNext();
      return true;
    case kQnTypeOkPrior:
      ApplyEditorResult(value);
      SelectPrior();
      return true;
    default:
      reselect();
      return false;
  }
}

void TQnHtmlFormFrame::ApplyEditorResult(std::string& Value) {
  // "$(" name ")" from the left; an unterminated "$(" keeps the rest as it
  // stands.
  for (size_t at = Value.find("$("); at != std::string::npos; at = Value.find("$(", at)) {
    const size_t close = Value.find(')', at + 2);
    if (close == std::string::npos) break;
    const std::string name = Value.substr(at + 2, close - at - 2);
    std::string text;
    if (qnSameText(name, "_DATE_")) text = qnFormatDateTime(qnNow(), "yyyymmdd");
    else if (qnSameText(name, "_DATETIME_")) text = qnFormatDateTime(qnNow(), "yyyymmddhhnnss");
    Value.replace(at, close + 1 - at, text);
    at += text.size();
  }
  std::string rest = Value;
  const std::string head = qnNextToken(rest, '~');
  if (rest.empty()) {
    Form->SetSelectedValue(head);
    return;
  }
  TQnDocument* content = Content();
  if (!content) return;
  content->BeginUpdate();
  try {
    AtContentPath(head.empty() ? std::string(".") : head, [&] {
      if (!content->CurrentNode()) return;
      TQnDocument parts(qnNoOwner);
      parts.SetXmlString("<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?><dummy>" + rest + "</dummy>");
      parts.DocAccessPath("/*/*");
      for (bool more = !parts.EoF(); more; more = parts.Next()) {
        content->DeletePath(parts.XId());
        content->XAddChild(&parts);
      }
    });
  } catch (...) {
    content->EndUpdate();
    throw;
  }
  content->EndUpdate();
}

// ---------------------------------------------------------------------------
// Script members

namespace {

TQnHtmlFormFrame* FormEventsFrame(TQnHtmlForm* F) {
  TQnHtmlFormFrame* frame = F->Frame();
  if (!frame) throw Exception("Form has no frame");
  return frame;
}

void FormEventsClearFields(TQnHtmlForm* F) { FormEventsFrame(F)->ClearFields(); }
void FormEventsSelectNext(TQnHtmlForm* F) { FormEventsFrame(F)->SelectNext(); }
void FormEventsSelectPrior(TQnHtmlForm* F) { FormEventsFrame(F)->SelectPrior(); }
void FormEventsUpdateSelected(TQnHtmlForm* F) { FormEventsFrame(F)->UpdateSelected(); }
bool FormEventsAdviseCurrent(TQnHtmlForm* F) { return FormEventsFrame(F)->RunTypeEditor(); }
void FormEventsGetMouseClick(TQnHtmlForm* F, TQnMouseClickRect& R) { R = F->MouseClickRect; }

}  // namespace

void qnRegisterHtmlFormEventMembers(TQnScriptRegistrar& R) {
  R.RegisterMethod("procedure ClearFields;", ScNativeWithSelf<&FormEventsClearFields>);
  R.RegisterMethod("procedure SelectNext;", ScNativeWithSelf<&FormEventsSelectNext>);
  R.RegisterMethod("procedure SelectPrior;", ScNativeWithSelf<&FormEventsSelectPrior>);
  R.RegisterMethod("procedure UpdateSelected;", ScNativeWithSelf<&FormEventsUpdateSelected>);
  R.RegisterMethod("function AdviseCurrent: Boolean;", ScNativeWithSelf<&FormEventsAdviseCurrent>);
  R.RegisterMethod("procedure GetMouseClick(var r: TRect);", ScNativeWithSelf<&FormEventsGetMouseClick>);
}

}  // namespace qn
