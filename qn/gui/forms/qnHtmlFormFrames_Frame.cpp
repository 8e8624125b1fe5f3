// The HTML form frame's own parts around the page: its actions (OK, Storno,
// navigation, paragraphs, shadow, legend, developer views, type editor), the
// popup menu with the context actions of the element under the mouse or of
// the active field and its default (priority) item, the paragraph tabs, the
// legend, printing, saving and e-mail, and the drag object.
//
// Invariants:
//   - The dynamic part of the popup menu is everything above
//     DynamicContextDelim; it is rebuilt by every popup, click and field
//     change, and its items go through the deferred-free list, since the
//     item whose action runs may be the one being replaced.
//   - OK and Storno are visible and enabled only while the frame stands in
//     a modal window; the paragraph actions only while there are tabs. Their
//     states are set where those conditions change as well as at the update
//     pass, so that a disabled action never takes its key (Tab, PageDown)
//     from the page.
//
// Main thread only.
#include <QCursor>
#include <QDropEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnModals.h"
#include "qn/documents/qnDocAtPath.h"
#include "qn/gui/browser/qnHtmlExFrames.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "qn/gui/dialogs/qnDlgs.h"
#include "qn/gui/dialogs/qnTextEdits.h"
#include "qn/gui/forms/qnHtmlFormFrames.h"

namespace qn {

THtmlDragObject::THtmlDragObject() : DropAccess(new TStringList()) {}
THtmlDragObject::~THtmlDragObject() { delete DropAccess; }

namespace {

// The tag of the popup item that only the Ctrl key opens.
constexpr int kFormFrameCtrlTag = 747;

// The window of the frame when it runs modally (a form dialog), else nil.
QDialog* FormFrameModalWindow(const TQnHtmlFormFrame* Frame) {
  auto* dialog = dynamic_cast<QDialog*>(Frame->window());
  return dialog && dialog->isModal() && dialog->isVisible() ? dialog : nullptr;
}

TNotifyEvent FormFrameHandler(TQnHtmlFormFrame* Frame, void (*Run)(TQnHtmlFormFrame*)) {
  struct TRun {
    static void Call(void* Data, TObject*) {
      auto* pair = static_cast<std::pair<TQnHtmlFormFrame*, void (*)(TQnHtmlFormFrame*)>*>(Data);
      pair->second(pair->first);
    }
  };
  // The pair lives as long as the frame: it is owned by a child object.
  auto* holder = new QObject(Frame);
  auto* pair = new std::pair<TQnHtmlFormFrame*, void (*)(TQnHtmlFormFrame*)>(Frame, Run);
  QObject::connect(holder, &QObject::destroyed, [pair] { delete pair; });
  return TNotifyEvent(&TRun::Call, pair);
}

// The submenu item Caption (UTF-8) with hint HintUtf8, appended to Menu.
QMenu* FormFrameSubMenu(QMenu* Menu, const char* CaptionUtf8, const char* HintUtf8, QAction** Item = nullptr) {
  auto* sub = new QMenu(qnCz(CaptionUtf8), Menu);
  sub->setToolTipsVisible(true);
  QAction* item = Menu->addMenu(sub);
  item->setToolTip(qnCz(HintUtf8));
  item->setStatusTip(item->toolTip());
  QObject::connect(sub, &QMenu::aboutToShow, sub, [sub] { qnUpdateMenuActions(sub); });
  if (Item) *Item = item;
  return sub;
}

// Visits the items of Menu depth first; Visit gets the item and the chain of
// items above it and answers false to stop.
bool FormFrameVisitItems(QMenu* Menu, std::vector<QAction*>& Chain,
                         const std::function<bool(QAction*, const std::vector<QAction*>&)>& Visit) {
  for (QAction* item : Menu->actions()) {
    if (!Visit(item, Chain)) return false;
    if (QMenu* sub = item->menu()) {
      Chain.push_back(item);
      const bool go = FormFrameVisitItems(sub, Chain, Visit);
      Chain.pop_back();
      if (!go) return false;
    }
  }
  return true;
}

// The action an item of the popup runs: a menu item's bound action, or the
// item itself when it is an action.
TAction* FormFrameItemAction(QAction* Item) {
  if (auto* menuItem = dynamic_cast<TQnMenuItem*>(Item)) return menuItem->Action();
  return dynamic_cast<TAction*>(Item);
}

bool FormFrameDigit(char C) { return C >= '0' && C <= '9'; }

// Watches the page's view for drops (each fills the frame's drag object; the
// page still gets the drop) and the message strip for clicks (which clear
// it).
class TQnFormFrameWatch : public QObject {
 public:
  TQnFormFrameWatch(TQnHtmlFormFrame* Frame, QObject* Label) : QObject(Frame), FFrame(Frame), FLabel(Label) {}

 protected:
  // Only the four events below are looked at: others come also while the
  // watched widgets are being destroyed, when the frame may be half gone.
  bool eventFilter(QObject* Watched, QEvent* E) override {
    const QEvent::Type type = E->type();
    if (type == QEvent::MouseButtonPress) {
      if (Watched == FLabel) qnGuarded([this] { FFrame->HtmlFrame->SetMessageText(""); });
      return false;
    }
    if (Watched == FLabel) return false;
    if (type == QEvent::DragEnter) {
      FFrame->DragObject = std::make_unique<THtmlDragObject>();
    } else if (type == QEvent::DragMove) {
      static_cast<QDragMoveEvent*>(E)->acceptProposedAction();
    } else if (type == QEvent::Drop) {
      if (!FFrame->DragObject) FFrame->DragObject = std::make_unique<THtmlDragObject>();
      const QPoint at = static_cast<QDropEvent*>(E)->position().toPoint();
      qnGuarded([this, at] { FFrame->FillDragObject(at, *FFrame->DragObject); });
    }
    return false;
  }

 private:
  TQnHtmlFormFrame* FFrame;
  QObject* FLabel;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void TQnHtmlFormFrame::CreateFormFrame() {
  auto* strip = new QVBoxLayout(ParagraphsPanel);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);
  TabControl1 = new QTabBar(ParagraphsPanel);
  TabControl1->setDocumentMode(true);
  TabControl1->setDrawBase(false);
  TabControl1->setExpanding(false);
  TabControl1->setFocusPolicy(Qt::NoFocus);
  TabControl1->setToolTip(qnCz("Rychlá volba kapitoly ve zobrazeném dokumentu"));
  Bevel1 = new QFrame(ParagraphsPanel);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  strip->addWidget(TabControl1, 1);
  strip->addWidget(Bevel1);
  QObject::connect(TabControl1, &QTabBar::currentChanged, TabControl1,
                   [this](int) { qnGuarded([this] { TabControl1Change(); }); });

  HtmlFormActionList = new TActionList(this);
  struct TDef {
    TAction** Target;
    const char *Name, *Caption, *Hint, *ShortCut, *Image;
  };
  const TDef defs[] = {
      {&FormOkAction, "FormOkAction", "OK", "Potvrdit a ukončit", "", "ok"},
      {&FormCancelAction, "FormCancelAction", "Storno", "Zamítnout a ukončit", "", "cancel"},
      {&FormNextAction, "FormNextAction", "Následující", "Přechod na následující položku", "Tab", "next"},
      {&FormPriorAction, "FormPriorAction", "Předchozí", "Přechod na předchozí položku", "Shift+Tab", "prior"},
      {&FormNextParagraphAction, "FormNextParagraphAction", "Další odstavec", "Přechod na následující odstavec",
       "PgDn", "forward"},
      {&FormPriorParagraphAction, "FormPriorParagraphAction", "Předchozí odstavec",
       "Přechod na předchozí odstavec", "PgUp", "backward"},
      {&FormTreeViewAction, "FormTreeViewAction", "Tree", "Zobrazit jako strom hodnot", "Shift+Ctrl+Alt+T", "tree"},
      {&FormApplyAction, "FormApplyAction", "Použít", "Použít změněná data", "", "apply"},
      {&FormRevertAction, "FormRevertAction", "Vrátit", "Vrátit se k původním datům", "", "revert"},
      {&FormShowLegendAction, "FormShowLegendAction", "Legenda", "Zobrazovat legendu k položkám", "", "legend"},
      {&FormUndoAction, "FormUndoAction", "Zpět", "Vrátit pozměněnou hodnotu", "Ctrl+Z", "undo"},
      {&FormViewXmlAction, "FormViewXmlAction", "Xml", "Zobrazit XML data", "Ctrl+Alt+X", ""},
      {&FormViewHtmlAction, "FormViewHtmlAction", "Html", "Zobrazit HTML data", "", ""},
      {&FormViewRegularHtmlAction, "FormViewRegularHtmlAction", "Regular HTML", "Zobrazit regularní html", "", ""},
      {&FormTypeEditorAction, "FormTypeEditorAction", "Pomůcka", "Případná pomůcka pro vyplění položky", "Alt+Down",
       "edit"},
      {&FormViewParamsAction, "FormViewParamsAction", "Params", "Zobrazit parametry formuláře", "", ""},
      {&FormTypeEditor2Action, "FormTypeEditor2Action", "Pomůcka", "Otevřít pomůcku pro vyplnění", "", ""},
      {&FormDumpHtmlAction, "FormDumpHtmlAction", "Dump HTML", "", "", ""},
      {&FormLightModalAction, "FormLightModalAction", "Odeslat", "Odeslat výsledek do jiné agendy", "Alt+Enter",
       "lightmodal"},
      {&FormViewSourceAction, "FormViewSourceAction", "Source", "", "", ""},
  };
  for (const TDef& d : defs) {
    *d.Target = NewViewAction(this, HtmlFormActionList, d.Name, d.Caption, d.Hint, d.ShortCut, d.Image);
    if (*d.Target != FormLightModalAction) (*d.Target)->SetCategory("Form");
  }
  FormViewXmlAction->AddSecondaryShortCut(qnToShortCut("Shift+Ctrl+Alt+X"));
  FormDebugTest1 = NewViewAction(this, ViewActionList, "FormDebugTest1", "Test1", "Testovací funkce", "", "");
  FormDebugTest1->SetCategory("Debug");

  using F = TQnHtmlFormFrame;
  auto on = [this](TAction* A, void (*Run)(F*), void (*Update)(F*)) {
    A->OnExecute = FormFrameHandler(this, Run);
    if (Update) A->OnUpdate = FormFrameHandler(this, Update);
  };
  on(FormOkAction, [](F* f) { f->FormOkActionExecute(); }, [](F* f) { f->UpdateModalAction(f->FormOkAction); });
  on(FormCancelAction, [](F* f) { f->FormCancelActionExecute(); },
     [](F* f) { f->UpdateModalAction(f->FormCancelAction); });
  on(FormNextAction, [](F* f) { f->SelectNext(); }, nullptr);
  on(FormPriorAction, [](F* f) { f->SelectPrior(); }, nullptr);
  on(FormNextParagraphAction, [](F* f) { f->MoveParagraph(1); },
     [](F* f) { f->UpdateParagraphAction(f->FormNextParagraphAction); });
  on(FormPriorParagraphAction, [](F* f) { f->MoveParagraph(-1); },
     [](F* f) { f->UpdateParagraphAction(f->FormPriorParagraphAction); });
  on(FormTreeViewAction, [](F* f) { f->Form->SetTreeView(!f->Form->TreeView()); },
     [](F* f) { f->FormTreeViewAction->SetChecked(f->Form->TreeView()); });
  on(FormApplyAction, [](F* f) { f->ApplyShadow(); },
     [](F* f) { f->FormApplyAction->SetEnabled(f->ShadowDocument != nullptr); });
  on(FormRevertAction, [](F* f) { f->RevertShadow(); },
     [](F* f) { f->FormRevertAction->SetEnabled(f->ShadowDocument != nullptr); });
  on(FormShowLegendAction, [](F* f) { f->LegendMemo->setVisible(!f->LegendMemo->isVisibleTo(f)); },
     [](F* f) { f->FormShowLegendAction->SetChecked(f->LegendMemo->isVisibleTo(f)); });
  on(FormUndoAction, [](F* f) { f->UndoField(); },
     [](F* f) { f->FormUndoAction->SetEnabled(f->Form->SelectedModified()); });
  on(FormViewXmlAction, [](F* f) { f->ViewXml(qnKeyShift()); }, nullptr);
  on(FormViewHtmlAction, [](F* f) { dlgViewString(f->FrameCaption(), f->HtmlFrame->GetBodyHtml(), "HTML", 0); },
     nullptr);
  on(FormViewRegularHtmlAction,
     [](F* f) { dlgViewString(f->FrameCaption(), f->HtmlFrame->DocumentToXml(), "XML", 0); }, nullptr);
  on(FormViewParamsAction, [](F* f) {
       if (TQnDocument* params = f->Form->Params()) dlgViewString(f->FrameCaption(), params->XmlString(), "XML", 0);
     }, nullptr);
  on(FormViewSourceAction, [](F* f) { dlgViewString(f->FrameCaption(), f->Form->ScriptSource(), "PAS", 0); },
     nullptr);
  on(FormDebugTest1, [](F* f) {
       if (f->DataDocument) f->DataDocument->SetXmlString(ClipboardHtmlToXml());
     }, nullptr);
  on(FormTypeEditorAction, [](F* f) { f->TypeEditorActionExecute(); },
     [](F* f) { f->FormTypeEditorAction->SetEnabled(!f->HtmlFrame->GetEventRef().empty()); });
  on(FormTypeEditor2Action, [](F* f) {
       TQnDocument* content = f->Content();
       if (!content || !content->CurrentNode()) return;
       f->HtmlFrame->SelectFieldLater(
           TQnFieldSelection::Field(f->HtmlFrame->NextRefName(content->XNPath(), true), "FormTypeEditorAction"));
     }, [](F* f) {
       TQnDocument* content = f->Content();
       f->FormTypeEditor2Action->SetEnabled(content && content->HasDom() && content->CurrentNode());
     });
  on(FormDumpHtmlAction, [](F*) {}, nullptr);
  on(FormLightModalAction, [](F*) { dlgOk("Light Modal Send"); }, [](F* f) {
       const bool on = !f->Form->GetLightModal().empty();
       f->FormLightModalAction->SetEnabled(on);
       f->FormLightModalAction->SetVisible(on);
     });
  // Until their conditions hold, these keep their keys away from the page.
  for (TAction* a : {FormOkAction, FormCancelAction, FormNextParagraphAction, FormPriorParagraphAction,
                     FormUndoAction, FormLightModalAction, FormTypeEditorAction})
    a->SetEnabled(false);
  for (TAction* a : {FormOkAction, FormCancelAction, FormLightModalAction}) a->SetVisible(false);

  // The popup menu: the dynamic part above the delimiter, the inherited
  // close item, then the form's own entries.
  ViewPopupMenu->addAction(FormLightModalAction);
  FormularMenu = FormFrameSubMenu(ViewPopupMenu, "Formulář", "Obecné funkce nad formulářem");
  FormShowLegendAction->SetShortCut(qnToShortCut("Shift+Alt+L"));
  FormularMenu->addAction(FormShowLegendAction);
  NavigationMenu = FormFrameSubMenu(FormularMenu, "Navigace", "Navigace v rámci formuláře");
  NavigationMenu->addActions({FormNextAction, FormPriorAction});
  NavigationMenu->addSeparator();
  NavigationMenu->addActions({FormNextParagraphAction, FormPriorParagraphAction});
  FormularMenu->addAction(HtmlFrame->HtmlFormFieldsAction());
  PrintMenu = FormFrameSubMenu(FormularMenu, "Tisk", "Tiskové funkce");
  PrintMenu->addActions({HtmlFrame->HtmlPrintPreviewAction(), ViewPrintAction, HtmlFrame->HtmlPageSetupAction()});
  EditMenu = FormFrameSubMenu(FormularMenu, "Editace", "");
  EditMenu->addActions({FormOkAction, FormCancelAction});
  EditMenu->addSeparator();
  EditMenu->addActions({FormRevertAction, FormApplyAction});
  EditMenu->addSeparator();
  EditMenu->addActions({HtmlFrame->HtmlCopyAction(), HtmlFrame->HtmlPasteAction(), HtmlFrame->HtmlCutAction(),
                        HtmlFrame->HtmlUndoAction()});
  FormularMenu->addSeparator();
  SpecialMenu = FormFrameSubMenu(FormularMenu, "Speciální", "Další zvláštní funkce", &SpecialItem);
  SpecialItem->setData(kFormFrameCtrlTag);
  SpecialMenu->addActions({FormTreeViewAction, FormViewXmlAction, FormViewHtmlAction, FormViewRegularHtmlAction,
                           FormViewParamsAction, FormViewSourceAction});
  ViewPopupMenu->addAction(FormApplyAction);
  QObject::connect(ViewPopupMenu, &QMenu::aboutToShow, ViewPopupMenu, [this] {
    const QPoint at = HtmlFrame->mapFromGlobal(QCursor::pos());
    qnGuarded([this, at] { ViewPopupMenuPopup(HtmlFrame->rect().contains(at)); });
  });
  HtmlFrame->PopupMenu = ViewPopupMenu;

  // This frame's e-mail command can save the page instead.
  if (TAction* mail = HtmlFrame->HtmlActionList->FindAction("HtmlEmailAction"))
    mail->OnExecute = FormFrameHandler(this, [](F* f) { f->HtmlFrameHtmlEmailActionExecute(); });

  auto* watch = new TQnFormFrameWatch(this, HtmlFrame->MessageTextLabel());
  HtmlFrame->Browser()->installEventFilter(watch);
  HtmlFrame->MessageTextLabel()->installEventFilter(watch);

  // The page setup of a form starts without header and footer.
  HtmlFrame->PageSetup->SetValues("header", "");
  HtmlFrame->PageSetup->SetValues("footer", "");
}

// ---------------------------------------------------------------------------
// Actions

void TQnHtmlFormFrame::UpdateModalAction(TAction* Action) {
  const bool modal = FormFrameModalWindow(this) != nullptr;
  Action->SetEnabled(modal);
  Action->SetVisible(modal);
}

void TQnHtmlFormFrame::UpdateParagraphAction(TAction* Action) {
  const bool tabs = TabControl1->count() > 0;
  Action->SetEnabled(tabs);
  Action->SetVisible(tabs);
}

void TQnHtmlFormFrame::FormOkActionExecute() {
  // Leaving the field writes it back before the shadow goes over.
  HtmlFrame->SelectFieldNow("");
  if (TQnDocument* content = Content(); content && content->HasDom()) content->StripMixedText();
  ApplyShadow();
  Form->SetModalResult(1);
}

void TQnHtmlFormFrame::FormCancelActionExecute() {
  HtmlFrame->SelectFieldNow("");
  Form->SetModalResult(2);
}

void TQnHtmlFormFrame::ApplyShadow() {
  HtmlFrame->SelectFieldNow("");
  if (!ShadowDocument || !DataDocument || !ShadowDocument->HasDom() || !ShadowDocument->CurrentElement()) return;
  // The copy would forget where the data document came from; a script
  // saving it afterwards needs that.
  const std::string path = DataDocument->DocPath();
  DataDocument->CloneFrom(ShadowDocument);
  DataDocument->SetDocPath(path);
}

void TQnHtmlFormFrame::RevertShadow() {
  HtmlFrame->SelectFieldNow("");
  if (!ShadowDocument || !DataDocument || !DataDocument->HasDom() || !DataDocument->CurrentElement()) return;
  ShadowDocument->CloneFrom(DataDocument);
  RefreshHtml();
}

void TQnHtmlFormFrame::MoveParagraph(int Step) {
  const int count = TabControl1->count();
  if (count == 0) return;
  TabControl1->setCurrentIndex((count + TabControl1->currentIndex() + Step) % count);
  // Moving to the tab that is already current gives no change signal.
  if (count == 1) TabControl1Change();
}

void TQnHtmlFormFrame::TypeEditorActionExecute() {
  TQnDocument* content = Content();
  if (!content || !content->HasDom()) return;
  const std::string ref = HtmlFrame->GetEventRef();
  for (int i = HtmlFrame->IndexOfRef(ref); i >= 0; i = HtmlFrame->ParentIndex(i)) {
    const std::string own = HtmlFrame->GetElementRef(i);
    if (own.empty()) continue;
    bool done = false;
    content->DocAccessPath(own);
    try {
      done = RunTypeEditor();
    } catch (...) {
      content->DocReleaseAll();
      throw;
    }
    content->DocReleaseAll();
    if (done) return;
  }
}

void TQnHtmlFormFrame::ViewXml(bool Edit) {
  TQnDocument* content = Content();
  if (!content || !content->HasDom()) return;
  if (!Edit) {
    dlgViewString(FrameCaption(), content->XmlIndentString(), "XML", 0);
    return;
  }
  const std::string before = content->XmlString();
  std::string text = before;
  if (!dlgEditString(FrameCaption(), text, "XML", 0) || text == before) return;
  if (dlgMessage(qnUtf8ToCp1250("Opravdu uložit pozměněná data?\r\nTo může mít i závážný vliv na činnost programu!"),
                 dtConfirmation, dbYes + dbNo) != dbYes)
    return;
  // Text that does not parse must not cost the form its data: it is parsed
  // aside first, and only a tree that stands replaces the content.
  TQnDocument scratch(qnNoOwner);
  try {
    scratch.SetXmlString(text);
  } catch (const std::exception& E) {
    dlgMessage(E.what(), dtError, dbOK);
    return;
  }
  if (!scratch.HasDom()) {
    dlgMessage("Invalid XML", dtError, dbOK);
    return;
  }
  content->SetXmlString(text);
}

bool TQnHtmlFormFrame::Print(bool QueryOnly) {
  if (!QueryOnly) HtmlFrame->PrintPage(true);
  return true;
}

void TQnHtmlFormFrame::HtmlFrameHtmlEmailActionExecute() {
  if (!qnKeyShift()) {
    HtmlFrame->HtmlEmailActionExecute();
    return;
  }
  QFileDialog dialog(nullptr, qnCz("Uložit jako"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter("HTML (*.htm *.html)");
  dialog.selectFile(qnQStr(qnSpecDir("Personal") + "Corvalent.htm"));
  if (qnExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // The page as it stands (its document, not the address's bytes).
  HtmlFrame->SavePage(dialog.selectedFiles().first());
}

// ---------------------------------------------------------------------------
// Paragraph tabs

void TQnHtmlFormFrame::BuildParagraphs(bool Rebuild) {
  const QSignalBlocker block(TabControl1);
  if (Rebuild) {
    std::vector<std::pair<std::string, int>> entries;
    for (int i = 0; i < HtmlFrame->ElementCount(); ++i) {
      const std::string text = HtmlFrame->GetElementAttr(i, "qnpara");
      if (!text.empty()) entries.emplace_back(text, i);
    }
    if (!entries.empty()) entries.insert(entries.begin(), {qnUtf8ToCp1250("««"), HtmlFrame->BodyIndex()});
    const char base = ParagraphBaseChar;
    if (base != 0)
      for (size_t i = 0; i < entries.size(); ++i)
        if (i < 10 || !FormFrameDigit(base))
          entries[i].first = std::string("&") + static_cast<char>(base + static_cast<int>(i)) + " " + entries[i].first;
    while (TabControl1->count() > 0) TabControl1->removeTab(0);
    ParagraphIndexes.clear();
    for (const auto& [text, index] : entries) {
      TabControl1->addTab(qnQStr(text));
      ParagraphIndexes.push_back(index);
    }
    ParagraphsPanel->setVisible(!entries.empty());
    UpdateParagraphAction(FormNextParagraphAction);
    UpdateParagraphAction(FormPriorParagraphAction);
  }
  const int selected = SelectedId.empty() ? -1 : HtmlFrame->FieldIndex(SelectedId);
  int tab = ParagraphIndexes.empty() ? -1 : 0;
  for (int i = 0; i < static_cast<int>(ParagraphIndexes.size()); ++i)
    if (ParagraphIndexes[i] < selected) tab = i;
  TabControl1->setCurrentIndex(tab);
}

void TQnHtmlFormFrame::TabControl1Change() {
  const int i = std::max(TabControl1->currentIndex(), 0);
  if (i >= static_cast<int>(ParagraphIndexes.size())) return;
  const int p = ParagraphIndexes[i];
  if (p < 0) return;
  if (p == 0) {
    HtmlFrame->SelectFieldNow("");
    HtmlFrame->SetScrollPos(QPoint(0, 0));
    return;
  }
  // The first field after the paragraph's element. For an element that is
  // itself a field that is the field after it (NextFieldName of its name).
  // For one that is no field it is the first field after it, not the page's
  // first field: that one lies in another paragraph, often out of view, its
  // activation would choose that paragraph's tab again, and the paragraph
  // keys could never get past it.
  std::string name;
  for (int k = p + 1; k < HtmlFrame->ElementCount() && name.empty(); ++k)
    if (HtmlFrame->IsFieldIndex(k)) name = HtmlFrame->FieldNameAt(k);
  if (!name.empty()) HtmlFrame->SelectFieldNow(name);
  HtmlFrame->ScrollToElement(p);
}

// ---------------------------------------------------------------------------
// Context, dynamic menu, popup and priority action

void TQnHtmlFormFrame::BuildDynamicMenus(int Index) {
  const QList<QAction*> items = ViewPopupMenu->actions();
  for (QAction* item : items) {
    if (item == DynamicContextDelim) break;
    ViewPopupMenu->removeAction(item);
    if (auto* component = dynamic_cast<TQnMenuItem*>(item)) qnReleaseLater(component);
    else delete item;
  }
  BuildContext(Index);
  if (!Form) return;
  TStringList lines;
  Form->ListContextActions(&lines);
  lines.Sort();
  std::string previous;
  bool first = true;
  // The items of a category go with its submenu item, which owns them.
  TQnMenuItem* group = nullptr;
  for (int i = lines.Count() - 1; i >= 0; --i) {
    auto* action = dynamic_cast<TAction*>(lines.Objects(i));
    if (!action) continue;
    action->SetActionComponent(Form);
    action->Update();
    if (!action->Enabled()) continue;
    const std::string category = action->Category();
    if (category.empty()) {
      auto* item = new TQnMenuItem(this);
      item->SetAction(action);
      const QList<QAction*> now = ViewPopupMenu->actions();
      ViewPopupMenu->insertAction(now.isEmpty() ? nullptr : now.first(), item);
    } else {
      if (first || category != previous || !group) {
        group = new TQnMenuItem(this);
        group->SetItemCaption(category);
        group->SetHelpText(qnUtf8ToCp1250("Skupina příkazů"));
        group->setToolTip(qnCz("Skupina příkazů"));
        const QList<QAction*> now = ViewPopupMenu->actions();
        ViewPopupMenu->insertAction(now.isEmpty() ? nullptr : now.first(), group);
      }
      auto* item = new TQnMenuItem(group);
      item->SetAction(action);
      QMenu* sub = group->SubMenu();
      const QList<QAction*> inGroup = sub->actions();
      sub->insertAction(inGroup.isEmpty() ? nullptr : inGroup.first(), item);
    }
    previous = category;
    first = false;
  }
}

TAction* TQnHtmlFormFrame::FindPriorityAction(QAction** Item) {
  TAction* best = nullptr;
  QAction* bestItem = nullptr;
  uint16_t top = 0;
  std::vector<QAction*> chain;
  FormFrameVisitItems(ViewPopupMenu, chain, [&](QAction* item, const std::vector<QAction*>&) {
    if (auto* action = dynamic_cast<TPriorityAction*>(FormFrameItemAction(item)); action && action->Priority() > top) {
      top = action->Priority();
      best = action;
      bestItem = item;
    }
    return true;
  });
  if (Item) *Item = bestItem;
  return best;
}

void TQnHtmlFormFrame::PreparePopup(bool FromCursor, bool MenuRequired) {
  const int index = FromCursor ? HtmlFrame->ElementIndexAtCursor() : HtmlFrame->GetActiveField();
  Form->PopupElementIndex = index;
  BuildDynamicMenus(index);
  QAction* found = nullptr;
  if (FindPriorityAction(&found)) {
    std::vector<QAction*> chain;
    FormFrameVisitItems(ViewPopupMenu, chain, [&](QAction* item, const std::vector<QAction*>& above) {
      if (item != found) return true;
      if (auto* menuItem = dynamic_cast<TQnMenuItem*>(item)) menuItem->SetDefault(true);
      for (QAction* parent : above)
        if (auto* menuItem = dynamic_cast<TQnMenuItem*>(parent)) menuItem->SetDefault(true);
      return false;
    });
  }
  for (int i = index; i >= 0; i = HtmlFrame->ParentIndex(i)) {
    std::string ref = HtmlFrame->GetElementRef(i);
    if (ref.empty() && i == HtmlFrame->BodyIndex()) ref = "/*";
    if (ref.empty()) continue;
    Variant result;
    const Variant args[] = {Variant::Boolean(MenuRequired)};
    TQnDocument* content = Content();
    if (content && content->HasDom()) {
      qnAtPath(content, ref, [&] {
        FindCurrentDefinition();
        Form->RunProc("On_Form_PopupMenu", Variant::Null(), result, args);
      });
    } else {
      FindCurrentDefinition();
      Form->RunProc("On_Form_PopupMenu", Variant::Null(), result, args);
    }
    break;
  }
}

bool TQnHtmlFormFrame::ExecutePriorityAction(bool FromMouse) {
  PreparePopup(FromMouse, false);
  QAction* item = nullptr;
  if (TAction* action = FindPriorityAction(&item)) {
    auto* component = dynamic_cast<TQnMenuItem*>(item);
    qnRunGadgetAction(action, component ? static_cast<TComponent*>(component) : Form);
    return true;
  }
  FormTypeEditorAction->Update();
  if (!FormTypeEditorAction->Enabled()) return false;
  FormTypeEditorAction->Execute();
  return true;
}

void TQnHtmlFormFrame::ViewPopupMenuPopup(bool OverComponent) {
  // Only Ctrl opens the developer's submenu.
  std::vector<QAction*> chain;
  FormFrameVisitItems(ViewPopupMenu, chain, [](QAction* item, const std::vector<QAction*>&) {
    if (item->isSeparator() || item->data().toInt() != kFormFrameCtrlTag) return true;
    item->setEnabled(qnKeyControl());
    return false;
  });
  HtmlFormActionList->UpdateActions();
  PreparePopup(OverComponent, true);
}

// ---------------------------------------------------------------------------
// Drops

void TQnHtmlFormFrame::FillDragObject(const QPoint& Point, THtmlDragObject& Drop) {
  Drop.DropRef.clear();
  Drop.DropNamePath.clear();
  Drop.DropAccess->Clear();
  for (int i = HtmlFrame->ElementIndexAt(Point); i >= 0; i = HtmlFrame->ParentIndex(i)) {
    const std::string ref = HtmlFrame->GetElementRef(i);
    if (!ref.empty() && Drop.DropRef.empty()) {
      Drop.DropRef = ref;
      if (TQnDocument* content = Content(); content && content->HasDom()) Drop.DropNamePath = content->NamePathOf(ref);
    }
    std::string access = HtmlFrame->GetElementAttr(i, "qnaccess");
    while (!access.empty()) {
      const std::string entry = qnTrim(qnNextToken(access, ';'));
      if (!entry.empty()) Drop.DropAccess->Add(entry);
    }
  }
}

}  // namespace qn
