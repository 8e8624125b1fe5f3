// Script functions of the common unit: version and locale information.
#pragma once

#include <string>

namespace qn {

// "FileVersion" of the program file's version block; raises the
// "Cannot obtain versio info about " error when the program has none.
std::string qnVersion();
// The code-page description "ACP=... OEM=... LAN=... ACP2=...".
std::string qnLocales();
// Compares dotted version texts part by part: 0 when equal, otherwise +k or
// -k for the first differing part k (1-based), by the sign of v1's part minus
// v2's. Missing or unreadable parts count as 0.
int qnCmpVersions(const std::string& v1, const std::string& v2);

}  // namespace qn
