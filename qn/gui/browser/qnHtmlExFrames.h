// The browser frame: the frame on which every HTML view of the client
// stands. It shows a page of the local content server in a web engine view
// and gives its users synchronous access to the page's elements by source
// index (the element's position in the document's list of all elements),
// the page's events as frame events with Boolean answers, and the page's
// fields (named elements holding values) for the HTML forms.
//
// How the page is reached: the page runs in another process and answers
// only later, so the frame keeps a mirror of the page's elements
// (qnHtmlMirror.h). Reads come from the mirror. Writes change the mirror at
// once and go to the page in order, in batches: before every call that needs
// the page (layout, focus, selection, scrolling, whole-body reads), when an
// event handler returns, when the outermost BeginUpdate/EndUpdate bracket
// closes, and otherwise at the next pass of the event loop. A page call waits
// for its answer in a bounded nested event loop (never sleeping: the engine
// runs on this thread).
//
// The page's events that need an answer arrive as questions through a URL
// scheme of our own, asked synchronously by our script in the page (it runs
// in a world page scripts cannot see, and every question carries the page's
// random token; a question without it is refused). The scheme handler only
// queues a question; the frame answers it from the event loop. While the
// page waits for an answer, page calls cannot run in it: they travel inside
// the answer, and the page asks again with their results.
//
// Strings are code-page-1250 std::strings; they are converted at the page's
// edge. ESC (the one-character text of code 27) stands for "none" where the
// operations say so.
//
// Main thread only. qnBrowserPrepareProcess must run before the
// QApplication exists; the web engine is loaded when the first frame is made
// (qnWebEngines.h), and a frame cannot be made without it. A frame closed inside one of its own waits is freed
// only after the wait returns (deferred freeing). The page waits' bounds and
// the abort that ends them are the windows' wait unit's (qnViewWaits.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/browser/qnHtmlMirror.h"
#include "qn/gui/desktop/qnForms.h"
#include "qn/gui/desktop/qnViewWaits.h"

class QAction;
class QLabel;
class QMenu;
class QPageLayout;
class QPoint;
class QPrinter;
class QString;
class QTimer;
class QObject;
class QWidget;
class QWindow;
template <class T>
class QPointer;

namespace qn {

class TAction;
class TActionList;
class TStream;
class TStringList;
class TStrings;
class TQnHtmlBridge;
class TQnWebView;

// The text that stands for none.
inline const std::string kQnEsc = std::string(1, '\x1B');

// For root, turns off the engine's sandbox (the engine refuses to run as
// root otherwise), and keeps the engine's report of it off standard error.
// Call once, before the QApplication is created. The engine
// itself is loaded with the first frame.
void qnBrowserPrepareProcess();

// Starts the web engine once, at the event loop's next idle pass: its
// module, its helper processes and one hidden page, freed when that page has
// loaded (or after 20 s). The first browser frame then finds the engine
// running instead of starting it. Only for a program that shows browser
// frames, and only after its window showed, so that its start stays as it
// is: nothing happens when Window (when given) is not visible by then, nor
// once a frame exists or the engine is loaded. Once the warm-up ran (or
// found the engine running), later calls do nothing.
void qnWarmUpWhenIdle(QWidget* Window = nullptr);
// How many hidden pages of the warm-up live now (0 or 1).
int qnWarmUpPages();
// Frees the warm-up's page now, if it lives, and lets no warm-up start any
// more: for the program's end.
void qnEndWarmUp();
// When set, qnWarmUpWhenIdle hands its window to this hook and starts
// nothing: how the tests of the callers see when the warm-up is asked for
// without starting an engine in their process.
using TQnWarmUpHook = void (*)(QWidget* Window);
extern TQnWarmUpHook WarmUpHook;

// How often the heap was given back to the system since the start: a frame
// that goes asks for it once its page's teardown (the engine's own tasks,
// after the frame) has run, about two seconds later, one trim for frames
// that go together.
int qnHeapTrims();

// The start page's URL: "@page" is a page of the content server at
// BaseAddress, another StartUrl an "about:" text, and none the generated
// page with a base element and HeadExtra in its head.
std::string qnHtmlStartPageUrl(const std::string& StartUrl, const std::string& BaseAddress,
                               const std::string& HeadExtra);

QN_EVENT_TYPE(THtmlBoolEvent, void(TObject* Sender, bool& Result));
QN_EVENT_TYPE(TFieldNoteEvent, void(TObject* Sender, const std::string& Note));
QN_EVENT_TYPE(TNavigateEvent, void(TObject* Sender, const std::string& Url));

// --- printing and page setup
//
// The page setup of the browser lives in the registry under this key, six
// string values: "margin_left", "margin_top", "margin_right",
// "margin_bottom" (inches) and "header", "footer" (texts with the codes &w
// title, &u address, &p page, &P pages, &d date, &t time, &b the next
// alignment (left, centre, right), && an ampersand). Each frame carries its
// own copy (PageSetup) and puts it there while it prints.
constexpr const char* kQnPageSetupKey = "\\Software\\Microsoft\\Internet Explorer\\PageSetup";
// Sets into List the registry's margins that are not empty, its header (a
// blank one as " "), and its footer when not blank (otherwise removes it).
void ReadPageSetup(TStrings* List);
// Writes the margins of List that are not empty, and header and footer
// (blank ones as the empty text).
void WritePageSetup(TStrings* List);
// Called with the printer before a print goes out, so that it can be
// pointed elsewhere (tests print to a PDF file). Unset, the system's
// default printer serves, and without one printing fails with "No printer
// available".
extern std::function<void(QPrinter& Printer)> PrinterHook;
// A header or footer text with its codes expanded, as its left, centre and
// right parts.
struct TQnPrintLine {
  std::string Left, Center, Right;
};
TQnPrintLine qnExpandPrintCodes(const std::string& Text, const std::string& Title, const std::string& Url,
                                int Page, int Pages, double Now);

// --- conversions of HTML to XML (see qnHtmlXml.h for the text written)
// HTML parsed (nothing in it runs or loads) and written as XML.
std::string HtmlToXml(const std::string& Html);
// The clipboard's HTML (qnClipboardHtmlText); empty when none.
std::string ClipboardHtml();
std::string ClipboardHtmlToXml();

// The posted event that performs a pending field selection.
constexpr int kQnSelectFieldEvent = 1771;

// The web view of the frame.
class TLocalWebBrowser;

// A field selection the frame makes once its page is complete and no wait
// for it runs: none, the field after the current one, or a field by its
// name or by the NPath of its node (the empty name selects no field, and the
// current one is left), with a note that the frame reports once the field is
// selected (OnFieldNote: the form runs the action it names). Scripts write
// it as text: "*" the next field, "name!note" a field with a note.
class TQnFieldSelection {
 public:
  // None.
  TQnFieldSelection() = default;
  static TQnFieldSelection Next() { return TQnFieldSelection(TKind::Next, {}, {}); }
  static TQnFieldSelection Field(std::string Name, std::string Note = {}) {
    return TQnFieldSelection(TKind::Field, std::move(Name), std::move(Note));
  }
  // The selection a text names ("*", "name", "name!note"); ESC none.
  static TQnFieldSelection FromText(const std::string& Text);
  // The text that names it (ESC for none).
  std::string Text() const;
  bool IsNone() const { return FKind == TKind::None; }
  bool IsNext() const { return FKind == TKind::Next; }
  bool IsField() const { return FKind == TKind::Field; }
  // A field's name (or NPath) and note; empty for none and next.
  const std::string& Name() const { return FName; }
  const std::string& Note() const { return FNote; }
  friend bool operator==(const TQnFieldSelection&, const TQnFieldSelection&) = default;

 private:
  enum class TKind { None, Next, Field };
  TQnFieldSelection(TKind Kind, std::string Name, std::string Note)
      : FKind(Kind), FName(std::move(Name)), FNote(std::move(Note)) {}
  TKind FKind = TKind::None;
  std::string FName, FNote;
};

struct TQnScreenRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TQnScreenRect&, const TQnScreenRect&) = default;
};

class TQnHtmlExFrame : public TQnFrame {
  QN_CLASS(TQnHtmlExFrame, TQnFrame)

 public:
  explicit TQnHtmlExFrame(TComponent* AOwner);
  ~TQnHtmlExFrame() override;

  // --- the page
  void InitDocument();
  void LoadStartPage();
  // Waits (processing events) until the document is ready and the mirror
  // current, at most PageWaitMs (EngineLoadWaitMs after a navigation);
  // raises "Cannot initialize HTML document". Every wait for the page (page
  // calls too) ends at once with EQnPageWaitEnded when the frame's view is
  // closed, the frame goes, or the program closes meanwhile, and shows the
  // busy cursor while it lasts longer than kQnBusyCursorAfterMs.
  bool WaitForDocument();
  bool IsDocumentReady() const;
  void SetBodyHtml(const std::string& Html);
  std::string GetBodyHtml();
  void LoadFromString(const std::string& Html);
  void LoadFromStream(TStream* Stream);
  void SetStyleSheet(const std::string& Name) { StyleSheet = Name; }
  void SetBaseHref(const std::string& Url);
  void SetReadOnly(bool Value);
  bool IsReadOnly() const { return FReadOnly; }
  void SetBodyColor(uint32_t Color);
  void SetBodyBackground(uint32_t Color);
  uint32_t GetBodyBackground() const;
  void SetBodyBorder(bool Value);
  std::string Caption() const { return FCaption; }
  void SetCaption(const std::string& Value) { FCaption = Value; }
  std::string MessageText() const { return FMessageText; }
  void SetMessageText(const std::string& Value);
  virtual void BeginUpdate();
  virtual void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // --- elements by source index (missing elements read empty or -1)
  int ElementCount() const;
  // Index when an element stands there, else -1.
  int GetElement(int Index) const;
  std::string GetElementTag(int Index) const;
  std::string GetElementAttr(int Index, const std::string& Attr);
  void SetElementAttr(int Index, const std::string& Attr, const std::string& Value);
  std::string CollectAttribute(int Index, const std::string& Attr);
  int FindElementByAttribute(const std::string& Attr, const std::string& Value, int Start);
  // The first element whose "id" is Id (case matters); -1 when none.
  int GetElementById(const std::string& Id) const;
  int BodyIndex() const;
  int ParentIndex(int Index) const;
  int ElementIndexAt(const QPoint& Point);
  int ElementIndexAtCursor();
  TQnScreenRect ElementScreenRect(int Index);
  QPoint GetScrollPos();
  void SetScrollPos(const QPoint& Point);
  void ScrollElementIntoView(int Index, bool AlignTop);
  void ScrollToElement(int Index);

  // --- events
  virtual bool DispatchHtmlEvent();
  virtual bool DoOtherEvent();
  virtual bool DoButtonClick();
  virtual bool DoCheckBoxClick();
  virtual bool DoClick();
  virtual bool DoDblClick();
  virtual bool DoHandleClick();
  virtual bool DoSelectClick();
  virtual bool DoBeforeDeactivate();
  virtual bool DoActivate();
  virtual bool DoDeactivate();
  virtual bool DoBeforeActivate();
  virtual bool DoKeyPress();
  virtual bool DoFieldMissing();
  virtual bool DoMouseUp();
  void SetEventsAttached(bool Value);
  bool EventsAttached() const { return FEventsAttached; }
  void DocumentComplete();
  bool InEvent() const { return FInEvent; }
  // The event's type ("click", "activate", ...); empty outside an event.
  std::string EventType() const;
  bool EventAltKey() const;
  bool EventCtrlKey() const;
  bool EventShiftKey() const;
  int EventKeyCode() const;
  int EventOffsetX() const;
  int EventOffsetY() const;
  int EventElementIndex() const;
  // The event's element and each element up its offsetParent chain, with
  // their offsets and sizes (empty outside a mouse or key event).
  std::vector<TQnHtmlQuestion::TOffsets> EventOffsets() const;
  void FocusElement(int Index);
  void RequestRefocus() { FRefocusPending = true; }
  // The selection made once the page is complete and no wait runs, at the
  // next pass of the event loop (or the timer's next tick).
  void SelectFieldLater(const TQnFieldSelection& Selection);
  // A script's text for it ("*", "name", "name!note").
  void SelectFieldLater(const std::string& Selection) { SelectFieldLater(TQnFieldSelection::FromText(Selection)); }
  // The selection waiting for the page; none once it was made.
  const TQnFieldSelection& PendingSelection() const { return FPendingSelection; }
  bool SelectionPending() const { return !FPendingSelection.IsNone(); }
  // How many selections were asked for (SelectFieldLater) so far.
  int SelectionRequests() const { return FSelectionRequests; }
  // Sets the selection waiting for the page without asking for it at once:
  // the timer's next tick makes it.
  void SetPendingSelection(const TQnFieldSelection& Selection) { FPendingSelection = Selection; }
  void ClearPendingSelection() { FPendingSelection = {}; }
  void HtmlTimerTimer();
  void ProcessPendingSelection();
  // Whether keys for the window Target must wait for this frame: it stands
  // in that window and is about to take the focus, to select a field, to
  // write to its page, or holds a shortcut not acted on yet.
  bool KeysWait(QWindow* Target) const;

  // --- fields
  std::string GetElementFieldName(int Index) const;
  bool IsStopped(int Index) const;
  bool IsEditableField(int Index) const;
  // A control's value (checkboxes "1" or "0") as the mirror holds it: the
  // page reports values a page script set without an event before each of
  // its questions and each batch it runs (SyncValues asks it outright).
  std::string GetElementValue(int Index);
  // Brings the mirror's control values up to the page's: one round trip,
  // none inside a page event or call (the page is waiting then, its values
  // were taken when it asked) and none again until events ran. Not done by
  // every read: update passes read values at every idle pass, and a page
  // call there would interleave with the page's questions.
  void SyncValues();
  void SetElementValue(int Index, const std::string& Value);
  bool IsFieldIndex(int Index) const { return IsEditableField(GetElement(Index)); }
  int FindField(const std::string& Name);
  void ClearFieldCache();
  std::string GetFieldValue(const std::string& Name) { return GetElementValue(FindField(Name)); }
  void SetFieldValue(const std::string& Name, const std::string& Value) { SetElementValue(FindField(Name), Value); }
  int FieldIndex(const std::string& Name) { return FindField(Name); }
  std::string FieldNameAt(int Index) const;
  int IndexOfRef(const std::string& Ref) const;
  std::string GetElementRef(int Index) const;
  std::string GetEventRef();
  int GetActiveField() const;
  std::string GetActiveFieldName() const;
  // The field a move to the next or prior field starts from: the one the
  // selection under way goes to (pending, or waiting on the page), else the
  // active field. A key typed while the previous one's selection is still on
  // its way so moves as it would once that one had arrived.
  std::string CurrentFieldName();
  std::string NextFieldName(const std::string& Name, bool IncludeSelf);
  std::string PriorFieldName(const std::string& Name);
  std::string NextRefName(const std::string& Ref, bool IncludeSelf);
  void FocusField(int Index);
  void SelectFieldNow(const std::string& Selection);
  void SetFormFields(bool Value);
  bool FormFields() const { return FFormFields; }
  // Export: Name=value of every field into Target; import: SetFieldValue of
  // every line of Source.
  void AssignFieldsTo(TStrings* Target);
  void AssignFieldsFrom(TStrings* Source);

  // --- commands
  // Prints the page with the frame's page setup; Prompt shows the print
  // dialog first.
  void PrintPage(bool Prompt);
  void PrintPreview();
  // The page-setup dialog; what the user chose becomes the frame's PageSetup.
  void ShowPageSetup();
  // The page as a PDF laid out on Layout (printing's first step).
  std::string PagePdf(const QPageLayout& Layout);
  // Mails the page as HTML (e-mail action).
  void HtmlEmailActionExecute();
  void CopySelection();
  void CutSelection();
  void PasteText();
  void ReplaceSelection(const std::string& Text);
  std::string GetSelectedText();
  // The rules for a navigation of the page (its links, its frames, new
  // windows): true lets the engine go; otherwise the link is handled by the
  // frame at the next pass of the event loop.
  bool BeforeNavigate(const std::string& Url);
  // The page's address changed: a jump within the page that the engine made
  // itself (a page script set the address's "#" and a name) becomes the
  // frame's jump. Links to places of the page do not come here: the page's
  // script hands their clicks to the frame ("jump" questions), since the
  // engine reports changes of the address late and only when the address
  // differs from the one it reported last.
  void FragmentChanged(const std::string& Url);
  void NavigateTo(const std::string& Url);
  std::string LocationUrl() const;
  bool GotoElement(const std::string& Tag, const std::string& Attr, int Y, const std::string& Values);
  bool GotoAnchor(const std::string& Name) { return GotoElement("a", "name", 0, Name); }
  // Runs Code in the page's own world; raises "Script language <name> not
  // supported" for a language other than JavaScript.
  void ExecScript(const std::string& Code, const std::string& Language);
  void SaveAs();
  // Writes the page as it stands to Path, its resources in a folder beside.
  void SavePage(const QString& Path);
  std::string DocumentToXml();
  // The frame's own key handling of a key the page would get (the hosting
  // frames override it): true when handled. VirtualKey as on the keyboard
  // of the original platform; Shift of ssShift, ssAlt, ssCtrl bits (1, 2, 4).
  virtual bool FrameKeyDown(int VirtualKey, int Shift);

  // --- public fields
  TNavigateEvent OnNavigate;
  // The frame's own page setup (name=value), filled from the registry.
  TStringList* PageSetup = nullptr;
  // The popup menu shown at a right click in the page (not owned); none
  // shows nothing.
  QMenu* PopupMenu = nullptr;
  THtmlBoolEvent OnHtmlEvent, OnHtmlButtonClick, OnHtmlCheckBoxClick, OnHtmlBeforeDeactivate,
      OnHtmlBeforeActivate, OnHtmlDeactivate, OnFieldMissing, OnHtmlClick, OnHtmlKeyPress, OnHtmlActivate,
      OnHtmlMouseUp, OnHtmlDblClick, OnHandleExpand, OnHandleCollapse;
  TFieldNoteEvent OnFieldNote;
  std::string StyleSheet;
  uint32_t ActivateTick = 0;
  std::string BaseAddress;
  int LastFieldIndex = 0;
  // The field names seen by searches with their source indexes (first wins).
  std::vector<std::pair<std::string, int>> FieldNames;
  int WaitDepth = 0;
  std::string StartUrl;
  std::string HeadExtra;
  bool RefocusPending() const { return FRefocusPending; }

  // The web view's widget, and its page.
  QWidget* Browser() const;
  TQnWebView& WebView() const;
  // The frame's commands (category "Html"), found by their names
  // ("HtmlPrintAction" ...); a host may replace an action's OnExecute.
  TActionList* HtmlActionList = nullptr;
  QAction* HtmlReadOnlyAction() const;
  QAction* HtmlFormFieldsAction() const;
  QAction* HtmlPrintAction() const;
  QAction* HtmlPrintPreviewAction() const;
  QAction* HtmlUndoAction() const;
  QAction* HtmlPageSetupAction() const;
  QAction* HtmlTestAction() const;
  QAction* HtmlEmailAction() const;
  QAction* HtmlCopyAction() const;
  QAction* HtmlPasteAction() const;
  QAction* HtmlCutAction() const;
  QAction* HtmlPrintNoPromptAction() const;
  QLabel* MessageTextLabel() const { return FMessageLabel; }
  QTimer* HtmlTimer() const { return FTimer; }
  // The mirror of the page, for reading.
  const TQnPageMirror& Mirror() const { return FMirror; }
  // How many questions of a type ("click", "focus", ...) were answered.
  int AnsweredQuestions(const std::string& Type) const;
  // How many batches of writes went to the page.
  int WriteBatchCount() const { return FBatchCount; }
  // How many page calls wait for their answer (nested ones included).
  int PageCallsWaiting() const { return FCallDepth; }
  // How many waits for the page ran out of time.
  int PageWaitsRunOut() const { return FWaitsRunOut; }
  // How many of the page's questions wait for its messages sent before them.
  int QuestionsWaiting() const { return FQuestionsWaiting; }
  // The tick source of the activation rule (the common unit's tick unless
  // a test sets another).
  static uint32_t (*TickSource)();
  // The tests' hold on the page's messages on their way: when set, each
  // message goes to the hook first, and one it answers true for is the
  // hook's to hand to PageMessage later.
  static bool (*PageMessageHook)(TQnHtmlExFrame* Frame, const std::string& Json);

  // --- the page's side (used by the channel and the scheme handler)
  void PageMessage(const std::string& Json);
  void QueueQuestion(QObject* Job, const TQnHtmlQuestion& Question);
  const std::string& Token() const { return FToken; }

 protected:
  bool event(QEvent* E) override;

 private:
  friend std::string HtmlToXml(const std::string& Html);
  struct TPending;
  // Writes: into the mirror at once, to the page in order.
  void Write(TQnPageOp Op);
  // Sends every write not yet sent (nothing while a bracket is open, unless
  // Force).
  void Flush(bool Force);
  // A call into the page; its result as JSON ("null" when the page did not
  // answer in time). Seq, when given, receives the page's number of the
  // answer's message (0 without an answer). The page has WaitMs to answer
  // (PageWaitMs when negative).
  std::string PageCall(const std::string& What, const std::vector<std::string>& Args = {},
                       int64_t* Seq = nullptr, int WaitMs = -1);
  // A call that replaces the page's content ("body", "write"): its answer
  // brings the new elements, without which every later write would address
  // the old ones. It is awaited as a navigation is; an engine that never
  // answers raises an error naming the page's address, the content asked
  // for and the time waited.
  void ReplaceContent(const std::string& What, const std::string& Html);
  // Waits, processing events, until Done or the time is over; raises
  // EQnPageWaitEnded when the wait has nothing left to wait for.
  bool WaitUntil(const std::function<bool()>& Done, int Milliseconds);
  void ProcessQuestions();
  void Dispatch(const TQnHtmlQuestion& Question);
  // Inside the page's report of a key the host took as a move between
  // fields: runs its command and performs the selections it brings about.
  void MoveBeforeNextKey();
  bool FireEvent(const THtmlBoolEvent& Event, bool Default);
  bool RunEvent(const std::string& Type, int Source);
  // Answers the question the page waits on: Result, the focus to give back
  // (-1: none), the batches it has not applied, and whether it must ask again.
  void Answer(bool Result, int Back, bool More);
  void ScheduleFlush();
  // Tells the page's script whether to ask about events.
  void SendAttached(bool Value);
  void CountAnswer(const std::string& Type);
  void ResetPage();
  void CreateCommandActions();
  // The handler of every action of HtmlActionList: Sender's command.
  void HtmlActionExecute(TObject* Sender);
  // Printing's registry save and restore around Command.
  void WithPageSetup(const std::function<void()>& Command);
  // Prints the page (or, for a preview, PreviewPdf) on Printer.
  void PrintWith(QPrinter& Printer, const TStrings& Setup, const std::string* PreviewPdf);
  void HandleNavigation(const std::string& Url);
  // A link's rules (or a jump the engine made) run at the next pass of the
  // event loop that waits on no call into the page: run inside such a wait,
  // they would be undone by what the interrupted command does after it.
  void NavigateLater(std::function<void()> Step);
  void PostNavigations();
  void RunNavigations();
  std::string SelectionText(bool Cut);

  TLocalWebBrowser* FBrowser = nullptr;
  TQnHtmlBridge* FBridge = nullptr;
  QLabel* FMessageLabel = nullptr;
  QTimer* FTimer = nullptr;
  TAction* FReadOnlyAction = nullptr;
  TAction* FFormFieldsAction = nullptr;
  TAction* FActions[10] = {};
  // Navigations are judged once the start page stands.
  bool FNavigationBound = false;
  std::deque<std::function<void()>> FNavigations;
  bool FNavigationsPosted = false;
  std::string FShownUrl;
  TQnPageMirror FMirror;
  std::string FToken, FCaption, FMessageText;
  bool FReadOnly = true, FFormFields = false, FEventsAttached = false, FInEvent = false;
  bool FRefocusPending = false, FDestroying = false, FFlushScheduled = false;
  // The frame's gate in the program's key queue (KeysWait).
  int FKeyGate = 0;
  // Empty after construction: the first tick after the first page selects
  // no field, which makes the body active and scrolls to the top.
  TQnFieldSelection FPendingSelection = TQnFieldSelection::Field("");
  // The field a running SelectFieldNow goes to (ESC: none runs).
  std::string FSelecting = kQnEsc;
  int FSelectionRequests = 0;
  // The control values were taken from the page and no events ran since.
  bool FValuesFresh = false;
  int FUpdateCount = 0, FBatchCount = 0, FCallDepth = 0, FWaitsRunOut = 0, FQuestionsWaiting = 0;
  // A navigation's page is awaited: the next WaitForDocument follows the
  // engine (EngineLoadWaitMs), not the page's few seconds.
  bool FAwaitingNavigation = false;
  // Writes not yet sent, and batches sent but not yet applied by the page.
  std::vector<TQnPageOp> FUnsent;
  struct TBatch {
    int64_t Seq;
    std::string Json;
    std::vector<TQnPageOp> Ops;
  };
  std::deque<TBatch> FUnacked;
  int64_t FBatchSeq = 0, FAck = 0, FCallSeq = 0;
  // Results of page calls by number, until taken, with the page's number
  // of their message.
  struct TCallResult {
    int64_t Id;
    std::string Json;
    int64_t PageSeq;
  };
  std::vector<TCallResult> FResults;
  std::unique_ptr<TPending> FPending;
  // The old document's identity while a new one loads ("" otherwise).
  std::string FLeavingDoc;
  // The document the page's script was told to ask about events.
  std::string FAttachedDoc;
  bool FLoading = false;
  // The question being handled (its event properties), nil outside events.
  const TQnHtmlQuestion* FQuestion = nullptr;
  std::string FEventType;
  std::vector<std::pair<std::string, int>> FAnswered;
  int FEventSource = -1;
};

// The unit: the engine's option key path, and the frame that parses HTML for
// HtmlToXml, freed at the end.
extern const TQnUnit qnHtmlExFramesUnit;

}  // namespace qn
