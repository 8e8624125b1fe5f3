// The XML document of the whole system: content, cursor and listeners.
//
// A TQnDocument owns one libxml2 document and adds a cursor (a current node
// set, an index into it and a stack of saved pairs), change listeners with an
// update bracket, and a selected element. Scripts and program code never hold
// nodes: they move the cursor and read or write at it.
//
// Invariants:
// - Every change to the tree goes through the change adapter of this unit,
//   which validates names, raises the change codes and never frees a node
//   that a saved cursor level may still hold: removed nodes are parked until
//   the cursor stack is back at level 0 or the tree is replaced.
// - Text in and out of this interface is code-page-1250 (`String`), wide text
//   is UTF-16; the tree itself holds UTF-8.
// - Main thread only. Parsers nest strictly (an external-entity handler may
//   parse another document, which must end first).
//
// Traps: a failed load leaves the document without a tree (`HasDom` false)
// until the next successful load or `Clear`; listeners are called inside the
// operation that caused a change and may disconnect themselves, edit, move
// the cursor or reload (the operation then finds its nodes removed, never
// freed), but may free the document only on a report that ends its
// operation (code 6 of a load or of a closing bracket, a selection move
// other than SelectPath): freeing it anywhere else pulls it from under the
// operation that is still running.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Hooks.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnObjects.h"

struct _xmlNode;
struct _xmlDoc;

namespace qn {

class TQnDocument;
struct TQnDocState;

// A DOM node as listeners and other units of the document model see it.
using TQnDomNode = _xmlNode*;
// A script-storable reference of an element; 0 is none. A bookmark of a
// freed element reads as none.
using TQnBookmark = uint32_t;

QN_EXCEPTION_CLASS(EDomParseError, Exception);
// A name that is not an XML name was given for an element or attribute.
QN_EXCEPTION_CLASS(EDomInvalidCharacterError, Exception);
// An XPath expression did not compile or evaluate.
QN_EXCEPTION_CLASS(EXPathError, Exception);

// Change codes of IQnDocument::DocumentChanged.
enum : uint8_t {
  qnDocDestroyed = 0,         // node null
  qnDocNodeRemoved = 1,       // the removed node
  qnDocNodeInserted = 2,      // the inserted node
  qnDocElementChanged = 3,    // an element, or null
  qnDocSelectionChanged = 4,  // the new selected element, or null
  qnDocSelectedContent = 5,   // the selected element
  qnDocWholeChanged = 6,      // null
};

// The change listener of documents (calculation jobs, HTML form frames).
class IQnDocument {
 public:
  virtual void DocumentChanged(TQnDocument* Document, uint8_t Code, TQnDomNode Node) = 0;

 protected:
  ~IQnDocument() = default;
};

// Supplies the content of an external entity while a document is parsed.
// Sender is the parser on top of the parser stack; Path is the entity's
// system identifier resolved against the document's DocPath. The handler
// sets S to a stream of the entity's bytes, which the parser reads from its
// position and frees; an entity left without stream is read from nowhere.
QN_EVENT_TYPE(TOnDocExternalEntity, void(TObject* Sender, const std::string& Path, TStream*& S));

// Argument of the callback of WalkCurrentElement.
struct TQnWalkStep {
  const std::string& Path;
  TQnDocument* Document;
  std::string& Piece;
  bool Opening;
  bool Terminal;
  TQnDomNode Element;
};
using TQnWalkCallback = void (*)(void* Context, TQnWalkStep& Step);

// The listener list holds components that implement IQnDocument; a listener
// that is freed leaves the list by itself.
class TQnDocument : public TQnObject {
  QN_CLASS(TQnDocument, TQnObject)

 public:
  explicit TQnDocument(TComponent* AOwner) : TQnDocument(AOwner, &QnClassInfo) {}
  ~TQnDocument() override;

  // --- content, text in and out
  void Clear();
  std::string XmlString() const;
  void SetXmlString(const std::string& Text);
  // Takes Source's tree as this document's own, as SetXmlString of the text
  // Source was parsed from would have made it (one change report), without
  // parsing it again; Source is left with an empty tree. Nothing happens
  // when Source is this document or has no tree.
  void AdoptTree(TQnDocument* Source);
  std::u16string Xml() const;
  void SetXml(const std::u16string& Text);
  void LoadFromFile(const std::string& Path);
  void LoadFromURL(const std::string& URL, bool FromCache);
  void SaveToFile(const std::string& Path) const;
  void Clone(TQnDocument* D);
  std::string Encoding() const;
  void SetEncoding(const std::string& Value);
  std::string XmlIndentString() const;
  std::u16string XXml() const;
  std::string XXmlString() const;
  std::u16string XXmlContent() const;
  std::string XXmlContentString() const;

  TQnDocument* ThisDocument() const { return const_cast<TQnDocument*>(this); }
  const std::string& DocPath() const;
  void SetDocPath(const std::string& Value);
  // Where the document came from as a document URL, the base of its relative
  // references: DocPath, or "file:" and the absolute path after LoadFromFile.
  std::string DocUri() const;
  const std::string& Key() const;
  void SetKey(const std::string& Value);
  uint8_t ErrorSeverity() const;
  const std::string& ErrorMessage() const;
  // Handlers offered to scripts and hosts; nothing in the system sets them.
  // OnError is called with the document after each report of the parser.
  TNotifyEvent OnError() const;
  void SetOnError(const TNotifyEvent& Handler);
  TOnDocExternalEntity OnExternalEntity() const;
  void SetOnExternalEntity(const TOnDocExternalEntity& Handler);

  bool HasDom() const;
  _xmlDoc* Dom() const;

  // --- cursor
  void DocAccessPath(const std::string& XPath);
  void DocAccessRoot();
  void DocAccessBookmark(TQnBookmark B);
  void DocAccessSelected();
  void DocAccessPathSorted(const std::string& XPath, const std::string& SortPath);
  void DocAccessNew(const std::string& Name);
  void DocAccessInsert(const std::string& Name);
  void DocAccessNew2(const std::string& Name);
  void DocAccessLabel(const std::string& Name);
  void DocRelease();
  void DocReleaseAll();
  bool SeekPath(const std::string& Path);
  bool SeekBookmark(TQnBookmark Value);
  bool SeekLabel(const std::string& Name);

  bool First();
  bool Next();
  bool MoveBy(int N);
  bool Last();
  bool Prior();
  bool EoF() const;
  bool BoF() const;

  int XCount() const;
  std::string XId() const;
  std::string XNPath() const;
  std::string XPath() const { return XNPath(); }
  std::string XNamePath() const;
  std::string XValue() const;
  std::string XText() const;
  std::string XComment() const;
  bool XTerminal() const;
  bool XRoot() const;
  std::string XStack() const;
  int StackLevel() const;
  TQnBookmark XBookmark() const;
  // The label lines "name=path"; made on first use, owned by the document.
  TStrings* Labels();

  int Count(const std::string& Path);
  bool IsSpecified(const std::string& Path);
  bool IsTerminal(const std::string& Path);
  std::string NamePathOf(const std::string& Path);
  TQnBookmark NPathToBookmark(const std::string& NPath);
  std::string BookmarkToNPath(TQnBookmark B) const;
  std::string WalkCurrentElement(TQnWalkCallback Callback, void* Context);

  // The node at the cursor, and the current element (the document element
  // when the cursor is on the document node); null when there is none.
  TQnDomNode CurrentNode() const;
  TQnDomNode CurrentElement() const;

  // --- listeners, update bracket, selection
  void ConnectComponent(TComponent* Component);
  void DisconnectComponent(TComponent* Component);
  void BeginUpdate();
  void EndUpdate();
  bool Changed() const;
  void SetChanged(bool Value);
  int UpdateCount() const;
  int SuppressCount() const;
  void BeginSuppress();
  void EndSuppress();

  void Select();
  void Unselect();
  void SelectNext();
  void SelectPrior();
  void SelectChild();
  void SelectParent();
  void SelectPath(const std::string& Path);
  bool Selected() const;
  bool XSelected() const;
  void SetXSelected(bool Value);
  std::string SelectedPath() const;
  void SetSelectedPath(const std::string& Path);
  std::string SelectedNamePath() const;
  TQnDomNode SelectedElement() const;

  // --- structural editing of the tree around the cursor. Copies between
  // documents are deep copies made in this document; nodes are never shared.
  // Members of a node set that an edit has already taken out of the tree are
  // skipped, never edited or reported twice.
  // Removes every child node of the current element, each reported.
  void XClear();
  // Removes the current element (reported once as code 1 outside a bracket).
  // Raises "Cannot XDelete root element" on the document element.
  void XDelete();
  // XDelete at every element the path selects.
  void DeletePath(const std::string& XPath);
  // The children of the current element replaced by copies of D's current
  // element's children, in one bracket.
  void XCloneFrom(TQnDocument* D);
  // Copies of D's elements from its cursor on, inserted before the current
  // element, which is then deleted. D's cursor ends at EoF.
  void XReplaceBy(TQnDocument* D);
  // A copy of D's current element appended to the current element, in one
  // bracket; XAddChildren does it for every element of D's cursor from its
  // position on.
  void XAddChild(TQnDocument* D);
  void XAddChildren(TQnDocument* D);
  // A new document of Owner holding a copy of the current element as its
  // document element.
  TQnDocument* XClone(TComponent* Owner);
  // The whole tree replaced by a copy of D's current element, reported as
  // one insertion; raises when D has no current element.
  void CloneFrom(TQnDocument* D);
  // Loads D transformed by the stylesheet text Template.
  void CloneFromXsl(const std::string& Template, TQnDocument* D);
  // Sorts the child elements of the current element by the ";"-separated
  // XPath expressions of Path, as text, ignoring letter case.
  void XSort(const std::string& Path);
  // The first element of the current subtree that differs from D's current
  // subtree, or 0 when they are equal.
  TQnBookmark XCompare(TQnDocument* D);
  // Drops every non-element child of every node that has a child element;
  // one code 6.
  void StripMixedText();

  // --- template operations: imports, conditional parts, copies a new record
  // needs, merging into existing data. At the current element unless said.
  // Resolves "import" elements and "_import" attributes of the whole
  // document; true when anything was imported as nodes.
  bool XProcessImports();
  // Resolves every "choose" of the document against Data's current element.
  void XStripByChoose(TQnDocument* Data);
  void XCloneFromChoose(TQnDocument* D, TQnDocument* Data);
  // Adds the copies of D's current element's children that "MINCNT" and
  // "NEWCNT" ask for; XInflate2 is the same.
  void XInflate(TQnDocument* D);
  void XInflate2(TQnDocument* D);
  // Removes every descendant element without text content.
  void XDeflate();
  // Orders and completes the current element after D's current element.
  void XRestructuralizeBy(TQnDocument* D);

  // --- value paths and typed values. A value path is empty (the current
  // element), an NPath, a plain path of names or an XPath; writing creates
  // what is missing. Texts are code page 1250.
  std::string Values(const std::string& Path);
  void SetValues(const std::string& Path, const std::string& Value);
  // SetValues of each (path, value) in order, stopping at the first that
  // raises; a path of one name below the current element finds its element
  // without a search of the siblings, so many values cost their number, not
  // its square.
  void SetValuesEach(const std::vector<std::pair<std::string, std::string>>& PathValues);
  std::string ValueT(const std::string& Path, const std::string& Default);
  void SetValueT(const std::string& Path, const std::string& Default, const std::string& Value);
  int32_t ValueI(const std::string& Path, int32_t Default);
  void SetValueI(const std::string& Path, int32_t Default, int32_t Value);
  double ValueF(const std::string& Path, double Default);
  void SetValueF(const std::string& Path, double Default, double Value);
  int32_t ValueD(const std::string& Path, int32_t Default);
  void SetValueD(const std::string& Path, int32_t Default, int32_t Value);
  bool ValueB(const std::string& Path, bool Default);
  void SetValueB(const std::string& Path, bool Default, bool Value);
  std::string Attrs(const std::string& Path, const std::string& Name);
  void SetAttrs(const std::string& Path, const std::string& Name, const std::string& Value);
  // False deletes every element the path selects; true creates the path
  // when it selects nothing.
  void SetIsSpecified(const std::string& Path, bool Value);
  // Replace the text of the node at the cursor; "Cannot write node value"
  // without one.
  void SetXText(const std::string& Value);
  void SetXValue(const std::string& Value);
  void XRemoveAttr(const std::string& Names);
  std::string XSubstitute(const std::string& Template);
  std::string XCompile();

  // --- XPath 1.0 at the current element
  bool XBoolean(const std::string& Expression);
  double XDouble(const std::string& Expression);
  std::string XString(const std::string& Expression);
  bool XIs(const std::string& Pattern);
  // A boolean result, or a node set that is not empty; a number or a text
  // raises "Not a boolean expression".
  bool XPredicate(const std::string& Expression);
  // Expands "$(" expression ")" in the attributes and leaf texts of the
  // current element's subtree.
  void XResolve();

  // --- XSL transformation of the document (results are code page 1250)
  // The whole document by the stylesheet text Template, without mode.
  std::string TransformBy(const std::string& Template);
  // The current element by the stylesheet text Template.
  std::string XTransformBy(const std::string& Template, const std::string& Mode);
  // The whole document by the cached stylesheet at TemplatePath with the
  // mode "empty"; the second index is not used.
  std::string TransformByFile(const std::string& TemplatePath, const std::string& Unused);
  // The current element by the cached stylesheet at TemplatePath.
  std::string XTransformByFile(const std::string& TemplatePath, const std::string& Mode);

  // The unit's own state; see qnDocuments_Dom.h.
  TQnDocState& State() const { return *FState; }

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  void BeforeDestruction() override;

 protected:
  TQnDocument(TComponent* AOwner, TClass Class);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void NotifyDestroyed();
  std::unique_ptr<TQnDocState> FState;
};

// The NPath of an element of any document; empty for null.
std::string qnNodeNPath(TQnDomNode Node);
// The bookmark of an element (0 for null), and back. A bookmark of a freed
// node answers null.
TQnBookmark qnNodeBookmark(TQnDomNode Node);
TQnDomNode qnBookmarkNode(TQnBookmark B);

// The loader that qnDocumentLoad uses, filled by the document cache unit.
namespace qnDocuments {
extern TQnDocLoadFromURL DocLoadFromURL;
}  // namespace qnDocuments

// A new document of Owner holding the text of URL, from the loader above;
// the document is freed again when anything fails.
TQnDocument* qnDocumentLoad(TComponent* Owner, const std::string& URL, bool FromCache);

// Empties the URL document cache; filled by the document cache unit.
using TQnClearCacheHook = void (*)();
namespace qnDocuments {
extern TQnClearCacheHook ClearUrlCache;
}  // namespace qnDocuments

// The document whose tree holds the element B; null for 0, for a removed
// element and for an element of no document. Never raises.
TQnDocument* qnBookmarkDocument(TQnBookmark B);
// The shared document of a document URL, loaded once per process (a failed
// load is remembered: null until the list is cleared), optionally followed by
// "#" and an XPath the fresh cursor is then positioned on. Callers must not
// free it.
TQnDocument* qnFastDocumentLoad(const std::string& URL);
// A single value, "url#xpath", of a fast document; Default when the
// document is missing or the value empty (NaN). The integer raises
// ERangeError beyond 32 bits.
std::string qnFastDocumentString(const std::string& URL, const std::string& Default);
double qnFastDocumentDouble(const std::string& URL, double Default);
int32_t qnFastDocumentInteger(const std::string& URL, int32_t Default);
int qnFastDocumentCount();
// Frees every fast document; errors while freeing are ignored.
void ClearFastDocuments();
// Empties the URL document cache, the stylesheet cache and the fast
// documents, in this order.
void qnClearAllCache();
// RelUri resolved against BaseUri, which is first made absolute against the
// base URL of the common unit; the URI-resolver hook. RelUri unchanged when
// it cannot be resolved.
std::string qnResolveUri(const std::string& RelUri, const std::string& BaseUri);

// What the documents' context functions (SetupContext, CreateContext,
// DestroyContext, AccessContext, Context) need of the script that runs them;
// the script host's script object implements it. While CurrentScript is no
// such object the functions do nothing.
class IQnScriptContext {
 public:
  virtual std::string CreateContext() = 0;
  virtual void AccessContext(const std::string& Id) = 0;
  virtual void DestroyContext() = 0;
  // The script's input and output documents; null when it has none.
  virtual TQnDocument* ScriptDocIn() const = 0;
  virtual TQnDocument* ScriptDocOut() const = 0;
  // The context document, handed to the script as the host's own: the
  // script may not free it.
  virtual TQnDocument* ScriptContextDocument() = 0;

 protected:
  ~IQnScriptContext() = default;
};

// Initialisation and finalisation of the document unit, for the unit list.
extern const TQnUnit qnDocumentsUnit;

}  // namespace qn
