// The common unit's initialisation and finalisation; see qnCommon.h.
//
// Order matters: the first wait-cursor level exists before anything can turn
// the busy cursor on, and the deferred components are freed first at the end,
// while the rest of the unit's state still stands for their destructors.
#include "qn/common/qnCommon.h"

#include <csignal>
#include <filesystem>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnZips.h"

namespace qn {
namespace {

// Resources of the program are entries of its embedded archive. The module
// handle does not matter: the program is one file. A missing or damaged
// program file raises the file's error rather than "not found".
bool ReadProgramResource(uintptr_t, const std::string& Name, const std::string& Type, std::string& Data) {
  return qnReadAppendedEntry(qnSelfPath(), qnResourceEntryName(Name, Type), Data);
}

void Initialize() {
  // A write into a pipe or socket whose reader has gone (a save into a
  // named pipe, a peer that hung up, a child that exited) fails with its
  // error, reported as each writer reports failures; the signal the system
  // sends for it would end the program with every unsaved change. Programs
  // this one starts get the default back (qnSpawnProcess).
  signal(SIGPIPE, SIG_IGN);
  qnRecordMainThread();
  qnWaitCursorSuspend();
  qnCreateReleaseList();
  qnParseCommandLine();
  RtlResourceLoader = ReadProgramResource;
  // Relative paths of the application are taken from the program's folder.
  std::error_code ec;
  std::filesystem::current_path(qnCp1250ToUtf8(qnSelfFolder()), ec);
}

void Finalize() {
  RtlResourceLoader = nullptr;
  qnReleaseOne();
  qnFreeReleaseList();
  qnFreeApplicationComponent();
  qnFreeCommandLine();
  qnWaitCursorResume();
  // A restarted instance runs only now, when this one has let go of what it
  // held; starts nobody resumed are dropped with their records.
  qnResumeRestart();
  qnFreeProcessRecords();
  qnClearHookState();
  qnClearWaitState();
}

}  // namespace

const TQnUnit qnCommonUnit = {"qnCommon", Initialize, Finalize};

}  // namespace qn
