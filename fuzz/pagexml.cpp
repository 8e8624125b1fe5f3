// The XML of a page: the first part of the input (cut at zero bytes) is a
// node tree as the page's script sends it, written as XML, which must then
// parse; the second part is clipboard HTML, read and cut at its HTML tag.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "qn/gui/browser/qnHtmlXml.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  std::string xml;
  if (qn::qnPageNodesToXml(input.Part(0), xml)) {
    // What was written is well-formed XML.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "windows-1250",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!doc) __builtin_trap();
    xmlFreeDoc(doc);
  } else if (!xml.empty()) {
    __builtin_trap();
  }
  const std::string html = qn::qnClipboardHtmlText(input.Part(1));
  const std::size_t at = html.find("<HTML");
  if (at != std::string::npos && at != 0) __builtin_trap();
  return 0;
}
