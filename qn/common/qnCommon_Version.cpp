// See qnCommon_Version.h.
#include "qn/common/qnCommon_Version.h"

#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnVersionInfo.h"

namespace qn {

// Version and locale texts come from a TVersionInfo built anew for each call; versions are ranked
// numerically.
std::string qnVersion() { return TVersionInfo().FileVersion(); }

std::string qnLocales() { return TVersionInfo().Locales(); }

int qnCmpVersions(const std::string& v1, const std::string& v2) {
  std::string a = v1, b = v2;
  for (int k = 1; !a.empty() || !b.empty(); ++k) {
    // Parts compare as numbers, so "1.10" against "1.9" gives 2.
    const int x = qnToInteger(qnNextToken(a, '.'), 0);
    const int y = qnToInteger(qnNextToken(b, '.'), 0);
    if (x != y) return x > y ? k : -k;
  }
  return 0;
}

}  // namespace qn
