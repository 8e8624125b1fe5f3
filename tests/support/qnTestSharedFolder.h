// A folder that several users share, on a small disk of its own: a tmpfs
// of a given size mounted for as long as the object lives, with the owner,
// group and mode of a shared folder (a sticky /tmp-like one, a group's
// folder, one others may not write). Mounting needs root: without it, or
// where the mount is refused, the object says why and the test skips.
//
// Other users are numeric ids that need no account: a test program runs
// itself (or another helper) as one of them through setpriv.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/qnTestProcess.h"

namespace qn {

class TQnTestSharedFolder {
 public:
  // Size in KB; Mode as "1777", "2775" or "755".
  TQnTestSharedFolder(int SizeKb, const std::string& Mode, uid_t Owner = 0, gid_t Group = 0) {
    if (geteuid() != 0) {
      FReason = "mounting a small disk needs root";
      return;
    }
    // Under /tmp, not the test's private folder, so that other users reach it.
    std::string templ = "/tmp/qnshared-XXXXXX";
    if (!mkdtemp(templ.data())) {
      FReason = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    FPath = templ;
    chmod(FPath.c_str(), 0755);
    const std::string options = "size=" + std::to_string(SizeKb) + "k,mode=" + Mode + ",uid=" +
                                std::to_string(Owner) + ",gid=" + std::to_string(Group);
    if (mount("tmpfs", FPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      FReason = std::string("mount tmpfs: ") + std::strerror(errno);
      rmdir(FPath.c_str());
      FPath.clear();
      return;
    }
    FMounted = true;
  }
  ~TQnTestSharedFolder() {
    if (FMounted) umount2(FPath.c_str(), MNT_DETACH);
    if (!FPath.empty()) rmdir(FPath.c_str());
  }
  TQnTestSharedFolder(const TQnTestSharedFolder&) = delete;
  TQnTestSharedFolder& operator=(const TQnTestSharedFolder&) = delete;

  bool Mounted() const { return FMounted; }
  // Why there is no folder.
  const std::string& Reason() const { return FReason; }
  std::filesystem::path Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& Name) const { return Path() / Name; }

  // Bytes still free.
  long long Free() const {
    struct statvfs v;
    if (statvfs(FPath.c_str(), &v) != 0) return 0;
    return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
  }
  // Fills the disk with the file "filler" until Leave bytes are free.
  void FillLeaving(long long Leave) const {
    const long long size = Free() - Leave;
    if (size <= 0) return;
    std::ofstream(Path() / "filler", std::ios::binary) << std::string(static_cast<size_t>(size), 'f');
  }

 private:
  std::string FPath;
  std::string FReason;
  bool FMounted = false;
};

// A file of Bytes owned by User:Group with Mode, made by root.
inline void qnTestPutFileAs(const std::filesystem::path& Path, const std::string& Bytes, uid_t User, gid_t Group,
                            mode_t Mode) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
  if (chown(Path.c_str(), User, Group) != 0 || chmod(Path.c_str(), Mode) != 0) {
    // The test's checks of owner and mode then fail and say so.
  }
}

// Runs Args as the user User with the group Group and the supplementary
// groups Groups (none when empty), through setpriv.
inline TQnProcessResult qnTestRunAs(uid_t User, gid_t Group, const std::string& Groups,
                                    const std::vector<std::string>& Args) {
  std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(User), "--regid=" + std::to_string(Group),
                                   Groups.empty() ? "--clear-groups" : "--groups=" + Groups};
  argv.insert(argv.end(), Args.begin(), Args.end());
  return qnTestRun(argv);
}

}  // namespace qn
