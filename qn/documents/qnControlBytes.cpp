// Control bytes in XML texts; see qnControlBytes.h for the contract.
//
// A stand-in is Base + the byte, where Base is the first character of a
// block of 64 (aligned, so that the last byte of the stand-in's UTF-8 is
// 0x80 + the control byte) none of whose first 32 characters the text uses.
// The text is scanned for the characters it uses in the same pass that
// finds the control bytes; character references and entities give the tree
// characters no scan of the text sees, so the tree is counted after the
// parse: when it holds more stand-ins than were put in, another block is
// taken, one that none of the tree's characters belongs to either.
#include "qn/documents/qnControlBytes.h"

#include <libxml/xmlmemory.h>

#include <vector>

#include "platform/rtl/rtlExceptions.h"

namespace qn {
namespace {

const xmlChar* XmlText(const std::string& S) { return reinterpret_cast<const xmlChar*>(S.c_str()); }

bool IsControlByte(unsigned char C) { return C < 0x20 && C != '\t' && C != '\n' && C != '\r' && C != 0; }

bool HasControlByte(std::string_view S) {
  for (unsigned char c : S)
    if (c < 0x20 && IsControlByte(c)) return true;
  return false;
}

// The UTF-8 of a character from U+0800 on.
std::string Utf8Of(char32_t C) {
  std::string out;
  if (C < 0x10000) {
    out += static_cast<char>(0xE0 | (C >> 12));
  } else {
    out += static_cast<char>(0xF0 | (C >> 18));
    out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
  }
  out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (C & 0x3F));
  return out;
}

// The blocks tried as stand-ins, in turn: the private-use areas first, then
// the rest of the characters that take three or four bytes, so that only a
// text using a character of every one of them all (some 17,000) finds none.
struct TBlockRange {
  char32_t First, Last;
};
constexpr TBlockRange kStandInRanges[] = {
    {0xF700, 0xF8FF}, {0xE000, 0xF6FF}, {0xF0000, 0x10FFFF}, {0x10000, 0xEFFFF}, {0x800, 0xD7FF},
};

// Which blocks the characters seen so far keep from serving as stand-ins.
class TStandInBlocks {
 public:
  void Take(char32_t C) {
    if (C < 0x110000 && (C & 0x3F) < 0x20) FTaken[C >> 6] = true;
  }
  // Every character of Utf8 from U+0800 on (a malformed sequence takes what
  // its bytes spell, which can only take a block too many).
  void TakeText(std::string_view Utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(Utf8.data());
    const size_t n = Utf8.size();
    for (size_t i = 0; i < n; ++i) {
      if (s[i] < 0xE0) continue;
      if (s[i] < 0xF0 && i + 2 < n) {
        Take(((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu));
        i += 2;
      } else if (s[i] < 0xF8 && i + 3 < n) {
        Take(((s[i] & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu));
        i += 3;
      }
    }
  }
  // The characters that the character references of Text ("&#N;" and
  // "&#xN;") stand for.
  void TakeReferences(std::string_view Text) {
    for (size_t at = Text.find("&#"); at != std::string_view::npos; at = Text.find("&#", at + 2)) {
      size_t i = at + 2;
      const bool hex = i < Text.size() && (Text[i] == 'x' || Text[i] == 'X');
      if (hex) ++i;
      char32_t c = 0;
      for (; i < Text.size() && c < 0x110000; ++i) {
        const char d = Text[i];
        if (d >= '0' && d <= '9') c = c * (hex ? 16 : 10) + static_cast<char32_t>(d - '0');
        else if (hex && d >= 'a' && d <= 'f') c = c * 16 + static_cast<char32_t>(d - 'a' + 10);
        else if (hex && d >= 'A' && d <= 'F') c = c * 16 + static_cast<char32_t>(d - 'A' + 10);
        else break;
      }
      Take(c);
    }
  }
  // The first character of the first free block; 0 when none is left.
  char32_t FreeBase() const {
    for (const TBlockRange& r : kStandInRanges)
      for (char32_t base = r.First; base + 0x1F <= r.Last; base += 0x40)
        if (!FTaken[base >> 6]) return base;
    return 0;
  }

 private:
  std::vector<bool> FTaken = std::vector<bool>(0x110000 >> 6);
};

// The stand-in's UTF-8 without its last byte, which carries the control
// byte in its low five bits.
std::string PrefixOf(char32_t Base) {
  std::string p = Utf8Of(Base);
  p.pop_back();
  return p;
}

bool StartsAt(std::string_view S, size_t At, std::string_view What) { return S.substr(At, What.size()) == What; }

// In a document type declaration: the position after the comment or the
// instruction that starts at S[At], which may hold quotes and brackets of
// its own; npos when none starts there.
size_t AfterOpaque(const std::string& S, size_t At) {
  std::string_view until;
  if (StartsAt(S, At, "<!--")) until = "-->";
  else if (StartsAt(S, At, "<?")) until = "?>";
  else return std::string::npos;
  const size_t end = S.find(until, At + 2);
  return end == std::string::npos ? S.size() : end + until.size();
}

// S (UTF-8) with every control byte of its character data (text, attribute
// values, sections, comments, instructions) replaced by the character Base
// + the byte, which has as many columns as the byte, so that an error still
// points where it stands in S; Count says how many. Names and the rest of
// the markup keep their bytes, and with them their errors; so does a
// document type declaration, whose comments, instructions and quoted texts
// may hold any of "'", "\"", "[", "]" and ">".
std::string WithStandIns(const std::string& S, char32_t Base, size_t& Count) {
  enum { Text, Tag, Value, Data, Doctype } state = Text;
  std::string_view until;  // what ends a section, comment or instruction
  char quote = 0;          // of an attribute value, or in a declaration
  int brackets = 0;        // of a document type declaration's internal subset
  std::string out;
  out.reserve(S.size() + 64);
  Count = 0;
  for (size_t i = 0; i < S.size(); ++i) {
    const char c = S[i];
    switch (state) {
      case Tag:
        if (c == '"' || c == '\'') state = Value, quote = c;
        else if (c == '>') state = Text;
        out += c;
        continue;
      case Doctype:
        if (quote) {
          if (c == quote) quote = 0;
        } else if (const size_t after = AfterOpaque(S, i); after != std::string::npos) {
          out.append(S, i, after - i);
          i = after - 1;
          continue;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          state = Text;
        }
        out += c;
        continue;
      case Text:
        if (c == '<') {
          if (StartsAt(S, i, "<!--")) state = Data, until = "-->";
          else if (StartsAt(S, i, "<![CDATA[")) state = Data, until = "]]>";
          else if (StartsAt(S, i, "<?")) state = Data, until = "?>";
          else if (StartsAt(S, i, "<!")) state = Doctype, brackets = 0, quote = 0;
          else state = Tag;
          out += c;
          continue;
        }
        break;
      case Value:
        if (c == quote) {
          state = Tag;
          out += c;
          continue;
        }
        break;
      case Data:
        if (StartsAt(S, i, until)) {
          out.append(until);
          i += until.size() - 1;
          state = Text;
          continue;
        }
        break;
    }
    if (IsControlByte(static_cast<unsigned char>(c))) {
      out += Utf8Of(Base + static_cast<unsigned char>(c));
      ++Count;
      continue;
    }
    out += c;
  }
  return out;
}

// Calls Visit(node, content, set) for every piece of character data from
// First on (First, its siblings and all below them): texts, sections,
// comments, instructions, attribute values (node: the value's text, whose
// parent is the attribute) and namespace names (node: null). set(text)
// replaces the piece's content.
template <class F>
void ForEachCharData(xmlNodePtr First, F& Visit) {
  for (xmlNodePtr c = First; c; c = c->next) {
    switch (c->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        if (c->content)
          Visit(c, c->content,
                [c](const std::string& V) { xmlNodeSetContentLen(c, XmlText(V), static_cast<int>(V.size())); });
        break;
      case XML_ELEMENT_NODE:
        for (xmlNsPtr ns = c->nsDef; ns; ns = ns->next) {
          if (!ns->href) continue;
          Visit(nullptr, ns->href, [ns](const std::string& V) {
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = xmlStrdup(XmlText(V));
          });
        }
        for (xmlAttrPtr a = c->properties; a; a = a->next) ForEachCharData(a->children, Visit);
        ForEachCharData(c->children, Visit);
        break;
      default:
        break;
    }
  }
}

std::string_view ViewOf(const xmlChar* S) { return reinterpret_cast<const char*>(S); }

// How many stand-ins (Prefix and a last byte 0x80-0x9F) V holds.
size_t CountStandIns(std::string_view V, const std::string& Prefix) {
  size_t n = 0;
  for (size_t at = V.find(Prefix); at != std::string_view::npos; at = V.find(Prefix, at + 1))
    if (at + Prefix.size() < V.size() && (static_cast<unsigned char>(V[at + Prefix.size()]) & 0xE0) == 0x80) ++n;
  return n;
}

// V with its stand-ins replaced by their control bytes.
std::string GivenBack(std::string_view V, const std::string& Prefix) {
  std::string back;
  back.reserve(V.size());
  for (size_t i = 0; i < V.size(); ++i) {
    if (StartsAt(V, i, Prefix) && i + Prefix.size() < V.size() &&
        (static_cast<unsigned char>(V[i + Prefix.size()]) & 0xE0) == 0x80) {
      back += static_cast<char>(static_cast<unsigned char>(V[i + Prefix.size()]) & 0x1F);
      i += Prefix.size();
    } else {
      back += V[i];
    }
  }
  return back;
}

// The tree below Doc, with stand-ins of Base, or the block of Base taken by
// the document's own characters: counted, and given back when their number
// is Count.
bool GiveBackStandIns(xmlDocPtr Doc, char32_t Base, size_t Count) {
  const std::string prefix = PrefixOf(Base);
  size_t found = 0;
  auto count = [&](xmlNodePtr, const xmlChar* Content, auto&&) { found += CountStandIns(ViewOf(Content), prefix); };
  ForEachCharData(Doc->children, count);
  if (found != Count) return false;
  auto giveBack = [&](xmlNodePtr, const xmlChar* Content, auto&& Set) {
    if (CountStandIns(ViewOf(Content), prefix)) Set(GivenBack(ViewOf(Content), prefix));
  };
  ForEachCharData(Doc->children, giveBack);
  return true;
}

xmlDocPtr ParseWithStandIns(const std::string& Utf8, const std::function<xmlDocPtr(const std::string&)>& Parse,
                            void (*Free)(xmlDocPtr)) {
  TStandInBlocks taken;
  taken.TakeText(Utf8);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const char32_t base = taken.FreeBase();
    if (!base) break;
    size_t count = 0;
    xmlDocPtr doc = Parse(WithStandIns(Utf8, base, count));
    if (GiveBackStandIns(doc, base, count)) return doc;
    // References or entities gave the tree characters of the block: the
    // next block is one that none of the tree's characters belongs to.
    auto take = [&](xmlNodePtr, const xmlChar* Content, auto&&) { taken.TakeText(ViewOf(Content)); };
    ForEachCharData(doc->children, take);
    Free(doc);
  }
  // No block is free: the text as it stands, which libxml2 refuses.
  return Parse(Utf8);
}

// libxml2's HTML writer escapes these attributes as URLs, not as text.
bool IsUrlAttribute(xmlNodePtr Attribute) {
  const xmlChar* name = Attribute->name;
  xmlNodePtr element = Attribute->parent;
  if (Attribute->ns || !element || element->ns) return false;
  return !xmlStrcasecmp(name, XmlText("href")) || !xmlStrcasecmp(name, XmlText("action")) ||
         !xmlStrcasecmp(name, XmlText("src")) ||
         (!xmlStrcasecmp(name, XmlText("name")) && !xmlStrcasecmp(element->name, XmlText("a")));
}

}  // namespace

bool qnHasNonXmlByte(std::string_view S) {
  for (unsigned char c : S)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  return false;
}

xmlDocPtr qnParseKeepingControlBytes(const std::string& Utf8, const std::function<xmlDocPtr(const std::string&)>& Parse,
                                     void (*Free)(xmlDocPtr),
                                     const std::function<std::string(const std::string&, int, int)>& ErrorAt) {
  return qnRefuseNulEnd(Utf8, HasControlByte(Utf8) ? ParseWithStandIns(Utf8, Parse, Free) : Parse(Utf8), Free,
                        ErrorAt);
}

xmlDocPtr qnRefuseNulEnd(const std::string& Text, xmlDocPtr Doc, void (*Free)(xmlDocPtr),
                         const std::function<std::string(const std::string&, int, int)>& ErrorAt) {
  const size_t nul = Text.find('\0');
  if (nul == std::string::npos) return Doc;
  // libxml2 took the NUL for the end of the text, which it can only have
  // done after the document element: elsewhere the text would have ended
  // too early. Placed as libxml2 places errors, columns in characters.
  Free(Doc);
  int line = 1, column = 1;
  for (size_t i = 0; i < nul; ++i) {
    const auto b = static_cast<unsigned char>(Text[i]);
    if (b == '\n') ++line, column = 1;
    else if ((b & 0xC0) != 0x80) ++column;
  }
  throw Exception(ErrorAt("Extra content at the end of the document", line, column));
}

std::string qnWriteHtmlKeepingControlBytes(xmlDocPtr Html, const std::function<std::string()>& Write) {
  // Most pages hold none: one look at the bytes, nothing more.
  bool any = false;
  auto look = [&](xmlNodePtr, const xmlChar* Content, auto&&) { any = any || HasControlByte(ViewOf(Content)); };
  ForEachCharData(Html->children, look);
  if (!any) return Write();
  TStandInBlocks taken;
  auto take = [&](xmlNodePtr, const xmlChar* Content, auto&&) {
    // What the writer leaves as it stands (instructions, comments, script
    // text, text not to be escaped) may spell a reference to a stand-in.
    taken.TakeText(ViewOf(Content));
    taken.TakeReferences(ViewOf(Content));
  };
  ForEachCharData(Html->children, take);
  const char32_t base = taken.FreeBase();
  if (!base) return Write();
  auto standIn = [&](xmlNodePtr Node, const xmlChar* Content, auto&& Set) {
    const std::string_view v = ViewOf(Content);
    if (!HasControlByte(v)) return;
    if (Node && Node->parent && Node->parent->type == XML_ATTRIBUTE_NODE && IsUrlAttribute(Node->parent)) return;
    std::string s;
    s.reserve(v.size() + 16);
    for (const char c : v) {
      if (IsControlByte(static_cast<unsigned char>(c))) s += Utf8Of(base + static_cast<unsigned char>(c));
      else s += c;
    }
    Set(s);
  };
  ForEachCharData(Html->children, standIn);
  const std::string written = Write();
  std::string out;
  out.reserve(written.size());
  size_t from = 0;
  for (size_t at = written.find("&#"); at != std::string::npos; at = written.find("&#", at + 2)) {
    size_t i = at + 2;
    char32_t c = 0;
    while (i < written.size() && i < at + 10 && written[i] >= '0' && written[i] <= '9')
      c = c * 10 + static_cast<char32_t>(written[i++] - '0');
    if (i == at + 2 || i >= written.size() || written[i] != ';' || c <= base || c > base + 0x1F) continue;
    out.append(written, from, at - from);
    out += static_cast<char>(c - base);
    from = i + 1;
  }
  out.append(written, from, std::string::npos);
  return out;
}

}  // namespace qn
