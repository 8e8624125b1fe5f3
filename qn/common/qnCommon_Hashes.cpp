// See qnCommon_Hashes.h.
#include "qn/common/qnCommon_Hashes.h"

#include "qn/common/md5unit.h"
#include "qn/common/qnCommon_Files.h"

namespace qn {

// Each digest runs through a fresh local md5 object, so no state carries over between calls, and
// files are loaded whole before hashing.
std::string qnMd5(std::string_view S) {
  md5 m;
  m.Init();
  m.UpdateString(S);
  return m.HexDigest();
}

std::string qnMd5File(const std::string& Path) { return qnMd5(qnFileToString(Path)); }

std::string qnComputeMd5Crypt(std::string_view Salt, std::string_view Password) { return Md5Crypt(Salt, Password); }

}  // namespace qn
