// See qnCommon.h.
#include "qn/common/qnCommon.h"

namespace qn {

const TQnUnit qnCommonUnit = {"qnCommon", nullptr, nullptr};

}  // namespace qn
