// Digests and password hashes of the common unit, as scripts call them.
//
// Every digest is one update of one md5 object, so texts of 65,536 bytes or
// more hash only their first (length mod 65,536) bytes (see md5unit.h).
#pragma once

#include <string>
#include <string_view>

namespace qn {

// The MD5 digest of S as 32 lower-case hexadecimal characters.
std::string qnMd5(std::string_view S);
// qnMd5 of the whole file (qnFileToString); its errors pass on.
std::string qnMd5File(const std::string& Path);
// "$1$" + Salt + "$" + 22 characters; the salt is taken whole.
std::string qnComputeMd5Crypt(std::string_view Salt, std::string_view Password);

}  // namespace qn
