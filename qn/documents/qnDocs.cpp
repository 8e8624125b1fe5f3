// The document loader: dispatch by scheme, containers with their override
// folders, SQL and application-server URLs through their seams, and volume
// paths. The archive lives in qnDocs_Archive.cpp, HTTP in qnDocs_Http.cpp,
// the environment document in qnDocs_Env.cpp, the unit in qnDocs_Unit.cpp.
//
// A volume path maps to a URL that may itself be a volume path; a volume
// whose path leads back to itself would recurse for ever. The depth of such
// nesting is counted per thread where the recursion passes (ReadVolume), and
// a read that nests deeper than kMaxVolumeDepth raises "Volume mapping loop".
#include "qn/documents/qnDocs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnObjects.h"
#include "qn/common/qnZips.h"
#include "qn/documents/qnDocs_Http.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnRegExps.h"

namespace qn {

namespace fs = std::filesystem;

std::atomic<bool> OverrideMode{false};
std::atomic<bool> OverrideMustExist{false};

namespace {
thread_local bool tOverride = false;
}  // namespace

TQnOverrideScope::TQnOverrideScope() : FSaved(tOverride) { tOverride = true; }
TQnOverrideScope::~TQnOverrideScope() { tOverride = FSaved; }
bool qnOverrideOn() { return OverrideMode || tOverride; }

TQnDataSetFactory CreateDataSetHook = nullptr;
TQnDatobotRequest2 DatobotRequest2Hook = nullptr;
TQnDatobotRequestBinary DatobotRequestBinaryHook = nullptr;
TQnReadVolumePath ReadVolumePathHook = nullptr;
TQnInternalWs InternalWsHook = nullptr;
TQnLoadHttp LoadHttpHook = nullptr;

namespace {

constexpr const char* kArchiveEntry = "$L$F$S$";
constexpr const char* kCheckEntry = "$L$F$S$S$";

[[noreturn]] void NotLinked(const char* Name) {
  throw Exception(std::string("Method ") + Name + " not implemented/linked");
}

bool IsFile(const std::string& Path) {
  std::error_code ec;
  return fs::is_regular_file(qnNativePath(Path), ec);
}

bool IsFolder(const std::string& Path) {
  std::error_code ec;
  return fs::is_directory(qnNativePath(Path), ec);
}

// Name as it stands in Folder: exactly when such an entry exists, else the
// first entry of the same letters in another case (in name order), else Name.
std::string MatchStep(const std::string& Folder, const std::string& Name) {
  if (Name.empty() || Name == "." || Name == "..") return Name;
  const fs::path folder = qnNativePath(Folder.empty() ? "." : Folder);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / qnNativePath(Name), ec))) return Name;
  std::vector<std::string> candidates;
  fs::directory_iterator it(folder, ec);
  if (ec) return Name;
  for (const fs::directory_entry& e : it) {
    const std::string name = qnUtf8ToCp1250(e.path().filename().string());
    if (qnSameText(name, Name)) candidates.push_back(name);
  }
  if (candidates.empty()) return Name;
  return *std::min_element(candidates.begin(), candidates.end());
}

// "file:" + container + "!" + inner, split and resolved.
struct TQnContainerPath {
  TQnResolvedContainer Container;
  std::string Inner;
};

TQnContainerPath SplitContainer(const std::string& Path, bool CheckEntryCancelsSelf) {
  const size_t bang = Path.find('!');
  TQnContainerPath c;
  c.Inner = Path.substr(bang + 1);
  if (!c.Inner.empty() && c.Inner[0] == '/') c.Inner.erase(0, 1);
  c.Container = ResolveSelfContainer(Path.substr(0, bang));
  // The two archive entries are appended to the program file itself.
  if (c.Inner == kArchiveEntry || (CheckEntryCancelsSelf && c.Inner == kCheckEntry)) c.Container.IsSelf = false;
  return c;
}

[[noreturn]] void NotFound(const TQnContainerPath& C) {
  throw EDocNotFound("Module " + C.Container.Path + "!" + C.Inner + " not found");
}

// Reads the entry of the container itself (never an override); false when
// it is not there.
bool ReadContainerEntry(const TQnContainerPath& C, std::string& Text) {
  if (C.Container.IsSelf) return FindArchiveEntry(C.Inner, Text);
  return qnReadAppendedEntry(C.Container.Path, C.Inner, Text);
}

thread_local int tVolumeDepth = 0;

std::string ReadVolume(const std::string& URL) {
  std::string path = qnSlashPath(URL);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  const TQnReadVolumePath read = ReadVolumePathHook;
  if (!read) return {};
  if (tVolumeDepth >= kMaxVolumeDepth) throw Exception("Volume mapping loop");
  struct TDepth {
    TDepth() { ++tVolumeDepth; }
    ~TDepth() { --tVolumeDepth; }
  } depth;
  return read(path);
}

// The scheme of a URL in lower case: the text before the first ":". A URL
// without ":" has none, so it is a volume path even when it spells a scheme
// ("file", "db").
std::string SchemeOf(const std::string& URL) {
  const size_t colon = URL.find(':');
  return colon == std::string::npos ? std::string() : qnLowerCase(URL.substr(0, colon));
}

}  // namespace

// --- containers and override folders

std::string qnMatchPathCase(const std::string& Path) {
  std::string path = qnSlashPath(Path);
  if (qnSameText(path.substr(0, 5), "FILE:")) path.erase(0, 5);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(qnNativePath(path), ec))) return path;
  std::string out;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    out = "/";
    pos = 1;
  }
  bool matching = true;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string step = path.substr(pos, slash - pos);
    if (matching && !step.empty()) {
      const std::string found = MatchStep(out, step);
      matching = fs::exists(fs::symlink_status(qnNativePath(out + found), ec));
      step = found;
    }
    out += step;
    if (slash < path.size()) out += "/";
    pos = slash + 1;
  }
  return out;
}

namespace {

bool IsSelfSeparator(char C) { return C != '\0' && std::strchr("\"'./:\\", C) != nullptr; }

// Whether the word "SELF" at At of the upper-cased text stands alone between
// separators (or the text's ends), as a container name for the program does.
bool IsSelfWordAt(std::string_view Upper, size_t At) {
  return (At == 0 || IsSelfSeparator(Upper[At - 1])) && (At + 4 == Upper.size() || IsSelfSeparator(Upper[At + 4]));
}

}  // namespace

bool qnNamesSelf(std::string_view Path) {
  std::string upper = qnUpperCase(Path);
  // "!" ends a container name too.
  std::replace(upper.begin(), upper.end(), '!', '/');
  for (size_t at = upper.find("SELF"); at != std::string::npos; at = upper.find("SELF", at + 1)) {
    if (IsSelfWordAt(upper, at)) return true;
  }
  return false;
}

TQnResolvedContainer ResolveSelfContainer(const std::string& Container) {
  const std::string upper = qnUpperCase(Container);
  const size_t at = upper.find("SELF");
  const bool counts = at != std::string::npos && IsSelfWordAt(upper, at);
  TQnResolvedContainer r;
  if (counts) {
    r.IsSelf = true;
    const std::string suffix = qnSlashPath(Container.substr(at + 4));
    // "self.exe" is the program file, whatever it is called here: a program
    // file without ".exe" is the common case on this platform.
    const std::string self = qnSelfPath();
    r.Path = qnSameText(suffix, ".exe") ? self : qnChangeFileExt(self, "") + suffix;
  } else {
    r.Path = qnMatchPathCase(Container);
  }
  return r;
}

std::string ResolveOverridePath(const std::string& Folder, const std::string& Inner) {
  std::string current = qnMatchPathCase(Folder);
  std::string rest = Inner;
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  while (true) {
    const size_t slash = rest.find('/');
    const std::string step = qnTrim(rest.substr(0, slash));
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (step.empty()) break;
    const std::string link = current + "/" + MatchStep(current, step + ".LINK");
    if (IsFile(link)) {
      const std::string target = qnSlashPath(qnTrim(qnReadFile(link)));
      fs::path p = qnNativePath(target);
      if (p.is_relative()) p = qnNativePath(current) / p;
      std::error_code ec;
      p = fs::absolute(p, ec).lexically_normal();
      current = qnSystemPath(p);
      while (current.size() > 1 && current.back() == '/') current.pop_back();
      current = qnMatchPathCase(current);
    } else {
      current += "/" + MatchStep(current, step);
    }
    if (rest.empty()) break;
  }
  return current;
}

// --- the loader

std::string LoadUrlDirect(const std::string& URL) {
  const std::string scheme = SchemeOf(URL);
  std::string text;
  if (scheme == "file") {
    text = ReadArchivePath(URL.substr(URL.find(':') + 1));
  } else if (scheme == "http") {
    if (!LoadHttpHook) NotLinked("LoadHttpUrl");
    text = LoadHttpHook(URL);
  } else if (scheme == "db") {
    text = LoadDbUrl(URL);
  } else if (scheme == "affinity" || scheme == "server" || scheme == "smartfile") {
    text = LoadServerFileUrl(URL);
  } else {
    text = ReadVolume(URL);
  }
  if (qnIsEncodedDocument(text)) text = qnDecodeDocument(text);
  return text;
}

namespace {

// ReadArchivePath's work: false, with the container path in Missing, when
// the container has no such entry.
bool ReadArchivePathInto(const std::string& Path, std::string& Text, TQnContainerPath& Missing) {
  const std::string path = qnResolvePath(Path);
  if (path.find('!') == std::string::npos) {
    qnTrace("READ 4");
    Text = qnReadFile(path);
    return true;
  }
  const TQnContainerPath c = SplitContainer(path, true);
  if (qnOverrideOn()) {
    const std::string over = ResolveOverridePath(c.Container.Path + ".ovr", c.Inner);
    if (IsFile(over)) {
      qnTrace("READ 1");
      std::string text = qnReadFile(over);
      std::string entry;
      if (OverrideMustExist && !ReadContainerEntry(c, entry)) {
        Missing = c;
        return false;
      }
      Text = std::move(text);
      return true;
    }
  }
  qnTrace(c.Container.IsSelf ? "READ 2" : "READ 3");
  std::string text;
  if (!ReadContainerEntry(c, text)) {
    Missing = c;
    return false;
  }
  Text = std::move(text);
  return true;
}

}  // namespace

std::string ReadArchivePath(const std::string& Path) {
  std::string text;
  TQnContainerPath missing;
  if (!ReadArchivePathInto(Path, text, missing)) NotFound(missing);
  return text;
}

bool TryReadArchivePath(const std::string& Path, std::string& Text) {
  TQnContainerPath missing;
  return ReadArchivePathInto(Path, Text, missing);
}

std::string ListDocumentUrl(const std::string& URL) {
  if (SchemeOf(URL) != "file") return "?";
  return ListArchivePath(URL.substr(URL.find(':') + 1));
}

std::string ListArchivePath(const std::string& Path) {
  if (Path.find('!') == std::string::npos) return qnListFolderFiles(Path);
  const TQnContainerPath c = SplitContainer(Path, false);
  if (qnOverrideOn()) {
    const std::string over = ResolveOverridePath(c.Container.Path + ".ovr", c.Inner);
    if (IsFolder(over)) return qnListFolderFiles(over);
  }
  std::string listing;
  if (c.Container.IsSelf) {
    if (!ListArchiveFolder(c.Inner, listing)) NotFound(c);
    return listing;
  }
  qnListAppendedEntries(c.Container.Path, c.Inner, listing);
  return listing;
}

// --- SQL and application-server URLs

std::string LoadDbUrl(const std::string& URL) {
  std::unique_ptr<TQnRegExp> re(new TQnRegExp(qnNoOwner));
  re->SetModifierM(true);
  re->SetInput(URL);
  re->SetExpression("db://([\\w]*)/([\\w]+)[\\?](.*)$");
  if (re->EoF()) throw Exception("Illegal db URL");
  const std::string connection = re->Engine().Match(1);
  const std::string method = qnLowerCase(re->Engine().Match(2));
  TStringList params;
  qnSplitQuery(re->Engine().Match(3), params);
  re.reset();

  if (method != "xml" && method != "value") throw Exception("Unknown db url method");
  if (!CreateDataSetHook) NotLinked("CreateDataSet");
  std::unique_ptr<TQnLoaderDataSet> ds = CreateDataSetHook();
  ds->SetConnection(connection);
  ds->SetUserName(params.Values("user"));
  ds->SetPassword(params.Values("password"));
  ds->SetRole(params.Values("role"));
  ds->SetPath(params.Values("path"));
  ds->SetConnectionMode(params.Values("mode"));
  ds->SetSql(params.Values("sql"));
  if (method == "xml") return ds->GetAsXmlText(qnIfEmpty(params.Values("record"), "record"));
  if (ds->EoF()) return {};
  return ds->FieldText(ds->FieldName(0));
}

std::string LoadServerFileUrl(const std::string& URL) {
  const size_t colon = URL.find(':');
  const std::string scheme = qnLowerCase(qnTrim(URL.substr(0, colon)));
  std::string rest = URL.substr(colon + 1);
  std::string affinity = "default";
  std::string path = rest;
  if (scheme == "affinity") {
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    const size_t slash = rest.find('/');
    affinity = qnTrim(rest.substr(0, slash));
    path = "/" + (slash == std::string::npos ? std::string() : rest.substr(slash + 1));
  }
  const std::string caption = "Reading file " + path;
  std::unique_ptr<TQnDocument> request(new TQnDocument(qnNoOwner));
  std::string error;
  std::string text;
  if (scheme == "smartfile") {
    if (!DatobotRequest2Hook) NotLinked("qnDatobotRequest2");
    request->SetXmlString("<job _select=\"smartfile\"/>");
    request->SetValues("file", qnSlashPath(path));
    std::unique_ptr<TQnDocument> reply(new TQnDocument(qnNoOwner));
    error = DatobotRequest2Hook("default", caption, request.get(), reply.get(), 5000);
    if (error.empty()) text = reply->XmlString();
  } else {
    if (!DatobotRequestBinaryHook) NotLinked("qnDatobotRequestBinary");
    request->SetXmlString("<job _binary=\"1\" _select=\"file\"/>");
    request->SetValues("path", qnSlashPath(path));
    error = DatobotRequestBinaryHook(affinity, caption, request.get(), 5000, text);
  }
  if (!error.empty()) throw Exception("Error reading file " + path + "\r\n" + error);
  return text;
}

}  // namespace qn
