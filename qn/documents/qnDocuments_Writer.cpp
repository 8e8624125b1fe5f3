// The serializer of documents. The bytes are the system's own, not
// libxml2's: the declaration is followed by a line break and the nodes stand
// exactly as in the tree (no indentation, no line break at the end); in
// character data "&", "<", ">" and carriage return are written as "&amp;",
// "&lt;", "&gt;" and "&#xD;"; for a single-byte target every line feed goes
// out as CR LF; characters the target lacks become character references (a
// CDATA section is closed around them; in names, where references are not
// allowed, "_"; in comments and processing instructions "?").
//
// An element written on its own (XXmlString, the pieces of
// XXmlContentString) carries the declarations of its ancestors' namespaces
// that it or its descendants use, so that the piece reads back with the
// same names and namespaces.
//
// The walk is iterative so that deep trees built by scripts cannot exhaust
// the stack. Entity reference nodes are written as references: their
// children belong to the entity declaration.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {

const char* const qnDefaultEncoding = "windows-1250";

namespace {

// Code points U+0080..U+02FF index this table directly; the few code-page
// characters above (dashes, quotes, the euro sign...) are found by a scan.
// The five bytes the code page leaves undefined are not in it: their code
// points (U+0081, U+0083, U+0088, U+0090, U+0098) are written as character
// references, since readers of windows-1250 refuse those bytes.
struct TCp1250Reverse {
  std::array<unsigned char, 0x300> Low{};
  std::array<std::pair<char32_t, unsigned char>, 128> High{};
  size_t HighCount = 0;
  TCp1250Reverse() {
    for (int b = 0x80; b < 0x100; ++b) {
      if (b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98) continue;
      const char32_t c = qnCp1250ToChar16(static_cast<unsigned char>(b));
      if (c < 0x300) Low[c] = static_cast<unsigned char>(b);
      else High[HighCount++] = {c, static_cast<unsigned char>(b)};
    }
  }
  // 0 when the code page lacks c (c >= 0x80).
  unsigned char Find(char32_t c) const {
    if (c < 0x300) return Low[c];
    for (size_t i = 0; i < HighCount; ++i)
      if (High[i].first == c) return High[i].second;
    return 0;
  }
};

const TCp1250Reverse& Reverse() {
  static const TCp1250Reverse r;
  return r;
}

enum class TTarget { Cp1250, Utf8, Iconv };
// Raw: comments and processing instructions, which have no escapes. CData:
// the inside of a CDATA section, which is left for a reference and entered
// again, so that nothing of its text is lost.
enum class TContext { Text, Attribute, Name, Raw, CData };

// Decodes the UTF-8 sequence at s[i] (i < n, s[i] >= 0x80); advances i.
// Malformed input yields U+FFFD.
char32_t Decode(const unsigned char* s, size_t n, size_t& i) {
  const unsigned char b = s[i++];
  int extra;
  char32_t c;
  if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; }
  else return 0xFFFD;
  for (int k = 0; k < extra; ++k) {
    if (i >= n || (s[i] & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (s[i++] & 0x3F);
  }
  return c;
}

class TWriter {
 public:
  TWriter(TTarget Target, bool Crlf, iconv_t Probe) : FTarget(Target), FCrlf(Crlf), FProbe(Probe) {}

  std::string Out;

  void Document(const xmlDoc* Doc, const std::string& EncodingName, bool Declaration) {
    if (Declaration) {
      Out += "<?xml version=\"";
      Out += Doc->version ? qnC(Doc->version) : "1.0";
      Out += "\" encoding=\"";
      Out += EncodingName;
      Out += '"';
      if (Doc->standalone == 1) Out += " standalone=\"yes\"";
      else if (Doc->standalone == 0) Out += " standalone=\"no\"";
      Out += "?>";
      LineBreak();
    }
    for (const xmlNode* c = Doc->children; c; c = c->next) Tree(c);
  }

  // The UTF-8 text as a text node's character data.
  void Text(const std::string& Utf8) { Chars(reinterpret_cast<const xmlChar*>(Utf8.c_str()), TContext::Text); }

  void Tree(const xmlNode* Root) {
    const std::vector<const xmlNs*> inherited = InheritedNamespaces(Root);
    const xmlNode* n = Root;
    for (;;) {
      if (n->type == XML_ELEMENT_NODE) {
        StartTag(n, n == Root ? &inherited : nullptr);
        if (n->children) {
          Out += '>';
          n = n->children;
          continue;
        }
        Out += "/>";
      } else {
        Leaf(n);
      }
      while (n != Root && !n->next) {
        n = n->parent;
        EndTag(n);
      }
      if (n == Root) return;
      n = n->next;
    }
  }

 private:
  TTarget FTarget;
  bool FCrlf;
  iconv_t FProbe;
  std::unordered_map<char32_t, bool> FProbed;

  void LineBreak() { Out += FCrlf ? "\r\n" : "\n"; }

  // The namespaces declared on Root's ancestors that Root's subtree uses,
  // nearest declaration first, one per prefix and none that Root declares
  // itself.
  static std::vector<const xmlNs*> InheritedNamespaces(const xmlNode* Root) {
    std::vector<const xmlNs*> candidates;
    if (Root->type != XML_ELEMENT_NODE) return candidates;
    for (const xmlNode* p = Root->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
      for (const xmlNs* ns = p->nsDef; ns; ns = ns->next) candidates.push_back(ns);
    if (candidates.empty()) return candidates;
    std::vector<bool> used(candidates.size());
    auto mark = [&](const xmlNs* Ns) {
      if (!Ns) return;
      for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] == Ns) used[i] = true;
    };
    for (const xmlNode* n = Root; n;) {
      if (n->type == XML_ELEMENT_NODE) {
        mark(n->ns);
        for (const xmlAttr* a = n->properties; a; a = a->next) mark(a->ns);
        if (n->children) {
          n = n->children;
          continue;
        }
      }
      while (n != Root && !n->next) n = n->parent;
      n = n == Root ? nullptr : n->next;
    }
    auto samePrefix = [](const xmlNs* A, const xmlNs* B) {
      if (!A->prefix || !B->prefix) return !A->prefix && !B->prefix;
      return xmlStrEqual(A->prefix, B->prefix) != 0;
    };
    std::vector<const xmlNs*> out;
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (!used[i]) continue;
      bool taken = false;
      for (const xmlNs* ns = Root->nsDef; ns && !taken; ns = ns->next) taken = samePrefix(ns, candidates[i]);
      for (const xmlNs* ns : out) taken = taken || samePrefix(ns, candidates[i]);
      if (!taken) out.push_back(candidates[i]);
    }
    return out;
  }

  bool Encodable(char32_t c) {
    if (FTarget == TTarget::Utf8) return true;
    auto it = FProbed.find(c);
    if (it != FProbed.end()) return it->second;
    std::string in;
    if (c < 0x800) {
      in += static_cast<char>(0xC0 | (c >> 6));
      in += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      in += static_cast<char>(0xE0 | (c >> 12));
      in += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      in += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      in += static_cast<char>(0xF0 | (c >> 18));
      in += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      in += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      in += static_cast<char>(0x80 | (c & 0x3F));
    }
    char out[16];
    char* ip = in.data();
    size_t il = in.size();
    char* op = out;
    size_t ol = sizeof out;
    iconv(FProbe, nullptr, nullptr, nullptr, nullptr);
    const bool ok = iconv(FProbe, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    FProbed[c] = ok;
    return ok;
  }

  void Reference(char32_t c) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c));
    Out += "&#";
    Out.append(buf, r.ptr);
    Out += ';';
  }

  // Appends UTF-8 text s for the given context.
  void Chars(const xmlChar* Text, TContext Ctx) {
    if (!Text) return;
    const auto* s = reinterpret_cast<const unsigned char*>(Text);
    const size_t n = std::strlen(reinterpret_cast<const char*>(Text));
    size_t i = 0;
    while (i < n) {
      // The common run of plain ASCII goes out in one piece.
      size_t j = i;
      while (j < n && s[j] >= 0x20 && s[j] < 0x80 && s[j] != '&' && s[j] != '<' && s[j] != '>' && s[j] != '"')
        ++j;
      if (j > i) {
        Out.append(reinterpret_cast<const char*>(s + i), j - i);
        i = j;
        if (i >= n) break;
      }
      const unsigned char b = s[i];
      if (b < 0x80) {
        ++i;
        Special(static_cast<char>(b), Ctx);
        continue;
      }
      size_t start = i;
      const char32_t c = Decode(s, n, i);
      if (FTarget == TTarget::Cp1250) {
        const unsigned char m = Reverse().Find(c);
        if (m) Out += static_cast<char>(m);
        else Unencodable(c, Ctx);
      } else if (Encodable(c)) {
        if (c == 0xFFFD && i - start != 3) AppendUtf8(c);
        else Out.append(reinterpret_cast<const char*>(s + start), i - start);
      } else {
        Unencodable(c, Ctx);
      }
    }
  }

  void AppendUtf8(char32_t c) {
    Out += static_cast<char>(0xE0 | (c >> 12));
    Out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (c & 0x3F));
  }

  void Unencodable(char32_t c, TContext Ctx) {
    switch (Ctx) {
      case TContext::Text:
      case TContext::Attribute: Reference(c); break;
      case TContext::Name: Out += '_'; break;
      case TContext::Raw: Out += '?'; break;
      case TContext::CData:
        Out += "]]>";
        Reference(c);
        Out += "<![CDATA[";
        break;
    }
  }

  void Special(char b, TContext Ctx) {
    if (Ctx == TContext::Text) {
      switch (b) {
        case '&': Out += "&amp;"; return;
        case '<': Out += "&lt;"; return;
        case '>': Out += "&gt;"; return;
        case '\r': Out += "&#xD;"; return;
        case '\n': LineBreak(); return;
        default: Out += b; return;
      }
    }
    if (Ctx == TContext::Attribute) {
      switch (b) {
        case '&': Out += "&amp;"; return;
        case '<': Out += "&lt;"; return;
        case '>': Out += "&gt;"; return;
        case '"': Out += "&quot;"; return;
        case '\r': Out += "&#xD;"; return;
        case '\n': Out += "&#xA;"; return;
        case '\t': Out += "&#x9;"; return;
        default: Out += b; return;
      }
    }
    if (b == '\n' && (Ctx == TContext::Raw || Ctx == TContext::CData)) {
      LineBreak();
      return;
    }
    // A carriage return would come back as a line feed.
    if (b == '\r' && Ctx == TContext::CData) {
      Out += "]]>&#xD;<![CDATA[";
      return;
    }
    Out += b;
  }

  void Name(const xmlNode* N) {
    if (N->ns && N->ns->prefix) {
      Chars(N->ns->prefix, TContext::Name);
      Out += ':';
    }
    Chars(N->name, TContext::Name);
  }

  void Declaration(const xmlNs* Ns) {
    Out += " xmlns";
    if (Ns->prefix) {
      Out += ':';
      Chars(Ns->prefix, TContext::Name);
    }
    Out += "=\"";
    Chars(Ns->href, TContext::Attribute);
    Out += '"';
  }

  void StartTag(const xmlNode* N, const std::vector<const xmlNs*>* Inherited = nullptr) {
    Out += '<';
    Name(N);
    for (const xmlNs* ns = N->nsDef; ns; ns = ns->next) Declaration(ns);
    if (Inherited)
      for (const xmlNs* ns : *Inherited) Declaration(ns);
    for (const xmlAttr* a = N->properties; a; a = a->next) {
      Out += ' ';
      Name(reinterpret_cast<const xmlNode*>(a));
      Out += "=\"";
      for (const xmlNode* v = a->children; v; v = v->next) {
        if (v->type == XML_ENTITY_REF_NODE) {
          Out += '&';
          Chars(v->name, TContext::Name);
          Out += ';';
        } else {
          Chars(v->content, TContext::Attribute);
        }
      }
      Out += '"';
    }
  }

  void EndTag(const xmlNode* N) {
    Out += "</";
    Name(N);
    Out += '>';
  }

  void Cdata(const xmlChar* Text) {
    // "]]>" cannot stand inside a section: it is split over two.
    std::string s = Text ? qnC(Text) : "";
    Out += "<![CDATA[";
    size_t from = 0;
    for (size_t k; (k = s.find("]]>", from)) != std::string::npos; from = k + 2) {
      Chars(qnX(s.substr(from, k + 2 - from)), TContext::CData);
      Out += "]]><![CDATA[";
    }
    Chars(qnX(s.substr(from)), TContext::CData);
    Out += "]]>";
  }

  void Leaf(const xmlNode* N) {
    switch (N->type) {
      case XML_TEXT_NODE:
        Chars(N->content, TContext::Text);
        break;
      case XML_CDATA_SECTION_NODE:
        Cdata(N->content);
        break;
      case XML_COMMENT_NODE:
        Out += "<!--";
        Chars(N->content, TContext::Raw);
        Out += "-->";
        break;
      case XML_PI_NODE:
        Out += "<?";
        Chars(N->name, TContext::Name);
        if (N->content && *N->content) {
          Out += ' ';
          Chars(N->content, TContext::Raw);
        }
        Out += "?>";
        break;
      case XML_ENTITY_REF_NODE:
        Out += '&';
        Chars(N->name, TContext::Name);
        Out += ';';
        break;
      case XML_DTD_NODE: {
        auto* dtd = reinterpret_cast<const xmlDtd*>(N);
        Out += "<!DOCTYPE ";
        Chars(dtd->name, TContext::Name);
        if (dtd->ExternalID) {
          Out += " PUBLIC \"";
          Chars(dtd->ExternalID, TContext::Attribute);
          Out += "\" \"";
          Chars(dtd->SystemID, TContext::Attribute);
          Out += '"';
        } else if (dtd->SystemID) {
          Out += " SYSTEM \"";
          Chars(dtd->SystemID, TContext::Attribute);
          Out += '"';
        }
        Out += '>';
        break;
      }
      case XML_DOCUMENT_NODE:
        for (const xmlNode* c = N->children; c; c = c->next) Tree(c);
        break;
      case XML_DOCUMENT_FRAG_NODE:
        for (const xmlNode* c = N->children; c; c = c->next) Tree(c);
        break;
      case XML_ATTRIBUTE_NODE: {
        // An attribute on its own serialises as its value.
        for (const xmlNode* v = N->children; v; v = v->next) Chars(v->content, TContext::Text);
        break;
      }
      default:
        break;
    }
  }
};

std::string Lower(const std::string& S) { return qnAsciiLowerCase(S); }

bool IsCp1250(const std::string& L) {
  return L.empty() || L == "windows-1250" || L == "cp1250" || L == "x-cp1250" || L == "win-1250";
}
bool IsUtf8(const std::string& L) { return L == "utf-8" || L == "utf8"; }
bool IsUtf16(const std::string& L) { return L == "utf-16" || L == "utf16" || L == "ucs-2" || L == "unicode"; }
bool IsSingleByte(const std::string& L) {
  for (const char* p : {"iso-8859", "iso8859", "windows-", "cp", "latin", "us-ascii", "ascii", "koi8", "ibm"})
    if (L.rfind(p, 0) == 0) return true;
  return false;
}

}  // namespace

std::u16string qnUtf8ToUtf16(const std::string& S) {
  std::u16string out;
  out.reserve(S.size());
  const auto* s = reinterpret_cast<const unsigned char*>(S.data());
  const size_t n = S.size();
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      out += static_cast<char16_t>(s[i++]);
      continue;
    }
    char32_t c = Decode(s, n, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

namespace {

std::string Transcode(const std::string& Utf8, const std::string& Encoding) {
  iconv_t cd = iconv_open(Encoding.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw Exception("Unsupported encoding " + Encoding);
  std::string out(Utf8.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(Utf8.data());
  size_t il = Utf8.size();
  char* op = out.data();
  size_t ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw Exception("Cannot write the document in encoding " + Encoding);
  out.resize(out.size() - ol);
  return out;
}

std::string Run(const xmlNode* Node, TTarget Target, bool Crlf, iconv_t Probe, const std::string& Name,
                TQnXmlDeclaration Declaration) {
  TWriter w(Target, Crlf, Probe);
  if (!Node) return {};
  if (Node->type == XML_DOCUMENT_NODE)
    w.Document(reinterpret_cast<const xmlDoc*>(Node), Name, Declaration == TQnXmlDeclaration::Write);
  else
    w.Tree(Node);
  return std::move(w.Out);
}

}  // namespace

void qnAppendCp1250Chars(std::string& Out, std::string_view Text) {
  // Each byte of the code page is one character, written alone as the
  // serializer writes it: the table is made by the serializer itself, so
  // that both stay the same bytes. A byte that stands for itself marks its
  // entry empty, and runs of such bytes are copied at once.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int b = 1; b < 256; ++b) {
      TWriter w(TTarget::Cp1250, true, nullptr);
      w.Text(qnCp1250ToUtf8(std::string(1, static_cast<char>(b))));
      if (w.Out != std::string(1, static_cast<char>(b))) t[b] = w.Out.empty() ? std::string(1, '\0') : w.Out;
    }
    return t;
  }();
  const size_t end = std::min(Text.find('\0'), Text.size());
  size_t i = 0;
  while (i < end) {
    size_t j = i;
    while (j < end && table[static_cast<unsigned char>(Text[j])].empty()) ++j;
    Out.append(Text.data() + i, j - i);
    if (j == end) break;
    const std::string& e = table[static_cast<unsigned char>(Text[j])];
    if (e[0] != '\0') Out += e;
    i = j + 1;
  }
}

std::string qnSerialize(const xmlNode* Node, const std::string& Encoding, TQnXmlDeclaration Declaration) {
  const std::string name = Encoding.empty() ? std::string(qnDefaultEncoding) : Encoding;
  const std::string l = Lower(name);
  if (IsCp1250(l)) return Run(Node, TTarget::Cp1250, true, nullptr, name, Declaration);
  if (IsUtf8(l)) return Run(Node, TTarget::Utf8, false, nullptr, name, Declaration);
  if (IsUtf16(l)) {
    const std::u16string w = qnUtf8ToUtf16(Run(Node, TTarget::Utf8, false, nullptr, name, Declaration));
    // The byte-order mark starts a file; a piece (an element, the children
    // that XXmlContentString strings together) goes without it.
    std::string out = Declaration == TQnXmlDeclaration::Write ? "\xFF\xFE" : "";
    for (char16_t c : w) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return out;
  }
  iconv_t probe = iconv_open(name.c_str(), "UTF-8");
  if (probe == reinterpret_cast<iconv_t>(-1)) throw Exception("Unsupported encoding " + name);
  std::string utf8;
  try {
    utf8 = Run(Node, TTarget::Iconv, IsSingleByte(l), probe, name, Declaration);
  } catch (...) {
    iconv_close(probe);
    throw;
  }
  iconv_close(probe);
  return Transcode(utf8, name);
}

std::u16string qnSerializeWide(const xmlNode* Node, const std::string& Encoding) {
  const std::string name = Encoding.empty() ? std::string(qnDefaultEncoding) : Encoding;
  const std::string l = Lower(name);
  if (IsCp1250(l))
    return qnUtf8ToUtf16(qnCp1250ToUtf8(Run(Node, TTarget::Cp1250, true, nullptr, name, TQnXmlDeclaration::Omit)));
  if (IsUtf8(l) || IsUtf16(l))
    return qnUtf8ToUtf16(Run(Node, TTarget::Utf8, false, nullptr, name, TQnXmlDeclaration::Omit));
  iconv_t probe = iconv_open(name.c_str(), "UTF-8");
  if (probe == reinterpret_cast<iconv_t>(-1)) throw Exception("Unsupported encoding " + name);
  std::string utf8;
  try {
    utf8 = Run(Node, TTarget::Iconv, IsSingleByte(l), probe, name, TQnXmlDeclaration::Omit);
  } catch (...) {
    iconv_close(probe);
    throw;
  }
  iconv_close(probe);
  return qnUtf8ToUtf16(utf8);
}

std::u16string qnSerializeUtf16(const xmlNode* Node, TQnXmlDeclaration Declaration) {
  return qnUtf8ToUtf16(Run(Node, TTarget::Utf8, false, nullptr, "UTF-16", Declaration));
}

}  // namespace qn
