// The tree frame (see the header).
//
// Items are built from the data document with the cursor moved by
// DocAccessPath/DocRelease pairs only, so that every way out (errors of the
// rules included) gives the caller's position back. Restoring the
// selection compares name paths kept in the items and never moves the
// cursor.
#include "qn/gui/views/qnTreeFrames.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <array>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/dialogs/qnDlgSupport.h"

namespace qn {

// Turns an XML document into a tree by evaluating XPath rules on each element and keeps a selected
// path and value in step with the current item. SetRules copies the rules into fields, SetData
// notes the document and its position, and the last EndUpdate calls Rebuild, which fills the tree
// through the recursive BuildLevel. RestoreSelection then looks for the wanted node, and making it
// current runs SelectionChanged, which stores what was really found and may tell the context form.
// Setters called outside a BeginUpdate/EndUpdate bracket act at once, except SetData, which waits
// for the next rebuild.
QN_DEFINE_CLASS(TQnTreeForm);
QN_DEFINE_CLASS(TQnTreeFormFrame);

TQnTreeContextSelectHook TreeContextSelectHook = nullptr;

namespace {

constexpr int kTreeNamePathRole = Qt::UserRole + 1;
constexpr int kTreeValueRole = Qt::UserRole + 2;
constexpr int kTreeNPathRole = Qt::UserRole + 3;
constexpr int kTreeImageRole = Qt::UserRole + 4;

// Item texts are kept as the code-page bytes they came as.
QByteArray TreeBytes(const std::string& S) { return QByteArray(S.data(), static_cast<qsizetype>(S.size())); }
std::string TreeText(const QTreeWidgetItem* Item, int Role) {
  const QByteArray b = Item->data(0, Role).toByteArray();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Sorted trees order captions as the rest of the system orders texts.
class TQnTreeFrameItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Compares the captions as shown, so a branch sorts with its ": value" suffix and a leaf sorts
  // by its value.
  bool operator<(const QTreeWidgetItem& Other) const override {
    return qnAnsiCompareText(qnStdStr(text(0)), qnStdStr(Other.text(0))) < 0;
  }
};

// The selection images: 1 not yet chosen (grey box), 2 unticked, 3 ticked.
const QIcon& TreeFrameImage(int Image) {
  // Drawn once, on the first call, because a QPixmap needs the running GUI application. Entry 0
  // stays an empty icon, for kTreeImageNone.
  static const std::array<QIcon, 4> images = [] {
    std::array<QIcon, 4> out;
    for (int i = 1; i <= 3; ++i) {
      QPixmap p(16, 16);
      p.fill(Qt::transparent);
      QPainter g(&p);
      g.setRenderHint(QPainter::Antialiasing);
      g.setPen(QPen(i == 1 ? Qt::gray : Qt::black, 1));
      g.setBrush(i == 1 ? QColor(230, 230, 230) : QColor(Qt::white));
      g.drawRect(2, 2, 11, 11);
      if (i == 3) {
        g.setPen(QPen(QColor(0, 120, 0), 2));
        g.drawLine(4, 8, 7, 11);
        g.drawLine(7, 11, 12, 4);
      }
      out[static_cast<size_t>(i)] = QIcon(p);
    }
    return out;
  }();
  // Image has to be one of the kTreeImage values, 0 to 3.
  return images[static_cast<size_t>(Image)];
}

// Path is Prefix or lies below it.
bool TreePathWithin(const std::string& Path, const std::string& Prefix) {
  // The character after the prefix must be a slash: "/a/b" lies within "/a", but "/ab" does not.
  // An empty prefix contains nothing.
  if (Prefix.empty() || Path.compare(0, Prefix.size(), Prefix) != 0) return false;
  return Path.size() == Prefix.size() || Path[Prefix.size()] == '/';
}

// The cursor of D moved to Path for the life of the guard.
class TTreeFrameAccess {
 public:
  // If DocAccessPath throws, the destructor does not run, so DocRelease only ever follows an
  // access that succeeded.
  TTreeFrameAccess(TQnDocument* D, const std::string& Path) : FDocument(D) { D->DocAccessPath(Path); }
  ~TTreeFrameAccess() { FDocument->DocRelease(); }
  TTreeFrameAccess(const TTreeFrameAccess&) = delete;
  TTreeFrameAccess& operator=(const TTreeFrameAccess&) = delete;

 private:
  TQnDocument* FDocument;
};

}  // namespace

TQnTreeForm::TQnTreeForm(TComponent* AOwner) : TQnInterface(AOwner, &QnClassInfo) {}

// ---------------------------------------------------------------------------

TQnTreeFormFrame::TQnTreeFormFrame(TComponent* AOwner)
    : TQnFrame(AOwner), TreeView1(new QTreeWidget(this)), FScriptInterface(new TQnTreeForm(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TreeView1);
  TreeView1->setHeaderHidden(true);
  TreeView1->setIndentation(19);
  TreeView1->setRootIsDecorated(false);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
  TreeView1->setSortingEnabled(false);
  // Takes just the new current item, which is null when the tree loses its selection.
  QObject::connect(TreeView1, &QTreeWidget::currentItemChanged, TreeView1,
                   [this](QTreeWidgetItem* Item) { SelectionChanged(Item); });
}

std::string TQnTreeFormFrame::NodeNamePath(const QTreeWidgetItem* Item) { return TreeText(Item, kTreeNamePathRole); }
std::string TQnTreeFormFrame::NodeValue(const QTreeWidgetItem* Item) { return TreeText(Item, kTreeValueRole); }
std::string TQnTreeFormFrame::NodeNPath(const QTreeWidgetItem* Item) { return TreeText(Item, kTreeNPathRole); }
int TQnTreeFormFrame::NodeImage(const QTreeWidgetItem* Item) { return Item->data(0, kTreeImageRole).toInt(); }

void TQnTreeFormFrame::BeginUpdate() {
  if (FUpdateDepth++ == 0) TreeView1->setUpdatesEnabled(false);
}

void TQnTreeFormFrame::EndUpdate() {
  // Tested before counting down, so the depth cannot become negative.
  if (FUpdateDepth <= 0) throw Exception("Unbalance Begin/EndUpdate");
  if (--FUpdateDepth > 0) return;
  // Painting comes back even if Rebuild throws, and not before the new tree is complete.
  struct TResume {
    QTreeWidget* Tree;
    ~TResume() { Tree->setUpdatesEnabled(true); }
  } resume{TreeView1};
  Rebuild();
}

void TQnTreeFormFrame::SetRules(TQnDocument* Document) {
  FRulesDocument = Document;
  BeginUpdate();
  try {
    LoadRules();
  } catch (...) {
    // Undoes BeginUpdate by hand, because EndUpdate would rebuild the tree from half-loaded rules.
    --FUpdateDepth;
    if (FUpdateDepth == 0) TreeView1->setUpdatesEnabled(true);
    throw;
  }
  EndUpdate();
}

// Without a rules document each field takes its default. The values are copied, so later changes
// to the rules need another SetRules.
void TQnTreeFormFrame::LoadRules() {
  TQnDocument* d = FRulesDocument;
  auto text = [d](const char* Path, const char* Default) {
    return d && d->IsSpecified(Path) ? d->Values(Path) : std::string(Default);
  };
  auto flag = [d](const char* Path) { return d && d->ValueB(Path, false); };
  FCaption = d ? d->Values("caption") : std::string();
  FSorted = flag("rules/sorted");
  FRootPath = text("rules/root", ".");
  FIsTerminal = text("rules/is-terminal", "");
  // With the defaults, an element that has child elements is a branch and its children form the
  // next level. An element without any is a leaf, whose value "." is its own text.
  FIsNonterminal = text("rules/is-nonterminal", "*");
  FChildrenPath = text("rules/children", "*");
  FTerminalCaption = text("rules/terminal-caption", "");
  // Has no usable default: BuildLevel raises an exception at the first branch when this is empty.
  FNonterminalCaption = text("rules/nonterminal-caption", "");
  FTerminalValue = text("rules/terminal-value", ".");
  FNonterminalValue = text("rules/nonterminal-value", "");
  FTreeSelection = flag("rules/tree-selection");
  FSelectionInContext = flag("rules/tree-selection-in-context");
}

void TQnTreeFormFrame::SetData(TQnDocument* Document) {
  FDataDocument = Document;
  // Kept to resolve relative paths in RestoreSelection. The tree itself starts from where the
  // cursor stands at the rebuild, so the caller should leave it on this element until the bracket
  // closes.
  FDataNamePath = Document ? Document->XNamePath() : std::string();
}

// Outside a bracket the restored node can overwrite FSelectedValue through SelectionChanged. Set
// the path first and the value second, or set both inside a bracket.
void TQnTreeFormFrame::SetSelectedPath(const std::string& Text) {
  FSelectedPath = Text;
  if (FUpdateDepth == 0) RestoreSelection();
}

void TQnTreeFormFrame::SetSelectedValue(const std::string& Text) {
  FSelectedValue = Text;
  if (FUpdateDepth == 0) RestoreSelection();
}

bool TQnTreeFormFrame::IsTicked() const {
  const QTreeWidgetItem* item = TreeView1->currentItem();
  return item && NodeImage(item) == kTreeImageTicked;
}

// Does nothing without the "tree-selection" rule or a current item. The tick lives only in the
// item, so a rebuild returns every node to the grey box.
void TQnTreeFormFrame::SetTicked(bool Flag) {
  QTreeWidgetItem* item = TreeView1->currentItem();
  if (FTreeSelection && item) SetImage(item, Flag ? kTreeImageTicked : kTreeImageUnticked);
}

void TQnTreeFormFrame::SetImage(QTreeWidgetItem* Item, int Image) {
  // Role and icon change together, since NodeImage and IsTicked read the role and not the picture.
  Item->setData(0, kTreeImageRole, Image);
  Item->setIcon(0, TreeFrameImage(Image));
}

// ---------------------------------------------------------------------------

void TQnTreeFormFrame::Rebuild() {
  // Selection changes while items come and go are not the user's.
  FRebuilding = true;
  // Clears the flag when building throws; otherwise later clicks by the user would be ignored.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FRebuilding};
  TreeView1->clear();
  if (FDataDocument) BuildLevel(nullptr);
  if (FSorted) TreeView1->sortItems(0, Qt::AscendingOrder);
  // Cleared before RestoreSelection, so that SelectionChanged accepts the node found there as the
  // new path and value.
  FRebuilding = false;
  RestoreSelection();
}

QTreeWidgetItem* TQnTreeFormFrame::AddNode(QTreeWidgetItem* Parent, const std::string& Caption,
                                           const std::string& NamePath, const std::string& Value,
                                           const std::string& NPath) {
  auto* item = Parent ? new TQnTreeFrameItem(Parent) : new TQnTreeFrameItem(TreeView1);
  item->setText(0, qnQStr(Caption));
  item->setData(0, kTreeNamePathRole, TreeBytes(NamePath));
  item->setData(0, kTreeValueRole, TreeBytes(Value));
  item->setData(0, kTreeNPathRole, TreeBytes(NPath));
  item->setData(0, kTreeImageRole, kTreeImageNone);
  if (FTreeSelection) SetImage(item, kTreeImageNew);
  return item;
}

// Adds one level below Parent, or the top level when it is null. The recursive call moves the same
// cursor, and its guard puts it back on the current element before this loop calls Next.
void TQnTreeFormFrame::BuildLevel(QTreeWidgetItem* Parent) {
  TQnDocument* d = FDataDocument;
  // An empty expression yields nothing rather than an XPath error.
  auto evalText = [d](const std::string& Expression) {
    return Expression.empty() ? std::string() : d->XString(Expression);
  };
  TTreeFrameAccess access(d, Parent ? FChildrenPath : FRootPath);
  QTreeWidgetItem* group = nullptr;
  std::string groupCaption;
  for (; !d->EoF(); d->Next()) {
    // A given "is-terminal" rule decides alone. Otherwise a node is a leaf when "is-nonterminal"
    // is false or empty.
    const bool terminal = !FIsTerminal.empty() ? d->XBoolean(FIsTerminal)
                                               : !(!FIsNonterminal.empty() && d->XBoolean(FIsNonterminal));
    const std::string namePath = d->XNamePath();
    const std::string npath = d->XNPath();
    if (terminal) {
      std::string caption = evalText(FTerminalCaption);
      const std::string value = evalText(FTerminalValue);
      if (caption.empty()) caption = d->XId();
      // Neighbouring leaves with the same caption share one group node. Captions Colour, Colour,
      // Size give two groups, the first with two leaves, while Colour, Size, Colour give three.
      // The full caption is compared, not the preview that is shown.
      if (!group || caption != groupCaption) {
        // The group carries the path of its first leaf but no value, so only the value tells the
        // two apart when the selection is restored.
        group = AddNode(Parent, qnStringPreview(caption, 64), namePath, std::string(), npath);
        groupCaption = caption;
      }
      AddNode(group, value, namePath, value, npath);
    } else {
      if (FNonterminalCaption.empty()) throw Exception("Missing nonterminal-caption");
      std::string caption = d->XString(FNonterminalCaption);
      if (caption.empty()) caption = d->XId();
      const std::string value = evalText(FNonterminalValue);
      // A caption "Address" with value "7" shows as "Address: 7", while the value role keeps just
      // "7".
      if (!value.empty()) caption += ": " + value;
      QTreeWidgetItem* item = AddNode(Parent, caption, namePath, value, npath);
      BuildLevel(item);
      // A leaf after a branch starts a new group even under the same caption; joining the earlier
      // group would place it above the branch.
      group = nullptr;
    }
  }
}

// Ranks the candidates: same path and value, then the first item with the same path, then the
// nearest ancestor. For target "/r/a/b/c" with items "/r/a" and "/r/a/b", the latter is chosen. An
// empty selected path aims at the element the data stood on.
void TQnTreeFormFrame::RestoreSelection() {
  // The dialog answers absolute name paths; a relative one is taken below
  // the element the data document stood on when it was given.
  const std::string target =
      TreePathWithin(FSelectedPath, FDataNamePath) ? FSelectedPath : FDataNamePath + FSelectedPath;
  QTreeWidgetItem* exact = nullptr;
  QTreeWidgetItem* samePath = nullptr;
  QTreeWidgetItem* longest = nullptr;
  size_t longestSize = 0;
  for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
    const std::string path = NodeNamePath(*it);
    if (path == target) {
      if (NodeValue(*it) == FSelectedValue) {
        exact = *it;
        break;
      }
      if (!samePath) samePath = *it;
    } else if (TreePathWithin(target, path) && path.size() > longestSize) {
      longest = *it;
      longestSize = path.size();
    }
  }
  QTreeWidgetItem* chosen = exact ? exact : samePath ? samePath : longest;
  // Without any match the current item and the stored path and value stay as they are.
  if (!chosen) return;
  for (QTreeWidgetItem* p = chosen->parent(); p; p = p->parent()) p->setExpanded(true);
  // Runs SelectionChanged at once if the item was not current yet, so after a fallback the stored
  // path and value become those of the chosen node.
  TreeView1->setCurrentItem(chosen);
  TreeView1->scrollToItem(chosen);
}

void TQnTreeFormFrame::SelectionChanged(QTreeWidgetItem* Item) {
  if (!Item) return;
  // The selected node opens.
  Item->setExpanded(true);
  // Items becoming current during a rebuild must not replace the path and value that
  // RestoreSelection is about to look for.
  if (FRebuilding) return;
  FSelectedPath = NodeNamePath(Item);
  FSelectedValue = NodeValue(Item);
  // The hook gets the NPath, not the name path, and is called only when the rule, a context form
  // and the hook itself are all present.
  if (FSelectionInContext && FContextForm && TreeContextSelectHook)
    TreeContextSelectHook(FContextForm, NodeNPath(Item));
}

}  // namespace qn
