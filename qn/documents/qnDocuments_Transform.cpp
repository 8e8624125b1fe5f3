// The XSL transformations a document offers: the whole document or the
// current element as the source, a stylesheet text or a cached stylesheet
// path. Sources go out in windows-1250 with character references, so no
// character of the tree is lost on the way to the processor.
#include "platform/rtl/rtlCodePage.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/documents/qnXsls.h"

namespace qn {
namespace {

// The current element as a document of its own. Namespaces declared on its
// ancestors go along: a copy made outside the tree declares on its top what
// the subtree uses, so the stylesheet sees the same names as in the tree.
std::string ElementSource(const TQnDocument& Doc) {
  xmlNodePtr e = Doc.CurrentElement();
  if (!e) return {};
  if (!e->parent || e->parent->type == XML_DOCUMENT_NODE)
    return qnSerialize(e, qnDefaultEncoding, TQnXmlDeclaration::Omit);
  xmlDocPtr alone = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!alone) throw Exception("Cannot copy a node");
  std::string text;
  try {
    xmlNodePtr copy = xmlDocCopyNode(e, alone, 1);
    if (!copy) throw Exception("Cannot copy a node");
    xmlDocSetRootElement(alone, copy);
    text = qnSerialize(copy, qnDefaultEncoding, TQnXmlDeclaration::Omit);
  } catch (...) {
    xmlFreeDoc(alone);
    throw;
  }
  xmlFreeDoc(alone);
  return text;
}

}  // namespace

std::string TQnDocument::TransformBy(const std::string& Template) {
  TXslTransformer t;
  t.LoadFromText(Template);
  return t.Transform(XmlString(), std::string());
}

std::string TQnDocument::XTransformBy(const std::string& Template, const std::string& Mode) {
  TXslTransformer t;
  t.LoadFromText(Template);
  return t.Transform(ElementSource(*this), Mode);
}

std::string TQnDocument::TransformByFile(const std::string& TemplatePath, const std::string&) {
  return qnXslCachedTransform(XmlString(), TemplatePath, "empty");
}

std::string TQnDocument::XTransformByFile(const std::string& TemplatePath, const std::string& Mode) {
  return qnXslCachedTransform(ElementSource(*this), TemplatePath, Mode);
}

}  // namespace qn
