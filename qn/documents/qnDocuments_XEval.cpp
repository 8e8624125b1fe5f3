// XPath evaluation at the cursor: typed results at the current element,
// name patterns (XIs) and the expansion of "$(" expression ")" references.
//
// The current element is the context node of every evaluation; without one
// the typed reads give their empty value and nothing is evaluated. Syntax
// errors raise EXPathError from every operation.
#include <cmath>

#include <libxml/xpathInternals.h>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

// Frees an evaluation result on every path.
struct TResult {
  xmlXPathObjectPtr R;
  explicit TResult(xmlXPathObjectPtr Value) : R(Value) {}
  ~TResult() { xmlXPathFreeObject(R); }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
};

// Splits S at its first "/" into head and rest (rest empty without one).
void SplitStep(const std::string& S, std::string& Head, std::string& Rest) {
  const size_t slash = S.find('/');
  if (slash == std::string::npos) {
    Head = S;
    Rest.clear();
  } else {
    Head = S.substr(0, slash);
    Rest = S.substr(slash + 1);
  }
}

bool MatchNameSteps(std::string P, std::string T) {
  std::string hp, rp, ht, rt;
  for (;;) {
    if (P == T) return true;
    SplitStep(P, hp, rp);
    SplitStep(T, ht, rt);
    if (hp != ht && hp != "*" && ht != "*") return false;
    P = rp;
    T = rt;
  }
}

// SubstituteXPath: Text (UTF-8) with every "$(" expression ")" replaced by
// the expression's string value at E; false when the text holds no "$(".
bool SubstituteXPath(TQnDocState& D, xmlNodePtr E, const std::string& Text, std::string& Result) {
  Result.clear();
  std::string rest = Text;
  bool found = false;
  for (;;) {
    const size_t open = rest.find("$(");
    if (open == std::string::npos) break;
    found = true;
    Result += rest.substr(0, open);
    rest.erase(0, open + 2);
    const size_t close = rest.find(')');
    const std::string expression = rest.substr(0, close);
    rest = close == std::string::npos ? std::string() : rest.substr(close + 1);
    Result += qnEvalXPathString(D, E, qnFromUtf8(expression));
  }
  Result += rest;
  return found;
}

}  // namespace

std::string qnEvalXPathString(TQnDocState& D, xmlNodePtr Element, const std::string& Expression) {
  if (!Element || !D.Dom) return {};
  TResult r(qnXPathEval(D.Dom, Element, Expression));
  xmlChar* s = xmlXPathCastToString(r.R);
  std::string text = s ? qnC(s) : "";
  xmlFree(s);
  return text;
}

bool qnMatchNamePath(const std::string& Pattern, const std::string& NamePath) {
  std::string t = NamePath;
  for (;;) {
    if (MatchNameSteps(Pattern, t)) return true;
    const size_t slash = t.find('/');
    if (slash == std::string::npos) return false;
    t.erase(0, slash + 1);
    if (t.empty()) return false;
  }
}

bool TQnDocument::XBoolean(const std::string& Expression) {
  xmlNodePtr e = CurrentElement();
  if (!e) return false;
  TResult r(qnXPathEval(FState->Dom, e, Expression));
  return xmlXPathCastToBoolean(r.R) != 0;
}

double TQnDocument::XDouble(const std::string& Expression) {
  xmlNodePtr e = CurrentElement();
  if (!e) return qnNaN();
  TResult r(qnXPathEval(FState->Dom, e, Expression));
  const double v = xmlXPathCastToNumber(r.R);
  // Every missing number of the system is the one NaN.
  return std::isnan(v) ? qnNaN() : v;
}

std::string TQnDocument::XString(const std::string& Expression) {
  return qnFromUtf8(qnEvalXPathString(*FState, CurrentElement(), Expression));
}

bool TQnDocument::XPredicate(const std::string& Expression) {
  xmlNodePtr e = CurrentElement();
  if (!e) return false;
  TResult r(qnXPathEval(FState->Dom, e, Expression));
  switch (r.R->type) {
    case XPATH_BOOLEAN:
      return r.R->boolval != 0;
    case XPATH_NODESET:
    case XPATH_XSLT_TREE:
      return r.R->nodesetval && r.R->nodesetval->nodeNr > 0;
    default:
      throw Exception("Not a boolean expression");
  }
}

bool TQnDocument::XIs(const std::string& Pattern) {
  std::string pattern = Pattern;
  std::string predicate;
  bool hasPredicate = false;
  const size_t open = Pattern.find('[');
  if (open != std::string::npos) {
    hasPredicate = true;
    const size_t close = Pattern.find(']', open + 1);
    predicate = Pattern.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    pattern = Pattern.substr(0, open);
  }
  if (!qnMatchNamePath(pattern, XNamePath())) return false;
  return !hasPredicate || XPredicate(predicate);
}

void TQnDocument::XResolve() {
  TQnDocState& d = *FState;
  xmlNodePtr top = CurrentElement();
  if (!top) return;
  TQnEditScope scope(d);
  // Each element before its children, children in document order.
  std::vector<xmlNodePtr> pending{top};
  std::string result;
  while (!pending.empty()) {
    xmlNodePtr e = pending.back();
    pending.pop_back();
    for (xmlAttrPtr a = e->properties; a; a = a->next) {
      const xmlNodePtr an = reinterpret_cast<xmlNodePtr>(a);
      if (SubstituteXPath(d, e, qnNodeValue(an), result))
        qnDomSetAttribute(d, e, qnFromUtf8(qnQualifiedName(an)), result);
    }
    if (qnHasChildElement(e)) {
      std::vector<xmlNodePtr> children;
      for (xmlNodePtr c = qnFirstChildElement(e); c; c = qnNextSiblingElement(c)) children.push_back(c);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    } else if (SubstituteXPath(d, e, qnTextContent(e), result)) {
      qnWriteText(d, e, result);
    }
  }
}

}  // namespace qn
