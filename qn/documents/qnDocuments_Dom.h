// The document unit's inside: the state of a TQnDocument and the one change
// adapter through which every edit of its tree passes.
//
// Only the files of the document unit include this header (it pulls in
// libxml2). The rules it keeps:
// - Nodes are linked and unlinked by hand, never with xmlAddChild and its
//   siblings: those merge adjacent text nodes and free the node passed in.
// - A removed node is parked, not freed, while any cursor level could still
//   hold it; the parked subtrees are freed when the cursor stack returns to
//   level 0 outside any edit scope (TQnEditScope), when an outermost edit
//   scope ends at level 0, when the tree is replaced and when the document
//   is destroyed. Listener calls count as edit scopes: whatever a listener
//   removes or reloads stays valid for the operation that called it, and a
//   tree replaced inside one is retired, not freed, until the same moment. A node that has left the tree is never reported again and
//   edits inside a parked subtree are silent. Before editing a member of a
//   node set, check qnIsAttached: the set is a snapshot.
// - Nodes are freed only through qnDomFreeNode, which retires their
//   bookmarks first; a document tree only through qnFreeDom.
// - The document node's _private slot holds its TQnDocument; an element's
//   holds its bookmark id.
// - Names given for new elements and attributes are checked here.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qn/documents/qnDocuments.h"

namespace qn {

// A snapshot of nodes; no set at all is std::nullopt.
using TQnNodeList = std::vector<xmlNodePtr>;
using TQnNodeSet = std::optional<TQnNodeList>;

struct TQnListenerEntry {
  TComponent* Component;
  IQnDocument* Listener;
  uint64_t Serial;  // tells a reconnected listener from the one that left
};

struct TQnDocState {
  TQnDocument* Owner = nullptr;
  int UpdateCount = 0;
  int SuppressCount = 0;
  xmlNodePtr SelectedElement = nullptr;
  xmlDocPtr Dom = nullptr;
  bool Changed = false;
  TNotifyEvent OnError;
  uint8_t ErrorSeverity = 0;
  std::string ErrorMessage;
  TQnNodeSet Current;
  int Index = 0;
  std::vector<TQnNodeSet> SavedSets;
  std::vector<int> SavedIndexes;
  TOnDocExternalEntity OnExternalEntity;
  std::string DocPath;
  // DocPath is a file system path (LoadFromFile), not a document URL.
  bool DocPathIsFile = false;
  std::vector<TQnListenerEntry> Listeners;
  uint64_t NextListenerSerial = 1;
  std::string Key;
  std::unique_ptr<TStringList> Labels;
  // Cached label elements by label line, as bookmarks so that a freed
  // element reads as none.
  std::unordered_map<std::string, TQnBookmark> LabelCache;
  bool LabelsStale = false;
  // Roots of removed subtrees waiting to be freed.
  std::unordered_set<xmlNodePtr> Parked;
  // Depth of open edit scopes and listener calls; parked nodes and replaced
  // trees are not freed inside one.
  int EditDepth = 0;
  // Trees replaced while an edit or a listener call was under way, each with
  // the nodes parked from it; freed like parked nodes once nothing can hold
  // them.
  struct TRetired {
    xmlDocPtr Dom;
    std::unordered_set<xmlNodePtr> Parked;
  };
  std::vector<TRetired> Retired;
  // Set while the document is being destroyed: no more reports.
  bool Destroying = false;
  // Cleared by the destructor; a notification loop checks it after each
  // listener call, since a listener may free the document.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

// --- text conversion at the libxml2 boundary
inline const xmlChar* qnX(const std::string& Utf8) { return reinterpret_cast<const xmlChar*>(Utf8.c_str()); }
inline const char* qnC(const xmlChar* S) { return reinterpret_cast<const char*>(S); }
std::string qnToUtf8(const std::string& Cp1250);
std::string qnFromUtf8(const xmlChar* Utf8);
std::string qnFromUtf8(const std::string& Utf8);

// --- node helpers (no tree changes)
bool qnIsElement(const xmlNode* N);
xmlNodePtr qnFirstChildElement(const xmlNode* N);
xmlNodePtr qnNextSiblingElement(const xmlNode* N);
xmlNodePtr qnPreviousSiblingElement(const xmlNode* N);
xmlNodePtr qnParentElement(const xmlNode* N);
bool qnHasChildElement(const xmlNode* N);
// The qualified name, prefix:local, in UTF-8.
std::string qnQualifiedName(const xmlNode* N);
// The DOM node value: text of character data, attributes and processing
// instructions; empty for the rest. UTF-8.
std::string qnNodeValue(const xmlNode* N);
// All descendant character data except comments and processing instructions.
std::string qnTextContent(const xmlNode* N);
// "/" and the qualified name of every level from the document element down
// to Element (UTF-8).
std::string qnNamePath(const xmlNode* Element);
// NodeText: the text of a node as scripts read it (UTF-8).
std::string qnNodeText(const xmlNode* N);
// The node is part of Doc's tree (not removed, not of another document).
bool qnIsAttached(const xmlNode* N, const xmlDoc* Doc);
// N equals A or lies below it.
bool qnIsInside(const xmlNode* N, const xmlNode* A);
xmlNodePtr qnElementOfNPath(xmlDocPtr Doc, const std::string& NPath);
bool qnIsNPath(const std::string& S);

// --- the change adapter. D's tree only; reports follow the change codes.
// Checks Name (code page 1250) and makes an element of D's DOM document
// resolving a prefix against Context's in-scope namespaces. Unlinked.
xmlNodePtr qnDomCreateElement(TQnDocState& D, const std::string& Name, xmlNodePtr Context);
// Values holding a NUL are refused ("A document value cannot hold the byte
// #0 (NUL)"): every other byte is kept as it stands.
void qnCheckNoNul(std::string_view Value);
xmlNodePtr qnDomCreateText(TQnDocState& D, const std::string& Utf8);
// Links Node (unlinked, or parked) as the last child of Parent, or before
// Ref when Ref is given; reports code 2.
void qnDomAppendChild(TQnDocState& D, xmlNodePtr Parent, xmlNodePtr Node);
void qnDomInsertBefore(TQnDocState& D, xmlNodePtr Parent, xmlNodePtr Node, xmlNodePtr Ref);
// Reports the removal (code 1, selection cleared first), unlinks Node and
// parks it. Nothing when Node is not in D's tree.
void qnDomRemove(TQnDocState& D, xmlNodePtr Node);
// Sets (or adds) an attribute; reports the element change. Name code page 1250.
void qnDomSetAttribute(TQnDocState& D, xmlNodePtr Element, const std::string& Name, const std::string& Utf8Value);
void qnDomRemoveAttribute(TQnDocState& D, xmlAttrPtr Attr);
// Replaces the data of a text, CDATA or comment node; reports code 5 or 3.
void qnDomSetCharData(TQnDocState& D, xmlNodePtr Node, const std::string& Utf8);
// Frees the parked subtrees unless an edit scope is open; the level-0
// cursor's nodes stay. Called when the stack returns to level 0.
void qnDomFreeParked(TQnDocState& D);
// Brackets an editing operation: removed nodes stay valid until the
// outermost scope ends, and are freed then when the stack is at level 0.
// Every operation that removes nodes and may use them afterwards opens one,
// and so does every operation that reports and then pushes or uses a node
// (a listener may reload): the scope must enclose the push.
class TQnEditScope {
 public:
  explicit TQnEditScope(TQnDocState& D) : FD(D) { ++FD.EditDepth; }
  ~TQnEditScope() {
    if (--FD.EditDepth == 0 && FD.SavedSets.empty()) qnDomFreeParked(FD);
  }
  TQnEditScope(const TQnEditScope&) = delete;
  TQnEditScope& operator=(const TQnEditScope&) = delete;

 private:
  TQnDocState& FD;
};
// Links a fresh copy (before Before, or last); a copy that never made it
// into the tree is freed.
void qnDomLinkCopy(TQnDocState& D, xmlNodePtr Parent, xmlNodePtr Copy, xmlNodePtr Before);
// Runs Body inside an update bracket that closes also when Body raises.
template <class F>
void qnInBracket(TQnDocument& Doc, F Body) {
  Doc.BeginUpdate();
  try {
    Body();
  } catch (...) {
    Doc.EndUpdate();
    throw;
  }
  Doc.EndUpdate();
}
// Frees an unlinked subtree, retiring its bookmarks.
void qnDomFreeNode(xmlNodePtr Node);
// Retires the bookmarks of a subtree (before libxml2 frees it).
void qnDomRetireBookmarks(xmlNodePtr Node);

// --- attaching and releasing trees (qnDocuments.cpp)
// Makes Doc the document's tree (when it is not already): DocPath emptied,
// top-level processing instructions and document types dropped, the cursor
// on the document element at index 0, label caches dropped. No reports.
void qnAttachDom(TQnDocState& D, xmlDocPtr Doc);
// Empties the cursor stack, the selection and the label caches, then frees
// the tree with every parked node (retires it while an edit scope is open).
// No reports.
void qnReleaseDom(TQnDocState& D);
// Frees the tree, every retired tree and every parked node now, whatever is
// open (destruction and unit finalisation).
void qnReleaseDomNow(TQnDocState& D);

// --- reports (qnDocuments_Notify.cpp)
void qnNotifyListeners(TQnDocState& D, uint8_t Code, xmlNodePtr Node);
void qnElementChanged(TQnDocState& D, xmlNodePtr X);
void qnNodeRemoved(TQnDocState& D, xmlNodePtr N);
void qnNodeInserted(TQnDocState& D, xmlNodePtr N);
void qnSelectionChanged(TQnDocState& D);
void qnSelectedContentChanged(TQnDocState& D);

// --- cursor internals (qnDocuments_Cursor.cpp)
void qnPushSet(TQnDocState& D, TQnNodeSet Set);
void qnPopAll(TQnDocState& D);

// --- XPath (qnDocuments_XPath.cpp). Compiled expressions are cached per
// process. Raise EXPathError on a bad expression.
xmlXPathObjectPtr qnXPathEval(xmlDocPtr Doc, xmlNodePtr Context, const std::string& Expression);
// Evaluates to a node-set snapshot in document order; namespace nodes are
// left out (they are not nodes of the tree). Raises when the result is not
// a node set.
TQnNodeList qnXPathNodes(xmlDocPtr Doc, xmlNodePtr Context, const std::string& Expression);
void qnXPathClearCache();

// --- serialisation (qnDocuments_Writer.cpp)
enum class TQnXmlDeclaration { Omit, Write };
// The document or node serialised in Encoding (a name; empty is
// windows-1250). Characters the encoding lacks become character references.
std::string qnSerialize(const xmlNode* Node, const std::string& Encoding, TQnXmlDeclaration Declaration);
// As UTF-16 text, without a byte-order mark.
std::u16string qnSerializeUtf16(const xmlNode* Node, TQnXmlDeclaration Declaration);
// A node written as in Encoding (its line breaks, its character references
// for what it lacks), without declaration, handed over as UTF-16 text.
std::u16string qnSerializeWide(const xmlNode* Node, const std::string& Encoding);
// Appends the code-page-1250 Text as qnSerialize writes a text node holding
// it into a windows-1250 document: the bytes before the first NUL (where the
// node's text ends), with the serializer's escapes, line breaks and
// character references.
void qnAppendCp1250Chars(std::string& Out, std::string_view Text);
// Canonical spelling of the default encoding.
extern const char* const qnDefaultEncoding;

// --- parsing (qnDocuments_Parser.cpp)
// A parser on the process's parser stack, filling Owner. Parsers nest
// strictly: Free raises "Nested parsing error" when this one is not on top
// (the destructor restores the stack quietly when Free was not called).
// Parse results are DOM documents of the DOM implementation, not attached.
// Failures raise Exception with the parser's message; exceptions of the
// document's handlers (OnError, OnExternalEntity) stop the parse and are
// raised after it.
class TQnXmlToDomParser : public TObject {
  QN_CLASS(TQnXmlToDomParser, TObject)

 public:
  explicit TQnXmlToDomParser(TQnDocument& Owner);
  ~TQnXmlToDomParser() override;
  void Free();
  // Text holds bytes in their declared encoding; undeclared text that is not
  // UTF-8 is windows-1250.
  xmlDocPtr ParseText(const std::string& Text);
  xmlDocPtr ParseUtf16(const std::u16string& Text);
  xmlDocPtr ParseFile(const std::string& Path);
  TQnDocument& Owner() const { return FOwner; }

 private:
  TQnDocument& FOwner;
  TQnXmlToDomParser* FPrev;
  TQnDocument* FSavedDocument;
  bool FFreed = false;
  xmlDocPtr Parse(const std::string& Utf8OrBytes, const char* OverrideEncoding, const std::string& Declared,
                  bool HasDeclared);
  xmlDocPtr ParseAsItStands(const std::string& Utf8OrBytes, const char* OverrideEncoding, const std::string& Declared,
                            bool HasDeclared);
  friend struct TQnParserAccess;
};

// The DOM implementation: makes and frees every DOM document.
xmlDocPtr qnNewDummyDom();
void qnFreeDom(xmlDocPtr Doc);
std::size_t qnLiveDomCount();
// Installs and removes our entity loader and error sinks (unit
// initialisation and finalisation).
void qnInstallParserHooks();
void qnRemoveParserHooks();

// --- collation (qnDocuments_Collate.cpp): the fixed Czech case-insensitive
// order used by every sort of the document model.
int qnCollateCompare(std::u16string_view A, std::u16string_view B);
std::u16string qnUtf8ToUtf16(const std::string& Utf8);

// --- editing, value paths and evaluation at an element (qnDocuments_Edit,
// _Values and _XEval). Texts are UTF-8 unless said otherwise.
// A deep copy of Node made in D's DOM document, unlinked.
xmlNodePtr qnDomImportNode(TQnDocState& D, const xmlNode* Node);
// Merges adjacent text nodes and drops empty ones below Element, silently
// (the text does not change). Errors are ignored.
void qnNormalizeTexts(TQnDocState& D, xmlNodePtr Element);
// The element a value path (code page 1250) names from Base (the document
// element when null); Unique raises "An ambiguous element path" for an
// XPath that selects several nodes, Create makes what is missing.
xmlNodePtr qnResolveValuePath(TQnDocState& D, const std::string& Path, xmlNodePtr Base, bool Unique, bool Create);
// Replaces the text of Node (carriage returns dropped), reported as a change
// of character data.
void qnWriteText(TQnDocState& D, xmlNodePtr Node, const std::string& Utf8);
// The XPath string value of Expression (code page 1250) at Element; empty
// for null.
std::string qnEvalXPathString(TQnDocState& D, xmlNodePtr Element, const std::string& Expression);
// XDelete at every element of Doc's current set that is still in the tree,
// moving through the set with Next.
void qnDeleteSetMembers(TQnDocument& Doc);
// A name pattern ("c", "b/c", "*/c", "/a/b/c") against a name path.
bool qnMatchNamePath(const std::string& Pattern, const std::string& NamePath);

// --- relative URLs (qnDocuments_Uris.cpp): drive letters and blanks hidden
// from the URI resolution and brought back.
std::string EncodeUriPath(const std::string& Text);
std::string DecodeUriPath(const std::string& Text);

// Pops one cursor level of a document when it goes out of scope, so that
// every push is paired with a release on every path. A failing pop while an
// exception is already on its way is swallowed: the first error is the one
// worth reporting.
class TQnCursorLevel {
 public:
  explicit TQnCursorLevel(TQnDocument* D) : FDocument(D) {}
  ~TQnCursorLevel() noexcept(false) {
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FDocument->DocRelease();
      } catch (...) {
      }
    } else {
      FDocument->DocRelease();
    }
  }
  TQnCursorLevel(const TQnCursorLevel&) = delete;
  TQnCursorLevel& operator=(const TQnCursorLevel&) = delete;

 private:
  TQnDocument* FDocument;
  int FUncaught = std::uncaught_exceptions();
};

}  // namespace qn
