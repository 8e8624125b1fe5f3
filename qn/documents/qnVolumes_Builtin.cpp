// The volumes every start registers (certificates, the script page, the
// program file, the temporary pictures; the stock images and barcodes
// through MediaVolumesHook) and the configured tunnel volume.
#include <filesystem>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnTunnelStreams.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnVolumes_Media.h"

namespace qn {

namespace {

const char* const kSampleScript = "uses qnDlg;\r\nbegin\r\n  dlgOk('Hello world!');\r\nend.";

// The text as HTML shows it literally inside an element.
std::string HtmlText(const std::string& S) { return qnEscapeMarkup(S); }

}  // namespace

TQnAddVolumes MediaVolumesHook = nullptr;

bool qnWsIsGifPath(const std::string& Path) { return qnSameText(qnExtractFileExt(Path), "gif"); }

TWsSelfVolume::TWsSelfVolume(TInternalWs* AServer) : TWsFileVolume(AServer) {
  Alias = "/self.exe";
  Path = "file:/self.exe";
  VolumeType = "file";
}

TWsCertificateVolume::TWsCertificateVolume(TInternalWs* AServer) : TWsVolume(AServer) {
  Alias = "/certificates";
  Path = "file:self.exe!/certificates";
}

std::string TWsCertificateVolume::ReadUrl(const std::string& URL) {
  TQnOverrideScope overriding;
  // Read past the document cache: a certificate and its private key are
  // secrets that must not stay in a process-wide cache after the request,
  // and a certificate replaced in the override folder is served at once.
  return LoadUrlDirect(URL);
}

TWsTempImageVolume::TWsTempImageVolume(TInternalWs* AServer) : TWsVolume(AServer) {
  const std::string folder = qnTemporary();
  Alias = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

void TWsTempImageVolume::GetContent(const TWsRequest&, std::string& Text, TWsResponse&) { Text.clear(); }

std::unique_ptr<TStream> TWsTempImageVolume::GetStream(const TWsRequest& Request, TWsResponse&) {
  const std::string& path = Request.Document;
  if (path.size() <= Alias.size() + 1 || path[Alias.size()] != '/') return nullptr;
  const std::string name = path.substr(Alias.size() + 1);
  // A name of the folder itself, "QN" and ".gif" as the graphs write them.
  if (name.find_first_of("/\\!") != std::string::npos || name.compare(0, 2, "QN") != 0 || !qnWsIsGifPath(name))
    return nullptr;
  const std::string file = Alias + "/" + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(qnNativePath(file), ec)) return nullptr;
  return std::make_unique<TFileStream>(file, fmOpenRead | fmShareDenyWrite);
}

TWsScriptVolume::TWsScriptVolume(TInternalWs* AServer) : TWsVolume(AServer) { Alias = "/builtinscript.html"; }

void TWsScriptVolume::GetContent(const TWsRequest& Request, std::string& Text, TWsResponse&) {
  // The source belongs to this request alone: connections run at once.
  std::string source = Request.Params.Values("source");
  if (source.empty()) source = kSampleScript;
  const std::string output;  // nothing runs the source
  // Both texts are escaped: the posted source is the requester's own text,
  // and as it stands it could close the text area and put markup or script
  // into a page of the local server.
  Text = std::string("<html><head><title>") + "Builtin Script Engine" + "</title></head><body>" +
         "<form method=\"POST\">" + "<input type=\"submit\" value=\"Execute\"/>" + "<br/>" +
         "<textarea name=\"source\" rows=\"35\" cols=\"65\">" + HtmlText(source) + "</textarea>" +
         "<textarea rows=\"35\" cols=\"45\">" + HtmlText(output) + "</textarea>" + "</body></html>";
}

TWsTunnelVolume::TWsTunnelVolume(TInternalWs* AServer) : TWsVolume(AServer) { Alias = "/tunnel"; }

void TWsTunnelVolume::LoadFromXml(TQnDocument* Document) {
  TWsVolume::LoadFromXml(Document);
  // Positioning pushes a cursor level also when it raises.
  struct TLevel {
    TQnDocument* D;
    ~TLevel() { D->DocRelease(); }
  } level{Document};
  Document->DocAccessPath("request");
  RequestXml = Document->EoF() ? std::string() : Document->XXmlString();
}

std::unique_ptr<TStream> TWsTunnelVolume::GetStream(const TWsRequest& Request, TWsResponse&) {
  return std::make_unique<TTunnelStream>(RequestXml, Request.Connection, MapPath(Request.Document));
}

void AddBuiltinVolumes(TInternalWs* Server) {
  Server->AddVolume(std::make_unique<TWsCertificateVolume>(Server));
  if (MediaVolumesHook) MediaVolumesHook(Server);
  Server->AddVolume(std::make_unique<TWsScriptVolume>(Server));
  Server->AddVolume(std::make_unique<TWsSelfVolume>(Server));
  Server->AddVolume(std::make_unique<TWsTempImageVolume>(Server));
}

}  // namespace qn
