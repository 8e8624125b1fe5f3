// Loopback sockets of the benchmarks that set a peer beside us.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qn {

// Binds Socket to a free port of 127.0.0.1 and answers the address taken.
inline sockaddr_in qnBindLoopback(int Socket) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(Socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(Socket, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

// A port of 127.0.0.1 that was free a moment ago, for a peer that binds it
// itself.
inline int qnFreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int port = ntohs(qnBindLoopback(s).sin_port);
  close(s);
  return port;
}

}  // namespace qn
