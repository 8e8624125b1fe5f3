// The local content server: a small HTTP server inside the program that maps
// each request path to a volume by its alias and answers with the volume's
// content (files of the document loader, stock icons and barcodes as GIF
// pictures, certificate files, a built-in page). The browser views take
// their base address from it, and the document loader reads volume paths
// through it in process (ReadVolumePath), without HTTP.
//
// One process-wide server at most. StartInternalWs binds the first free port
// counting down from the highest of the range, on 127.0.0.1 unless the
// command line holds switch "%", and registers the built-in volumes.
//
// Threads: every connection has its own thread, which answers the requests
// of that connection itself (keep-alive). Volumes are added on the main
// thread and read from every connection thread under the volume list's lock;
// none is removed while the server lives. StopInternalWs shuts every
// connection down and joins its thread before the volumes go. ReadVolumePath
// may be called from any thread.
//
// A request whose Host header names another host is answered 421 unread:
// a web page whose name an attacker points at 127.0.0.1 (DNS rebinding)
// would otherwise read every volume in the user's browser. A target written
// as an absolute URL ("http://127.0.0.1:10999/path") is served by its path
// when its host is this server's too, and answered 421 otherwise.
//
// Request paths are checked at the door: a path with a ".." step (also
// between backslashes or after "!"), a NUL or a "$(" folder macro is
// answered 400 and never mapped. Status texts carry request paths and error messages, so CR, LF
// and other control characters in them become blanks and their length is
// capped before they reach the status line.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "platform/rtl/rtlUnits.h"

namespace qn {

class TQnDocument;
class TInternalWs;

// How much a request's parameters may add to a document they are expanded
// in; more is answered 400.
constexpr size_t kWsExpansionLimit = 8 * 1024 * 1024;

// One request as the volumes see it.
struct TWsRequest {
  std::string Document;  // the path of the URL, percent-decoded
  TStringList Params;    // "name=value" of the query and of posted form fields
  int Connection = 0;    // the number of the connection it came on
};

// What a volume answers besides its content.
struct TWsResponse {
  int ResponseNo = 200;
  std::string ResponseText;  // the status text; empty for the standard one
  std::string Pragma;
  std::optional<std::chrono::system_clock::time_point> Expires;
  std::optional<std::chrono::system_clock::time_point> LastModified;
};

// The base of every volume: the alias that selects it and the document URL
// that replaces the alias.
class TWsVolume {
 public:
  explicit TWsVolume(TInternalWs* AServer) : Server(AServer) {}
  virtual ~TWsVolume() = default;

  std::string Alias;
  TInternalWs* Server;
  std::string VolumeType;  // "file", "tunnel" or empty
  std::string Path;

  // Alias, Path and VolumeType from the children "alias", "path" and "type"
  // of the document's current element.
  virtual void LoadFromXml(TQnDocument* Document);
  // DocPath without its first Length(Alias) characters, appended to Path.
  virtual std::string MapPath(const std::string& DocPath) const;
  // The content as text. The base serves files: the folder listing for a
  // URL ending in "/$F$I$L$E$L$I$S$T$", otherwise the document through the
  // cache with the request's parameters expanded as "$(name)" macros; and
  // sets the cache headers.
  virtual void GetContent(const TWsRequest& Request, std::string& Text, TWsResponse& Response);
  // The content as a stream; none (the base) makes GetContent answer.
  virtual std::unique_ptr<TStream> GetStream(const TWsRequest& Request, TWsResponse& Response);

 protected:
  // How the base GetContent reads a mapped URL: through the document cache.
  virtual std::string ReadUrl(const std::string& URL);
};

class TInternalWs {
 public:
  TInternalWs();
  ~TInternalWs();
  TInternalWs(const TInternalWs&) = delete;
  TInternalWs& operator=(const TInternalWs&) = delete;

  // Binds the first free port from Highest down to Lowest on Address and
  // starts accepting; raises "Can not bind in port range (L - H)".
  int Listen(const std::string& Address, int Lowest, int Highest);
  // Closes the listener and every connection, joining their threads. Once
  // stopped the server stays stopped.
  void Stop();
  int Port() const { return FPort; }
  // Whether a request naming Host (the header's value, with or without a
  // port) is for this server: its loopback names and addresses, and when it
  // listens on every address, this machine's own addresses and host name.
  // A request without Host names nothing and is served.
  bool HostServed(std::string_view Host) const;
  // How long a request may take from its first byte to its last, in ms; set
  // before Listen (tests shorten it).
  int RequestDeadlineMs = 30000;

  // The list takes Volume; it lives as long as the server.
  TWsVolume* AddVolume(std::unique_ptr<TWsVolume> Volume);
  // The volume with the longest matching alias (the first registered of
  // equally long ones); null when none matches.
  TWsVolume* FindVolume(const std::string& DocPath) const;
  int VolumeCount() const;

  // The request handler: fills Response and the body (Text or Stream).
  void CommandGet(const TWsRequest& Request, TWsResponse& Response, std::string& Text,
                  std::unique_ptr<TStream>& Stream);

 private:
  class TListener;
  mutable std::shared_mutex FVolumesLock;
  std::vector<std::unique_ptr<TWsVolume>> FVolumes;
  std::unique_ptr<TListener> FListener;
  int FPort = 0;
  bool FAllAddresses = false;
};

// --- the volume classes

// A configured folder or container: the base behaviour.
class TWsFileVolume : public TWsVolume {
 public:
  using TWsVolume::TWsVolume;
};

// "/self.exe": paths onto the program file ("/self.exe!/desktop.xml").
class TWsSelfVolume : public TWsFileVolume {
 public:
  explicit TWsSelfVolume(TInternalWs* AServer);
};

// "/certificates": the certificate files of the archive, read in override
// mode, so that a folder beside the program can replace them. The override
// holds for this volume's own reads only, and they bypass the document
// cache, so that no other read sees an overridden text or lends it its own.
class TWsCertificateVolume : public TWsVolume {
 public:
  explicit TWsCertificateVolume(TInternalWs* AServer);

 protected:
  std::string ReadUrl(const std::string& URL) override;
};

// "/builtinimg": a stock icon as GIF for paths ending in ".gif".
class TWsImageVolume : public TWsVolume {
 public:
  explicit TWsImageVolume(TInternalWs* AServer);
  void GetContent(const TWsRequest& Request, std::string& Text, TWsResponse& Response) override;
  std::unique_ptr<TStream> GetStream(const TWsRequest& Request, TWsResponse& Response) override;
};

// "/barcode": a barcode as GIF for paths ending in ".gif", drawn as the
// request's parameters say.
class TWsBarcodeVolume : public TWsVolume {
 public:
  explicit TWsBarcodeVolume(TInternalWs* AServer);
  void GetContent(const TWsRequest& Request, std::string& Text, TWsResponse& Response) override;
  std::unique_ptr<TStream> GetStream(const TWsRequest& Request, TWsResponse& Response) override;
};

// The temporary folder (qnTemporary without its last "/") as its own alias:
// the pictures of graphs that pages show. Only files of the folder itself
// named "QN" ... ".gif" are served (a page's image tag names the file's path,
// which is then also its address here); any other path gets an empty body.
class TWsTempImageVolume : public TWsVolume {
 public:
  explicit TWsTempImageVolume(TInternalWs* AServer);
  void GetContent(const TWsRequest& Request, std::string& Text, TWsResponse& Response) override;
  std::unique_ptr<TStream> GetStream(const TWsRequest& Request, TWsResponse& Response) override;
};

// "/builtinscript.html": a form page that shows the posted source again
// (or a sample). Nothing runs the source. Both text areas are escaped.
class TWsScriptVolume : public TWsVolume {
 public:
  explicit TWsScriptVolume(TInternalWs* AServer);
  void GetContent(const TWsRequest& Request, std::string& Text, TWsResponse& Response) override;
};

// A configured tunnel: each request opens a tunnel stream for the mapped
// URL and the "request" child of the volume's element.
class TWsTunnelVolume : public TWsVolume {
 public:
  explicit TWsTunnelVolume(TInternalWs* AServer);
  std::string RequestXml;
  void LoadFromXml(TQnDocument* Document) override;
  std::unique_ptr<TStream> GetStream(const TWsRequest& Request, TWsResponse& Response) override;
};

// Registers, in order, the certificate, image, barcode, script,
// program-file and temporary-picture volumes.
void AddBuiltinVolumes(TInternalWs* Server);

// (Re)starts the process-wide server on a free port of the range and
// registers the built-in volumes; answers the port. Main thread.
int StartInternalWs(int Lowest, int Highest);
// Stops and frees the server with its volumes; nothing when none runs.
void StopInternalWs();
// "http://127.0.0.1:" + the bound port (0 while no server runs).
std::string qnInternalWs();
int qnInternalWsPort();
// A volume for each "volume" child of each "volumes" child of the current
// element.
void LoadVolumes(TQnDocument* Document);
// One volume from the current element: type "tunnel" makes a tunnel
// volume, anything else a file volume. Raises "Internal WS not running" and
// "Alias not specified".
void AddVolumeFromXml(TQnDocument* Document);
// Null when no server runs or no alias matches.
TWsVolume* FindVolume(const std::string& DocPath);
// Both upper-cased: Alias starts Path and what follows is empty or starts
// with "!" or "/"; or Alias is "/".
bool AliasMatches(const std::string& DocPath, const std::string& Alias);
// The in-process read of a volume path (the loader's seam): the mapped URL
// through the document cache; empty when no server runs or nothing matches.
std::string ReadVolumePath(const std::string& DocPath);

// Serves the requests of Request (a client's bytes, pipelined requests
// included) as a connection of Server would, with the same limits, decoding
// and handler, and returns the bytes it would send back. No socket is
// involved: the fuzz target of the request reader runs through here.
std::string qnWsAnswerBytes(TInternalWs& Server, std::string_view Request);

// The answer to a path that must not be mapped: "" when DocPath may be
// served, else the reason (".." step, NUL or "$(" macro).
std::string qnWsUnsafePath(const std::string& DocPath);
// Host without its port, in lower case and without a final "."; an IPv6
// address without its brackets and zone. Empty when Host is malformed.
std::string qnWsHostName(std::string_view Host);
// Whether Host names a server on the loopback address, or with AllAddresses
// one listening on every address of this machine (TInternalWs::HostServed).
bool qnWsHostServed(std::string_view Host, bool AllAddresses);
// Text fit for a status line: control characters as blanks, at most
// kWsStatusTextLimit bytes.
std::string qnWsStatusText(const std::string& Text);
constexpr size_t kWsStatusTextLimit = 512;
// The content type served for a request path, by its extension.
std::string qnWsContentType(const std::string& DocPath);

// Fills the loader's seams; finalisation stops the server.
extern const TQnUnit qnVolumesUnit;

}  // namespace qn
