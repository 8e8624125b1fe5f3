// Control bytes in XML texts: how texts that hold them pass through libxml2.
//
// Control characters other than tab, line feed and carriage return are no
// XML 1.0 characters, yet a document value keeps every byte as it stands (a
// pasted text or a database field may hold one), so whatever the writer
// produced must read back, and must transform like any other document.
// libxml2 refuses them in the text; in character data (text, attribute
// values, namespace names, sections, comments, instructions) they are handed
// to it as stand-ins, characters the text itself does not use, which the
// tree then gets back as the control characters themselves. In names and
// the rest of the markup they stay errors.
//
// A NUL is no character at all: libxml2 takes it for the end of the text,
// so one after the document element would silently cut off what follows.
// It raises as any other content after the document element does.
//
// Used by the document parser and the XSL unit, on any thread; nothing here
// keeps state between calls.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string>
#include <string_view>

namespace qn {

// S holds a control byte (below 0x20, other than tab, line feed, carriage
// return) or a NUL: it needs qnParseKeepingControlBytes.
bool qnHasNonXmlByte(std::string_view S);

// Parses the UTF-8 text Utf8 with Parse, which raises Exception with the
// parser's reason when the text does not parse and otherwise returns a tree
// to be freed by Free. Control bytes of character data reach the tree as
// they stand; a NUL after the document element raises Exception(ErrorAt(
// "Extra content at the end of the document", line, column)), placed where
// the NUL stands, ErrorAt giving the message as the caller's own parse
// errors read. Any other fault raises as Parse raises it, placed where it
// stands in Utf8.
xmlDocPtr qnParseKeepingControlBytes(const std::string& Utf8, const std::function<xmlDocPtr(const std::string&)>& Parse,
                                     void (*Free)(xmlDocPtr),
                                     const std::function<std::string(const std::string&, int, int)>& ErrorAt);

// Doc, parsed from Text by libxml2, which takes a NUL for the end of the
// text; Text holding one, Doc is freed with Free and the NUL raises as in
// qnParseKeepingControlBytes (for a text in an encoding libxml2 decodes
// itself, whose control bytes get no stand-ins).
xmlDocPtr qnRefuseNulEnd(const std::string& Text, xmlDocPtr Doc, void (*Free)(xmlDocPtr),
                         const std::function<std::string(const std::string&, int, int)>& ErrorAt);

// Bytes, a file's text, in UTF-8 as the document reader decodes it: by its
// byte-order mark, else as UTF-16 when it starts so, else in the encoding
// its declaration names, else UTF-8 when it is valid UTF-8, else windows-
// 1250. The declaration stays in the text, to be ignored by the parse.
// False when the named encoding is unknown or the bytes do not decode.
// (Defined with the document reader, beside its other encoding helpers.)
bool qnXmlBytesToUtf8(const std::string& Bytes, std::string& Utf8);

// libxml2's HTML writer drops control characters from text and attribute
// values. Write serialises the HTML tree Html in an encoding that lacks the
// private-use and rare characters used as stand-ins (windows-1250), so that
// they come out as character references; the result has the control bytes
// themselves in their place, as the XML and text writers leave them. Html
// is changed: its control characters are stand-ins afterwards.
std::string qnWriteHtmlKeepingControlBytes(xmlDocPtr Html, const std::function<std::string()>& Write);

}  // namespace qn
