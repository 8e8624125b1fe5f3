// The XML text of a browser page, and the readers of the outside data it is
// made from: the page's node tree as the frame's script in the page sends it,
// and HTML that another program put on the clipboard.
//
// The node tree comes as JSON (UTF-8): {"n":[entry, ...]} with one entry per
// node in document order, each [name, value, [attribute name, value, ...],
// number of children]. Names are the DOM's node names ("#document", "#text",
// "#comment", "#doctype" for the document type, upper-case tags); the
// attributes are those the page specifies.
//
// The written XML is indented by two blanks per level, lines end in CR LF,
// and it stays well-formed whatever the page holds: values escape "&", "<",
// ">" and the double quote, "--" inside comments is split, attributes whose
// names XML cannot carry are left out, characters that no XML name takes are
// written "_" in element names, and control characters are dropped.
//
// No web engine here: the fuzz target drives these readers alone.
#pragma once

#include <string>
#include <string_view>

namespace qn {

// The most nodes one tree may bring.
constexpr int kQnPageXmlMaxNodes = 4'000'000;
// The most bytes of clipboard HTML read.
constexpr size_t kQnClipboardHtmlMax = 64u << 20;

// "&", "<", ">" and the double quote as entities; control characters other
// than tab, CR and LF dropped.
std::string qnHtmlXmlEscape(std::string_view S);

// Writes the XML of a node tree (see above) into Xml, code page 1250 with
// its declaration; false, with Xml empty, when the message does not hold
// together.
bool qnPageNodesToXml(std::string_view Json, std::string& Xml);

// Clipboard HTML ("text/html" bytes: UTF-8, or UTF-16 with its byte-order
// mark) as code page 1250, with everything before the first "<HTML" (case
// matters) cut off where that occurs; empty for data over
// kQnClipboardHtmlMax.
std::string qnClipboardHtmlText(std::string_view Bytes);

}  // namespace qn
