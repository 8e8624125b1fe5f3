// Call stacks of exceptions and their source positions: the exception
// watcher, the captured stacks, and the reader of the program's map.
//
// The watcher sees every C++ exception thrown on the thread that installed
// it (the main thread), before any handler runs: the program defines
// __cxa_throw and __cxa_rethrow, captures the raw return addresses there
// (glibc backtrace) and continues into the run-time's own. Capturing keeps
// addresses and the labels of script frames only; the frame lines are
// formatted when read (dladdr, demangling), since formatting costs ten times
// the walk and most captured stacks are never read. A frame of a script run
// (TScRunAnchor) is labelled, at the throw, with the script's name and its
// script call stack.
//
// Frame line, innermost first: a frame of the program itself is its return
// address minus 1 in decimal, followed for a script frame by " @" and the
// label; a frame of another module is the module's path, " - " and the
// demangled symbol.
//
// The map ("qnClient.map", appended to the program file by the build) lists
// segments, publics and line numbers; TExeMap turns an address into unit,
// line and procedure through the anchor GetDeltaGlobalBase, whose map offset
// and run-time address give the code's base.
//
// Threads: capture happens only on the installing thread; the captured
// stacks are the main thread's. Throws while a reader walks them append to
// them, so readers work on a copy (qnCapturedStacks).
//
// The stacks are bounded: the newest qnMaxCapturedStacks stay (the loader
// throws and catches in normal work).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlUnits.h"

// The map's anchor: answers its own run-time entry address. Not static and
// with C linkage, so the map names it as it stands.
extern "C" std::uintptr_t GetDeltaGlobalBase();

namespace qn {

constexpr std::size_t qnMaxCapturedStacks = 100;
constexpr int qnMaxStackFrames = 100;

// What the watcher takes at a throw: the return addresses, innermost first,
// beginning at the throw site, and the labels of the frames that run
// scripts (frame index, label).
struct TQnExceptionInformation {
  std::vector<void*> Frames;
  std::vector<std::pair<std::size_t, std::string>> ScriptLabels;
};

struct TQnCapturedStack {
  std::string Heading;
  TQnExceptionInformation Information;
  // The thrown object, for identity only (it may be gone): the error window
  // finds the capture of the error it shows by it.
  const std::exception* Error = nullptr;
};

class TQnExceptWatcher;
using TQnLanguageExceptionEvent =
    std::function<void(TQnExceptWatcher* Sender, const std::exception* Error, const TQnExceptionInformation& Info)>;
using TQnSystemExceptionEvent = std::function<void(TQnExceptWatcher* Sender, const TQnExceptionInformation& Info)>;

// The watcher of one thread. Active makes it the thread's watcher (the
// constructor activates it); a C++ throw reaches OnLanguageException. No
// safe-call methods exist here, so the two safe-call events never fire, and
// processor faults end the program in the signal handler without an event.
class TQnExceptWatcher : public TComponent {
  QN_CLASS(TQnExceptWatcher, TComponent)

 public:
  explicit TQnExceptWatcher(TComponent* AOwner);
  ~TQnExceptWatcher() override;

  bool Active() const;
  void SetActive(bool Value);

  TQnLanguageExceptionEvent OnLanguageException;
  TQnSystemExceptionEvent OnSystemException;
  TQnSystemExceptionEvent OnSystemSafeCallException;
  TQnLanguageExceptionEvent OnLanguageSafeCallException;

  // The notifications the capture calls.
  void LanguageException(const std::exception* Error, const TQnExceptionInformation& Info);
  void SystemException(const TQnExceptionInformation& Info);
};

// Creates the watcher on the calling thread and binds its events to the
// recorder; also installs the handlers of processor faults. Does nothing
// when a watcher exists.
void InstallExceptionWatcher();
// The installed watcher; nullptr before InstallExceptionWatcher.
TQnExceptWatcher* qnExceptWatcher();
// Whether the calling thread has an active watcher.
bool qnWatcherActive();

// Appends a captured stack (dropping the oldest beyond the bound).
void RecordCapturedStack(const std::string& Heading, const TQnExceptionInformation& Information,
                         const std::exception* Error);
void ClearCapturedStacks();
// A copy of the captured stacks, oldest first.
std::vector<TQnCapturedStack> qnCapturedStacks();
std::size_t qnCapturedStackCount();
// The heading of a captured C++ exception: "Language exception: " + message.
std::string qnLanguageHeading(const std::string& Message);
// The frame lines of a capture (see the top of this file).
std::vector<std::string> qnFrameLines(const TQnExceptionInformation& Information);
// The throw site (first frame) of the newest capture of Error; nullptr when
// none holds it.
void* qnThrowSiteOf(const std::exception* Error);

// ---------------------------------------------------------------------------
// The map.

class TExeMap : public TComponent {
  QN_CLASS(TExeMap, TComponent)

 public:
  explicit TExeMap(TComponent* AOwner);

  // Stores the map text and clears the results.
  void Load(std::string Text);
  // Resolves a run-time address; true when a position was found. Raises
  // "Bad map 1" to "Bad map 7" for a malformed map.
  bool Lookup(std::uintptr_t Address);

  const std::string& UnitName() const { return FUnitName; }
  const std::string& ProcName() const { return FProcName; }
  std::uint32_t LineNumber() const { return FLineNumber; }
  std::uint32_t LinesIntoProc() const { return FLinesIntoProc; }
  std::uint64_t PublicOffset() const { return FPublicOffset; }
  std::uint64_t Offset() const { return FOffset; }

  // "unit(line) - procedure(lines into it)" of the last lookup.
  std::string Position() const;
  // The address as at least 8 upper-case hexadecimal digits, "=", Position().
  std::string PositionText(std::uintptr_t Address) const;

 private:
  std::string FText;
  std::uint64_t FOffset = 0;
  std::uint64_t FPublicOffset = 0;
  std::string FUnitName;
  std::string FProcName;
  std::uint32_t FLineNumber = 0;
  std::uint32_t FLinesIntoProc = 0;
};

// The URL of the program's map.
constexpr const char* qnExeMapUrl = "/self.exe!qnClient.map";
// The map text through the loader; when that reads as empty (no content
// server serves the program's volume), the program file's appended entry
// "qnClient.map". The loader's errors pass on; no map raises "Module ... not
// found".
std::string qnLoadExeMap();

// The current call stack as text, through a captured "STACKTRACE" error:
// outermost frame first with positions (qnBugStackFrame), or the native
// frames down to the interpreter and then the script's frames
// (qnBugScriptStackFrame). Empty without a watcher; map errors raise.
std::string qnBugStackFrame();
std::string qnBugScriptStackFrame();

// The address a frame line's head gives in decimal; none for any other head
// (another module's path) or a number beyond 64 bits.
std::optional<std::uintptr_t> qnFrameAddress(const std::string& Head);

// Whether a unit name is one of the interpreter's files ("scExec",
// "scExec_..." in any case).
bool qnIsInterpreterUnit(const std::string& Unit);

// Called by the program's __cxa_throw (Thrown, Type) and __cxa_rethrow
// (nullptr, nullptr, true) before the run-time's own: captures the stack when
// the calling thread's watcher is active.
void qnCaptureThrow(void* Thrown, const std::type_info* Type, bool Rethrow);
// The return addresses of the calling thread's stack, innermost first, as
// backtrace() gives them (the first is the return into the caller), at most
// Max; -1 for a stack this walk cannot read (a frame whose unwind rule it
// does not follow), where backtrace() serves. Rules of code addresses are
// kept per thread (qnExeMaps_Walk.cpp says why).
int qnWalkStack(void** Frames, int Max);

// Finalisation forgets the captured stacks and frees the watcher.
extern const TQnUnit qnExeMapsUnit;

}  // namespace qn
