// The common main of every test executable.
//
// Each test process gets its own temporary folder holding HOME, the XDG
// configuration, cache, data and runtime folders and TMPDIR, and runs with
// TZ=Europe/Prague; the folder is removed when the process ends. The units
// the executable needs are initialised in the given order before the tests
// and finalised after them, as the program does.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/rtl/rtlUnits.h"

namespace qn {

// Prepares the environment; call first in main, before Qt or any unit starts.
void qnTestPrepareEnvironment();
// The temporary folder of this test process.
const std::filesystem::path& qnTestRoot();
// Runs the tests between unit initialisation and finalisation; returns the
// process exit code.
int qnTestMain(int argc, char** argv, std::initializer_list<TQnUnit> Units);
// The bytes of the file at Path; empty when it cannot be read.
std::string qnTestReadFile(const std::filesystem::path& Path);

// A full disk for this process while it stands: writes past Bytes in any
// file fail (the file size limit, with its signal ignored), as they would
// with no space left; the limit before it comes back when it goes.
class TQnTestFileSizeLimit {
 public:
  explicit TQnTestFileSizeLimit(uint64_t Bytes);
  ~TQnTestFileSizeLimit();
  TQnTestFileSizeLimit(const TQnTestFileSizeLimit&) = delete;
  TQnTestFileSizeLimit& operator=(const TQnTestFileSizeLimit&) = delete;
  bool Set() const { return FSet; }

 private:
  rlimit FSaved{};
  bool FSet = false;
};

// A server on 127.0.0.1 that takes connections (the system completes them
// in its backlog) and never answers nor closes them, while it stands.
class TQnSilentServer {
 public:
  TQnSilentServer();
  ~TQnSilentServer();
  TQnSilentServer(const TQnSilentServer&) = delete;
  TQnSilentServer& operator=(const TQnSilentServer&) = delete;
  // Its port as text; empty when it could not listen.
  std::string Port() const;

 private:
  int FSocket = -1;
  int FPort = 0;
};

}  // namespace qn
