#include "qn/common/qnCommon.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnUrlHooks.h"
#include "tests/support/qnTestSupport.h"

int main(int argc, char** argv) {
  return qn::qnTestMain(argc, argv, {qn::qnCommonUnit, qn::qnHiResTimeUnit, qn::qnUrlHooksUnit});
}
