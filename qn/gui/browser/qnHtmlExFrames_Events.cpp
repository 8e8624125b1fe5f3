// The browser frame's events: the page's questions become the frame's
// event operations and their assignable events; focus keeping and the
// pending field selection.
//
// The engine knows no "before" activation events: one question of the page
// (a focus move from one element to another) fires the four activation
// events in the order of the platform they come from (beforedeactivate of
// the old element, beforeactivate of the new, deactivate, activate); a false
// answer of either "before" event sends the focus back.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnModals.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/browser/qnLocalWebBrowser.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/desktop/qnTypeAhead.h"
#include "qn/gui/desktop/qnViewWaits.h"

namespace qn {

namespace {

// The RAII reset of the in-event flag and the event's identity.
struct TEventScope {
  TEventScope(bool& Flag, std::string& Type, int& Source, std::string NewType, int NewSource)
      : FFlag(Flag), FType(Type), FSource(Source), FSavedFlag(Flag), FSavedType(Type), FSavedSource(Source) {
    FFlag = true;
    FType = std::move(NewType);
    FSource = NewSource;
  }
  ~TEventScope() {
    FFlag = FSavedFlag;
    FType = FSavedType;
    FSource = FSavedSource;
  }
  bool& FFlag;
  std::string& FType;
  int& FSource;
  bool FSavedFlag;
  std::string FSavedType;
  int FSavedSource;
};

// The page's key for moving between fields (Tab; with Shift, backwards).
constexpr int kFieldMoveKey = 9;
// Selections a move may bring about before the page goes on: the move's
// own, the same field on a new page, the field left again.
constexpr int kFieldMoveRounds = 4;

}  // namespace

void TQnHtmlExFrame::SetEventsAttached(bool Value) {
  if (Value == FEventsAttached) return;
  FEventsAttached = Value;
  if (FMirror.HasDocument()) SendAttached(Value);
}

void TQnHtmlExFrame::SendAttached(bool Value) {
  FAttachedDoc = Value ? FMirror.Doc() : std::string();
  FUnsent.push_back({TQnPageOp::opCall, 0, "attach", {}, {"-1", Value ? "1" : "0"}});
  Flush(true);
}

void TQnHtmlExFrame::DocumentComplete() { SetEventsAttached(true); }

void TQnHtmlExFrame::Dispatch(const TQnHtmlQuestion& Q) {
  // What the handlers run (the host's actions, scripts) may free the frame.
  const QPointer<QWidget> Alive(this);
  if (Q.Type == "keydown") {
    // Not a page event: a key the web view let through for the host to take
    // in the page's order. The page drops it when the host took it.
    const int Shift = (Q.ShiftKey ? kQnShift : 0) | (Q.AltKey ? kQnAlt : 0) | (Q.CtrlKey ? kQnCtrl : 0);
    const bool Taken = !FDestroying && FBrowser->PageKeyDown(Q.KeyCode, Shift);
    if (!Alive) return;
    if (Taken && Q.KeyCode == kFieldMoveKey && (Shift & ~kQnShift) == 0) {
      // Tab and Shift+Tab move between fields, and the keys typed after
      // them belong to the field they lead to: the move is made, with the
      // field change it brings (checks, write-back, a new page, the field
      // kept when its check refuses), before the page goes on to those keys.
      try {
        MoveBeforeNextKey();
      } catch (...) {
        if (Alive) {
          Answer(false, -1, false);
          CountAnswer(Q.Type);
        }
        qnHandleException();
        return;
      }
      if (!Alive) return;
    }
    Answer(!Taken, -1, false);
    CountAnswer(Q.Type);
    return;
  }
  if (Q.Type == "jump") {
    // A link to a place of the page: its rules run once the page goes on.
    Answer(true, -1, false);
    CountAnswer(Q.Type);
    if (!FDestroying) NavigateLater([this, Link = Q.Link] { HandleNavigation(Link); });
    return;
  }
  const TQnHtmlQuestion* Saved = FQuestion;
  FQuestion = &Q;
  bool Result = true;
  int Back = -1;
  try {
    if (Q.Type == "focus") {
      const int Old = FMirror.Valid(Q.Related) ? Q.Related : -1;
      const int New = FMirror.Valid(Q.Target) ? Q.Target : BodyIndex();
      bool Go = true;
      if (Old >= 0 && Old != New) Go = RunEvent("beforedeactivate", Old);
      if (Go) Go = RunEvent("beforeactivate", New);
      if (!Go) {
        Back = Old >= 0 ? Old : BodyIndex();
        FMirror.SetActiveIndex(Back);
      } else {
        if (Old >= 0 && Old != New) RunEvent("deactivate", Old);
        RunEvent("activate", New);
      }
    } else {
      Result = RunEvent(Q.Type, Q.Target);
    }
  } catch (...) {
    if (Alive) {
      FQuestion = Saved;
      Flush(false);
      Answer(true, -1, false);
      CountAnswer(Q.Type);
    }
    qnHandleException();
    return;
  }
  if (!Alive) return;
  FQuestion = Saved;
  // The handler's writes go with the answer, so the page has them before it
  // handles the user's next input.
  Flush(false);
  Answer(Result, Back, false);
  CountAnswer(Q.Type);
}

void TQnHtmlExFrame::MoveBeforeNextKey() {
  const QPointer<QWidget> Alive(this);
  // Behind another key's command (one that may need the page free, as
  // printing does), the move comes in its turn after the answer.
  if (!FBrowser->RunLoneDueKey()) return;
  // The move's selection, then what its field change selects (the same
  // field on a new page, the field left when its check refused).
  for (int Round = 0; Round < kFieldMoveRounds && Alive && !FDestroying && SelectionPending(); ++Round) {
    const TQnFieldSelection Before = FPendingSelection;
    ProcessPendingSelection();
    if (!Alive || FPendingSelection == Before) return;
  }
}

void TQnHtmlExFrame::CountAnswer(const std::string& Type) {
  for (auto& [T, N] : FAnswered)
    if (T == Type) {
      ++N;
      return;
    }
  FAnswered.emplace_back(Type, 1);
}

int TQnHtmlExFrame::AnsweredQuestions(const std::string& Type) const {
  for (const auto& [T, N] : FAnswered)
    if (T == Type) return N;
  return 0;
}

bool TQnHtmlExFrame::RunEvent(const std::string& Type, int Source) {
  TEventScope Scope(FInEvent, FEventType, FEventSource, Type, FMirror.Valid(Source) ? Source : -1);
  return DispatchHtmlEvent();
}

std::string TQnHtmlExFrame::EventType() const { return FInEvent ? FEventType : std::string(); }

bool TQnHtmlExFrame::DispatchHtmlEvent() {
  const bool WasIn = FInEvent;
  FInEvent = true;
  struct TReset {
    bool& Flag;
    bool Value;
    ~TReset() { Flag = Value; }
  } Reset{FInEvent, WasIn};
  const std::string& T = FEventType;
  const int Source = FEventSource;
  const bool Body = Source >= 0 && Source == BodyIndex();
  if (T == "click") {
    const std::string Tag = GetElementTag(Source);
    const std::string Type = qnTrim(FMirror.Attr(Source, "type"));
    const std::string Class = qnTrim(FMirror.Attr(Source, "class"));
    if (Tag == "BUTTON" || (Tag == "INPUT" && qnSameText(Type, "button"))) return DoButtonClick();
    if (Tag == "INPUT" && qnSameText(Type, "checkbox")) return DoCheckBoxClick();
    if (qnSameText(Class, "qnhandle")) return DoHandleClick();
    if (qnSameText(Class, "qnselect")) return DoSelectClick();
    return DoClick();
  }
  if (T == "mousedown") return false;
  if (T == "mouseup") return DoMouseUp();
  if (T == "change") return true;
  if (T == "dblclick") return DoDblClick();
  if (T == "beforedeactivate") return Body ? DoOtherEvent() : DoBeforeDeactivate();
  if (T == "deactivate") return Body ? DoOtherEvent() : DoDeactivate();
  if (T == "activate") {
    FocusElement(Source);
    return Body ? DoOtherEvent() : DoActivate();
  }
  if (T == "beforeactivate") {
    const bool R = Body ? DoOtherEvent() : DoBeforeActivate();
    if (!R) {
      RequestRefocus();
      FocusElement(Source);
    }
    return R;
  }
  if (T == "keypress") return DoKeyPress();
  return DoOtherEvent();
}

bool TQnHtmlExFrame::FireEvent(const THtmlBoolEvent& Event, bool Default) {
  bool Result = Default;
  if (Event) Event(this, Result);
  return Result;
}

bool TQnHtmlExFrame::DoOtherEvent() { return FireEvent(OnHtmlEvent, true); }
bool TQnHtmlExFrame::DoButtonClick() { return FireEvent(OnHtmlButtonClick, true); }
bool TQnHtmlExFrame::DoCheckBoxClick() { return FireEvent(OnHtmlCheckBoxClick, true); }
bool TQnHtmlExFrame::DoBeforeDeactivate() { return FireEvent(OnHtmlBeforeDeactivate, true); }
bool TQnHtmlExFrame::DoBeforeActivate() { return FireEvent(OnHtmlBeforeActivate, true); }
bool TQnHtmlExFrame::DoDeactivate() { return FireEvent(OnHtmlDeactivate, true); }
bool TQnHtmlExFrame::DoFieldMissing() { return FireEvent(OnFieldMissing, true); }
bool TQnHtmlExFrame::DoKeyPress() { return FireEvent(OnHtmlKeyPress, false); }
bool TQnHtmlExFrame::DoMouseUp() { return FireEvent(OnHtmlMouseUp, true); }
bool TQnHtmlExFrame::DoDblClick() { return FireEvent(OnHtmlDblClick, true); }

bool TQnHtmlExFrame::DoActivate() {
  ActivateTick = TickSource();
  return FireEvent(OnHtmlActivate, true);
}

bool TQnHtmlExFrame::DoClick() {
  const uint32_t Now = TickSource();
  // The first click into a field just activated selects it; later clicks
  // place the caret. The activation selected the field already, and the
  // engine leaves a selection alone when the press falls inside it: a later
  // click puts the caret where the user clicked.
  if (IsEditableField(FEventSource)) {
    if (Now - ActivateTick < 500 || ActivateTick - Now < 500) {
      ActivateTick = 0;
      FocusElement(FEventSource);
    } else if (FQuestion && FQuestion->Type == "click") {
      FUnsent.push_back({TQnPageOp::opCall, 0, "caretat", {},
                         {std::to_string(FEventSource), std::to_string(FQuestion->ClientX),
                          std::to_string(FQuestion->ClientY)}});
      ScheduleFlush();
    }
  }
  return FireEvent(OnHtmlClick, true);
}

bool TQnHtmlExFrame::DoHandleClick() {
  const int Parent = ParentIndex(FEventSource);
  if (FEventSource < 0 || Parent < 0) return true;
  for (int i = Parent + 1; i < ElementCount() && FMirror.IsInside(i, Parent); ++i) {
    if (FMirror.Parent(i) != Parent) continue;
    const std::string Class = qnTrim(FMirror.Attr(i, "class"));
    if (qnSameText(Class, "qnhidden")) {
      SetElementAttr(i, "class", "qnvisible");
      FireEvent(OnHandleExpand, true);
    } else if (qnSameText(Class, "qnvisible")) {
      SetElementAttr(i, "class", "qnhidden");
      FireEvent(OnHandleCollapse, true);
    }
  }
  return true;
}

bool TQnHtmlExFrame::DoSelectClick() {
  const std::string Checked = GetElementAttr(FEventSource, "checked");
  SetElementAttr(FEventSource, "checked", kQnEsc);
  SetElementAttr(FEventSource, "notchecked", kQnEsc);
  if (qnSameText(Checked, "true")) SetElementAttr(FEventSource, "notchecked", "true");
  else SetElementAttr(FEventSource, "checked", "true");
  return true;
}

// --- event properties

bool TQnHtmlExFrame::EventAltKey() const { return FInEvent && FQuestion && FQuestion->AltKey; }
bool TQnHtmlExFrame::EventCtrlKey() const { return FInEvent && FQuestion && FQuestion->CtrlKey; }
bool TQnHtmlExFrame::EventShiftKey() const { return FInEvent && FQuestion && FQuestion->ShiftKey; }
int TQnHtmlExFrame::EventKeyCode() const { return FInEvent && FQuestion ? FQuestion->KeyCode : 0; }
int TQnHtmlExFrame::EventOffsetX() const { return FInEvent && FQuestion ? FQuestion->OffsetX : 0; }
int TQnHtmlExFrame::EventOffsetY() const { return FInEvent && FQuestion ? FQuestion->OffsetY : 0; }
int TQnHtmlExFrame::EventElementIndex() const { return FInEvent ? FEventSource : -1; }

std::vector<TQnHtmlQuestion::TOffsets> TQnHtmlExFrame::EventOffsets() const {
  if (!FInEvent || !FQuestion || FQuestion->Type == "focus") return {};
  return FQuestion->Offsets;
}

// --- focus

void TQnHtmlExFrame::FocusElement(int Index) {
  if (FDestroying || !FMirror.HasDocument()) return;
  if (Browser()->isEnabled() && Browser()->isVisible()) Browser()->setFocus();
  Index = GetElement(Index);
  if (Index < 0 || Index == BodyIndex()) {
    FUnsent.push_back({TQnPageOp::opCall, 0, "emptysel", {}, {"-1"}});
    ScheduleFlush();
    return;
  }
  if (!qnTrim(FMirror.Attr(Index, "qnfield")).empty() && GetElementTag(Index) != "SELECT" &&
      FMirror.Attr(Index, "class") == "qnfield_a" &&
      !(GetElementTag(Index) == "INPUT" && qnSameText(qnTrim(FMirror.Attr(Index, "type")), "checkbox"))) {
    FUnsent.push_back({TQnPageOp::opCall, 0, "selall", {}, {std::to_string(Index)}});
    ScheduleFlush();
  }
}

TQnFieldSelection TQnFieldSelection::FromText(const std::string& Text) {
  if (Text == kQnEsc) return {};
  if (Text == "*") return Next();
  const size_t Bang = Text.find('!');
  if (Bang == std::string::npos) return Field(Text);
  return Field(Text.substr(0, Bang), Text.substr(Bang + 1));
}

std::string TQnFieldSelection::Text() const {
  switch (FKind) {
    case TKind::None:
      return kQnEsc;
    case TKind::Next:
      return "*";
    case TKind::Field:
      break;
  }
  return FNote.empty() ? FName : FName + "!" + FNote;
}

void TQnHtmlExFrame::SelectFieldLater(const TQnFieldSelection& Selection) {
  FPendingSelection = Selection;
  ++FSelectionRequests;
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kQnSelectFieldEvent)));
}

void TQnHtmlExFrame::HtmlTimerTimer() {
  if (FRefocusPending && Browser()->isEnabled() && Browser()->isVisible()) {
    FRefocusPending = false;
    const int Modal = qnDesktop() ? qnDesktop()->ModalCount() : qnModalLevel();
    if (Modal != 0) return;
    Browser()->setFocus();
    if (BodyIndex() >= 0) {
      FUnsent.push_back({TQnPageOp::opCall, 0, "bodyfocus", {}, {"-1"}});
      ScheduleFlush();
    }
  }
  ProcessPendingSelection();
  // Keys typed meanwhile go on once the page has the focus.
  qnTypeAheadNudge();
}

bool TQnHtmlExFrame::KeysWait(QWindow* Target) const {
  while (Target && Target->parent()) Target = Target->parent();
  if (FDestroying || !FBrowser || !Target) return false;
  // A shortcut taken in the page's order acts on the program, not on this
  // view: until it has, the keys after it wait wherever they go (also once
  // its command closed the view), but for a modal window it opened, whose
  // question they answer.
  if (FBrowser->HoldsKeys() && Target != QGuiApplication::modalWindow()) return true;
  const QWidget* Window = Browser()->window();
  if (!Browser()->isVisible() || !Window || Window->windowHandle() != Target) return false;
  // A selection waits for a page still loading (or for the wait that loads
  // it): the keys belong to the field it selects.
  return FRefocusPending || !FPendingSelection.IsNone() || FSelecting != kQnEsc || !FUnsent.empty();
}

void TQnHtmlExFrame::ProcessPendingSelection() {
  // A closed view (or a closing program) selects nothing more.
  if (WaitDepth > 0 || FPendingSelection.IsNone() || qnWaitMustEnd(this)) return;
  if (!FPendingSelection.Text().empty()) FRefocusPending = false;
  if (!FMirror.HasDocument() || FLoading || FMirror.ReadyState() != "complete") return;
  const TQnFieldSelection Selection = std::exchange(FPendingSelection, TQnFieldSelection());
  if (Selection.IsNext()) SelectFieldNow(NextFieldName(CurrentFieldName(), false));
  else SelectFieldNow(Selection.Text());
}

}  // namespace qn
