// The refresh pipeline of HTML forms: Content transformed by the style
// sheet, "PREPROCESS" elements replaced, the body assigned and awaited, the
// selection found again by data node.
//
// A refresh holds the form's update bracket from its first wait to its end,
// so requests made meanwhile (scripts, notifications, events of the nested
// event loop) only set RefreshWanted, which the end clears: the running
// refresh absorbs them. After each wait Content is read afresh: the data
// document may have been destroyed or replaced while the loop ran.
#include <QPoint>
#include <QPointer>
#include <optional>
#include <utility>

#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnViewWaits.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/gui/forms/qnHtmlPreprocess.h"
#include "qn/host/qnScripts.h"

namespace qn {

namespace {

// The step lines of a refresh, written only with switch "X".
class TQnRefreshTrace {
 public:
  TQnRefreshTrace() : FOn(qnHasSwitch('X')), FStart(qnTickCount()) {}
  void Step(const char* Name) const {
    if (FOn) qnTrace("RefreshHtml: " + std::string(Name) + " " + std::to_string(qnTickCount() - FStart) + "ms");
  }

 private:
  bool FOn;
  uint32_t FStart;
};

std::string HtmlFormVariantText(const Variant& V) {
  return V.VarType() == varString ? V.AsString() : std::string();
}

}  // namespace

std::string qnHtmlFormErrorBox(const std::string& StyleSheet, const std::string& Message) {
  // The style sheet's URL and the error's message come from outside: text,
  // never markup.
  std::string message = qnEscapeMarkup(Message);
  for (size_t at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n", at + 5))
    message.replace(at, 2, "<br/>");
  return "<div style=\"padding: 5px; border: 1px solid gray;background: silver;\">Error processing \"" +
         qnEscapeMarkup(qnMaskDbPasswords(StyleSheet)) + "\":<br/><span style=\"color: red\">" + message + "</span></div>";
}

TQnBookmark TQnHtmlFormFrame::NodeOfIndex(int Index) const {
  TQnDocument* content = Content();
  if (Index <= 0 || !content) return 0;
  const std::string ref = HtmlFrame->GetElementRef(Index);
  if (ref.empty()) return 0;
  try {
    return content->NPathToBookmark(ref);
  } catch (...) {
    // A reference of the page that addresses nothing valid.
    return 0;
  }
}

int TQnHtmlFormFrame::IndexOfNode(TQnBookmark Node) const {
  TQnDocument* content = Content();
  if (!content || !Node || qnBookmarkDocument(Node) != content) return -1;
  const std::string path = content->BookmarkToNPath(Node);
  if (path.empty()) return -1;
  const TQnPageMirror& mirror = HtmlFrame->Mirror();
  for (int i = 0; i < mirror.Count(); ++i) {
    bool found = false;
    const std::string ref = mirror.Attr(i, "qnref", &found);
    if (found && qnSameText(ref, path)) return i;
  }
  return -1;
}

void TQnHtmlFormFrame::RefreshHtml() {
  BuildContext(-1);
  if (FDestroying || IsDestroying() || !Form) return;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* c = dynamic_cast<TComponent*>(w); c && c->IsDestroying()) return;
  Form->RefreshWanted = true;
  if (Form->UpdateCount > 0) return;

  // The frame stays off the deferred-free list's passes while its refresh
  // is on the stack. Freed by other means inside a wait, it is seen going:
  // nothing of it is read after that, and the wait's end goes on up.
  const QPointer<QWidget> alive(this);
  struct TRefreshHold {
    TQnHtmlFormFrame* Frame;
    const QPointer<QWidget>& Alive;
    TRefreshHold(TQnHtmlFormFrame* F, const QPointer<QWidget>& A) : Frame(F), Alive(A) {
      ++Frame->FRefreshDepth;
      qnHoldRelease(Frame);
    }
    ~TRefreshHold() {
      qnUnholdRelease(Frame);
      if (Alive) --Frame->FRefreshDepth;
    }
  } hold(this, alive);

  const TQnRefreshTrace trace;
  trace.Step("Start");
  try {
    HtmlFrame->WaitForDocument();
  } catch (const EQnPageWaitEnded&) {
    // The view closed (or the program is closing) while the former page
    // loaded: nothing is left to show.
    if (!alive) throw;
    return;
  }
  qnWaitCursorOn();
  Form->BeginUpdate();
  std::exception_ptr error;
  // The user's moves while the page is rebuilt (keys reach the page during
  // its waits) are the user's last word: the anchors taken now give way to
  // them.
  struct TRebuild {
    TQnHtmlFormFrame* Frame;
    const QPointer<QWidget>& Alive;
    TRebuild(TQnHtmlFormFrame* F, const QPointer<QWidget>& A) : Frame(F), Alive(A) {
      Frame->FRebuilding = true;
      Frame->FRebuildMoved = false;
      Frame->FRebuildMoves.clear();
    }
    ~TRebuild() {
      if (Alive) Frame->FRebuilding = false;
    }
  };
  std::optional<TRebuild> rebuild;
  try {
    const TQnFieldSelection pending = HtmlFrame->PendingSelection();
    PendingNode = NodeOfIndex(HtmlFrame->FieldIndex(pending.Text()));
    SelectedNode = NodeOfIndex(HtmlFrame->FieldIndex(SelectedId));
    const int requests = HtmlFrame->SelectionRequests();
    rebuild.emplace(this, alive);

    Form->RefreshWanted = false;
    // The first call into the page: one it does not answer within a
    // document wait's bound ends the refresh as a document that never gets
    // ready does, with the error its caller sees; the new content would only
    // wait on it longer.
    const int runOut = HtmlFrame->PageWaitsRunOut();
    const QPoint scroll = HtmlFrame->GetScrollPos();
    if (HtmlFrame->PageWaitsRunOut() != runOut) throw Exception("Cannot initialize HTML document");
    if (TQnDocument* params = Form->Params())
      HtmlFrame->SetBaseHref(qnResolveRelative(params->DocUri(), qnGetBaseUrl()));

    std::string page = "N/A";
    if (TQnDocument* content = Content()) {
      const std::string sheet = Form->ResolvedStyleSheet();
      try {
        trace.Step("Transformation");
        const std::string html = content->TransformByFile(sheet, "");
        trace.Step("Preprocess");
        page = PreprocessHtml(html, content);
      } catch (const std::exception& e) {
        page = qnHtmlFormErrorBox(sheet, e.what());
        // The box is on the page only; the trace keeps it for the author.
        qnTrace("Error processing \"" + sheet + "\": " + e.what());
      }
    }

    trace.Step("Assign");
    HtmlFrame->SetBodyHtml(page);
    ++FRefreshCount;
    trace.Step("WaitingTo");
    HtmlFrame->WaitForDocument();
    HtmlFrame->SetFormFields(Form->FormFields());
    HtmlFrame->SetScrollPos(scroll);

    // The data document may have gone while the page loaded: the fields of
    // the new page are then bound to nothing.
    if (Content()) {
      SelectedId = HtmlFrame->FieldNameAt(IndexOfNode(SelectedNode));
      if (!SelectedId.empty()) Form->LastSelectedId = SelectedId;
      else SelectedId = HtmlFrame->GetActiveFieldName();

      trace.Step("UpdatingFields");
      UpdateFields();

      // The field selected or pending when the rebuild began is put back
      // only when the focus stayed: a field the user went to meanwhile is
      // put back instead, a selection asked for meanwhile that names a
      // field of this page stands, and moves asked for meanwhile are made
      // from there.
      const TQnFieldSelection asked = HtmlFrame->PendingSelection();
      const bool askedStands = HtmlFrame->SelectionRequests() != requests && !asked.IsNone() &&
                               (asked.IsNext() || asked.Name().empty() || HtmlFrame->FindField(asked.Name()) >= 0);
      if (Form->PendingSelect.empty() && !askedStands) {
        const TQnBookmark anchor = !pending.IsNone() && !FRebuildMoved ? PendingNode : SelectedNode;
        const std::string name = HtmlFrame->FieldNameAt(IndexOfNode(anchor));
        if (!name.empty()) HtmlFrame->SetPendingSelection(TQnFieldSelection::Field(name));
      }
      const std::vector<int> moves = std::exchange(FRebuildMoves, {});
      rebuild.reset();
      for (const int move : moves) move > 0 ? SelectNext() : SelectPrior();
      if (FOpenSelectionOwed) OpenSelection();
    } else {
      SelectedId = HtmlFrame->GetActiveFieldName();
    }
    trace.Step("Paragraphs");
    BuildParagraphs(true);
    trace.Step("DynamicMenus");
    BuildDynamicMenus(HtmlFrame->FieldIndex(SelectedId));
    trace.Step("Done");
  } catch (...) {
    error = std::current_exception();
  }
  rebuild.reset();
  if (!alive) {
    qnWaitCursorOff();
    if (error) std::rethrow_exception(error);
    throw EQnPageWaitEnded("The form's view went while its page loaded");
  }

  // The opening's selection is owed to this page only.
  FOpenSelectionOwed = false;
  Form->RefreshWanted = false;
  try {
    Form->EndUpdate();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (TQnDocument* content = Content()) content->SetChanged(false);
  qnWaitCursorOff();
  if (!Form->PendingSelect.empty()) {
    const std::string target = Form->PendingSelect;
    try {
      SelectField(target);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    Form->PendingSelect.clear();
  }
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const EQnPageWaitEnded&) {
    // The view closed (or the program is closing) while the page loaded:
    // the refresh ends quietly; whoever holds the form sees it closed.
  }
}

// ---------------------------------------------------------------------------
// Preprocessing

std::string TQnHtmlFormFrame::PreprocessHtml(const std::string& Html, TQnDocument* Content) {
  std::string result;
  result.reserve(Html.size());
  for (const TQnPreprocessPiece& piece : qnSplitPreprocess(Html)) {
    if (!piece.Element) {
      result += piece.Text;
      continue;
    }
    Content->DocAccessRoot();
    try {
      result += ProcessPreprocessElement(std::string(piece.Text), Content);
    } catch (...) {
      Content->DocRelease();
      throw;
    }
    Content->DocRelease();
  }
  return result;
}

std::string TQnHtmlFormFrame::ProcessPreprocessElement(const std::string& Element, TQnDocument* Content) {
  try {
    TQnDocument d(qnNoOwner);
    d.SetXmlString("<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>" + Element);
    d.DocAccessRoot();
    const TQnPreprocessCall call = qnPreprocessCallOf(d.Attrs("", "name"));
    switch (call.Kind) {
      case TQnPreprocessKind::Nothing:
        return {};
      case TQnPreprocessKind::InlineGraph:
        if (!InlineGraphHook) throw Exception("Inline graphs not available");
        return InlineGraphHook(&d, Content);
      case TQnPreprocessKind::Script:
        break;
    }
    TQnScript* script = Form ? Form->Script() : nullptr;
    if (!script)
      throw Exception("Cannot find exported function \"" + (Form ? Form->Name() : std::string()) +
                      ".On_Form_Preprocess\"");
    const Variant args[] = {Variant::String(call.Id), ObjectRef(&d), ObjectRef(Content)};
    return HtmlFormVariantText(
        script->Execute("On_Form_Preprocess", Variant::String("Unknown preprocess \"" + call.Id + "\""), args));
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace qn
