// See qnGraphViews.h.
#include "qn/gui/views/qnGraphViews.h"

#include <QPainter>
#include <QPrinter>
#include <QVBoxLayout>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlVariants.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/charts/qnCharts.h"
#include "qn/gui/charts/qnGraphs.h"
#include "qn/gui/desktop/qnDocking.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"
#include "qn/host/qnScripts.h"

namespace qn {

// Shows a chart in a dockable view and connects it to a document and to scripts. TQnGraphViewFrame
// holds the chart, the document pointer and its ownership flag; TQnGraphView is the script side,
// which keeps no state and reaches everything through its owner, the frame. qnViewGraph creates
// the pair, hooks the graph's events to the frame and sets the document. Clicks and requests for
// mark texts travel from the graph to the frame and on to procedures of the view module.
// Definitions go the other way, from LoadDefinition into the frame's graph.
QN_DEFINE_CLASS(TQnGraphViewFrame);
QN_DEFINE_CLASS_PROPS(TQnGraphView, qnProp<&TQnGraphView::Document, &TQnGraphView::SetDocument>("Document"),
                      qnProp<&TQnGraphView::Caption, &TQnGraphView::SetCaption>("Caption"),
                      qnProp<&TQnGraphView::Graph>("Graph"));

namespace {

// Lays Widget over the whole of Area.
void GraphViewFill(QWidget* Area, QWidget* Widget) {
  // An existing vertical layout is reused, so a second call puts its widget below the first one
  // instead of replacing the layout.
  auto* layout = qobject_cast<QVBoxLayout*>(Area->layout());
  if (!layout) {
    layout = new QVBoxLayout(Area);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  Widget->setParent(Area);
  layout->addWidget(Widget);
  Widget->show();
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame

TQnGraphViewFrame::TQnGraphViewFrame(TComponent* AOwner) : TQnViewFrame(AOwner) {
  resize(714, 352);
  ViewDataAction = new TAction(this);
  ViewDataAction->SetName("ViewDataAction");
  ViewDataAction->SetCategory("View");
  ViewDataAction->SetCaption("Data");
  ViewDataAction->SetHint(qnUtf8ToCp1250("Zobrazit data"));
  ViewDataAction->SetActionList(ViewActionList);
  addAction(ViewDataAction);
  // The lambdas given to these events capture nothing; the frame comes back to them as Data, which
  // is why this is passed along.
  ViewDataAction->OnExecute = TNotifyEvent(
      [](void* Data, TObject*) {
        // The view's data as a form of its own; a document freed meanwhile
        // reads nil and shows nothing.
        auto* frame = static_cast<TQnGraphViewFrame*>(Data);
        if (TQnDocument* document = frame->Document()) qnViewForm("float", nullptr, document);
      },
      this);

  // The frame must be the owner: TQnGraphView::Frame() finds its way back through Owner() and
  // answers nil for any other kind of owner.
  FView = new TQnGraphView(this);
  FView->SetActionList(ViewActionList);
  FGraph = new TQnGraph(this);
  GraphViewFill(ClientArea, FGraph->Chart());
  // The view's own actions (from its definition) come first.
  OnFindAction = TQnFindActionEvent(
      [](void* Data, TObject*, const std::string& Name, TAction*& Action) {
        auto* frame = static_cast<TQnGraphViewFrame*>(Data);
        // Action is written only while there is a view module to ask; otherwise it keeps what the
        // caller put in.
        if (frame->FView) Action = frame->FView->FindAction(Name);
      },
      this);
}

TQnGraphViewFrame::~TQnGraphViewFrame() {
  // Cleared before the members go, so that a lookup during destruction no longer reaches the view
  // module through this frame.
  OnFindAction = nullptr;
  qnFreeAndNil(FGraph);
  // The caller's document may live on and must not notify a frame that is gone. A document of the
  // frame's own needs no such step: qnViewGraph creates it with the frame as its owner.
  if (FDocument && !FOwnsDocument) FDocument->RemoveFreeNotification(this);
}

TQnInterface* TQnGraphViewFrame::QnInterface() { return FView; }
TQnInterface* TQnGraphViewFrame::ScriptInterface() { return FView; }

void TQnGraphViewFrame::SetDocument(TQnDocument* Value, bool Owned) {
  if (Value == FDocument) {
    // Setting the same document again can end the frame's ownership but never start it: the flag
    // stays true only if it was true and Owned is true as well.
    FOwnsDocument = FOwnsDocument && Owned;
    return;
  }
  TQnDocument* old = FDocument;
  const bool ownedOld = FOwnsDocument;
  // The new pointer is stored before the old document is deleted. If that deletion sends opRemove,
  // Notification compares the old document with the new pointer and leaves the field alone.
  FDocument = Value;
  FOwnsDocument = Owned;
  if (old) {
    if (ownedOld) delete old;
    else old->RemoveFreeNotification(this);
  }
  // A document of the caller may be freed by its script: watched, it reads
  // as nil afterwards.
  if (FDocument && !FOwnsDocument) FDocument->FreeNotification(this);
}

void TQnGraphViewFrame::Notification(TComponent* AComponent, TOperation Operation) {
  TQnViewFrame::Notification(AComponent, Operation);
  // Only the current document counts; the removal of other components is left to the inherited
  // method. With the pointer cleared, neither SetDocument nor the destructor touches the freed
  // object.
  if (Operation == opRemove && AComponent == FDocument) {
    FDocument = nullptr;
    FOwnsDocument = false;
  }
}

bool TQnGraphViewFrame::Print(bool QueryOnly) {
  if (QueryOnly) return true;
  TQnChart* chart = FGraph->Chart();
  std::unique_ptr<QPrinter> printer = qnViewPrinter();
  // Set before the painter begins, as Qt applies the orientation to pages started afterwards. A
  // square chart prints in portrait.
  printer->setPageOrientation(chart->width() > chart->height() ? QPageLayout::Landscape : QPageLayout::Portrait);
  // Declared after the printer, so it is destroyed first if Paint throws while the painter is
  // still active.
  QPainter painter;
  if (!painter.begin(printer.get())) throw Exception(qnUtf8ToCp1250("Nelze tisknout na ") + qnStdStr(printer->printerName()));
  // The chart as large as the page allows, its proportions kept.
  const QRect page = painter.viewport();
  // At least 1 each way, so a chart without size does not lead to a division by zero below.
  const QSize size(std::max(1, chart->width()), std::max(1, chart->height()));
  // The smaller ratio wins, so both sides fit. A chart of 714 x 352 on a page of 7140 x 5000 gives
  // 10 and about 14.2; scaled by 10 it covers 7140 x 3520.
  const double scale = std::min(static_cast<double>(page.width()) / size.width(),
                                static_cast<double>(page.height()) / size.height());
  painter.scale(scale, scale);
  chart->Paint(painter, size, true);
  painter.end();
  return true;
}

void TQnGraphViewFrame::GraphClicked(TObject* Sender, int32_t Series, int32_t Index, int32_t X, int32_t Y,
                                     bool Shift, bool Control, bool Menu, bool IsDouble) {
  if (!FView) return;
  // The order here is the order in which On_GraphClick gets its arguments, so changing it changes
  // what existing scripts receive. The result is dropped.
  const Variant args[] = {ObjectRef(Sender),        Variant::Integer(Series), Variant::Integer(Index),
                          Variant::Integer(X),      Variant::Integer(Y),      Variant::Boolean(Shift),
                          Variant::Boolean(Control), Variant::Boolean(Menu), Variant::Boolean(IsDouble)};
  Variant result;
  FView->RunProc("On_GraphClick", Variant::Null(), result, args);
}

std::string TQnGraphViewFrame::GraphMarkText(TObject* Sender, int32_t Series, int32_t Index) {
  if (!FView) return {};
  const Variant args[] = {ObjectRef(Sender), Variant::Integer(Series), Variant::Integer(Index)};
  Variant result;
  FView->RunProc("On_GraphMarkText", Variant::String(""), result, args);
  // A Null result counts as no text and is not put through AsString.
  return result.IsNull() ? std::string() : result.AsString();
}

// ---------------------------------------------------------------------------
// The view module

TQnGraphView::TQnGraphView(TComponent* AOwner) : TQnInterface(AOwner, &QnClassInfo) {}

// Nil when the owner is missing or is not a graph view frame. The accessors below then answer nil
// or an empty text, and the setters do nothing.
TQnGraphViewFrame* TQnGraphView::Frame() const { return dynamic_cast<TQnGraphViewFrame*>(Owner()); }

TQnDocument* TQnGraphView::Document() const {
  TQnGraphViewFrame* f = Frame();
  return f ? f->Document() : nullptr;
}

void TQnGraphView::SetDocument(TQnDocument* Value) {
  // Owned keeps its default of false, so a document assigned through the property stays with
  // whoever assigned it.
  if (TQnGraphViewFrame* f = Frame()) f->SetDocument(Value);
}

std::string TQnGraphView::Caption() const {
  TQnGraphViewFrame* f = Frame();
  return f ? f->FrameCaption() : std::string();
}

void TQnGraphView::SetCaption(const std::string& Value) {
  TQnGraphViewFrame* f = Frame();
  if (!f) return;
  f->SetCaption(Value);
  // Only a dock form takes the caption as its title; any other top-level window around the frame
  // keeps its own.
  if (auto* form = dynamic_cast<TQnDockForm*>(f->window())) form->setWindowTitle(qnQStr(Value));
}

TQnGraph* TQnGraphView::Graph() const {
  TQnGraphViewFrame* f = Frame();
  return f ? f->Graph() : nullptr;
}

void TQnGraphView::LoadDefinition(TQnDocument* D) {
  TQnInterface::LoadDefinition(D);
  TQnGraphViewFrame* f = Frame();
  if (!f) return;
  qnLoadViewDefinition(f, D, "Data");
  const int graphs = D->Count("graph");
  // Path indexes start at 1. With two "graph" elements, graph[1] and then graph[2] are loaded into
  // the same TQnGraph, in document order.
  for (int i = 1; i <= graphs; ++i) {
    D->DocAccessPath("graph[" + std::to_string(i) + "]");
    try {
      f->Graph()->LoadFromDoc(D, nullptr);
    } catch (...) {
      // D belongs to the caller, so its position is restored on failure too before the error goes
      // on.
      D->DocRelease();
      throw;
    }
    D->DocRelease();
  }
}

TQnGraphView* qnViewGraph(const std::string& DockSite, TQnDocument* Params, TQnDocument* Document) {
  auto* frame = new TQnGraphViewFrame(nullptr);
  TQnGraphView* view = frame->View();
  // The callback captures the frame and the document pointer by value, so it does not depend on
  // this function's locals. The frame is also the Data of both graph events, which works because
  // the frame frees the graph in its own destructor.
  qnOpenViewFrame(frame, DockSite, view, Params, [frame, Document] {
    TQnGraph* g = frame->Graph();
    g->OnGraphClick = TQnGraphClick(
        [](void* Data, TObject* Sender, int32_t Series, int32_t Index, int32_t X, int32_t Y, bool Shift,
           bool Control, bool Menu, bool IsDouble) {
          static_cast<TQnGraphViewFrame*>(Data)->GraphClicked(Sender, Series, Index, X, Y, Shift, Control, Menu,
                                                              IsDouble);
        },
        frame);
    g->OnGraphMarkText = TQnGraphMarkText(
        [](void* Data, TObject* Sender, int32_t Series, int32_t Index) {
          return static_cast<TQnGraphViewFrame*>(Data)->GraphMarkText(Sender, Series, Index);
        },
        frame);
    if (Document) frame->SetDocument(Document);
    else frame->SetDocument(new TQnDocument(frame), true);
  });
  return view;
}

// ---------------------------------------------------------------------------
// Script registration

namespace {
// Its parameters must match, in order and type, the declaration text registered below, since
// script calls are passed on to it through ScNative.
TQnGraphView* ScViewGraph(const std::string& DockSite, TQnDocument* Params, TQnDocument* Document) {
  return qnViewGraph(DockSite, Params, Document);
}
}  // namespace

void TQnGraphView::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnInterface::RegisterScriptMembers(R);
  R.RegisterFunction("qnViewGraph",
                     "function qnViewGraph(const DockSite: String; Params,Document: TQnDocument): TQnGraphView;",
                     ScNative<&ScViewGraph>);
}

namespace {
void InitializeGraphViews() { RegisterScriptClasses({&qnScriptClassOf<TQnGraphView>}); }
void FinalizeGraphViews() {}
}  // namespace

// The class and its script members become available to scripts only once this unit's initialize
// function has run.
const TQnUnit qnGraphViewsUnit = {"qnGraphViews", InitializeGraphViews, FinalizeGraphViews};

}  // namespace qn
