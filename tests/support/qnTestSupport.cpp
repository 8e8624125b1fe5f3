// See qnTestSupport.h.
#include "tests/support/qnTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace qn {

int qnTestMain(int argc, char** argv, std::initializer_list<TQnUnit> Units) {
  qnTestPrepareEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  qnInitializeUnits(Units);
  // The result is kept so that the units are finalised before the return, also when tests fail.
  const int rc = RUN_ALL_TESTS();
  qnFinalizeUnits();
  return rc;
}

std::string qnTestReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream all;
  // For an empty or unopened file this inserts nothing and sets only the stream's failbit; str()
  // still gives an empty string.
  all << in.rdbuf();
  return all.str();
}

TQnTestFileSizeLimit::TQnTestFileSizeLimit(uint64_t Bytes) {
  // By default this signal ends the process; ignored, it lets the write fail with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &FSaved);
  rlimit small = FSaved;
  // Only the soft limit drops; the hard one stays, so the destructor can raise the soft limit
  // again without privileges.
  small.rlim_cur = Bytes;
  FSet = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

TQnTestFileSizeLimit::~TQnTestFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &FSaved); }

TQnSilentServer::TQnSilentServer() {
  FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) return;
  // The zeroed port makes bind pick a free one, which getsockname then reads back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(FSocket, 16) != 0 ||
      getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  FPort = ntohs(address.sin_port);
}

TQnSilentServer::~TQnSilentServer() {
  if (FSocket >= 0) close(FSocket);
}

std::string TQnSilentServer::Port() const { return FPort ? std::to_string(FPort) : std::string(); }

}  // namespace qn
