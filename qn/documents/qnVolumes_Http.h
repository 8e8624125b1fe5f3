// The content server's HTTP reader and writer, apart from the sockets it
// serves: qnVolumes_Http.cpp holds every use of Boost.Beast, and the
// listener (qnVolumes_Server.cpp) and the socketless entry reach it through
// a channel of bytes. Only these two files include this header.
#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace qn {

class TInternalWs;

// One connection as the HTTP reader sees it.
class TWsChannel {
 public:
  virtual ~TWsChannel() = default;
  // Reads what is there into the N buffers, at least one byte: the count,
  // or 0 with Error 0 at the end of the input, or 0 with an errno value
  // (ETIMEDOUT for a wait that ran out).
  virtual size_t Read(const iovec* V, int N, int& Error) = 0;
  // Writes from the N buffers: the count written (at least one byte), or 0
  // with an errno value.
  virtual size_t Write(const iovec* V, int N, int& Error) = 0;
  // A request is about to be read; Buffered when bytes of it are in already.
  virtual void BeforeRead(bool Buffered) { (void)Buffered; }
  // The request is read (or its read failed); the answer follows.
  virtual void AfterRead() {}
  // The server stops: the connection is not kept after this answer.
  virtual bool Stopping() const { return false; }
};

// The most buffers a channel call carries.
constexpr int kWsChannelBuffers = 16;

// Reads requests from the channel and answers them through the server's
// request handler as long as the client keeps the connection.
void qnWsServeChannel(TWsChannel& Channel, TInternalWs* Owner, int Connection);

}  // namespace qn
