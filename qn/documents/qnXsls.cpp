// XSL transformation on libxslt; see qnXsls.h for the contract.
//
// Everything libxslt wants to read passes our loader (xsltSetLoaderFunc):
// the loading policy of the operation that runs (a thread-local scope) says
// whether external references may be resolved at all. Errors that libxslt
// and libxml2 report through their callbacks are collected into the scope's
// text and raised after the library call has returned, so no C++ exception
// crosses a library frame.
//
// Texts are UTF-8 inside this unit; the output bytes are windows-1250 as the
// forced output encoding makes them.
//
// libxslt is loaded with the first stylesheet compiled (dlopen), not at the
// start: a start then neither maps it nor binds its symbols.
#include "qn/documents/qnXsls.h"

#include <dlfcn.h>
#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <QString>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLibraries.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/documents/qnControlBytes.h"

namespace qn {
namespace {

const char* const kOutputEncoding = "windows-1250";

// The routines of libxslt this unit calls.
struct TXsltLib {
  decltype(&::xsltInit) Init;
  decltype(&::xsltCleanupGlobals) CleanupGlobals;
  decltype(&::xsltSetLoaderFunc) SetLoaderFunc;
  decltype(&::xsltSetGenericErrorFunc) SetGenericErrorFunc;
  decltype(&::xsltSetGenericDebugFunc) SetGenericDebugFunc;
  decltype(&::xsltNewSecurityPrefs) NewSecurityPrefs;
  decltype(&::xsltFreeSecurityPrefs) FreeSecurityPrefs;
  decltype(&::xsltSetSecurityPrefs) SetSecurityPrefs;
  decltype(&::xsltSecurityForbid) SecurityForbid;
  decltype(&::xsltSetDefaultSecurityPrefs) SetDefaultSecurityPrefs;
  decltype(&::xsltSetCtxtSecurityPrefs) SetCtxtSecurityPrefs;
  decltype(&::xsltParseStylesheetDoc) ParseStylesheetDoc;
  decltype(&::xsltFreeStylesheet) FreeStylesheet;
  decltype(&::xsltNewTransformContext) NewTransformContext;
  decltype(&::xsltFreeTransformContext) FreeTransformContext;
  decltype(&::xsltSetTransformErrorFunc) SetTransformErrorFunc;
  decltype(&::xsltQuoteOneUserParam) QuoteOneUserParam;
  decltype(&::xsltApplyStylesheetUser) ApplyStylesheetUser;
  decltype(&::xsltSaveResultToString) SaveResultToString;
};

// Parser options of every document this unit parses: entities substituted,
// default attributes, CDATA as text (as the reference processor reads its
// input), never the network.
constexpr int kParseOptions = XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NOCDATA | XML_PARSE_NONET;

// --- text helpers

const xmlChar* X(const std::string& S) { return reinterpret_cast<const xmlChar*>(S.c_str()); }

std::string Utf16ToUtf8(const std::u16string& S) {
  const QByteArray b =
      QString::fromUtf16(reinterpret_cast<const char16_t*>(S.data()), static_cast<qsizetype>(S.size())).toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

std::u16string TrimBlanks(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= 32) ++b;
  while (e > b && S[e - 1] <= 32) --e;
  return S.substr(b, e - b);
}

// The text has an XML declaration that names an encoding.
bool DeclaresEncoding(const std::string& S) {
  if (S.compare(0, 5, "<?xml") != 0) return false;
  const size_t end = S.find("?>");
  return end != std::string::npos && S.substr(0, end).find("encoding") != std::string::npos;
}

// --- errors and the loading policy

// What the running operation allows and where its errors go.
struct TScope {
  bool AllowExternal = false;
  std::string Errors;
  TScope* Outer = nullptr;
};

thread_local TScope* ActiveScope = nullptr;

// Makes a scope active for the lifetime of the guard.
class TScopeGuard {
 public:
  explicit TScopeGuard(bool AllowExternal) {
    FScope.AllowExternal = AllowExternal;
    FScope.Outer = ActiveScope;
    ActiveScope = &FScope;
  }
  ~TScopeGuard() { ActiveScope = FScope.Outer; }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  TScope& Scope() { return FScope; }

 private:
  TScope FScope;
};

void AppendError(const std::string& Message) {
  if (!ActiveScope || Message.empty()) return;
  std::string& e = ActiveScope->Errors;
  if (!e.empty() && e.back() != '\n') e += '\n';
  e += Message;
  // Ended as libxslt ends its own, so that the library's next message
  // starts a line of its own.
  if (e.back() != '\n') e += '\n';
}

// libxslt's generic and per-transformation error sinks.
void OnXsltError(void*, const char* Format, ...) {
  if (!ActiveScope || !Format) return;
  char buf[2048];
  va_list args;
  va_start(args, Format);
  const int n = std::vsnprintf(buf, sizeof buf, Format, args);
  va_end(args);
  if (n <= 0) return;
  ActiveScope->Errors.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// libxslt's debug trace (templates tried, dictionaries made, ...) is no
// error: it never goes into a failure's message.
void OnXsltDebug(void*, const char*, ...) {}

void OnParserError(void*, xmlErrorPtr) {}

// The collected errors name the stylesheets and documents that failed to
// load, as libxslt and the loader write them: a "db" URL's password is masked
// here, once for all of them.
[[noreturn]] void RaiseCollected(const std::string& Errors, const char* Fallback) {
  std::string m = qnTrim(Errors);
  if (m.empty()) m = Fallback;
  throw Exception(qnMaskDbPasswords(qnUtf8ToCp1250(m)));
}

std::string PlacedError(const std::string& Reason, int Line, int Column) {
  return qnTrim(Reason) + " (line " + std::to_string(Line) + ", column " + std::to_string(Column) + ")";
}

std::string ParseErrorText(xmlParserCtxtPtr Ctxt) {
  xmlErrorPtr e = xmlCtxtGetLastError(Ctxt);
  if (!e || !e->message) return "Cannot parse the document";
  return PlacedError(e->message, e->line, e->int2);
}

// Parses Text into a document. Characters (CharsUtf8) ignore a declared
// encoding; bytes follow it, and undeclared bytes that are not UTF-8 are
// windows-1250. Dict, when given, becomes the document's dictionary (libxslt
// wants its stylesheets to share one). Failure: null, Error filled.
xmlDocPtr ParseText(const std::string& Text, bool CharsUtf8, const std::string& UrlUtf8, xmlDictPtr Dict,
                    std::string& Error) {
  if (Text.size() > static_cast<size_t>(INT32_MAX)) {
    Error = "Document too large to parse";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    Error = "Out of memory creating a parser";
    return nullptr;
  }
  ctxt->sax->serror = OnParserError;
  if (Dict) {
    if (ctxt->dict) xmlDictFree(ctxt->dict);
    ctxt->dict = Dict;
    xmlDictReference(Dict);
  }
  int options = kParseOptions;
  const char* encoding = nullptr;
  if (CharsUtf8) {
    encoding = "UTF-8";
    options |= XML_PARSE_IGNORE_ENC;
  } else {
    const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
    const bool bom = Text.size() >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF) ||
                                          (Text.size() >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF));
    if (!bom && !DeclaresEncoding(Text) && !qnIsValidUtf8(Text)) encoding = kOutputEncoding;
  }
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, Text.data(), static_cast<int>(Text.size()),
                                    UrlUtf8.empty() ? nullptr : UrlUtf8.c_str(), encoding, options);
  if (!doc || !ctxt->wellFormed) {
    Error = ParseErrorText(ctxt);
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return doc;
}

// The document a stylesheet runs on, from characters (UTF-8): read as the
// document reader reads a text, control bytes in values included.
xmlDocPtr ParseSource(const std::string& Utf8) {
  auto parse = [](const std::string& Text) {
    std::string error;
    xmlDocPtr doc = ParseText(Text, true, std::string(), nullptr, error);
    if (!doc) throw Exception(qnUtf8ToCp1250(error));
    return doc;
  };
  auto placed = [](const std::string& Reason, int Line, int Column) {
    return qnUtf8ToCp1250(PlacedError(Reason, Line, Column));
  };
  return qnParseKeepingControlBytes(Utf8, parse, xmlFreeDoc, placed);
}

// --- reading stylesheets and documents

// A stylesheet or document read by its address (UTF-8 URL): a text without
// control bytes as libxml2 decodes it, as ever; one holding them (a document
// the program itself saved with one in a value) as the document reader reads
// a file, so that it reads back here too. Failure: null, Error filled.
xmlDocPtr ParseFetched(const std::string& Bytes, const std::string& UrlUtf8, xmlDictPtr Dict, std::string& Error) {
  std::string utf8;
  if (!qnHasNonXmlByte(Bytes) || !qnXmlBytesToUtf8(Bytes, utf8) || !qnHasNonXmlByte(utf8))
    return ParseText(Bytes, false, UrlUtf8, Dict, Error);
  auto parse = [&](const std::string& Text) {
    std::string error;
    xmlDocPtr doc = ParseText(Text, true, UrlUtf8, Dict, error);
    if (!doc) throw Exception(error);
    return doc;
  };
  try {
    return qnParseKeepingControlBytes(utf8, parse, xmlFreeDoc, PlacedError);
  } catch (const Exception& e) {
    Error = e.Message();
    return nullptr;
  }
}

std::string Unescaped(const std::string& S) {
  char* u = xmlURIUnescapeString(S.c_str(), 0, nullptr);
  if (!u) return S;
  std::string r = u;
  xmlFree(u);
  return r;
}

// A scheme of two or more letters before ":" ("C:" is a drive, not one).
bool HasScheme(const std::string& S) {
  size_t i = 0;
  while (i < S.size() && ((S[i] >= 'a' && S[i] <= 'z') || (S[i] >= 'A' && S[i] <= 'Z') ||
                          (i > 0 && ((S[i] >= '0' && S[i] <= '9') || S[i] == '+' || S[i] == '-' || S[i] == '.'))))
    ++i;
  return i >= 2 && i < S.size() && S[i] == ':';
}

// The local file a path or its unescaped form names (code page 1250);
// empty when neither exists.
std::string ExistingFile(const std::string& Utf8) {
  const std::string path = qnUtf8ToCp1250(Utf8);
  if (qnFileExists(path)) return path;
  const std::string unescaped = qnUtf8ToCp1250(Unescaped(Utf8));
  return qnFileExists(unescaped) ? unescaped : std::string();
}

// The bytes of a stylesheet or document addressed by Uri (UTF-8): a local
// file by the common unit's reading, anything else through the document
// loader.
std::string Fetch(const std::string& Uri) {
  if (qnStartsWith(Uri, "file:")) {
    std::string p = Uri.substr(5);
    if (p.compare(0, 2, "//") == 0) {
      const size_t slash = p.find('/', 2);
      p = slash == std::string::npos ? std::string() : p.substr(slash);
    }
    const std::string file = ExistingFile(p);
    return qnFileToString(file.empty() ? qnUtf8ToCp1250(p) : file);
  }
  if (!HasScheme(Uri)) {
    const std::string file = ExistingFile(Uri);
    if (!file.empty() || !DocLoadFromURL) return qnFileToString(file.empty() ? qnUtf8ToCp1250(Uri) : file);
    // A path without scheme is a volume path to the loader, which answers
    // an unknown one with nothing; neither file nor volume: the file error
    // names what is missing.
    std::string text = qnLoadDocument(qnUtf8ToCp1250(Uri), false);
    return text.empty() ? qnFileToString(qnUtf8ToCp1250(Uri)) : text;
  }
  return qnLoadDocument(qnUtf8ToCp1250(Uri), false);
}

xmlDocPtr Loader(const xmlChar* URI, xmlDictPtr Dict, int, void*, xsltLoadType Type) {
  TScope* scope = ActiveScope;
  if (!URI) return nullptr;
  const std::string uri = reinterpret_cast<const char*>(URI);
  if (!scope || !scope->AllowExternal) {
    AppendError(std::string(Type == XSLT_LOAD_DOCUMENT ? "document" : "stylesheet") + " \"" + uri +
                "\" not loaded: external references are not resolved here");
    return nullptr;
  }
  try {
    std::string error;
    xmlDocPtr doc = ParseFetched(Fetch(uri), uri, Dict, error);
    if (!doc) AppendError(error + " in \"" + uri + "\"");
    return doc;
  } catch (const Exception& e) {
    AppendError(qnCp1250ToUtf8(e.Message()));
  } catch (const std::exception& e) {
    AppendError(e.what());
  } catch (...) {
    AppendError("Cannot load \"" + uri + "\"");
  }
  return nullptr;
}

// --- process-wide state

// Loaded by Xslt(), kept to the end of the process.
const TXsltLib* XsltLoaded = nullptr;
xsltSecurityPrefsPtr Security = nullptr;

// The library as "QN_XSLT_LIBRARY" names it, else libxslt 1; raises
// Exception "Cannot load the XSL library libxslt: ..." with the loader's
// reason. A failed load is tried again at the next stylesheet.
TXsltLib LoadXslt() {
  const char* env = std::getenv("QN_XSLT_LIBRARY");
  TXsltLib lib{};
  qnOpenLibrary({env && *env ? env : "libxslt.so.1"}, "XSL library libxslt", [&lib](TLibraryRoutines& R) {
    R.Take("xsltInit", lib.Init);
    R.Take("xsltCleanupGlobals", lib.CleanupGlobals);
    R.Take("xsltSetLoaderFunc", lib.SetLoaderFunc);
    R.Take("xsltSetGenericErrorFunc", lib.SetGenericErrorFunc);
    R.Take("xsltSetGenericDebugFunc", lib.SetGenericDebugFunc);
    R.Take("xsltNewSecurityPrefs", lib.NewSecurityPrefs);
    R.Take("xsltFreeSecurityPrefs", lib.FreeSecurityPrefs);
    R.Take("xsltSetSecurityPrefs", lib.SetSecurityPrefs);
    R.Take("xsltSecurityForbid", lib.SecurityForbid);
    R.Take("xsltSetDefaultSecurityPrefs", lib.SetDefaultSecurityPrefs);
    R.Take("xsltSetCtxtSecurityPrefs", lib.SetCtxtSecurityPrefs);
    R.Take("xsltParseStylesheetDoc", lib.ParseStylesheetDoc);
    R.Take("xsltFreeStylesheet", lib.FreeStylesheet);
    R.Take("xsltNewTransformContext", lib.NewTransformContext);
    R.Take("xsltFreeTransformContext", lib.FreeTransformContext);
    R.Take("xsltSetTransformErrorFunc", lib.SetTransformErrorFunc);
    R.Take("xsltQuoteOneUserParam", lib.QuoteOneUserParam);
    R.Take("xsltApplyStylesheetUser", lib.ApplyStylesheetUser);
    R.Take("xsltSaveResultToString", lib.SaveResultToString);
  });
  return lib;
}

// The library, loaded and set up the first time: every read through our
// loader, its messages to our handlers, no writing of files nor the network.
const TXsltLib& Xslt() {
  if (XsltLoaded) return *XsltLoaded;
  static TXsltLib lib;
  lib = LoadXslt();
  lib.Init();
  lib.SetLoaderFunc(Loader);
  lib.SetGenericErrorFunc(nullptr, OnXsltError);
  lib.SetGenericDebugFunc(nullptr, OnXsltDebug);
  Security = lib.NewSecurityPrefs();
  lib.SetSecurityPrefs(Security, XSLT_SECPREF_WRITE_FILE, lib.SecurityForbid);
  lib.SetSecurityPrefs(Security, XSLT_SECPREF_CREATE_DIRECTORY, lib.SecurityForbid);
  lib.SetSecurityPrefs(Security, XSLT_SECPREF_WRITE_NETWORK, lib.SecurityForbid);
  lib.SetDefaultSecurityPrefs(Security);
  XsltLoaded = &lib;
  return lib;
}

std::vector<std::unique_ptr<TXslTransformer>>*& XslCache() {
  static std::vector<std::unique_ptr<TXslTransformer>>* cache = nullptr;
  return cache;
}

std::vector<std::unique_ptr<TXslTransformer>>& CacheList() {
  auto*& c = XslCache();
  if (!c) c = new std::vector<std::unique_ptr<TXslTransformer>>();
  return *c;
}

// The EXSLT functions, registered before the first stylesheet is compiled:
// libexslt and the cryptography libraries it brings are loaded then rather
// than at every start. Without the library a stylesheet that calls one of
// them fails to compile, naming the function; the others go on.
void RegisterExsltOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libexslt.so.0", RTLD_NOW | RTLD_LOCAL);
    auto* registerAll = lib ? reinterpret_cast<decltype(&exsltRegisterAll)>(dlsym(lib, "exsltRegisterAll")) : nullptr;
    if (registerAll) registerAll();
  });
}

void InitializeXsls() {
  xmlInitParser();
  CacheList();
}

void FinalizeXsls() {
  if (auto*& c = XslCache()) {
    delete c;
    c = nullptr;
  }
  // The library stays loaded; set up again by the next stylesheet, if any.
  const TXsltLib* lib = XsltLoaded;
  if (!lib) return;
  XsltLoaded = nullptr;
  lib->SetDefaultSecurityPrefs(nullptr);
  if (Security) lib->FreeSecurityPrefs(Security);
  Security = nullptr;
  lib->SetLoaderFunc(nullptr);
  lib->CleanupGlobals();
  lib->SetGenericErrorFunc(nullptr, nullptr);
  lib->SetGenericDebugFunc(nullptr, nullptr);
}

}  // namespace

// --- the transformer

struct TXslTransformer::TImpl {
  std::string KeyUtf8;
  xsltStylesheetPtr Style = nullptr;
  bool FromUrl = false;
  bool ModeSet = false;
  // A mode was given at least once: the processor keeps a value for
  // "qnmode" from then on.
  bool ModeEverSet = false;

  void Release() {
    if (Style) Xslt().FreeStylesheet(Style);
    Style = nullptr;
    ModeSet = false;
    ModeEverSet = false;
  }
};

TXslTransformer::TXslTransformer() : F(std::make_unique<TImpl>()) {}

TXslTransformer::~TXslTransformer() { F->Release(); }

std::string TXslTransformer::Key() const { return qnUtf8ToCp1250(F->KeyUtf8); }
bool TXslTransformer::HasProcessor() const { return F->Style != nullptr; }
bool TXslTransformer::ModeSet() const { return F->ModeSet; }

void TXslTransformer::LoadFromUrl(const std::string& Path) { Load(qnCp1250ToUtf8(qnTrim(Path)), true); }

void TXslTransformer::LoadFromText(const std::string& Text) { Load(qnCp1250ToUtf8(qnTrim(Text)), false); }

void TXslTransformer::LoadFromText(const std::u16string& Text) { Load(Utf16ToUtf8(TrimBlanks(Text)), false); }

void TXslTransformer::Load(const std::string& Trimmed, bool FromUrl) {
  if (Trimmed == F->KeyUtf8) return;
  F->Release();
  F->KeyUtf8 = Trimmed;
  F->FromUrl = FromUrl;
  if (Trimmed.empty()) return;

  TScopeGuard guard(FromUrl);
  TScope& scope = guard.Scope();
  xmlDocPtr doc = nullptr;
  std::string error;
  if (FromUrl) {
    doc = ParseFetched(Fetch(Trimmed), Trimmed, nullptr, error);
  } else {
    doc = ParseText(Trimmed, true, std::string(), nullptr, error);
  }
  if (!doc) throw Exception(qnUtf8ToCp1250(error));

  const TXsltLib* xslt = nullptr;
  try {
    xslt = &Xslt();
  } catch (...) {
    xmlFreeDoc(doc);
    throw;
  }
  RegisterExsltOnce();
  xsltStylesheetPtr style = xslt->ParseStylesheetDoc(doc);
  if (!style) {
    xmlFreeDoc(doc);
    RaiseCollected(scope.Errors, "Cannot compile the stylesheet");
  }
  if (style->errors > 0) {
    xslt->FreeStylesheet(style);
    RaiseCollected(scope.Errors, "Cannot compile the stylesheet");
  }
  // The system's texts are windows-1250: whatever xsl:output declares, the
  // result is written in it, and characters it lacks become references.
  if (style->encoding) xmlFree(style->encoding);
  style->encoding = xmlStrdup(X(kOutputEncoding));
  F->Style = style;
}

std::string TXslTransformer::TransformUtf8(const std::string& Xml, const std::string& Mode) {
  xsltStylesheetPtr style = F->Style;
  if (!style) return Xml;

  TScopeGuard guard(F->FromUrl);
  TScope& scope = guard.Scope();
  xmlDocPtr input = ParseSource(Xml);

  // libxslt takes parameters per run; the processor this stands for keeps
  // the last value it was given, so an empty mode after a set one sends the
  // empty text, and keeps sending it.
  std::string param;
  bool passParam = false;
  if (!Mode.empty()) {
    param = qnCp1250ToUtf8(Mode);
    passParam = true;
    F->ModeSet = true;
    F->ModeEverSet = true;
  } else if (F->ModeSet || F->ModeEverSet) {
    passParam = true;
    F->ModeSet = false;
  }

  // A compiled stylesheet means the library is loaded.
  const TXsltLib& xslt = Xslt();
  xsltTransformContextPtr ctxt = xslt.NewTransformContext(style, input);
  if (!ctxt) {
    xmlFreeDoc(input);
    throw Exception("Out of memory creating a transformation");
  }
  ctxt->parserOptions = kParseOptions;
  xslt.SetCtxtSecurityPrefs(Security, ctxt);
  xslt.SetTransformErrorFunc(ctxt, nullptr, OnXsltError);
  if (passParam) xslt.QuoteOneUserParam(ctxt, X("qnmode"), X(param));
  xmlDocPtr result = xslt.ApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, ctxt);
  const bool failed = !result || ctxt->state != XSLT_STATE_OK;
  xslt.FreeTransformContext(ctxt);
  xmlFreeDoc(input);
  if (failed) {
    if (result) xmlFreeDoc(result);
    RaiseCollected(scope.Errors, "XSL transformation failed");
  }
  int rc = 0;
  auto write = [&] {
    xmlChar* out = nullptr;
    int len = 0;
    rc = xslt.SaveResultToString(&out, &len, result, style);
    std::string text;
    if (out) {
      text.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(len));
      xmlFree(out);
    }
    return text;
  };
  // The HTML writer alone drops control bytes; the XML and text writers
  // leave them as they stand.
  const std::string text =
      result->type == XML_HTML_DOCUMENT_NODE ? qnWriteHtmlKeepingControlBytes(result, write) : write();
  xmlFreeDoc(result);
  if (rc < 0) RaiseCollected(scope.Errors, "Cannot write the transformation result");
  return text;
}

std::string TXslTransformer::Transform(const std::string& Xml, const std::string& Mode) {
  if (!F->Style) return Xml;
  return TransformUtf8(qnCp1250ToUtf8(Xml), Mode);
}

std::u16string TXslTransformer::Transform(const std::u16string& Xml, const std::string& Mode) {
  if (!F->Style) return Xml;
  return qnCp1250ToUtf16(TransformUtf8(Utf16ToUtf8(Xml), Mode));
}

// --- the cache

TXslTransformer* FindCachedXsl(const std::string& Path) {
  // Keys are stored trimmed, so the path is too: a path with a blank around
  // it would otherwise never be found and compile anew on every call.
  const std::string path = qnTrim(Path);
  for (const auto& t : CacheList())
    if (qnAnsiSameText(t->Key(), path)) return t.get();
  return nullptr;
}

namespace {

TXslTransformer& CachedTransformer(const std::string& Path) {
  if (TXslTransformer* t = FindCachedXsl(Path)) return *t;
  auto t = std::make_unique<TXslTransformer>();
  t->LoadFromUrl(Path);
  CacheList().push_back(std::move(t));
  return *CacheList().back();
}

}  // namespace

std::string qnXslCachedTransform(const std::string& Xml, const std::string& Path, const std::string& Mode) {
  return CachedTransformer(Path).Transform(Xml, Mode);
}

std::u16string qnXslCachedTransform(const std::u16string& Xml, const std::string& Path, const std::string& Mode) {
  return CachedTransformer(Path).Transform(Xml, Mode);
}

void qnXslCacheClear() { CacheList().clear(); }

int qnXslCacheCount() { return static_cast<int>(CacheList().size()); }

// --- script functions

std::u16string qnXslTransform(const std::u16string& Source, const std::u16string& Template,
                              const std::u16string& Mode) {
  TXslTransformer t;
  t.LoadFromText(Template);
  return t.Transform(Source, qnUtf16ToCp1250(Mode));
}

std::u16string qnXslFileTransform(const std::u16string& Source, const std::string& TemplatePath,
                                  const std::string& Mode) {
  return qnXslCachedTransform(Source, TemplatePath, Mode);
}

std::string qnXsl(const std::string& Source, const std::string& TemplatePath, const std::string& Mode) {
  return qnXslCachedTransform(Source, TemplatePath, Mode);
}

std::string qnXslString(const std::string& Source, const std::string& Template, const std::string& Mode) {
  TXslTransformer t;
  t.LoadFromText(Template);
  return t.Transform(Source, Mode);
}

const TQnUnit qnXslsUnit = {"qnXsls", InitializeXsls, FinalizeXsls};

}  // namespace qn
