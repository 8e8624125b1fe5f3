// The TLS module (qn/net/qnTlsStreams.h): client streams on OpenSSL over a
// socket the program connected. The socket is read and written through a
// BIO of our own, so that a write to a peer that has gone fails with EPIPE
// instead of raising SIGPIPE, and so that the socket is never closed here.
#include <errno.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "qn/net/qnTlsStreams.h"

namespace {

using qn::TQnTlsError;
using qn::TQnTlsResult;

std::string LibraryErrorText(int Code) {
  if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(Code))) return reason;
  char text[48];
  std::snprintf(text, sizeof text, "TLS library error %08x", static_cast<unsigned>(Code));
  return text;
}

// The oldest error of the library's queue (this thread's), which is then
// emptied; Otherwise when the queue was empty.
void TakeLibraryError(TQnTlsError& Error, const char* Otherwise) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  Error.System = false;
  Error.Code = static_cast<int>(code);
  Error.Text = code ? LibraryErrorText(Error.Code) : Otherwise;
}

// ---- The socket's BIO --------------------------------------------------------

int SocketOf(BIO* B) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(B))); }

int SocketWrite(BIO* B, const char* Data, int Size) {
  BIO_clear_retry_flags(B);
  for (;;) {
    const ssize_t n = ::send(SocketOf(B), Data, static_cast<size_t>(Size), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(B);
    return -1;
  }
}

int SocketRead(BIO* B, char* Into, int Size) {
  BIO_clear_retry_flags(B);
  for (;;) {
    const ssize_t n = ::recv(SocketOf(B), Into, static_cast<size_t>(Size), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(B);
    return -1;
  }
}

long SocketControl(BIO*, int Command, long, void*) { return Command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* B) {
  BIO_set_init(B, 1);
  return 1;
}

// Made once; the library's objects live to the end of the process.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qn socket");
    if (!m) return m;
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketControl);
    BIO_meth_set_create(m, SocketCreate);
    return m;
  }();
  return method;
}

// ---- Streams and contexts ----------------------------------------------------

class TTlsStream final : public qn::TQnTlsStream {
 public:
  explicit TTlsStream(SSL* Ssl) : FSsl(Ssl) {}
  ~TTlsStream() override { SSL_free(FSsl); }
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  TQnTlsResult Handshake() override {
    ERR_clear_error();
    errno = 0;
    return Outcome(SSL_connect(FSsl));
  }
  TQnTlsResult Read(char* Into, std::size_t Size, std::size_t& Count) override {
    Count = 0;
    ERR_clear_error();
    errno = 0;
    const TQnTlsResult r = Outcome(SSL_read_ex(FSsl, Into, Size, &Count));
    if (r != TQnTlsResult::Done) Count = 0;
    return r;
  }
  TQnTlsResult Write(const char* From, std::size_t Size, std::size_t& Count) override {
    Count = 0;
    ERR_clear_error();
    errno = 0;
    const TQnTlsResult r = Outcome(SSL_write_ex(FSsl, From, Size, &Count));
    if (r != TQnTlsResult::Done) Count = 0;
    return r;
  }
  bool Buffered() override { return SSL_pending(FSsl) > 0; }
  const TQnTlsError& Error() const override { return FError; }

 private:
  // Called right after the library's call, with its return value, before
  // anything else can change errno or the error queue.
  TQnTlsResult Outcome(int Returned) {
    const int system = errno;
    switch (SSL_get_error(FSsl, Returned)) {
      case SSL_ERROR_NONE:
        return TQnTlsResult::Done;
      case SSL_ERROR_WANT_READ:
        return TQnTlsResult::WantRead;
      case SSL_ERROR_WANT_WRITE:
        return TQnTlsResult::WantWrite;
      case SSL_ERROR_ZERO_RETURN:
        return TQnTlsResult::Closed;
      case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
          // The socket ended where the protocol did not let it.
          if (system == 0) return TQnTlsResult::Truncated;
          FError = {system, true, std::generic_category().message(system)};
          return TQnTlsResult::Failed;
        }
        break;
      case SSL_ERROR_SSL:
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          return TQnTlsResult::Truncated;
        }
        break;
      default:
        break;
    }
    TakeLibraryError(FError, "TLS protocol error");
    return TQnTlsResult::Failed;
  }

  SSL* FSsl;
  TQnTlsError FError;
};

int PasswordCallback(char* Into, int Size, int, void* Password) {
  const std::string& p = *static_cast<const std::string*>(Password);
  const int n = static_cast<int>(std::min<std::size_t>(p.size(), static_cast<std::size_t>(Size)));
  std::memcpy(Into, p.data(), static_cast<std::size_t>(n));
  return n;
}

// Certificates are not encrypted: no prompt on the terminal for one.
int NoPassword(char*, int, int, void*) { return 0; }

// A read-only BIO over Text, freed at the end of the scope.
struct TTextBio {
  explicit TTextBio(const std::string& Text) : Bio(BIO_new_mem_buf(Text.data(), static_cast<int>(Text.size()))) {}
  ~TTextBio() { BIO_free(Bio); }
  TTextBio(const TTextBio&) = delete;
  TTextBio& operator=(const TTextBio&) = delete;
  BIO* Bio;
};

// Whether the error that ended a read of certificates is only the end of
// the text after at least one of them.
bool EndOfCertificates(bool ReadOne) {
  const unsigned long e = ERR_peek_last_error();
  if (!ReadOne || ERR_GET_LIB(e) != ERR_LIB_PEM || ERR_GET_REASON(e) != PEM_R_NO_START_LINE) return false;
  ERR_clear_error();
  return true;
}

class TTlsContext final : public qn::TQnTlsContext {
 public:
  explicit TTlsContext(SSL_CTX* Ctx) : FCtx(Ctx) {}
  ~TTlsContext() override { SSL_CTX_free(FCtx); }
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  qn::TQnTlsStream* Open(int Socket, TQnTlsError& Error) override {
    ERR_clear_error();
    BIO_METHOD* method = SocketMethod();
    SSL* ssl = method ? SSL_new(FCtx) : nullptr;
    BIO* bio = ssl ? BIO_new(method) : nullptr;
    if (!bio) {
      SSL_free(ssl);
      TakeLibraryError(Error, "out of memory");
      return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(Socket)));
    SSL_set_bio(ssl, bio, bio);  // the SSL owns the BIO now
    SSL_set_connect_state(ssl);
    return new TTlsStream(ssl);
  }

  // Reads the settings into the context; false with Error set.
  bool Load(const qn::TQnTlsSettings& Settings, TQnTlsError& Error) {
    // Older protocol versions are refused by current OpenSSL builds and by
    // this client alike.
    SSL_CTX_set_options(FCtx, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return LoadAuthorities(Settings.RootPem, Error) && LoadChain(Settings.CertPem, Error) &&
           LoadKey(Settings.KeyPem, Settings.Password, Error);
  }

 private:
  // Every certificate of the text is trusted.
  bool LoadAuthorities(const std::string& Pem, TQnTlsError& Error) {
    TTextBio text(Pem);
    X509_STORE* store = SSL_CTX_get_cert_store(FCtx);
    for (bool readOne = false;; readOne = true) {
      X509* cert = text.Bio ? PEM_read_bio_X509(text.Bio, nullptr, NoPassword, nullptr) : nullptr;
      if (!cert) {
        if (EndOfCertificates(readOne)) return true;
        TakeLibraryError(Error, "no certificate authority");
        return false;
      }
      const bool added = X509_STORE_add_cert(store, cert) == 1;
      X509_free(cert);
      if (!added) {
        TakeLibraryError(Error, "the certificate authority is refused");
        return false;
      }
    }
  }

  // The client's certificate, then the ones it chains through.
  bool LoadChain(const std::string& Pem, TQnTlsError& Error) {
    TTextBio text(Pem);
    X509* cert = text.Bio ? PEM_read_bio_X509_AUX(text.Bio, nullptr, NoPassword, nullptr) : nullptr;
    const bool used = cert && SSL_CTX_use_certificate(FCtx, cert) == 1;
    X509_free(cert);
    if (!used) {
      TakeLibraryError(Error, "no client certificate");
      return false;
    }
    SSL_CTX_clear_chain_certs(FCtx);
    for (;;) {
      X509* next = PEM_read_bio_X509(text.Bio, nullptr, NoPassword, nullptr);
      if (!next) {
        if (EndOfCertificates(true)) return true;
        TakeLibraryError(Error, "a bad certificate in the client's chain");
        return false;
      }
      if (SSL_CTX_add0_chain_cert(FCtx, next) != 1) {  // owns it when added
        X509_free(next);
        TakeLibraryError(Error, "a bad certificate in the client's chain");
        return false;
      }
    }
  }

  bool LoadKey(const std::string& Pem, const std::string& Password, TQnTlsError& Error) {
    TTextBio text(Pem);
    EVP_PKEY* key = text.Bio ? PEM_read_bio_PrivateKey(text.Bio, nullptr, PasswordCallback,
                                                      const_cast<std::string*>(&Password))
                             : nullptr;
    const bool used = key && SSL_CTX_use_PrivateKey(FCtx, key) == 1;
    EVP_PKEY_free(key);
    if (!used) TakeLibraryError(Error, "no private key");
    return used;
  }

  SSL_CTX* FCtx;
};

qn::TQnTlsContext* NewContext(const qn::TQnTlsSettings& Settings, TQnTlsError& Error) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    TakeLibraryError(Error, "out of memory");
    return nullptr;
  }
  auto* context = new TTlsContext(ctx);
  if (!context->Load(Settings, Error)) {
    delete context;
    return nullptr;
  }
  return context;
}

}  // namespace

// The module's entry: its table for the interface it was built with, none
// for a program of another build.
extern "C" __attribute__((visibility("default"))) const void* qnTlsModuleOpen(const char* Interface) {
  static const qn::TQnTlsModule Module = {NewContext, LibraryErrorText};
  return Interface && std::strcmp(Interface, qn::kQnTlsInterface) == 0 ? &Module : nullptr;
}
