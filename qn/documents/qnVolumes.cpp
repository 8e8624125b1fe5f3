// The content server's volumes and requests: alias matching, mapping, the
// base file content with its parameter macros and cache headers, the request
// handler with its status texts and trace lines, the in-process read, and
// the process-wide server. The HTTP side lives in qnVolumes_Server.cpp, the
// built-in volumes in qnVolumes_Builtin.cpp.
//
// The process-wide server is held by a shared pointer under a lock: a
// connection thread or another thread may be inside ReadVolumePath while the
// main thread stops the server, which first joins every connection thread
// and only then lets its volumes go.
#include "qn/documents/qnVolumes.h"

#include <atomic>
#include <mutex>

#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

namespace {

constexpr const char* kListSuffix = "/$F$I$L$E$L$I$S$T$";
constexpr int kCacheSeconds = 300;
constexpr auto kExpiresAfter = std::chrono::hours(3);  // 0.125 day

std::mutex gServerLock;
std::shared_ptr<TInternalWs> gServer;
std::atomic<int> gPort{0};

std::shared_ptr<TInternalWs> CurrentServer() {
  std::lock_guard<std::mutex> lock(gServerLock);
  return gServer;
}

std::string Quoted(const std::string& S) { return "\"" + S + "\""; }

// Every occurrence of From in S replaced by To.
std::string ReplaceAll(std::string S, const std::string& From, const std::string& To) {
  if (From.empty()) return S;
  for (size_t at = S.find(From); at != std::string::npos; at = S.find(From, at + To.size())) S.replace(at, From.size(), To);
  return S;
}

// An error text as a client may see it: the volume's folder reads as the
// volume's alias and the program file as "self.exe", so that no answer shows
// where the server keeps its files. The trace keeps the text as it was.
std::string ClientText(const TWsVolume& Volume, const std::string& Text) {
  std::string folder = Volume.Path;
  if (qnSameText(folder.substr(0, 5), "file:")) folder.erase(0, 5);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string s = Text;
  if (folder.size() > 1 && folder[0] == '/') s = ReplaceAll(s, folder, Volume.Alias == "/" ? "" : Volume.Alias);
  return ReplaceAll(s, qnSelfPath(), "self.exe");
}

std::string ReadThroughCache(const std::string& URL) {
  TQnCache* cache = UrlCache();
  return cache ? cache->Get(URL, kCacheSeconds) : LoadUrlDirect(URL);
}

}  // namespace

// --- volumes

void TWsVolume::LoadFromXml(TQnDocument* Document) {
  Alias = Document->Values("alias");
  // A relative path is relative to the document that names the volume.
  const std::string path = Document->Values("path");
  Path = path.empty() ? path : qnResolveRelative(path, Document->DocUri());
  VolumeType = Document->Values("type");
}

std::string TWsVolume::MapPath(const std::string& DocPath) const {
  return Path + (DocPath.size() > Alias.size() ? DocPath.substr(Alias.size()) : std::string());
}

std::string TWsVolume::ReadUrl(const std::string& URL) { return ReadThroughCache(URL); }

void TWsVolume::GetContent(const TWsRequest& Request, std::string& Text, TWsResponse& Response) {
  const std::string url = MapPath(Request.Document);
  const size_t suffix = std::char_traits<char>::length(kListSuffix);
  if (url.size() >= suffix && url.compare(url.size() - suffix, suffix, kListSuffix) == 0) {
    Text = ListDocumentUrl(url.substr(0, url.size() - suffix));
  } else {
    Text = ReadUrl(url);
    if (Request.Params.Count() > 0) {
      // Parameters come from the client: what they add to the document is
      // bounded, and a request that would pass the bound is refused rather
      // than answered with a document expanded only in part.
      std::string expanded = qnExpandMacros(Text, Request.Params, false);
      if (expanded.size() > Text.size() + kWsExpansionLimit) {
        throw Exception("Parameters expand the document by more than " + std::to_string(kWsExpansionLimit >> 20) + " MB");
      }
      Text = std::move(expanded);
    }
  }
  const auto now = std::chrono::system_clock::now();
  if (NoUrlCache) {
    Response.Pragma = "no-cache";
    Response.Expires = now;
    Response.LastModified = now;
  } else {
    Response.Expires = now + kExpiresAfter;
  }
}

std::unique_ptr<TStream> TWsVolume::GetStream(const TWsRequest&, TWsResponse&) { return nullptr; }

// --- the server's volume list and request handler

TWsVolume* TInternalWs::AddVolume(std::unique_ptr<TWsVolume> Volume) {
  std::unique_lock<std::shared_mutex> lock(FVolumesLock);
  FVolumes.push_back(std::move(Volume));
  return FVolumes.back().get();
}

int TInternalWs::VolumeCount() const {
  std::shared_lock<std::shared_mutex> lock(FVolumesLock);
  return static_cast<int>(FVolumes.size());
}

bool AliasMatches(const std::string& DocPath, const std::string& Alias) {
  const std::string path = qnUpperCase(DocPath);
  const std::string alias = qnUpperCase(Alias);
  if (path.compare(0, alias.size(), alias) != 0) return false;
  if (path.size() == alias.size() || path[alias.size()] == '!' || path[alias.size()] == '/') return true;
  return alias == "/";
}

TWsVolume* TInternalWs::FindVolume(const std::string& DocPath) const {
  std::shared_lock<std::shared_mutex> lock(FVolumesLock);
  TWsVolume* best = nullptr;
  for (const auto& v : FVolumes) {
    if (AliasMatches(DocPath, v->Alias) && (!best || v->Alias.size() > best->Alias.size())) best = v.get();
  }
  return best;
}

void TInternalWs::CommandGet(const TWsRequest& Request, TWsResponse& Response, std::string& Text,
                             std::unique_ptr<TStream>& Stream) {
  const std::string& path = Request.Document;
  Text.clear();
  Stream.reset();
  const std::string unsafe = qnWsUnsafePath(path);
  if (!unsafe.empty()) {
    Response.ResponseNo = 400;
    Response.ResponseText = qnWsStatusText("Error reading " + Quoted(path) + ": " + Quoted(unsafe));
    qnTrace("IWS: " + Response.ResponseText);
    return;
  }
  TWsVolume* volume = FindVolume(path);
  if (!volume) {
    Response.ResponseNo = 400;
    Response.ResponseText = qnWsStatusText("Unknown alias for " + Quoted(path));
    return;
  }
  // What the request adds to the volume's own path must not name the program:
  // "/files/self.data!..." would otherwise read the files beside the program
  // and its archive through a folder volume.
  if (qnNamesSelf(std::string_view(path).substr(std::min(path.size(), volume->Alias.size())))) {
    Response.ResponseNo = 400;
    Response.ResponseText = qnWsStatusText("Error reading " + Quoted(path) + ": " + Quoted("Path names the program"));
    qnTrace("IWS: " + Response.ResponseText);
    return;
  }
  try {
    Stream = volume->GetStream(Request, Response);
    if (Stream) {
      qnTrace("IWS get: " + path + " [stream]");
    } else {
      volume->GetContent(Request, Text, Response);
      qnTrace("IWS get: " + path + " [" + std::to_string(Text.size()) + "]");
    }
  } catch (const std::exception& e) {
    Text.clear();
    Stream.reset();
    Response = TWsResponse();
    Response.ResponseNo = 400;
    Response.ResponseText = qnWsStatusText("Error reading " + Quoted(path) + ": " + Quoted(ClientText(*volume, e.what())));
    qnTrace("IWS: Error reading " + Quoted(path) + ": " + Quoted(e.what()));
  }
}

// --- checks at the door

std::string qnWsUnsafePath(const std::string& DocPath) {
  if (DocPath.find('\0') != std::string::npos) return "NUL in path";
  // The loader expands "$(" folder references in file paths: from a request
  // one would read (and name in its error) the program's or the user's
  // folders.
  if (DocPath.find("$(") != std::string::npos) return "Path holds a macro";
  size_t start = 0;
  for (size_t i = 0; i <= DocPath.size(); ++i) {
    if (i == DocPath.size() || DocPath[i] == '/' || DocPath[i] == '\\' || DocPath[i] == '!') {
      // Steps are trimmed where override folders are walked, so " .. " climbs too.
      if (qnTrim(std::string_view(DocPath).substr(start, i - start)) == "..") return "Path climbs out of its volume";
      start = i + 1;
    }
  }
  return {};
}

std::string qnWsStatusText(const std::string& Text) {
  std::string s = Text.substr(0, kWsStatusTextLimit);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return s;
}

std::string qnWsContentType(const std::string& DocPath) {
  static constexpr struct {
    const char* Ext;
    const char* Type;
  } kTypes[] = {
      {"xml", "text/xml; charset=windows-1250"},  {"xsl", "text/xsl; charset=windows-1250"},
      {"html", "text/html; charset=windows-1250"}, {"htm", "text/html; charset=windows-1250"},
      {"css", "text/css; charset=windows-1250"},   {"js", "application/javascript; charset=windows-1250"},
      {"txt", "text/plain; charset=windows-1250"}, {"gif", "image/gif"},
      {"png", "image/png"},                        {"ico", "image/x-icon"},
  };
  const size_t slash = DocPath.find_last_of("/!");
  const std::string name = slash == std::string::npos ? DocPath : DocPath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = qnLowerCase(name.substr(dot + 1));
    for (const auto& t : kTypes) {
      if (ext == t.Ext) return t.Type;
    }
  }
  return "text/html; charset=windows-1250";
}

// --- the process-wide server

int StartInternalWs(int Lowest, int Highest) {
  StopInternalWs();
  auto server = std::make_shared<TInternalWs>();
  const int port = server->Listen(qnHasSwitch('%') ? "0.0.0.0" : "127.0.0.1", Lowest, Highest);
  {
    std::lock_guard<std::mutex> lock(gServerLock);
    gServer = server;
  }
  gPort = port;
  qnSetBaseUrl(qnInternalWs());
  AddBuiltinVolumes(server.get());
  return port;
}

void StopInternalWs() {
  std::shared_ptr<TInternalWs> server;
  {
    std::lock_guard<std::mutex> lock(gServerLock);
    server.swap(gServer);
  }
  gPort = 0;
  if (server) server->Stop();
}

std::string qnInternalWs() { return "http://127.0.0.1:" + std::to_string(qnInternalWsPort()); }

int qnInternalWsPort() { return gPort; }

void LoadVolumes(TQnDocument* Document) {
  // Every positioning pushes one cursor level, also when it raises.
  struct TLevel {
    TQnDocument* D;
    ~TLevel() { D->DocRelease(); }
  };
  TLevel volumes{Document};
  Document->DocAccessPath("volumes");
  for (; !Document->EoF(); Document->Next()) {
    TLevel volume{Document};
    Document->DocAccessPath("volume");
    for (; !Document->EoF(); Document->Next()) AddVolumeFromXml(Document);
  }
}

void AddVolumeFromXml(TQnDocument* Document) {
  std::shared_ptr<TInternalWs> server = CurrentServer();
  if (!server) throw Exception("Internal WS not running");
  if (Document->Values("alias").empty()) throw Exception("Alias not specified");
  std::unique_ptr<TWsVolume> volume;
  if (qnSameText(Document->Values("type"), "tunnel")) {
    volume = std::make_unique<TWsTunnelVolume>(server.get());
  } else {
    volume = std::make_unique<TWsFileVolume>(server.get());
  }
  volume->LoadFromXml(Document);
  server->AddVolume(std::move(volume));
}

TWsVolume* FindVolume(const std::string& DocPath) {
  std::shared_ptr<TInternalWs> server = CurrentServer();
  return server ? server->FindVolume(DocPath) : nullptr;
}

std::string ReadVolumePath(const std::string& DocPath) {
  std::shared_ptr<TInternalWs> server = CurrentServer();
  if (!server) return {};
  TWsVolume* volume = server->FindVolume(DocPath);
  if (!volume) return {};
  std::string text = ReadThroughCache(volume->MapPath(DocPath));
  qnTrace("IWS get2: " + DocPath + " [" + std::to_string(text.size()) + "]");
  return text;
}

namespace {

void InitVolumes() {
  ReadVolumePathHook = ReadVolumePath;
  InternalWsHook = qnInternalWs;
}

void DoneVolumes() {
  StopInternalWs();
  ReadVolumePathHook = nullptr;
  InternalWsHook = nullptr;
}

}  // namespace

const TQnUnit qnVolumesUnit = {"qnVolumes", InitVolumes, DoneVolumes};

}  // namespace qn
