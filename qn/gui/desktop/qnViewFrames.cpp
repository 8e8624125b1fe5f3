// See qnViewFrames.h. The gadget classes are in qnViewFrames_Gadgets.cpp.
#include "qn/gui/desktop/qnViewFrames.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Hooks.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/desktop/qnDocking.h"

namespace qn {

// Builds the frame of a view, with a client area, tool bars around it and a popup menu, and fills
// it with gadgets read from a document. Loading runs from qnLoadViewDefinition through LoadGadgets
// and AddChildren to AddOne, which finds places with FindGadget and actions with FindAction, then
// calls AddChildren for nested elements. ExpandGadget uses the same AddOne, but computes the
// attributes from document rows. The document's current position is shared by all these steps, so
// each DocAccessPath needs its DocRelease, also when an exception passes.
QN_DEFINE_CLASS(TQnViewFrame);

// FindAction falls back to this view when no other view encloses the asking one; nullptr switches
// that fallback off.
TQnViewFrame* DesktopView = nullptr;
TQnViewPrinterHook ViewPrinterHook = nullptr;

// A set hook decides alone, so a default printer is then not needed. The caller owns the printer
// it gets.
std::unique_ptr<QPrinter> qnViewPrinter() {
  if (ViewPrinterHook) return ViewPrinterHook();
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) throw Exception(qnUtf8ToCp1250("Není nastavena výchozí tiskárna"));
  return std::make_unique<QPrinter>(info);
}

// Updates are held back before the frame is docked, and Prepare runs on the docked frame before
// the view gets its parameters. On an exception the frame is deleted, which is why EndUpdate is
// not called there, and the exception goes on: the caller must not touch Frame afterwards.
void qnOpenViewFrame(TQnViewFrame* Frame, const std::string& DockSite, TQnModule* View, TQnDocument* Params,
                     const std::function<void()>& Prepare) {
  try {
    Frame->BeginUpdate();
    SetDefaultCloseAction(Frame, caFree);
    PlaceInDockSite(DockSite, Frame);
    if (Prepare) Prepare();
    View->SetParams(Params);
    Frame->EndUpdate();
  } catch (...) {
    delete Frame;
    throw;
  }
}

// Tool buttons and popup entries of the previous definition go first, then each gui element is
// loaded in document order. The path index counts from 1, so two elements are opened as gui[1] and
// gui[2].
void qnLoadViewDefinition(TQnViewFrame* Frame, TQnDocument* Document, const std::string& DefaultCaption) {
  Frame->ClearStandardGadgets();
  Frame->SetCaption(Document->ValueT("caption", DefaultCaption));
  const int guis = Document->Count("gui");
  for (int i = 1; i <= guis; ++i) {
    Document->DocAccessPath("gui[" + std::to_string(i) + "]");
    try {
      Frame->LoadGadgets(Document);
    } catch (...) {
      Document->DocRelease();
      throw;
    }
    Document->DocRelease();
  }
}

namespace {

// Popup entries inserted by gadgets go after the last separator with this tag.
constexpr int32_t kInsertMarkTag = 747;

// Ampersands mark the access key in a caption, so "&Tisk" and "Tis&k" both give "Tisk" and a path
// or action name matches whichever letter is marked.
std::string WithoutAmpersands(std::string S) {
  S.erase(std::remove(S.begin(), S.end(), '&'), S.end());
  return S;
}

bool SameCaption(const std::string& A, const std::string& B) {
  return qnSameText(WithoutAmpersands(A), WithoutAmpersands(B));
}

// Answers -1 when there is no image server; FindAction treats a negative index on an action as no
// image.
int StockIndex(const std::string& Name) {
  TQnImageServer* server = ImageServer();
  return server ? server->ImageIndex(Name) : -1;
}

// The attributes of a gadget element: the given list, then the element's
// attribute, then its child element; the first non-empty value wins.
class TGadgetAttributes {
 public:
  // Keeps the pointers only, so the list and the document must outlive this object. Either may be
  // null; with both null, as for a break, Get answers an empty string for any name.
  TGadgetAttributes(const TStrings* List, TQnDocument* Document) : FList(List), FDocument(Document) {}
  std::string Get(const std::string& Name) const {
    if (FList) {
      const int i = FList->IndexOfName(Name);
      if (i >= 0) {
        std::string v = FList->Values(Name);
        if (!v.empty()) return v;
      }
    }
    if (!FDocument || !FDocument->CurrentElement()) return {};
    std::string v = FDocument->XString("@" + Name);
    if (v.empty()) v = FDocument->XString(Name);
    return v;
  }

 private:
  const TStrings* FList;
  TQnDocument* FDocument;
};

// The entries of a menu-like parent: a menu item's submenu, a QMenu, or a
// menu bar.
QWidget* MenuWidgetOf(QObject* Parent) {
  // For a menu item the answer is the submenu it opens, not the menu it stands in. nullptr tells
  // AddOne to try the parent as a tool button or a tool bar instead.
  if (auto* item = dynamic_cast<TQnMenuItem*>(Parent)) return item->SubMenu();
  if (auto* menu = qobject_cast<QMenu*>(Parent)) return menu;
  if (auto* bar = qobject_cast<QMenuBar*>(Parent)) return bar;
  return nullptr;
}

// Where an inserted entry goes: after the last "-" tagged 747, else first.
QAction* InsertBefore(QWidget* Menu) {
  const QList<QAction*> items = Menu->actions();
  // Searches from the end so that the last marked separator wins. With the entries Close, mark, A
  // the answer is A, and the new entry lands right behind the mark. If the mark is the last entry
  // the answer is nullptr, which makes insertAction append.
  for (int i = static_cast<int>(items.size()); i-- > 0;) {
    auto* item = dynamic_cast<TQnMenuItem*>(items[i]);
    if (item && item->isSeparator() && item->Tag() == kInsertMarkTag)
      return i + 1 < items.size() ? items[i + 1] : nullptr;
  }
  return items.isEmpty() ? nullptr : items.first();
}

void PrintLine(const std::string& Text) {
  std::unique_ptr<QPrinter> printer = qnViewPrinter();
  QPainter painter;
  if (!painter.begin(printer.get())) throw Exception(qnUtf8ToCp1250("Nelze tisknout na ") + qnStdStr(printer->printerName()));
  // drawText takes the baseline of the text. Moving it down by the ascent puts the top of the
  // letters at the top of the page; at 0 they would stand above it.
  painter.drawText(QPoint(0, painter.fontMetrics().ascent()), qnQStr(Text));
  painter.end();
}

}  // namespace

// Captions and hints come in as UTF-8 and are converted here. An empty ShortCut or Image means
// none, but neither may be null, since the first character is read. The action belongs to View.
TAction* NewViewAction(TQnViewFrame* View, TActionList* List, const char* Name, const char* CaptionUtf8,
                       const char* HintUtf8, const char* ShortCut, const char* Image) {
  auto* a = new TAction(View);
  a->SetName(Name);
  a->SetCaption(qnUtf8ToCp1250(CaptionUtf8));
  a->SetHint(qnUtf8ToCp1250(HintUtf8));
  if (*ShortCut) a->SetShortCut(qnToShortCut(ShortCut));
  if (*Image) a->SetImageIndex(StockIndex(Image));
  a->SetActionList(List);
  // Several views stand in one window: a view's own keys act where its
  // controls have the focus.
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The shortcut context counts from the widgets an action has been added to, so without this line
  // the key would have no widget to act in.
  View->addAction(a);
  return a;
}


// ---------------------------------------------------------------------------
// Construction

TQnViewFrame::TQnViewFrame(TComponent* AOwner) : TQnFrame(AOwner) {
  resize(558, 389);
  // Owner of gadgets that do not belong to a parent gadget. Keeping them apart from the view's own
  // bars and actions lets ClearGadgets empty it completely.
  FGadgetOwner = new TComponent(this);

  MenuToolBar = new TQnToolBar(this, this, qnUtf8ToCp1250("Menu pohledu"), Qt::Horizontal);
  TopToolBar = new TQnToolBar(this, this, qnUtf8ToCp1250("Horní ovládací lišta"), Qt::Horizontal);
  LeftToolBar = new TQnToolBar(this, this, qnUtf8ToCp1250("Levá ovládací lišta"), Qt::Vertical);
  BottomToolBar = new TQnToolBar(this, this, qnUtf8ToCp1250("Dolní ovládací lišta"), Qt::Horizontal);
  RightToolBar = new TQnToolBar(this, this, qnUtf8ToCp1250("Pravá ovládací lišta"), Qt::Vertical);
  ClientArea = new QFrame(this);
  ClientArea->setFrameShape(QFrame::NoFrame);
  ClientArea->setContextMenuPolicy(Qt::CustomContextMenu);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(MenuToolBar);
  column->addWidget(TopToolBar);
  // The row takes the spare height and ClientArea the spare width, so the bars keep their own size
  // when the frame grows.
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  row->addWidget(LeftToolBar);
  row->addWidget(ClientArea, 1);
  row->addWidget(RightToolBar);
  column->addLayout(row, 1);
  column->addWidget(BottomToolBar);

  SinkControl = new QLineEdit(QStringLiteral(" "));
  SinkControl->setFrame(false);
  SinkControl->setFixedWidth(9);
  // Invisible: no background, no text and, read-only, no caret, while it can
  // still take the focus.
  SinkControl->setReadOnly(true);
  QPalette sink = SinkControl->palette();
  for (QPalette::ColorRole role : {QPalette::Base, QPalette::Text, QPalette::Highlight, QPalette::HighlightedText})
    sink.setColor(role, Qt::transparent);
  SinkControl->setPalette(sink);
  // ClearStandardGadgets takes only tool buttons off the bars, so the sink stays in place when a
  // new definition is loaded.
  TopToolBar->AddControl(SinkControl);
  // The bars start hidden; LoadGadgets calls ShowWhenUsed on each of them after filling.
  for (TQnToolBar* bar : {MenuToolBar, TopToolBar, LeftToolBar, BottomToolBar, RightToolBar}) bar->hide();

  ViewActionList = new TActionList(this);
  ViewCloseAction = NewViewAction(this, ViewActionList, "ViewCloseAction", "Zavřít", "Zavřít nebo skrýt okno",
                                  "Ctrl+F4", "close");
  ViewPrintAction = NewViewAction(this, ViewActionList, "ViewPrintAction", "Tisk", "Vytisknout", "Ctrl+P", "print");
  ViewDummyAction = NewViewAction(this, ViewActionList, "ViewDummyAction", "???????",
                                  "Toto je chybná specifikace akce", "", "");
  // The handlers capture nothing: the view reaches them as Data, the second argument of
  // TNotifyEvent. CanClose may refuse, and the frame then stays open.
  ViewCloseAction->OnExecute = TNotifyEvent(
      [](void* Data, TObject*) {
        auto* self = static_cast<TQnViewFrame*>(Data);
        if (self->CanClose(false)) qnCloseFrame(self);
      },
      this);
  // With caNone as the close action and no OnClose handler the action is disabled; either a
  // different close action or a handler enables it.
  ViewCloseAction->OnUpdate = TNotifyEvent(
      [](void* Data, TObject*) {
        auto* self = static_cast<TQnViewFrame*>(Data);
        self->ViewCloseAction->SetEnabled(self->DefaultCloseAction() != caNone || self->OnClose.Assigned());
      },
      this);
  ViewPrintAction->OnExecute =
      TNotifyEvent([](void* Data, TObject*) { static_cast<TQnViewFrame*>(Data)->Print(false); }, this);
  // Asks Print in query mode, so the method that prints also decides whether printing is offered.
  // The action is taken from Sender and not from ViewPrintAction, so the handler can serve other
  // actions as well.
  PrintUpdateHandler = TNotifyEvent(
      [](void* Data, TObject* Sender) {
        if (auto* a = dynamic_cast<TAction*>(Sender)) a->SetEnabled(static_cast<TQnViewFrame*>(Data)->Print(true));
      },
      this);
  ViewPrintAction->OnUpdate = PrintUpdateHandler;
  ViewDummyAction->OnExecute =
      TNotifyEvent([](void*, TObject*) { dlgOk(qnUtf8ToCp1250("Tato akce není podporována")); }, nullptr);

  ViewPopupMenu = new QMenu(this);
  ViewPopupMenu->setToolTipsVisible(true);
  ViewPopupMenu->addAction(ViewCloseAction);
  QObject::connect(ViewPopupMenu, &QMenu::aboutToShow, [this] { qnUpdateMenuActions(ViewPopupMenu); });
  QObject::connect(ClientArea, &QWidget::customContextMenuRequested,
                   [this](const QPoint& P) { ViewPopupMenu->popup(ClientArea->mapToGlobal(P)); });

  // The focus sink: a window that becomes active without a focused control
  // gives the focus to the sink.
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, SinkControl, [this](Qt::ApplicationState S) {
    // Leaves at once when the application is not becoming active, when the view is hidden, or when
    // a control of the window already has the focus, so the sink takes the focus from no control.
    if (S != Qt::ApplicationActive || !isVisible() || window()->focusWidget()) return;
    if (SinkControl->isVisibleTo(window()) && SinkControl->isEnabled()) SinkControl->setFocus();
  });
}

TQnViewFrame::~TQnViewFrame() {
  // The gadgets go before the tool bars and menus that show them.
  delete FGadgetOwner;
  FGadgetOwner = nullptr;
}

QWidget* TQnViewFrame::ContentParent() { return ClientArea; }

// ---------------------------------------------------------------------------
// Virtual operations

TAction* TQnViewFrame::FindAction(const std::string& Name) {
  if (Name.empty()) return nullptr;
  TAction* action = nullptr;
  // The handler is asked first and gets the name as written; the view's own list is searched only
  // if the handler gave nothing, and without ampersands.
  if (OnFindAction.Assigned()) OnFindAction(this, Name, action);
  if (!action) action = ViewActionList->FindAction(WithoutAmpersands(Name));
  if (!action) {
    // Looks for the nearest enclosing view, whose own FindAction carries the search further out.
    // DesktopView is asked when there is no enclosing view, and the test against this keeps it
    // from calling itself without end.
    TQnViewFrame* parent = nullptr;
    for (QWidget* w = parentWidget(); w && !parent; w = w->parentWidget()) parent = dynamic_cast<TQnViewFrame*>(w);
    if (parent) action = parent->FindAction(Name);
    else if (DesktopView && DesktopView != this) action = DesktopView->FindAction(Name);
  }
  // This changes the action itself, not just the answer, so everything that shows the action sees
  // index 1 from now on.
  if (action && action->ImageIndex() < 0) action->SetImageIndex(1);
  return action;
}

// Takes the last component each time until none is left; RemoveComponent shortens the list and so
// ends the loop. Each gadget is first detached from what shows it and then handed to
// qnReleaseLater.
void TQnViewFrame::ClearGadgets() {
  while (FGadgetOwner->ComponentCount() > 0) {
    TComponent* c = FGadgetOwner->Components(FGadgetOwner->ComponentCount() - 1);
    if (auto* w = dynamic_cast<QWidget*>(c)) {
      if (auto* bar = dynamic_cast<TQnToolBar*>(w->parentWidget())) {
        bar->RemoveControl(w);
      } else {
        w->hide();
        w->setParent(nullptr);
      }
    }
    // An item with a shortcut of its own was added to the view as well as to its menu, so it is
    // taken off every widget it is associated with.
    if (auto* item = dynamic_cast<QAction*>(c))
      for (QObject* o : item->associatedObjects())
        if (auto* w = qobject_cast<QWidget*>(o)) w->removeAction(item);
    FGadgetOwner->RemoveComponent(c);
    qnReleaseLater(c);
  }
}

// This version evaluates nothing: any requirement that is not blank counts as met. AddOne asks
// only about attributes that are not empty, so here only one made of blanks is refused.
bool TQnViewFrame::HasAccess(const std::string& Requirement) { return !qnTrim(Requirement).empty(); }

// Only the trimmed caption is printed, as one line. QueryOnly sends nothing to the printer and
// answers whether there is a caption to print, which sets the enabled state of the print action.
bool TQnViewFrame::Print(bool QueryOnly) {
  const std::string text = qnTrim(FrameCaption());
  if (QueryOnly) return !text.empty();
  if (!text.empty()) PrintLine(text);
  return true;
}

std::string TQnViewFrame::FrameCaption() { return qnStdStr(windowTitle()); }

void TQnViewFrame::SetCaption(const std::string& Text) { setWindowTitle(qnQStr(Text)); }

// Takes a list such as "action=ViewPrintAction;param=2". FParam is set before the action runs, so
// the action can read it; when no action is found, FParam keeps its former value.
void TQnViewFrame::ExecuteLink(const std::string& Text) {
  TStringList pairs;
  qnSemicolonListToStrings(Text, pairs);
  TAction* action = FindAction(pairs.Values("action"));
  if (!action) return;
  FParam = pairs.Values("param");
  qnRunGadgetAction(action, this);
}

// Passes no parent, so each gadget element names its places by its path attribute. EndUpdate must
// run on the failing way too, or the depth counter would keep the bars from repainting. Bars are
// shown and actions updated only after everything has been added.
void TQnViewFrame::LoadGadgets(TQnDocument* Document) {
  BeginUpdate();
  try {
    AddChildren(true, nullptr, Document, false, false, "", "gadget");
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  for (TQnToolBar* bar : {MenuToolBar, TopToolBar, LeftToolBar, BottomToolBar, RightToolBar}) bar->ShowWhenUsed();
  qnUpdateViewActions(this);
}

// ---------------------------------------------------------------------------
// Gadgets

void TQnViewFrame::BeginUpdate() {
  // Calls may nest and only the outermost pair switches painting. If LoadGadgets runs inside
  // qnOpenViewFrame's pair, the depth goes 1, 2, 1, 0 and the bars are released once, at 0.
  if (FUpdateDepth++ == 0)
    for (TQnToolBar* bar : {TopToolBar, LeftToolBar, BottomToolBar, RightToolBar}) bar->setUpdatesEnabled(false);
}

void TQnViewFrame::EndUpdate() {
  // Tested before counting down, so a surplus call raises and the depth never falls below zero.
  if (FUpdateDepth <= 0) throw Exception("Unbalanced BeginEndUpdate");
  if (--FUpdateDepth == 0)
    for (TQnToolBar* bar : {TopToolBar, LeftToolBar, BottomToolBar, RightToolBar}) bar->setUpdatesEnabled(true);
}

void TQnViewFrame::AddChildren(bool OwnerFlag, QObject* Parent, TQnDocument* Document, bool Compact, bool Insert,
                               const std::string& OwnPath, const char* Names) {
  // ExpandLevel works with a null document, and its gadgets end here without children.
  if (!Document || !Document->CurrentElement()) return;
  Document->DocAccessPath(Names);
  try {
    // Inserted entries each go to the same place: adding from the last
    // keeps document order.
    if (Insert) {
      // With children A, B, C and an entry X behind the mark, C goes in before X, then B before C,
      // then A before B, which gives A, B, C, X. Going forwards would give C, B, A, X.
      for (int i = Document->XCount(); i-- > 0;) {
        Document->First();
        Document->MoveBy(i);
        AddOne(OwnerFlag, Parent, nullptr, Document, Compact, Insert, OwnPath);
      }
    } else {
      for (; !Document->EoF(); Document->Next())
        AddOne(OwnerFlag, Parent, nullptr, Document, Compact, Insert, OwnPath);
    }
  } catch (...) {
    Document->DocRelease();
    throw;
  }
  Document->DocRelease();
}

QObject* TQnViewFrame::AddGadget(bool OwnerFlag, QObject* Parent, const TStrings* Attributes, TQnDocument* Document,
                                 bool Compact, bool Insert, const std::string& OwnPath) {
  return AddOne(OwnerFlag, Parent, Attributes, Document, Compact, Insert, OwnPath);
}

// Reads caption, action and access first. Without a Parent it then fills existing places; with one
// it makes a menu item under a menu or tool button, or a control on a bar. Answers the new gadget,
// or nullptr when access is refused or only places were addressed. A new gadget sits in a
// unique_ptr until it is placed, so a failing set-up frees it.
QObject* TQnViewFrame::AddOne(bool OwnerFlag, QObject* Parent, const TStrings* Attributes, TQnDocument* Document,
                              bool Compact, bool Insert, const std::string& OwnPath) {
  const bool isBreak = Document && Document->CurrentElement() && qnSameText(Document->XString("name()"), "break");
  // A break is a separator and nothing else: none of its attributes count.
  const TGadgetAttributes attr = isBreak ? TGadgetAttributes(nullptr, nullptr) : TGadgetAttributes(Attributes, Document);
  std::string caption = "-";
  TAction* action = nullptr;
  if (!isBreak) {
    caption = attr.Get("caption");
    const std::string actionName = attr.Get("action");
    action = FindAction(actionName);
    // A built-in action comes first: an application's action of the same
    // name never runs from here, which its author is told.
    if (action && !dynamic_cast<TQnAction*>(action)) {
      // Only an action that is not a TQnAction can hide one of the application's. DesktopView may
      // have no script interface of its own, and the hook then supplies the one to compare with.
      TQnInterface* own = ScriptInterface();
      if (!own && this == DesktopView && DesktopInterfaceHook) own = DesktopInterfaceHook();
      bool shadowed = false;
      for (int i = 0; own && i < own->OwnActionCount() && !shadowed; ++i)
        shadowed = qnAnsiSameText(own->OwnActions(i)->Name(), actionName);
      if (shadowed) {
        const std::string text = qnUtf8ToCp1250("Akce \"") + actionName +
                                 qnUtf8ToCp1250("\" aplikace má jméno vestavěné akce: nabídka a lišta spustí "
                                                "vestavěnou. Pojmenujte ji jinak.");
        qnTrace(text);
        if (AuthorNoticeHook) AuthorNoticeHook(text);
      }
    }
    // An unknown action name does not stop the loading: the gadget gets the dummy action, which
    // tells the user that it is not supported. Without a caption it shows the unknown name, so the
    // wrong entry can be recognised.
    if (!action && !actionName.empty()) {
      action = ViewDummyAction;
      if (caption.empty()) caption = actionName;
    }
    const std::string required = attr.Get("requires"), isValid = attr.Get("isvalid");
    // Both conditions must hold when given. Leaving here also skips the nested elements, so a
    // refused menu takes its whole content with it.
    if ((!required.empty() && !HasAccess(required)) || (!isValid.empty() && !HasAccess(isValid))) return nullptr;
  }
  const std::string visible = isBreak ? std::string() : attr.Get("visible");

  // No parent: the gadget addresses existing places by "path".
  if (!Parent) {
    std::string paths = attr.Get("path");
    // The path may list several places, such as "top,popup", and the children are added to each of
    // them. The body runs once even for an empty path, which then raises because FindGadget knows
    // no such place.
    do {
      const std::string entry = qnNextToken(paths, ',');
      // FindGadget changes these two, so each entry starts from fresh copies. Otherwise
      // "popup,menu" would carry the Insert of the popup over to the menu.
      bool compact = Compact, insert = Insert;
      QObject* place = FindGadget(entry, compact, insert);
      if (!place) throw Exception("Cannot find parent gadget \"" + entry + "\"");
      if (!visible.empty()) {
        if (auto* b = dynamic_cast<TQnToolButton*>(place)) b->SetAccessVisible(HasAccess(visible));
        if (auto* m = dynamic_cast<TQnMenuItem*>(place)) m->SetAccessVisible(HasAccess(visible));
      }
      if (auto* bar = dynamic_cast<TQnToolBar*>(place)) {
        // The bar's present setting is the default, so an element without the attribute leaves it
        // as it was. Wrapping is off while the bar is filled and is set at the end.
        bar->SetList(qnToBoolean(attr.Get("list"), bar->List()));
        bar->SetWrap(false);
        const std::string icons = attr.Get("icons");
        if (!icons.empty()) bar->SetIcons(qnToBoolean(icons, bar->Icons()));
        bar->SetCaptions(qnToBoolean(attr.Get("captions"), bar->Captions()));
        const std::string help = attr.Get("help");
        if (!help.empty()) qnSetHelpKeyword(bar, help);
        AddChildren(OwnerFlag, bar, Document, qnToBoolean(attr.Get("compress"), false), false, OwnPath);
        bar->Realign();
        // Only the element itself says whether the bar wraps.
        bar->SetWrap(qnToBoolean(TGadgetAttributes(nullptr, Document).Get("wrap"), false));
      } else {
        AddChildren(OwnerFlag, place, Document, compact, insert, OwnPath);
      }
    } while (!paths.empty());
    return nullptr;
  }

  TComponent* owner = FGadgetOwner;
  // With OwnerFlag the gadget belongs to its parent gadget. Without it FGadgetOwner owns the
  // gadget, wherever it is shown, and ClearGadgets can find it.
  if (OwnerFlag) {
    owner = dynamic_cast<TComponent*>(Parent);
    if (!owner) owner = this;  // a menu or menu bar of the window
  }
  // The action is set first and the element's own caption, image and hint after it, so they win
  // over what the action brings; empty ones are skipped and change nothing. An item with the
  // caption "-" returns early, and its image, shortcut and parameter are not read.
  auto applyItem = [&](TQnMenuItem* item, bool UnderMenuBar) {
    item->Bind(this, OwnPath);
    item->SetAction(action);
    item->SetDefault(qnToBoolean(attr.Get("default"), false));
    if (!visible.empty()) item->SetAccessVisible(HasAccess(visible));
    if (caption == "-") {
      // On a menu bar the break is shown as a disabled "|" entry instead of a separator.
      if (UnderMenuBar) {
        item->SetItemCaption("|");
        item->setEnabled(false);
      } else {
        item->setSeparator(true);
      }
      return;
    }
    if (!caption.empty()) item->SetItemCaption(caption);
    const std::string image = attr.Get("image"), hint = attr.Get("hint"), help = attr.Get("help"),
                      param = attr.Get("param"), shortcut = attr.Get("shortcut");
    if (!image.empty()) item->SetImage(StockIndex(image));
    if (!hint.empty()) {
      item->setToolTip(qnQStr(hint));
      item->setStatusTip(qnQStr(hint));
    }
    item->SetTag(qnToInteger(attr.Get("tag"), 0));
    if (!help.empty()) item->SetHelpText(help);
    if (!param.empty()) item->SetParam(param);
    if (!shortcut.empty()) {
      item->SetItemShortCut(qnToShortCut(shortcut));
      addAction(item);  // its key acts while the view's window is active
    }
  };

  // Under a menu item, a menu or a menu bar.
  if (QWidget* menu = MenuWidgetOf(Parent)) {
    auto item = std::make_unique<TQnMenuItem>(owner);
    applyItem(item.get(), Compact && qobject_cast<QMenuBar*>(menu));
    // Insert places only this entry. Its own children are passed on with Insert false and are
    // appended to the submenu in document order.
    if (Insert) menu->insertAction(InsertBefore(menu), item.get());
    else menu->addAction(item.get());
    TQnMenuItem* made = item.release();
    AddChildren(OwnerFlag, made, Document, false, false, OwnPath);
    return made;
  }

  // Under a tool button: its drop-down menu.
  if (auto* button = dynamic_cast<TQnToolButton*>(Parent)) {
    QMenu* menu = button->DropDownMenu();
    auto item = std::make_unique<TQnMenuItem>(owner);
    applyItem(item.get(), false);
    menu->addAction(item.get());
    TQnMenuItem* made = item.release();
    AddChildren(OwnerFlag, made, Document, false, false, OwnPath);
    return made;
  }

  auto* bar = dynamic_cast<TQnToolBar*>(Parent);
  if (!bar) throw Exception("Illegal parent gadget type");

  const std::string type = attr.Get("type"), hint = attr.Get("hint"), help = attr.Get("help"),
                    param = attr.Get("param");
  const int32_t tag = qnToInteger(attr.Get("tag"), 0);
  const std::string actionHint = action ? action->Hint() : std::string();
  auto common = [&](QWidget* W, TComponent* C, TQnGadgetBase* G, const std::string& Hint) {
    G->Bind(this, OwnPath);
    C->SetTag(tag);
    if (!Hint.empty()) W->setToolTip(qnQStr(Hint));
    if (!help.empty()) qnSetHelpKeyword(W, help);
  };
  auto place = [&](QWidget* W) {
    bar->AddControl(W);
    if (!visible.empty()) bar->SetControlVisible(W, HasAccess(visible));
  };
  // A control: set up and placed, or freed again when its set-up fails.
  auto control = [&](auto Control, int DefaultWidth, const std::string& Hint, auto SetUp) -> QObject* {
    common(Control.get(), Control.get(), Control.get(), Hint);
    Control->setFixedWidth(qnToInteger(attr.Get("width"), DefaultWidth));
    // The action goes in before SetUp, so that what the element says is applied last.
    Control->SetAction(action);
    SetUp(*Control);
    place(Control.get());
    return Control.release();
  };
  auto setParam = [&](IQnGadget& G) {
    if (!param.empty()) G.SetParam(param);
  };
  // An edit field and a track bar without a hint take the action's, while a date or combo control
  // shows only the element's own. Any type not named here, an empty one included, becomes a tool
  // button.
  if (qnSameText(type, "date")) return control(std::make_unique<TQnDateButton>(owner), 100, hint, setParam);
  if (qnSameText(type, "edit"))
    return control(std::make_unique<TQnEditButton>(owner), 150, hint.empty() ? actionHint : hint,
                   [&](TQnEditButton& C) {
                     if (!caption.empty()) C.setText(qnQStr(caption));
                     setParam(C);
                   });
  if (qnSameText(type, "trackbar"))
    return control(std::make_unique<TQnTrackBar>(owner), 200, hint.empty() ? actionHint : hint,
                   [&](TQnTrackBar& C) {
                     C.setMinimum(qnToInteger(attr.Get("min"), 0));
                     C.setMaximum(qnToInteger(attr.Get("max"), 100));
                     setParam(C);
                   });
  if (qnSameText(type, "combo"))
    return control(std::make_unique<TQnComboButton>(owner), 150, hint, [&](TQnComboButton& C) { C.LoadItems(param); });
  auto button = std::make_unique<TQnToolButton>(owner);
  // The hint is left empty here because a button gets its own through SetButtonHint below, and a
  // separator gets none.
  common(button.get(), button.get(), button.get(), std::string());
  button->setAutoRaise(true);
  if (caption == "-") {
    button->MakeSeparator();
  } else {
    button->SetAction(action);
    if (!caption.empty()) button->SetButtonCaption(caption);
    const std::string image = attr.Get("image"), shortcut = attr.Get("shortcut");
    if (!image.empty()) button->SetImage(StockIndex(image));
    if (!hint.empty()) button->SetButtonHint(hint);
    if (!param.empty()) button->SetParam(param);
    // The action may be shown by other gadgets too, so the element's shortcut is used only when
    // the action has none yet; an existing key is not replaced.
    if (!shortcut.empty() && action && action->ShortCut() == 0) {
      action->SetShortCut(qnToShortCut(shortcut));
      addAction(action);
    }
  }
  if (Compact) button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  place(button.get());
  TQnToolButton* made = button.release();
  // The view carries the action as well, so its key has a widget to act in and qnUpdateViewActions
  // finds it. Adding it a second time does no harm, since Qt lists an action only once per widget.
  if (action && !made->IsSeparator()) addAction(action);
  AddChildren(OwnerFlag, made, Document, false, false, OwnPath);
  bar->Realign();
  return made;
}

// Resolves a path such as "menu/File/Export": the first part picks a bar or menu, each further
// part is matched by caption one level deeper. Compact and Insert are changed only for the roots
// "popup" and "menu". An unknown root or a missing tool button gives nullptr.
QObject* TQnViewFrame::FindGadget(const std::string& Path, bool& Compact, bool& Insert) {
  std::string rest = Path;
  const std::string root = qnNextToken(rest, '/');
  QObject* place = nullptr;
  if (qnSameText(root, "top")) place = TopToolBar;
  else if (qnSameText(root, "left")) place = LeftToolBar;
  else if (qnSameText(root, "bottom")) place = BottomToolBar;
  else if (qnSameText(root, "right")) place = RightToolBar;
  else if (qnSameText(root, "popup")) {
    place = ViewPopupMenu;
    Compact = false;
    Insert = true;
  } else if (qnSameText(root, "menu")) {
    // A view that is its own window has no surrounding menu bar and uses MenuToolBar. Only direct
    // children of the window are searched, so a menu bar deeper inside it is not picked up.
    QMenuBar* bar = window() != this ? window()->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    place = bar ? static_cast<QObject*>(bar) : MenuToolBar;
    Compact = true;
  } else {
    return nullptr;
  }
  while (!rest.empty()) {
    const std::string step = qnNextToken(rest, '/');
    if (auto* bar = dynamic_cast<TQnToolBar*>(place)) {
      QObject* found = nullptr;
      for (int i = 0; i < bar->ButtonCount() && !found; ++i)
        if (auto* b = dynamic_cast<TQnToolButton*>(bar->Buttons(i)); b && SameCaption(b->Caption(), step)) found = b;
      if (!found) return nullptr;
      place = found;
    } else if (QWidget* menu = MenuWidgetOf(place)) {
      TQnMenuItem* found = nullptr;
      for (QAction* a : menu->actions())
        if (auto* item = dynamic_cast<TQnMenuItem*>(a); item && SameCaption(item->ItemCaption(), step)) {
          found = item;
          break;
        }
      if (!found) {
        // Unlike a missing tool button, a missing menu entry is created, so looking up a path can
        // add groups to a menu. FGadgetOwner owns them, and ClearGadgets removes them again.
        found = new TQnMenuItem(FGadgetOwner);
        found->Bind(this, "");
        found->SetItemCaption(step);
        found->setToolTip(qnQStr(qnUtf8ToCp1250("Skupina příkazů")));
        menu->addAction(found);
      }
      place = found;
    } else {
      break;  // after a tool button further steps are ignored
    }
  }
  return place;
}

void TQnViewFrame::ClearStandardGadgets() {
  for (TQnToolBar* bar : {MenuToolBar, TopToolBar, LeftToolBar, RightToolBar, BottomToolBar}) {
    // Counts down because RemoveControl shortens the list. Controls of other kinds, such as edit
    // fields, are left on the bar.
    for (int i = bar->ControlCount(); i-- > 0;)
      if (auto* b = dynamic_cast<TQnToolButton*>(bar->Controls(i))) {
        bar->RemoveControl(b);
        qnReleaseLater(b);
      }
    bar->ShowWhenUsed();
  }
  // actions() answers a copy of the list, so entries can be removed during the loop.
  // ViewCloseAction is a plain TAction and stays in the popup.
  for (QAction* a : ViewPopupMenu->actions())
    if (auto* item = dynamic_cast<TQnMenuItem*>(a)) {
      ViewPopupMenu->removeAction(item);
      qnReleaseLater(item);
    }
}

// Fills one existing gadget from the rows of the document, starting at its current row. Terminals
// and Nonterminals are expressions evaluated on each row. ClearBefore works only for a menu item
// or a tool button; any other place raises before something is added.
void TQnViewFrame::ExpandGadget(TQnDocument* Document, const std::string& GadgetPath, const std::string& ActionName,
                                const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) {
  bool compact = false, insert = false;
  QObject* parent = FindGadget(GadgetPath, compact, insert);
  if (!parent) throw Exception("Gadget \"" + GadgetPath + "\" not found");
  if (ClearBefore) {
    auto release = [](QWidget* Menu) {
      for (QAction* a : Menu->actions()) {
        Menu->removeAction(a);
        if (auto* c = dynamic_cast<TComponent*>(a)) qnReleaseLater(c);
      }
    };
    if (auto* item = dynamic_cast<TQnMenuItem*>(parent)) {
      if (item->HasSubMenu()) release(item->SubMenu());
    } else if (auto* button = dynamic_cast<TQnToolButton*>(parent)) {
      if (button->menu()) release(button->menu());
    } else {
      auto* c = dynamic_cast<TComponent*>(parent);
      throw Exception("Cannot clear " + std::string(c ? c->ClassName() : parent->metaObject()->className()));
    }
  }
  ExpandLevel(parent, Document, ActionName, Terminals, Nonterminals);
  // Up from the parent: an item is enabled exactly when it has entries or
  // an action.
  for (auto* item = dynamic_cast<TQnMenuItem*>(parent); item;) {
    // If "menu/File/Recent" ends up without entries or action, Recent is disabled. The walk then
    // goes on to File, which stays enabled because it still has Recent as an entry.
    item->setEnabled(!item->Items().isEmpty() || item->Action());
    TQnMenuItem* up = nullptr;
    // An item can also be associated with the view for its shortcut, so only menus count here. The
    // menu's own action is the item above, and the walk ends where that is not a TQnMenuItem.
    for (QObject* o : item->associatedObjects())
      if (auto* m = qobject_cast<QMenu*>(o))
        if (auto* owner = dynamic_cast<TQnMenuItem*>(m->menuAction())) up = owner;
    item = up;
  }
}

// A row for which Terminals holds becomes a group and its sub-rows are expanded inside it. A row
// for which only Nonterminals holds becomes a plain entry. A row with neither is left out, along
// with whatever lies below it.
void TQnViewFrame::ExpandLevel(QObject* Parent, TQnDocument* Document, const std::string& ActionName,
                               const std::string& Terminals, const std::string& Nonterminals) {
  for (; !Document->EoF(); Document->Next()) {
    TStringList attrs;
    std::string pairs = ActionName;
    while (!pairs.empty()) {
      const std::string pair = qnNextToken(pairs, ';');
      // Only the first "=" splits the pair, so the expression may contain more: "caption=@name"
      // sets caption to the value of @name on this row. A semicolon always ends the pair, and a
      // part without "=" is ignored.
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      try {
        attrs.SetValues(qnTrim(pair.substr(0, eq)), qnTrim(Document->XString(pair.substr(eq + 1))));
      } catch (const Exception&) {
        // an expression that fails is left out
      }
    }
    if (!Terminals.empty() && Document->XBoolean(Terminals)) {
      const std::string action = attrs.Values("action");
      const int i = attrs.IndexOfName("action");
      // The group only opens its menu, so it loses the action. If the row is also an entry in its
      // own right, the action comes back as the first, default entry inside the group.
      if (i >= 0) attrs.Delete(i);
      QObject* group = AddOne(true, Parent, &attrs, nullptr, false, false, "");
      if (!group) continue;
      if (!Nonterminals.empty() && Document->XBoolean(Nonterminals)) {
        TStringList own;
        own.SetValues("action", action);
        own.SetValues("default", "1");
        AddOne(true, group, &own, nullptr, false, false, "");
      }
      // The expression that was tested as a condition now serves as the path to the sub-rows. The
      // recursion walks them to their end, and DocRelease must follow before the outer loop calls
      // Next.
      Document->DocAccessPath(Terminals);
      try {
        ExpandLevel(group, Document, ActionName, Terminals, Nonterminals);
      } catch (...) {
        Document->DocRelease();
        throw;
      }
      Document->DocRelease();
    } else if (!Nonterminals.empty() && Document->XBoolean(Nonterminals)) {
      AddOne(true, Parent, &attrs, nullptr, false, false, "");
    }
  }
}

// Collects first and updates afterwards, so an action shared by several gadgets is updated once
// and the walk over the components is finished before a handler runs.
void qnUpdateViewActions(TQnViewFrame* View) {
  std::vector<TAction*> actions;
  auto add = [&](TAction* A) {
    if (A && std::find(actions.begin(), actions.end(), A) == actions.end()) actions.push_back(A);
  };
  for (int i = 0; i < View->ViewActionList->ActionCount(); ++i) add(View->ViewActionList->Actions(i));
  for (QAction* a : View->actions()) add(dynamic_cast<TAction*>(a));
  // A stack replaces recursion: starting from the view, the components of each component are
  // visited, which reaches gadgets owned by FGadgetOwner as well as those owned by a parent
  // gadget.
  std::vector<TComponent*> pending{View};
  while (!pending.empty()) {
    TComponent* c = pending.back();
    pending.pop_back();
    for (int i = 0; i < c->ComponentCount(); ++i) pending.push_back(c->Components(i));
    if (auto* item = dynamic_cast<TQnMenuItem*>(c)) add(item->Action());
    if (auto* button = dynamic_cast<TQnToolButton*>(c)) add(button->Action());
    if (auto* d = dynamic_cast<TQnDateButton*>(c)) add(d->Action());
    if (auto* e = dynamic_cast<TQnEditButton*>(c)) add(e->Action());
    if (auto* cb = dynamic_cast<TQnComboButton*>(c)) add(cb->Action());
    if (auto* t = dynamic_cast<TQnTrackBar*>(c)) add(t->Action());
  }
  for (TAction* a : actions) a->Update();
}

// ---------------------------------------------------------------------------
// Script binding

void qnRegisterGadgetClasses(TQnScriptRegistrar& Registrar) {
  // The view first: the gadgets' "View" is kept only when its type is known.
  Registrar.RegisterHostClass(TQnViewFrame::StaticClass());
  for (TClass gadget : {TQnToolButton::StaticClass(), TQnDateButton::StaticClass(), TQnEditButton::StaticClass(),
                        TQnComboButton::StaticClass(), TQnTrackBar::StaticClass()})
    Registrar.RegisterHostClass(gadget);
}

namespace {
// Only stores the address; the classes are registered when the hook is called with a registrar.
// Finalizing clears the hook whatever it holds by then.
void InitializeViewFrames() { InterfaceClassesHook = &qnRegisterGadgetClasses; }
void FinalizeViewFrames() { InterfaceClassesHook = nullptr; }
}  // namespace

const TQnUnit qnViewFramesUnit{"qnViewFrames", &InitializeViewFrames, &FinalizeViewFrames};

}  // namespace qn
