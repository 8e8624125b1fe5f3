// The one ordered list of the program's units. The common unit comes first:
// the units after it install their hooks into it.
#include "app/qnUnitList.h"

#include "qn/common/qnCommon.h"
#include "qn/common/qnHiResTime.h"
#include "qn/common/qnUrlHooks.h"

namespace qn {

void qnInitializeProgramUnits() {
  qnInitializeUnits({
      qnCommonUnit,
      qnHiResTimeUnit,
      qnUrlHooksUnit,
  });
}

}  // namespace qn
