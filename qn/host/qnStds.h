// The standard script library (script unit "QnStd"): about 170 free
// functions for texts, numbers, dates, files, processes, the environment
// document, caches, tracing, the wait cursor, keyboard and clipboard,
// hashing, mail, help, DDE and the scrambling routines, the set type
// TCharSet and the constants qnEpsilon and qnNan. TQnStd only carries the
// registration; scripts never create one.
//
// StdFunctions holds the function entries in registration order, each with
// its declaration text exactly as scripts see it and the call adapter built
// from the C++ routine; qnExtractFileExt stands in it twice (the second
// entry changes nothing). Nearly every routine lives in the common library;
// the few that live here are declared below.
//
// The script host links neither the desktop's part of the common library
// nor the windows. Routines that live there, or in units not built yet, go
// through StdHooks, which those units fill at their initialisation. Unset,
// a query answers as without a desktop (empty, false, 0) and a setter of
// desktop state changes nothing; a window or service raises
// "Method <name> not implemented/linked".
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TCharSet;
class TStrings;
struct TScNativeAdapter;

class TQnStd : public TQnObject {
  QN_CLASS(TQnStd, TQnObject)

 public:
  explicit TQnStd(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return std::string(); }
};

// One function entry of the library.
struct TQnStdFunction {
  const char* Name;
  const char* Declaration;
  const TScNativeAdapter* Adapter;
};
extern const TQnStdFunction StdFunctions[];
extern const int StdFunctionCount;

// The routines that live beside the table. qnBreak raises EQnBreakException
// ("qnBreak!!!") and swallows it at once: a native debugger that stops on
// raised errors stops there, the script does not notice.
void qnBreak();
// qnExpandMacros(S, Rules, false): references to names Rules lacks vanish.
std::string qnSubstitute(const std::string& S, TStrings* Rules);
// The characters of S that are in c, in their order.
std::string qnFilterChars(const std::string& S, const TCharSet& c);
// The locale's date-time text, and "yyyymmddhhnnss".
std::string qnDateTimeToStr(double t);
std::string qnDateTimeToStr2(double t);
// The digits of d read as "yyyymmddhhnnsszzz"; Default when they give no
// valid date-time.
double qnToDateTime(const std::string& d, double Default);
// The byte that holds the Boolean X as two upper-case hexadecimal digits
// (taken as a byte: a Boolean may hold any byte).
std::string qnDumpBoolean(std::uint8_t& X);
// Asks every frame whether it may close and closes all only when all agree;
// answers that verdict.
bool qnCloseForms();

// The library's routines that live in the desktop and in later units.
struct TQnStdHooks {
  // Desktop state (unset: empty, false, 0; setters change nothing).
  std::string (*ClipboardGetText)() = nullptr;
  void (*ClipboardSetText)(const std::string& S) = nullptr;
  std::u16string (*ClipboardGetTextW)() = nullptr;
  void (*ClipboardSetTextW)(const std::u16string& S) = nullptr;
  void (*ClipboardClear)() = nullptr;
  void (*GetScreenSize)(int& w, int& h) = nullptr;
  bool (*KeyEscape)() = nullptr;
  bool (*KeyShift)() = nullptr;
  bool (*KeyAlt)() = nullptr;
  bool (*KeyControl)() = nullptr;
  bool (*ButtonLeft)() = nullptr;
  bool (*ButtonRight)() = nullptr;
  void (*PlaySound)(const std::string& Name) = nullptr;
  bool (*PowerSave)(bool RamAlive, bool Query) = nullptr;
  // Windows and services (unset: "Method <name> not implemented/linked").
  void (*Upgrade)(const std::string& NewFileName, const std::string& BackupFileName,
                  const std::string& TargetFileName, bool Chain) = nullptr;
  int (*ExecuteFileW)(const std::string& Path, const std::string& Params, const std::string& Wd,
                      int ShowCommand) = nullptr;
  bool (*CloseForms)() = nullptr;
  void (*ShowHelp)(const std::string& HelpPath) = nullptr;
  bool (*DumpReference)(const std::string& Path) = nullptr;
  void (*ShowTrace)() = nullptr;
  void (*ShowTraceAt)(const std::string& Place) = nullptr;
  void (*SplashStart)() = nullptr;
  void (*SplashEnd)() = nullptr;
  std::string (*BugStackFrame)() = nullptr;
  std::string (*BugScriptStackFrame)() = nullptr;
  bool (*DdeClientCall)(const std::string& ServiceName, const std::string& Path, const std::string& Params,
                        const std::string& Message, bool Wait) = nullptr;
};
extern TQnStdHooks StdHooks;

// Shift, Alt and Ctrl held together, asked of the desktop through StdHooks:
// false without a desktop. Lower units (the connections' debug keys) ask
// here, so that a program without windows maps no window-system library.
bool qnStdKeysShiftAltControl();

extern const TQnUnit qnStdsUnit;

}  // namespace qn
