// See qnTestSupport.h.
#include "tests/support/qnTestSupport.h"

#include <gtest/gtest.h>

namespace qn {

int qnTestMain(int argc, char** argv, std::initializer_list<TQnUnit> Units) {
  qnTestPrepareEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  qnInitializeUnits(Units);
  const int rc = RUN_ALL_TESTS();
  qnFinalizeUnits();
  return rc;
}

}  // namespace qn
