// The parser wrapper, the parser stack and the DOM implementation.
//
// libxml2 parses with no network access and substitutes entities; external
// entities are answered only by our loader, which reads nothing by itself:
// the content comes from the parsing document's OnExternalEntity handler or
// not at all. The loader is process-wide in libxml2, so outside one of our
// parses it refuses everything.
//
// Text is handed to libxml2 as UTF-8 whenever we know its encoding (windows-
// 1250 is converted here by table, faster than iconv); the encoding that the
// text declared is kept as the document's own, since the override hides it
// from libxml2.
//
// No C++ exception crosses a libxml2 frame: handlers run inside try blocks,
// keep what they caught in the parser, stop libxml2 and the parse raises it
// afterwards.
//
// Control bytes and NULs: texts that hold one are parsed in UTF-8 by
// qnParseKeepingControlBytes (qnControlBytes.h), whichever encoding they
// come in.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <fstream>
#include <iterator>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/documents/qnControlBytes.h"
#include "qn/documents/qnDocuments_Dom.h"

namespace qn {

// Per-parse data reachable from the libxml2 context.
struct TQnParserAccess {
  static constexpr uint32_t kMagic = 0x51584D4C;
  uint32_t Magic = kMagic;
  TQnXmlToDomParser* Parser;
  std::exception_ptr Pending;
  explicit TQnParserAccess(TQnXmlToDomParser* P) : Parser(P) {}
  static TQnDocument& OwnerOf(TQnXmlToDomParser* P) { return P->FOwner; }
};

namespace {

// The parser stack; one per thread, so that a parse on another thread can
// never see the main thread's parsers.
thread_local TQnXmlToDomParser* TopParser = nullptr;
thread_local TQnDocument* ParsingDocument = nullptr;

xmlExternalEntityLoader PreviousLoader = nullptr;

// The DOM implementation's list of documents.
std::unordered_set<xmlDocPtr>& LiveDoms() {
  static std::unordered_set<xmlDocPtr> live;
  return live;
}

TQnParserAccess* AccessOf(void* Ctx) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(Ctx);
  if (!ctxt || !ctxt->_private) return nullptr;
  auto* a = static_cast<TQnParserAccess*>(ctxt->_private);
  return a->Magic == TQnParserAccess::kMagic ? a : nullptr;
}

std::string Trimmed(const char* M) {
  std::string m = M ? M : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  return m;
}

void OnParserError(void* Ctx, xmlErrorPtr Error) {
  TQnParserAccess* a = AccessOf(Ctx);
  if (!a || !Error || Error->code == XML_ERR_USER_STOP) return;
  if (a->Pending) return;
  TQnDocState& d = TQnParserAccess::OwnerOf(a->Parser).State();
  d.ErrorMessage = qnFromUtf8(Trimmed(Error->message));
  d.ErrorSeverity = static_cast<uint8_t>(Error->level);
  if (!d.OnError) return;
  try {
    d.OnError(d.Owner);
  } catch (...) {
    a->Pending = std::current_exception();
    xmlStopParser(static_cast<xmlParserCtxtPtr>(Ctx));
  }
}

// Silences libxml2's default printing to stderr for errors that arrive
// without a parser context.
void OnGenericError(void*, const char*, ...) {}
void OnStructuredError(void*, xmlErrorPtr) {}

xmlParserInputPtr Refuse() { return nullptr; }

xmlParserInputPtr OnExternalEntity(const char* URL, const char* /*ID*/, xmlParserCtxtPtr Ctxt) {
  TQnParserAccess* a = AccessOf(Ctxt);
  if (!a || a->Pending || !URL) return Refuse();
  try {
    TQnDocument* doc = ParsingDocument;
    if (!doc) return Refuse();
    TQnDocState& d = doc->State();
    const std::string rel = URL;
    const std::string base = qnToUtf8(d.DocPath);
    xmlChar* built = xmlBuildURI(qnX(rel), base.empty() ? nullptr : qnX(base));
    if (!built) return Refuse();
    const std::string resolved = qnC(built);
    xmlFree(built);
    if (!d.OnExternalEntity) return Refuse();
    if (!TopParser) throw Exception("Parser nesting error");
    TStream* stream = nullptr;
    std::string content;
    try {
      d.OnExternalEntity(TopParser, qnFromUtf8(resolved), stream);
      if (stream) content = stream->ReadRest();
    } catch (...) {
      delete stream;
      throw;
    }
    if (!stream) return Refuse();
    delete stream;
    if (content.size() > static_cast<size_t>(INT32_MAX)) throw Exception("External entity too large: " + qnFromUtf8(resolved));
    xmlParserInputBufferPtr buf = xmlParserInputBufferCreateMem(content.data(), static_cast<int>(content.size()),
                                                                XML_CHAR_ENCODING_NONE);
    if (!buf) return Refuse();
    xmlParserInputPtr in = xmlNewIOInputStream(Ctxt, buf, XML_CHAR_ENCODING_NONE);
    if (!in) {
      xmlFreeParserInputBuffer(buf);
      return Refuse();
    }
    in->filename = reinterpret_cast<const char*>(xmlStrdup(qnX(resolved)));
    return in;
  } catch (...) {
    a->Pending = std::current_exception();
    xmlStopParser(Ctxt);
    return Refuse();
  }
}

// --- encodings of incoming text

// The encoding pseudo-attribute of an XML declaration at the start of S.
bool DeclaredEncoding(const std::string& S, std::string& Encoding) {
  if (S.compare(0, 5, "<?xml") != 0 || S.size() < 6 || !(S[5] == ' ' || S[5] == '\t' || S[5] == '\r' || S[5] == '\n'))
    return false;
  const size_t end = S.find("?>");
  if (end == std::string::npos || end > 1024) return false;
  const std::string decl = S.substr(0, end);
  size_t p = decl.find("encoding");
  if (p == std::string::npos) return false;
  p += 8;
  auto skip = [&] {
    while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
  };
  skip();
  if (p >= decl.size() || decl[p] != '=') return false;
  ++p;
  skip();
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return false;
  const char q = decl[p++];
  const size_t close = decl.find(q, p);
  if (close == std::string::npos) return false;
  Encoding = decl.substr(p, close - p);
  return true;
}

struct TCp1250Utf8 {
  char Bytes[256][4];
  unsigned char Length[256];
  TCp1250Utf8() {
    for (int b = 0; b < 256; ++b) {
      const char32_t c = qnCp1250ToChar16(static_cast<unsigned char>(b));
      if (c < 0x80) {
        Bytes[b][0] = static_cast<char>(c);
        Length[b] = 1;
      } else if (c < 0x800) {
        Bytes[b][0] = static_cast<char>(0xC0 | (c >> 6));
        Bytes[b][1] = static_cast<char>(0x80 | (c & 0x3F));
        Length[b] = 2;
      } else {
        Bytes[b][0] = static_cast<char>(0xE0 | (c >> 12));
        Bytes[b][1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        Bytes[b][2] = static_cast<char>(0x80 | (c & 0x3F));
        Length[b] = 3;
      }
    }
  }
};

std::string Cp1250ToUtf8(const std::string& S) {
  static const TCp1250Utf8 table;
  std::string out;
  out.resize(S.size() + S.size() / 2 + 16);
  size_t o = 0;
  for (unsigned char b : S) {
    if (o + 4 > out.size()) out.resize(out.size() * 2);
    if (b < 0x80) {
      out[o++] = static_cast<char>(b);
    } else {
      for (unsigned k = 0; k < table.Length[b]; ++k) out[o++] = table.Bytes[b][k];
    }
  }
  out.resize(o);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& S) {
  std::string out;
  out.reserve(S.size() + S.size() / 2);
  for (size_t i = 0; i < S.size(); ++i) {
    char32_t c = S[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (S[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Text in UTF-16, with or without byte-order mark (which the result keeps).
bool StartsAsUtf16(const std::string& Text) {
  const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
  return Text.size() >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF) ||
                              (s[0] == '<' && s[1] == 0) || (s[0] == 0 && s[1] == '<'));
}
std::u16string WideOfUtf16(const std::string& Text) {
  const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
  const bool little = s[0] == 0xFF || s[0] == '<';
  std::u16string wide(Text.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = little ? static_cast<char16_t>(s[2 * i] | (s[2 * i + 1] << 8))
                     : static_cast<char16_t>((s[2 * i] << 8) | s[2 * i + 1]);
  if (Text.size() % 2) wide += u'\uFFFD';
  return wide;
}

bool IsCp1250Name(const std::string& E) {
  const std::string l = qnAsciiLowerCase(E);
  return l == "windows-1250" || l == "cp1250" || l == "x-cp1250" || l == "win-1250";
}
bool IsUtf8Name(const std::string& E) {
  const std::string l = qnAsciiLowerCase(E);
  return l == "utf-8" || l == "utf8";
}

std::string ErrorAt(const std::string& Reason, int Line, int Column) {
  char buf[48];
  std::string s = "XML parse error at line ";
  s.append(buf, std::to_chars(buf, buf + sizeof buf, Line).ptr);
  s += ", column ";
  s.append(buf, std::to_chars(buf, buf + sizeof buf, Column).ptr);
  s += ": ";
  s += qnFromUtf8(Trimmed(Reason.c_str()));
  return s;
}

std::string ErrorText(xmlParserCtxtPtr Ctxt) {
  xmlErrorPtr e = xmlCtxtGetLastError(Ctxt);
  if (!e || !e->message) return "Cannot parse the document";
  return ErrorAt(e->message, e->line, e->int2);
}

// S, in the encoding it declares, as UTF-8; false when iconv knows no such
// encoding or S does not decode.
bool DeclaredToUtf8(const std::string& S, const std::string& Encoding, std::string& Utf8) {
  iconv_t cd = iconv_open("UTF-8", Encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  Utf8.clear();
  Utf8.reserve(S.size() + S.size() / 2);
  char* in = const_cast<char*>(S.data());
  size_t inLeft = S.size();
  // Converted straight into the text: no buffer on the stack, which a
  // script loading a document deep in nested runs may not have to spare.
  constexpr size_t kChunk = 16384;
  bool ok = true;
  for (bool flushing = false;;) {
    const size_t at = Utf8.size();
    Utf8.resize(at + kChunk);
    char* out = Utf8.data() + at;
    size_t outLeft = kChunk;
    const size_t r = flushing ? iconv(cd, nullptr, nullptr, &out, &outLeft) : iconv(cd, &in, &inLeft, &out, &outLeft);
    Utf8.resize(at + kChunk - outLeft);
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
    } else if (errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok && inLeft == 0;
}

}  // namespace

// --- parser

QN_DEFINE_CLASS(TQnXmlToDomParser);

TQnXmlToDomParser::TQnXmlToDomParser(TQnDocument& Owner)
    : FOwner(Owner), FPrev(TopParser), FSavedDocument(ParsingDocument) {
  TopParser = this;
  ParsingDocument = &Owner;
}

TQnXmlToDomParser::~TQnXmlToDomParser() {
  if (FFreed) return;
  // Unwinding: take this parser and any left above it off the stack.
  if (TopParser == this) {
    TopParser = FPrev;
    ParsingDocument = FSavedDocument;
  }
}

void TQnXmlToDomParser::Free() {
  if (FFreed) return;
  if (TopParser != this) throw Exception("Nested parsing error");
  FFreed = true;
  TopParser = FPrev;
  ParsingDocument = FSavedDocument;
}

xmlDocPtr TQnXmlToDomParser::Parse(const std::string& Text, const char* OverrideEncoding, const std::string& Declared,
                                   bool HasDeclared) {
  if (!qnHasNonXmlByte(Text)) return ParseAsItStands(Text, OverrideEncoding, Declared, HasDeclared);
  // libxml2 reports no error where it took a NUL for the end: the document
  // hears of it as of any fatal error.
  auto nulError = [this](const std::string& Reason, int Line, int Column) {
    TQnDocState& d = FOwner.State();
    d.ErrorMessage = qnFromUtf8(Reason);
    d.ErrorSeverity = XML_ERR_FATAL;
    if (d.OnError) d.OnError(d.Owner);
    return ErrorAt(Reason, Line, Column);
  };
  // A text in an encoding of its own is looked at in UTF-8: the stand-ins
  // are UTF-8, and a byte below 0x20 may be part of a character there (the
  // escape of a stateful encoding) rather than a control character.
  std::string decoded;
  if (!OverrideEncoding) {
    if (!HasDeclared || !DeclaredToUtf8(Text, Declared, decoded)) {
      return qnRefuseNulEnd(Text, ParseAsItStands(Text, OverrideEncoding, Declared, HasDeclared), qnFreeDom,
                            nulError);
    }
    if (!qnHasNonXmlByte(decoded)) return ParseAsItStands(decoded, "UTF-8", Declared, HasDeclared);
  }
  auto parse = [&](const std::string& Utf8) { return ParseAsItStands(Utf8, "UTF-8", Declared, HasDeclared); };
  return qnParseKeepingControlBytes(OverrideEncoding ? Text : decoded, parse, qnFreeDom, nulError);
}

xmlDocPtr TQnXmlToDomParser::ParseAsItStands(const std::string& Text, const char* OverrideEncoding,
                                             const std::string& Declared, bool HasDeclared) {
  if (Text.size() > static_cast<size_t>(INT32_MAX)) throw Exception("Document too large to parse");
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw Exception("Out of memory creating a parser");
  TQnParserAccess access(this);
  ctxt->_private = &access;
  ctxt->sax->serror = OnParserError;
  int options = XML_PARSE_NONET | XML_PARSE_NOENT;
  if (OverrideEncoding) options |= XML_PARSE_IGNORE_ENC;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, Text.data(), static_cast<int>(Text.size()), nullptr, OverrideEncoding,
                                    options);
  std::string failure;
  if (!doc) failure = ErrorText(ctxt);
  ctxt->_private = nullptr;
  xmlFreeParserCtxt(ctxt);
  if (access.Pending) {
    if (doc) xmlFreeDoc(doc);
    std::rethrow_exception(access.Pending);
  }
  if (!doc) throw Exception(failure);
  if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = HasDeclared ? xmlStrdup(qnX(Declared)) : nullptr;
  LiveDoms().insert(doc);
  return doc;
}

xmlDocPtr TQnXmlToDomParser::ParseText(const std::string& Text) {
  const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
  if (Text.size() >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
    const std::string rest = Text.substr(3);
    std::string declared;
    const bool has = DeclaredEncoding(rest, declared);
    return Parse(rest, "UTF-8", declared, has);
  }
  // UTF-16, with or without byte-order mark: read as wide text, so that the
  // encoding its declaration names is kept like any other.
  if (StartsAsUtf16(Text)) return ParseUtf16(WideOfUtf16(Text));
  std::string declared;
  const bool has = DeclaredEncoding(Text, declared);
  if (has && IsUtf8Name(declared)) return Parse(Text, "UTF-8", declared, true);
  if (has && IsCp1250Name(declared)) return Parse(Cp1250ToUtf8(Text), "UTF-8", declared, true);
  if (has) {
    xmlDocPtr doc = Parse(Text, nullptr, declared, true);
    return doc;
  }
  if (qnIsValidUtf8(Text)) return Parse(Text, "UTF-8", {}, false);
  return Parse(Cp1250ToUtf8(Text), "UTF-8", {}, false);
}

bool qnXmlBytesToUtf8(const std::string& Bytes, std::string& Utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(Bytes.data());
  if (Bytes.size() >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
    Utf8 = Bytes.substr(3);
    return true;
  }
  if (StartsAsUtf16(Bytes)) {
    std::u16string wide = WideOfUtf16(Bytes);
    if (!wide.empty() && wide[0] == 0xFEFF) wide.erase(0, 1);
    Utf8 = Utf16ToUtf8(wide);
    return true;
  }
  std::string declared;
  if (DeclaredEncoding(Bytes, declared) && !IsUtf8Name(declared)) {
    if (IsCp1250Name(declared)) {
      Utf8 = Cp1250ToUtf8(Bytes);
      return true;
    }
    return DeclaredToUtf8(Bytes, declared, Utf8);
  }
  Utf8 = qnIsValidUtf8(Bytes) ? Bytes : Cp1250ToUtf8(Bytes);
  return true;
}

xmlDocPtr TQnXmlToDomParser::ParseUtf16(const std::u16string& Text) {
  std::u16string_view v(Text);
  if (!v.empty() && v[0] == 0xFEFF) v.remove_prefix(1);
  const std::string utf8 = Utf16ToUtf8(std::u16string(v));
  std::string declared;
  const bool has = DeclaredEncoding(utf8, declared);
  return Parse(utf8, "UTF-8", declared, has);
}

xmlDocPtr TQnXmlToDomParser::ParseFile(const std::string& Path) {
  errno = 0;
  std::ifstream f(qnCp1250ToUtf8(Path), std::ios::binary);
  if (!f) throw Exception(qnFileOpenError(Path, errno ? errno : ENOENT));
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw Exception("Cannot read file " + Path);
  return ParseText(bytes);
}

// --- DOM implementation

xmlDocPtr qnNewDummyDom() {
  xmlDocPtr doc = xmlNewDoc(qnX("1.0"));
  if (!doc) throw Exception("Out of memory creating a document");
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, qnX("dummy"), nullptr);
  if (!root) {
    xmlFreeDoc(doc);
    throw Exception("Out of memory creating a document");
  }
  xmlDocSetRootElement(doc, root);
  LiveDoms().insert(doc);
  return doc;
}

void qnFreeDom(xmlDocPtr Doc) {
  if (!Doc) return;
  LiveDoms().erase(Doc);
  qnDomRetireBookmarks(reinterpret_cast<xmlNodePtr>(Doc));
  Doc->_private = nullptr;
  xmlFreeDoc(Doc);
}

std::size_t qnLiveDomCount() { return LiveDoms().size(); }

void qnInstallParserHooks() {
  xmlInitParser();
  PreviousLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(OnExternalEntity);
  xmlSetGenericErrorFunc(nullptr, OnGenericError);
  xmlSetStructuredErrorFunc(nullptr, OnStructuredError);
}

void qnRemoveParserHooks() {
  // Documents should be gone by now; one that is not loses its tree and
  // stays usable (it reads as a failed load) instead of keeping a freed one.
  while (!LiveDoms().empty()) {
    xmlDocPtr d = *LiveDoms().begin();
    if (auto* owner = static_cast<TQnDocument*>(d->_private)) {
      qnReleaseDomNow(owner->State());
      continue;
    }
    LiveDoms().erase(d);
    qnDomRetireBookmarks(reinterpret_cast<xmlNodePtr>(d));
    xmlFreeDoc(d);
  }
  if (PreviousLoader) xmlSetExternalEntityLoader(PreviousLoader);
  PreviousLoader = nullptr;
  xmlSetGenericErrorFunc(nullptr, nullptr);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
}

}  // namespace qn
