// The exception watcher's capture, the captured stacks, the frame lines,
// and the handlers of processor faults. The run-time entries that call the
// capture are in qnExeMaps_Throw.cpp.
//
// The capture runs only on the thread whose watcher is active and never
// while an exception unwinds or a capture runs, so a throw inside it (a
// script's call stack, memory) is not seen again; such a failure records
// nothing.
//
// A processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) is reported on an
// alternate stack with write(2) only: "System exception: " + the signal's
// name, the anchor's address ("GetDeltaGlobalBase=" + decimal, so that a
// reader can rebase the frames onto its own map), the faulting instruction
// and the walked frames, to the standard error and the trace file; then the
// default action ends the program. No error window follows a fault.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <typeinfo>

#include "qn/common/qnCommon.h"
#include "qn/engine/scExec.h"
#include "qn/host/qnDebugExecs.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnExeMaps.h"
#include "qn/host/qnStds.h"
#include "qn/host/qnTraceFrames.h"

extern "C" std::uintptr_t GetDeltaGlobalBase() {
  return reinterpret_cast<std::uintptr_t>(&GetDeltaGlobalBase);
}

namespace qn {

QN_DEFINE_CLASS(TQnExceptWatcher);

namespace {

thread_local TQnExceptWatcher* tActiveWatcher = nullptr;
thread_local bool tCapturing = false;

TQnExceptWatcher* gWatcher = nullptr;
std::deque<TQnCapturedStack> gStacks;

// The label of a script run: the script's name, "(", its call stack joined
// by ",", ")". Empty for an interpreter that no script object drives.
std::string ScriptLabel(TScExec* Exec) {
  auto* exec = dynamic_cast<TQnDebugExec*>(Exec);
  if (!exec || !exec->Script) return {};
  TStringList calls;
  exec->Script->CallStack(&calls);
  std::string label = exec->Script->ScriptName() + "(";
  for (int i = 0; i < calls.Count(); ++i) {
    if (i > 0) label += ",";
    label += calls.Strings(i);
  }
  return label + ")";
}

// Walks the stack of the throw from the frame that called Entry's caller:
// the frames up to Entry (the return address into the run-time entry) are
// the capture's own, however many a sanitizer's interceptors add.
[[gnu::noinline]] void Capture(void* Entry, const std::exception* Error, bool Rethrow) {
  void* frames[qnMaxStackFrames + 8];
  int n = qnWalkStack(frames, qnMaxStackFrames + 8);
  if (n < 0) n = backtrace(frames, qnMaxStackFrames + 8);
  int first = 0;
  while (first < n && frames[first] != Entry) ++first;
  // Not found (a walk cut short): keep every frame rather than none.
  first = first < n ? first + 1 : 0;
  TQnExceptionInformation info;
  info.Frames.reserve(static_cast<std::size_t>(n - first));
  for (int i = first; i < n && static_cast<int>(info.Frames.size()) < qnMaxStackFrames; ++i)
    info.Frames.push_back(frames[i]);
  // Nested runs of one interpreter (a script calling itself by name) share
  // its stack and so its label: it is made once per interpreter, as reading
  // the stack costs its depth.
  std::vector<std::pair<TScExec*, std::string>> labels;
  for (TScRunAnchor* run = ScInnermostRun(); run; run = run->Outer) {
    for (std::size_t k = 1; k < info.Frames.size(); ++k) {
      if (info.Frames[k] != run->ReturnAddress) continue;
      auto made = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.first == run->Exec; });
      if (made == labels.end()) made = labels.emplace(labels.end(), run->Exec, ScriptLabel(run->Exec));
      if (!made->second.empty()) info.ScriptLabels.emplace_back(k - 1, made->second);
      break;
    }
  }
  tActiveWatcher->LanguageException(Rethrow ? nullptr : Error, info);
}

}  // namespace

void qnCaptureThrow(void* Thrown, const std::type_info* Type, bool Rethrow) {
  void* const entry = __builtin_return_address(0);
  if (!tActiveWatcher || tCapturing || std::uncaught_exceptions() > 0) return;
  tCapturing = true;
  try {
    const std::exception* error = nullptr;
    void* object = Thrown;
    if (Type && typeid(std::exception).__do_catch(Type, &object, 1)) error = static_cast<std::exception*>(object);
    Capture(entry, error, Rethrow);
  } catch (...) {
    // A capture that fails (memory, a script's call stack) records nothing.
  }
  tCapturing = false;
}

namespace {

// ---- processor faults ---------------------------------------------------------

int gTraceFd = -1;
char gAltStack[64 * 1024];

void WriteAll(int Fd, const char* S, std::size_t N) {
  while (N > 0) {
    const ssize_t w = write(Fd, S, N);
    if (w <= 0) return;
    S += w;
    N -= static_cast<std::size_t>(w);
  }
}

void WriteOut(const char* S, std::size_t N) {
  WriteAll(2, S, N);
  if (gTraceFd >= 0) WriteAll(gTraceFd, S, N);
}

void WriteText(const char* S) { WriteOut(S, std::strlen(S)); }

void WriteDecimal(std::uintptr_t V) {
  char buf[32];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + V % 10);
    V /= 10;
  } while (V && i > 0);
  WriteOut(buf + i, sizeof buf - static_cast<std::size_t>(i));
}

const char* SignalName(int Sig) {
  switch (Sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

const void* gOwnBase = nullptr;

// One frame line, as the capture writes it, without allocating: own frames
// in decimal, others as their module's path.
void WriteFrame(void* Address, bool Exact) {
  Dl_info info{};
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(Address);
  if (dladdr(Address, &info) && info.dli_fbase == gOwnBase) {
    WriteDecimal(Exact ? a : a - 1);
  } else {
    WriteText(info.dli_fname ? info.dli_fname : "?");
    WriteText(" - ");
    if (info.dli_sname) WriteText(info.dli_sname);
  }
  WriteText("\r\n");
}

void FaultHandler(int Sig, siginfo_t*, void* Context) {
  WriteText("System exception: ");
  WriteText(SignalName(Sig));
  WriteText("\r\nGetDeltaGlobalBase=");
  WriteDecimal(GetDeltaGlobalBase());
  WriteText("\r\n");
  // The faulting instruction itself, then the callers.
  const auto* uc = static_cast<const ucontext_t*>(Context);
  void* pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  WriteFrame(pc, true);
  void* frames[qnMaxStackFrames];
  const int n = backtrace(frames, qnMaxStackFrames);
  // Frames up to the signal trampoline belong to this handler.
  int first = 0;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) && info.dli_sname && std::strcmp(info.dli_sname, "__restore_rt") == 0) {
      first = i + 1;
      break;
    }
  }
  for (int i = first; i < n; ++i)
    if (frames[i] != pc) WriteFrame(frames[i], false);
  signal(Sig, SIG_DFL);
  raise(Sig);
}

void InstallFaultHandlers() {
  gOwnBase = nullptr;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&GetDeltaGlobalBase), &self)) gOwnBase = self.dli_fbase;
  // backtrace loads the unwinder on first use, which may allocate: never
  // inside a handler.
  void* warm[2];
  backtrace(warm, 2);
  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = &FaultHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

std::string Demangle(const char* Name) {
  if (!Name) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(Name, nullptr, nullptr, &status), &std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(Name);
}

void Recorder(TQnExceptWatcher*, const std::exception* Error, const TQnExceptionInformation& Info) {
  RecordCapturedStack(qnLanguageHeading(Error ? Error->what() : ""), Info, Error);
}

}  // namespace

// ---- the watcher --------------------------------------------------------------

TQnExceptWatcher::TQnExceptWatcher(TComponent* AOwner) : TComponent(AOwner) { SetActive(true); }

TQnExceptWatcher::~TQnExceptWatcher() {
  SetActive(false);
  if (gWatcher == this) gWatcher = nullptr;
}

bool TQnExceptWatcher::Active() const { return tActiveWatcher == this; }

void TQnExceptWatcher::SetActive(bool Value) {
  if (Value) tActiveWatcher = this;
  else if (tActiveWatcher == this) tActiveWatcher = nullptr;
}

void TQnExceptWatcher::LanguageException(const std::exception* Error, const TQnExceptionInformation& Info) {
  if (OnLanguageException) OnLanguageException(this, Error, Info);
}

void TQnExceptWatcher::SystemException(const TQnExceptionInformation& Info) {
  if (OnSystemException) OnSystemException(this, Info);
}

void InstallExceptionWatcher() {
  if (gWatcher) return;
  gWatcher = new TQnExceptWatcher(nullptr);
  gWatcher->OnLanguageException = &Recorder;
  gWatcher->OnLanguageSafeCallException = &Recorder;
  InstallFaultHandlers();
  // The trace file, when one is open, also gets the fault report.
  if (qnTraceFileReady()) gTraceFd = open(qnNativePath(qnTraceFilePath()).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

TQnExceptWatcher* qnExceptWatcher() { return gWatcher; }
bool qnWatcherActive() { return tActiveWatcher != nullptr; }

void RecordCapturedStack(const std::string& Heading, const TQnExceptionInformation& Information,
                         const std::exception* Error) {
  gStacks.push_back({Heading, Information, Error});
  while (gStacks.size() > qnMaxCapturedStacks) gStacks.pop_front();
}

void ClearCapturedStacks() { gStacks.clear(); }

std::vector<TQnCapturedStack> qnCapturedStacks() { return {gStacks.begin(), gStacks.end()}; }
std::size_t qnCapturedStackCount() { return gStacks.size(); }

std::string qnLanguageHeading(const std::string& Message) { return "Language exception: " + Message; }

std::vector<std::string> qnFrameLines(const TQnExceptionInformation& Information) {
  Dl_info self{};
  const void* ownBase = dladdr(reinterpret_cast<void*>(&GetDeltaGlobalBase), &self) ? self.dli_fbase : nullptr;
  std::vector<std::string> lines;
  lines.reserve(Information.Frames.size());
  for (std::size_t i = 0; i < Information.Frames.size(); ++i) {
    void* address = Information.Frames[i];
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fbase == ownBase) {
      std::string line = std::to_string(reinterpret_cast<std::uintptr_t>(address) - 1);
      for (const auto& [index, label] : Information.ScriptLabels)
        if (index == i) line += " @" + label;
      lines.push_back(std::move(line));
    } else {
      lines.push_back(std::string(info.dli_fname ? info.dli_fname : "?") + " - " + Demangle(info.dli_sname));
    }
  }
  return lines;
}

void* qnThrowSiteOf(const std::exception* Error) {
  if (!Error) return nullptr;
  for (auto it = gStacks.rbegin(); it != gStacks.rend(); ++it)
    if (it->Error == Error && !it->Information.Frames.empty()) return it->Information.Frames.front();
  return nullptr;
}

namespace {
// The standard library's stack functions are these.
void InitializeExeMaps() {
  StdHooks.BugStackFrame = &qnBugStackFrame;
  StdHooks.BugScriptStackFrame = &qnBugScriptStackFrame;
}

void FinalizeExeMaps() {
  StdHooks.BugStackFrame = nullptr;
  StdHooks.BugScriptStackFrame = nullptr;
  ClearCapturedStacks();
  delete gWatcher;
  gWatcher = nullptr;
  if (gTraceFd >= 0) close(gTraceFd);
  gTraceFd = -1;
}
}  // namespace

const TQnUnit qnExeMapsUnit = {"qnExeMaps", &InitializeExeMaps, &FinalizeExeMaps};

}  // namespace qn
