// The TLS layer of a datobot stream. It lives in the module qn_tls (qn/tls),
// the only code that links OpenSSL, which the sockets (qnDatobotSockets)
// load with the first TLS connection: a start, and a program that never
// speaks TLS, do not map libssl and libcrypto. The module and the program
// share nothing but this header: the module names no symbol of the program.
//
// A stream works on a socket that the program connected and keeps owning:
// the module reads and writes it (never with SIGPIPE) and never closes it.
// Each call does what the socket allows without waiting when it is
// non-blocking, and says what it waits for.
#pragma once

#include <cstddef>
#include <string>

namespace qn {

// The TLS side of a connection: PEM texts held in memory only.
struct TQnTlsSettings {
  std::string RootPem;   // the authority the server's certificate must chain to
  std::string CertPem;   // the client certificate
  std::string KeyPem;    // its private key, encrypted with Password
  std::string Password;
};

// What a call on the stream came to.
enum class TQnTlsResult {
  Done,       // the handshake is over, or bytes were read or written
  WantRead,   // the socket must become readable before a retry
  WantWrite,  // the socket must take bytes before a retry
  Closed,     // the peer closed the stream properly
  Truncated,  // the stream ended without the peer's closing record
  Failed,     // see Error()
};

// A failure: the system's error number (System) or the TLS library's error
// code, with its text.
struct TQnTlsError {
  int Code = 0;
  bool System = false;
  std::string Text;
};

class TQnTlsStream {
 public:
  virtual ~TQnTlsStream() = default;
  // One step of the client's handshake; Done once it is over.
  virtual TQnTlsResult Handshake() = 0;
  // Done with Count > 0 bytes read.
  virtual TQnTlsResult Read(char* Into, std::size_t Size, std::size_t& Count) = 0;
  // Done with Count > 0 bytes written; a retry after WantRead or WantWrite
  // passes the same bytes again.
  virtual TQnTlsResult Write(const char* From, std::size_t Size, std::size_t& Count) = 0;
  // Bytes decrypted and waiting inside the layer, which poll() cannot see.
  virtual bool Buffered() = 0;
  // The last failure.
  virtual const TQnTlsError& Error() const = 0;
};

// The settings of a connection read into the library, ready for its
// streams.
class TQnTlsContext {
 public:
  virtual ~TQnTlsContext() = default;
  // A client stream over the connected socket Socket; nullptr with Error
  // set when the library cannot make one.
  virtual TQnTlsStream* Open(int Socket, TQnTlsError& Error) = 0;
};

// The module's table, answered by its entry "qnTlsModuleOpen" (a
// TQnModuleEntry, qn/common/qnModuleFiles.h) for kQnTlsInterface only.
struct TQnTlsModule {
  // A context that checks the server against RootPem and shows CertPem
  // with KeyPem, TLS 1.2 at least; nullptr with Error set when the
  // settings are refused (a key that the password does not open, a text
  // that holds no certificate).
  TQnTlsContext* (*NewContext)(const TQnTlsSettings& Settings, TQnTlsError& Error);
  // The text of the library's error code Code.
  std::string (*ErrorText)(int Code);
};

inline constexpr const char* kQnTlsModuleEntry = "qnTlsModuleOpen";
// The version of the declarations above, which the module and the program
// must share: raise it with every change of them.
inline constexpr const char* kQnTlsInterface = "qn TLS streams 2";

}  // namespace qn
