// The life cycle of TQnDocument: creating, attaching and releasing trees,
// loading and saving text, cloning, and the unit's initialisation.
//
// Replacing the tree is the dangerous moment: the cursor stack, the label
// caches and the selection all point into the old tree. ReleaseDom empties
// every one of them before the old tree is freed, and AttachDom starts the
// cursor afresh on the new document element.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/documents/qnDocuments_Categorizer.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {

namespace qnDocuments {
TQnDocLoadFromURL DocLoadFromURL = nullptr;
}  // namespace qnDocuments

namespace {

// Entity references point at declarations of the DTD; they keep their
// names but lose the link before the declarations go.
void UnlinkEntityReferences(xmlDocPtr Doc) {
  auto clear = [](xmlNodePtr first) {
    for (xmlNodePtr v = first; v; v = v->next)
      if (v->type == XML_ENTITY_REF_NODE) v->children = v->last = nullptr;
  };
  const xmlNodePtr top = reinterpret_cast<xmlNodePtr>(Doc);
  xmlNodePtr n = Doc->children;
  while (n) {
    if (n->type == XML_ENTITY_REF_NODE) {
      n->children = n->last = nullptr;
    } else if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a; a = a->next) clear(a->children);
      if (n->children) {
        n = n->children;
        continue;
      }
    }
    while (n && !n->next) {
      n = n->parent;
      if (n == top) n = nullptr;
    }
    if (n) n = n->next;
  }
}

void RemoveTopLevelClutter(xmlDocPtr Doc) {
  bool again = true;
  while (again) {
    again = false;
    for (xmlNodePtr c = Doc->children; c; c = c->next) {
      if (c->type != XML_PI_NODE && c->type != XML_DTD_NODE) continue;
      xmlUnlinkNode(c);
      if (c->type == XML_DTD_NODE) {
        auto* dtd = reinterpret_cast<xmlDtdPtr>(c);
        if (dtd->entities) UnlinkEntityReferences(Doc);
        xmlFreeDtd(dtd);
      } else {
        xmlFreeNode(c);
      }
      again = true;
      break;
    }
  }
}

}  // namespace

void qnReleaseDom(TQnDocState& D) {
  D.Current.reset();
  D.SelectedElement = nullptr;
  qnPopAll(D);
  D.LabelCache.clear();
  D.Current.reset();
  if (D.Dom) {
    // The cursor, the selection and the labels let go of the old tree here;
    // an operation under way (one that called a listener which reloads) may
    // still hold its nodes, so the tree is retired and freed when no edit
    // scope is open.
    xmlDocPtr dom = D.Dom;
    D.Dom = nullptr;
    qnDomRetireBookmarks(reinterpret_cast<xmlNodePtr>(dom));
    for (xmlNodePtr n : D.Parked) qnDomRetireBookmarks(n);
    D.Retired.push_back({dom, std::move(D.Parked)});
    D.Parked.clear();
  }
  qnDomFreeParked(D);
}

void qnReleaseDomNow(TQnDocState& D) {
  const int depth = D.EditDepth;
  D.EditDepth = 0;
  qnReleaseDom(D);
  D.EditDepth = depth;
}

void qnAttachDom(TQnDocState& D, xmlDocPtr Doc) {
  D.DocPath.clear();
  D.DocPathIsFile = false;
  if (Doc != D.Dom) {
    qnReleaseDom(D);
    D.Dom = Doc;
  }
  if (!Doc) return;
  RemoveTopLevelClutter(Doc);
  Doc->_private = D.Owner;
  TQnNodeList root;
  if (xmlNodePtr e = xmlDocGetRootElement(Doc)) root.push_back(e);
  D.Current = std::move(root);
  // A reload starts the cursor at the new document element; a position left
  // over from the old tree would point past it.
  D.Index = 0;
  D.LabelCache.clear();
  D.LabelsStale = false;
}

namespace {

// The message shows where the document came from, but never the password
// of a "db" URL (DocPath itself keeps it).
std::string ParseFailure(const TQnDocState& D, const std::string& Message) {
  return qnMaskDbPasswords(Message + "\r\n" + D.DocPath + "\r\n" + D.ErrorMessage);
}

// Runs Body with a parser on the stack; wraps its failure as EDomParseError.
template <class F>
void WithParser(TQnDocument& Doc, F Body) {
  TQnDocState& d = Doc.State();
  TQnXmlToDomParser parser(Doc);
  std::exception_ptr failure;
  try {
    Body(parser);
  } catch (const std::exception& e) {
    failure = std::make_exception_ptr(EDomParseError(ParseFailure(d, e.what())));
  } catch (...) {
    failure = std::make_exception_ptr(EDomParseError(ParseFailure(d, "Unknown error")));
  }
  parser.Free();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// --- life cycle

// The published properties in the order scripts list them; the indexed
// members and XBookmark are script properties (qnDocuments_Script.cpp).
QN_DEFINE_CLASS_PROPS(
    TQnDocument, qnProp<&TQnDocument::ThisDocument>("ThisDocument"),
    qnProp<&TQnDocument::DocPath, &TQnDocument::SetDocPath>("DocPath"),
    qnProp<&TQnDocument::Changed, &TQnDocument::SetChanged>("Changed"),
    qnProp<&TQnDocument::Key, &TQnDocument::SetKey>("Key"),
    qnProp<&TQnDocument::XmlString, &TQnDocument::SetXmlString>("XmlString"),
    qnProp<&TQnDocument::XmlIndentString>("XmlIndentString"), qnProp<&TQnDocument::XXml>("XXml"),
    qnProp<&TQnDocument::XXmlString>("XXmlString"), qnProp<&TQnDocument::XXmlContent>("XXmlContent"),
    qnProp<&TQnDocument::XXmlContentString>("XXmlContentString"), qnProp<&TQnDocument::XCount>("XCount"),
    qnProp<&TQnDocument::XValue, &TQnDocument::SetXValue>("XValue"), qnProp<&TQnDocument::XId>("XId"),
    qnProp<&TQnDocument::XPath>("XPath"), qnProp<&TQnDocument::XNPath>("XNPath"),
    qnProp<&TQnDocument::XNamePath>("XNamePath"), qnProp<&TQnDocument::XText, &TQnDocument::SetXText>("XText"),
    qnProp<&TQnDocument::XCompile>("XCompile"),
    qnProp<&TQnDocument::XComment>("XComment"), qnProp<&TQnDocument::XTerminal>("XTerminal"),
    qnProp<&TQnDocument::XRoot>("XRoot"), qnProp<&TQnDocument::XStack>("XStack"),
    qnProp<&TQnDocument::StackLevel>("StackLevel"),
    qnProp<&TQnDocument::XSelected, &TQnDocument::SetXSelected>("XSelected"),
    qnProp<&TQnDocument::Selected>("Selected"),
    qnProp<&TQnDocument::SelectedPath, &TQnDocument::SetSelectedPath>("SelectedPath"),
    qnProp<&TQnDocument::SelectedNamePath>("SelectedNamePath"),
    qnProp<&TQnDocument::OnError, &TQnDocument::SetOnError>("OnError"),
    qnProp<&TQnDocument::OnExternalEntity, &TQnDocument::SetOnExternalEntity>("OnExternalEntity"),
    qnProp<&TQnDocument::ErrorSeverity>("ErrorSeverity"), qnProp<&TQnDocument::ErrorMessage>("ErrorMessage"),
    qnProp<&TQnDocument::Encoding, &TQnDocument::SetEncoding>("Encoding"),
    qnProp<&TQnDocument::Labels>("Labels"));

TQnDocument::TQnDocument(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FState(std::make_unique<TQnDocState>()) {
  FState->Owner = this;
  Clear();
}

// Code 0 goes out before anything of the document is taken down, while the
// listeners' free-notification links still stand (a listener may free
// another one during the call).
void TQnDocument::BeforeDestruction() {
  NotifyDestroyed();
  TQnObject::BeforeDestruction();
}

void TQnDocument::NotifyDestroyed() {
  TQnDocState& d = *FState;
  if (d.Destroying) return;
  try {
    qnNotifyListeners(d, qnDocDestroyed, nullptr);
  } catch (...) {
    // The document goes regardless; nobody could catch it here.
  }
  d.Destroying = true;
}

TQnDocument::~TQnDocument() {
  TQnDocState& d = *FState;
  NotifyDestroyed();
  // Partners hear that the document goes, and owned components go, while it
  // is still a whole document: a partner or owned listener that leaves in
  // its handler calls DisconnectComponent, which the base destructor could
  // no longer serve (a document on the stack skips BeforeDestruction).
  TQnObject::BeforeDestruction();
  DestroyComponents();
  *d.Alive = false;
  qnReleaseDomNow(d);
  d.DocPath.clear();
  d.Listeners.clear();
}

void TQnDocument::Clear() { qnAttachDom(*FState, qnNewDummyDom()); }

bool TQnDocument::HasDom() const { return FState->Dom != nullptr; }
_xmlDoc* TQnDocument::Dom() const { return FState->Dom; }

// --- text in

namespace {

// Runs Body inside an update bracket that closes with a change whether or
// not Body succeeded: a failed load has released the old tree as well, and
// listeners hear of it.
template <class F>
void ReplaceTree(TQnDocument& Doc, F Body) {
  TQnDocState& d = Doc.State();
  Doc.BeginUpdate();
  std::exception_ptr failure;
  try {
    d.SelectedElement = nullptr;
    Body();
  } catch (...) {
    failure = std::current_exception();
  }
  d.Changed = true;
  Doc.EndUpdate();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void TQnDocument::SetXmlString(const std::string& Text) {
  TQnDocState& d = *FState;
  qnReleaseDom(d);
  ReplaceTree(*this, [&] {
    WithParser(*this, [&](TQnXmlToDomParser& p) { qnAttachDom(d, p.ParseText(Text)); });
  });
}

void TQnDocument::AdoptTree(TQnDocument* Source) {
  if (!Source || Source == this || !Source->FState->Dom) return;
  TQnDocState& s = *Source->FState;
  // Source lets go of the tree without freeing it: its cursor, selection,
  // labels and bookmarks stay behind, and it gets an empty tree of its own.
  xmlDocPtr dom = s.Dom;
  s.Dom = nullptr;
  qnDomRetireBookmarks(reinterpret_cast<xmlNodePtr>(dom));
  qnAttachDom(s, qnNewDummyDom());
  TQnDocState& d = *FState;
  qnReleaseDom(d);
  ReplaceTree(*this, [&] { qnAttachDom(d, dom); });
}

void TQnDocument::SetXml(const std::u16string& Text) {
  TQnDocState& d = *FState;
  qnReleaseDom(d);
  ReplaceTree(*this, [&] {
    WithParser(*this, [&](TQnXmlToDomParser& p) { qnAttachDom(d, p.ParseUtf16(Text)); });
  });
}

void TQnDocument::LoadFromFile(const std::string& Path) {
  TQnDocState& d = *FState;
  ReplaceTree(*this, [&] {
    qnReleaseDom(d);
    d.DocPath = Path;
    WithParser(*this, [&](TQnXmlToDomParser& p) {
      qnAttachDom(d, p.ParseFile(Path));
      d.DocPath = Path;
      d.DocPathIsFile = true;
    });
  });
}

void TQnDocument::LoadFromURL(const std::string& URL, bool FromCache) {
  TQnDocState& d = *FState;
  BeginUpdate();
  std::exception_ptr failure;
  try {
    d.SelectedElement = nullptr;
    d.DocPath = URL;
    d.DocPathIsFile = false;
    const std::string text = qnLoadDocument(URL, FromCache);
    SetXmlString(text);
    d.DocPath = URL;
  } catch (...) {
    failure = std::current_exception();
  }
  EndUpdate();
  if (failure) std::rethrow_exception(failure);
}

void TQnDocument::Clone(TQnDocument* D) {
  TQnDocState& d = *FState;
  BeginUpdate();
  std::exception_ptr failure;
  try {
    d.SelectedElement = nullptr;
    // Taken before the tree goes, so that cloning a document from itself
    // keeps its content.
    const bool source = D != nullptr;
    const std::string text = source ? D->XmlString() : std::string();
    const std::string path = source ? D->DocPath() : std::string();
    const bool pathIsFile = source && D->FState->DocPathIsFile;
    qnAttachDom(d, qnNewDummyDom());
    if (source) {
      SetXmlString(text);
      d.DocPath = path;
      d.DocPathIsFile = pathIsFile;
    }
    DocReleaseAll();
    // The tree was replaced even when there was nothing to copy.
    d.Changed = true;
  } catch (...) {
    failure = std::current_exception();
  }
  EndUpdate();
  if (failure) std::rethrow_exception(failure);
}

// --- text out

std::string TQnDocument::XmlString() const {
  if (!FState->Dom) return {};
  return qnSerialize(reinterpret_cast<xmlNodePtr>(FState->Dom), qnDefaultEncoding, TQnXmlDeclaration::Write);
}

std::u16string TQnDocument::Xml() const {
  if (!FState->Dom) return {};
  return qnSerializeUtf16(reinterpret_cast<xmlNodePtr>(FState->Dom), TQnXmlDeclaration::Write);
}

void TQnDocument::SaveToFile(const std::string& Path) const {
  // The text is made before the file is touched, and it replaces the file
  // only once it is written whole and on disk, through a side file that is
  // never readable by more people than the file: a failure (or a kill)
  // leaves the old file as it was. Another user's file, one with several
  // names or one in a folder we may not write is written where it stands
  // once its length is reserved (qnReplaceFile). A document without tree
  // (after a failed load) has nothing to write and must not empty the file.
  if (!FState->Dom) throw Exception("Cannot save a document without content to \"" + Path + "\"");
  const std::string bytes =
      qnSerialize(reinterpret_cast<xmlNodePtr>(FState->Dom), Encoding(), TQnXmlDeclaration::Write);
  qnReplaceFile(Path, bytes);
}

std::string TQnDocument::Encoding() const {
  if (FState->Dom && FState->Dom->encoding && *FState->Dom->encoding) return qnFromUtf8(FState->Dom->encoding);
  return qnDefaultEncoding;
}

void TQnDocument::SetEncoding(const std::string& Value) {
  xmlDocPtr dom = FState->Dom;
  if (!dom) return;
  if (dom->encoding) xmlFree(const_cast<xmlChar*>(dom->encoding));
  dom->encoding = Value.empty() ? nullptr : xmlStrdup(qnX(qnToUtf8(Value)));
}

std::string TQnDocument::XmlIndentString() const {
  return "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n" + XXmlString();
}

std::u16string TQnDocument::XXml() const {
  xmlNodePtr e = CurrentElement();
  if (!e) return {};
  return qnSerializeUtf16(e, TQnXmlDeclaration::Omit);
}

std::string TQnDocument::XXmlString() const {
  xmlNodePtr e = CurrentElement();
  if (!e) return {};
  return qnSerialize(e, Encoding(), TQnXmlDeclaration::Omit);
}

std::string TQnDocument::XXmlContentString() const {
  xmlNodePtr e = CurrentElement();
  if (!e) return {};
  if (!qnHasChildElement(e)) return XText();
  std::string s;
  const std::string enc = Encoding();
  for (xmlNodePtr c = qnFirstChildElement(e); c; c = qnNextSiblingElement(c))
    s += qnSerialize(c, enc, TQnXmlDeclaration::Omit);
  return s;
}

std::u16string TQnDocument::XXmlContent() const {
  xmlNodePtr e = CurrentElement();
  if (!e) return {};
  if (!qnHasChildElement(e)) return qnUtf8ToUtf16(qnNodeText(e));
  // The children are written in Encoding (its line breaks and character
  // references) and handed over as wide text, as XXmlContentString has them.
  std::u16string s;
  const std::string enc = Encoding();
  for (xmlNodePtr c = qnFirstChildElement(e); c; c = qnNextSiblingElement(c)) s += qnSerializeWide(c, enc);
  return s;
}

// --- plain properties

const std::string& TQnDocument::DocPath() const { return FState->DocPath; }
void TQnDocument::SetDocPath(const std::string& Value) {
  FState->DocPath = Value;
  FState->DocPathIsFile = false;
}

std::string TQnDocument::DocUri() const {
  const TQnDocState& d = *FState;
  if (!d.DocPathIsFile || d.DocPath.empty()) return d.DocPath;
  // A file path becomes the file URL of its absolute form, so that relative
  // references inside resolve beside the file and never as paths of the
  // content server.
  std::string path = d.DocPath;
  if (qnAnsiSameText(path.substr(0, 5), "file:")) return path;
  if (path[0] != '/') {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(qnNativePath(path), error);
    if (!error) path = qnSystemPath(absolute.lexically_normal());
  }
  return "file:" + path;
}
const std::string& TQnDocument::Key() const { return FState->Key; }
void TQnDocument::SetKey(const std::string& Value) { FState->Key = Value; }
uint8_t TQnDocument::ErrorSeverity() const { return FState->ErrorSeverity; }
const std::string& TQnDocument::ErrorMessage() const { return FState->ErrorMessage; }

TNotifyEvent TQnDocument::OnError() const { return FState->OnError; }
void TQnDocument::SetOnError(const TNotifyEvent& Handler) { FState->OnError = Handler; }
TOnDocExternalEntity TQnDocument::OnExternalEntity() const { return FState->OnExternalEntity; }
void TQnDocument::SetOnExternalEntity(const TOnDocExternalEntity& Handler) { FState->OnExternalEntity = Handler; }

// --- script functions and the unit

TQnDocument* qnDocumentLoad(TComponent* Owner, const std::string& URL, bool FromCache) {
  if (!qnDocuments::DocLoadFromURL) throw Exception("Method DocLoadFromURL not implemented/linked");
  auto* doc = new TQnDocument(Owner);
  try {
    doc->SetXmlString(qnDocuments::DocLoadFromURL(URL, FromCache));
    doc->SetDocPath(URL);
  } catch (...) {
    delete doc;
    throw;
  }
  return doc;
}

namespace {

void InitializeDocuments() {
  qnInstallParserHooks();
  RegisterScriptClasses({&qnScriptClassOf<TQnDocument>, &qnScriptClassOf<TQnDocCategorizer>});
  ResolveUriHook = qnResolveUri;
}

void FinalizeDocuments() {
  ResolveUriHook = nullptr;
  ClearFastDocuments();
  qnXPathClearCache();
  qnRemoveParserHooks();
  qnDocuments::DocLoadFromURL = nullptr;
}

}  // namespace

const TQnUnit qnDocumentsUnit = {"qnDocuments", InitializeDocuments, FinalizeDocuments};

}  // namespace qn
