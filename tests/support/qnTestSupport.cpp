// See qnTestSupport.h.
#include "tests/support/qnTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace qn {

int qnTestMain(int argc, char** argv, std::initializer_list<TQnUnit> Units) {
  qnTestPrepareEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  qnInitializeUnits(Units);
  const int rc = RUN_ALL_TESTS();
  qnFinalizeUnits();
  return rc;
}

std::string qnTestReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TQnTestFileSizeLimit::TQnTestFileSizeLimit(uint64_t Bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &FSaved);
  rlimit small = FSaved;
  small.rlim_cur = Bytes;
  FSet = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

TQnTestFileSizeLimit::~TQnTestFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &FSaved); }

}  // namespace qn
