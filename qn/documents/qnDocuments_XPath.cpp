// XPath evaluation for the document unit: one reused evaluation context and
// a cache of compiled expressions per thread (scripts evaluate the same few
// paths over and over).
//
// Expressions arrive in code page 1250 and are the cache keys as they are.
// libxml2 reports XPath errors through the context's structured handler; the
// message is kept and raised as EXPathError after the call returns, so no
// exception crosses a libxml2 frame.
#include <libxml/xpathInternals.h>

#include <list>

#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

constexpr size_t kCacheLimit = 512;

struct TXPathCache {
  xmlXPathContextPtr Context = nullptr;
  std::string LastError;
  // Least recently used at the back.
  std::list<std::pair<std::string, xmlXPathCompExprPtr>> Order;
  std::unordered_map<std::string, std::list<std::pair<std::string, xmlXPathCompExprPtr>>::iterator> Index;

  ~TXPathCache() { Clear(); }

  void Clear() {
    for (auto& e : Order) xmlXPathFreeCompExpr(e.second);
    Order.clear();
    Index.clear();
    if (Context) xmlXPathFreeContext(Context);
    Context = nullptr;
  }
};

TXPathCache& Cache() {
  thread_local TXPathCache cache;
  return cache;
}

void OnXPathError(void* Data, xmlErrorPtr Error) {
  auto* cache = static_cast<TXPathCache*>(Data);
  if (!Error || !Error->message) return;
  std::string m = Error->message;
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
  cache->LastError = m;
}

xmlXPathContextPtr ContextFor(TXPathCache& C) {
  if (!C.Context) {
    C.Context = xmlXPathNewContext(nullptr);
    if (!C.Context) throw Exception("Out of memory creating an XPath context");
    C.Context->userData = &C;
    C.Context->error = OnXPathError;
    xmlXPathContextSetCache(C.Context, 1, -1, 0);
  }
  return C.Context;
}

[[noreturn]] void Raise(TXPathCache& C, const std::string& Expression) {
  std::string m = C.LastError.empty() ? std::string("Invalid expression") : qnFromUtf8(C.LastError);
  C.LastError.clear();
  throw EXPathError("XPath error: " + m + " in \"" + Expression + "\"");
}

xmlXPathCompExprPtr Compiled(TXPathCache& C, const std::string& Expression) {
  auto it = C.Index.find(Expression);
  if (it != C.Index.end()) {
    C.Order.splice(C.Order.begin(), C.Order, it->second);
    return it->second->second;
  }
  xmlXPathContextPtr ctx = ContextFor(C);
  ctx->doc = nullptr;
  ctx->node = nullptr;
  C.LastError.clear();
  const std::string utf8 = qnToUtf8(Expression);
  xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, qnX(utf8));
  if (!comp) Raise(C, Expression);
  if (C.Order.size() >= kCacheLimit) {
    xmlXPathFreeCompExpr(C.Order.back().second);
    C.Index.erase(C.Order.back().first);
    C.Order.pop_back();
  }
  C.Order.emplace_front(Expression, comp);
  C.Index[Expression] = C.Order.begin();
  return comp;
}

}  // namespace

xmlXPathObjectPtr qnXPathEval(xmlDocPtr Doc, xmlNodePtr Context, const std::string& Expression) {
  TXPathCache& c = Cache();
  xmlXPathCompExprPtr comp = Compiled(c, Expression);
  xmlXPathContextPtr ctx = ContextFor(c);
  ctx->doc = Doc;
  ctx->node = Context ? Context : reinterpret_cast<xmlNodePtr>(Doc);
  ctx->contextSize = -1;
  ctx->proximityPosition = -1;
  // Prefixes of the expression resolve against the context node's in-scope
  // declarations; looking them up costs a walk, so only when a prefix can
  // occur.
  xmlNsPtr* nsList = nullptr;
  if (Expression.find(':') != std::string::npos && ctx->node && ctx->node->type != XML_DOCUMENT_NODE &&
      ctx->node->type != XML_ATTRIBUTE_NODE)
    nsList = xmlGetNsList(Doc, ctx->node);
  int nsNr = 0;
  if (nsList)
    while (nsList[nsNr]) ++nsNr;
  ctx->namespaces = nsList;
  ctx->nsNr = nsNr;
  c.LastError.clear();
  xmlXPathObjectPtr r = xmlXPathCompiledEval(comp, ctx);
  ctx->namespaces = nullptr;
  ctx->nsNr = 0;
  if (nsList) xmlFree(nsList);
  ctx->doc = nullptr;
  ctx->node = nullptr;
  if (!r) Raise(c, Expression);
  c.LastError.clear();
  return r;
}

TQnNodeList qnXPathNodes(xmlDocPtr Doc, xmlNodePtr Context, const std::string& Expression) {
  xmlXPathObjectPtr r = qnXPathEval(Doc, Context, Expression);
  if (r->type != XPATH_NODESET) {
    xmlXPathFreeObject(r);
    throw EXPathError("XPath error: the expression does not select nodes in \"" + Expression + "\"");
  }
  TQnNodeList nodes;
  if (xmlNodeSetPtr set = r->nodesetval) {
    nodes.reserve(static_cast<size_t>(set->nodeNr));
    for (int i = 0; i < set->nodeNr; ++i) {
      // Namespace nodes are copies that die with the result.
      if (set->nodeTab[i]->type == XML_NAMESPACE_DECL) continue;
      nodes.push_back(set->nodeTab[i]);
    }
  }
  xmlXPathFreeObject(r);
  return nodes;
}

void qnXPathClearCache() { Cache().Clear(); }

}  // namespace qn
