// See qnVolumes_Media.h.
#include <chrono>
#include <memory>
#include <string>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/documents/qnBarcodes.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnVolumes.h"
#include "qn/documents/qnVolumes_Media.h"

namespace qn {

namespace {

constexpr auto kMediaImageExpiresAfter = std::chrono::hours(3);  // 0.125 day

// The URL without its first character, without everything up to a last
// "\" or ":" and without its extension: "/sub/123.gif" gives "sub/123".
std::string BarcodeTextOf(const std::string& URL) {
  std::string s = URL.empty() ? std::string() : URL.substr(1);
  const size_t cut = s.find_last_of("\\:");
  // Everything up to the last backslash or colon goes, so "/C:\x\45.gif" is left as "45.gif" here
  // and ends as "45".
  if (cut != std::string::npos) s.erase(0, cut + 1);
  const size_t dot = s.rfind('.');
  const size_t slash = s.rfind('/');
  // A dot counts as the start of an extension only after the last slash: "a.b/123" stays whole,
  // while "a.b/123.gif" loses just ".gif".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s.erase(dot);
  return s;
}

}  // namespace

TWsImageVolume::TWsImageVolume(TInternalWs* AServer) : TWsVolume(AServer) { Alias = "/builtinimg"; }

// The picture travels as the stream from GetStream, whose bytes AnswerRequest makes the body, so
// there is no text to give.
void TWsImageVolume::GetContent(const TWsRequest&, std::string& Text, TWsResponse&) { Text.clear(); }

std::unique_ptr<TStream> TWsImageVolume::GetStream(const TWsRequest& Request, TWsResponse& Response) {
  const std::string url = MapPath(Request.Document);
  if (!qnWsIsGifPath(url)) return nullptr;
  TQnImageServer* images = ImageServer();
  if (!images) throw Exception("Image server not running");
  const std::string name = qnChangeFileExt(qnExtractFileName(url), "");
  std::unique_ptr<TStream> gif(images->ImageAsGif(name));
  // Set only once ImageAsGif has returned, so a request that throws carries no expiry time.
  Response.Expires = std::chrono::system_clock::now() + kMediaImageExpiresAfter;
  return gif;
}

TWsBarcodeVolume::TWsBarcodeVolume(TInternalWs* AServer) : TWsVolume(AServer) { Alias = "/barcode"; }

void TWsBarcodeVolume::GetContent(const TWsRequest&, std::string& Text, TWsResponse&) { Text.clear(); }

std::unique_ptr<TStream> TWsBarcodeVolume::GetStream(const TWsRequest& Request, TWsResponse&) {
  const std::string url = MapPath(Request.Document);
  if (!qnWsIsGifPath(url)) return nullptr;
  std::string text = Request.Params.Values("text");
  // A "text" parameter wins over the file name, and an empty one counts as absent: "/123.gif" with
  // text=45 draws 45, without it 123.
  if (text.empty()) text = BarcodeTextOf(url);
  auto stream = std::make_unique<TMemoryStream>();
  // The renderer only borrows the stream; the caller gets ownership, and AnswerRequest seeks to
  // the beginning before it reads.
  RenderBarcodeGif(text, Request.Params, stream.get());
  return stream;
}

// Runs through MediaVolumesHook, after the certificate volume is added and before the script
// volume.
void AddMediaVolumes(TInternalWs* Server) {
  Server->AddVolume(std::make_unique<TWsImageVolume>(Server));
  Server->AddVolume(std::make_unique<TWsBarcodeVolume>(Server));
}

}  // namespace qn
