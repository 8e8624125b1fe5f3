// See qnCommon_Version.h.
#include "qn/common/qnCommon_Version.h"

#include "qn/common/qnVersionInfo.h"

namespace qn {

std::string qnVersion() { return TVersionInfo().FileVersion(); }

std::string qnLocales() { return TVersionInfo().Locales(); }

}  // namespace qn
