// See qnStds.h.
#include "qn/host/qnStds.h"

#include <bit>
#include <iterator>
#include <string_view>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/Crypto.h"
#include "qn/common/qnCommon_Coordinates.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hashes.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnCommon_Mail.h"
#include "qn/common/qnCommon_Processes.h"
#include "qn/common/qnCommon_RegExps.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnCommon_Version.h"
#include "qn/common/qnExceptions.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/common/qnWaits.h"
#include "qn/documents/qnCaches.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnVolumes.h"
#include "qn/engine/scCallBridge.h"

namespace qn {

// Gives scripts their standard functions: a table pairs the declaration text of each one with an
// adapter built from a C++ routine, and the registration of TQnStd walks that table after the
// types and constants have gone in. Small routines and wrappers here cover the cases where no
// library routine has the signature the script sees. Calls that need a desktop go through the
// shared StdHooks, read anew at every call, so hooks may be filled after the table is registered.
// Control enters through qnStdsUnit, whose initialiser must run before scripts can use the
// library.
QN_EXCEPTION_CLASS(EQnBreakException, Exception);

QN_DEFINE_CLASS(TQnStd);

// ---------------------------------------------------------------------------
// The routines that live here.

void qnBreak() {
  // Throw and handler share one function, so the exception never reaches the script adapter. The
  // handler names just this class: anything else raised while the exception is being built, such
  // as std::bad_alloc, still goes out to the caller.
  try {
    throw EQnBreakException("qnBreak!!!");
  } catch (const EQnBreakException&) {
  }
}

// Expands in one pass to qnExpandMacros and returns a new string; S stays as it was. Both paths
// pass the same false, so a missing list and an empty one give the same result.
std::string qnSubstitute(const std::string& S, TStrings* Rules) {
  // qnExpandMacros takes its rules by reference, so a null pointer must not be dereferenced for
  // it. An empty list stands in, and since the result is returned by value nothing refers to that
  // list once it is destroyed here.
  if (!Rules) {
    TStringList none;
    return qnExpandMacros(S, none, false);
  }
  return qnExpandMacros(S, *Rules, false);
}

// Tests S one char at a time, so the unit is the byte, not a character of several bytes.
// Duplicates stay: with the digits in c, "a1b1c2" gives "112". An empty S or an empty set gives an
// empty string.
std::string qnFilterChars(const std::string& S, const TCharSet& c) {
  std::string kept;
  // The result can't be longer than S, so this single reservation covers every append in the loop.
  kept.reserve(S.size());
  for (char ch : S)
    if (c.Contains(ch)) kept += ch;
  return kept;
}

// The number selects the text form; this routine and qnDateTimeToStr2 differ in nothing else. They
// exist because the script functions take the time alone, while qnDateTimeToStrEx wants the form
// first.
std::string qnDateTimeToStr(double t) { return qnDateTimeToStrEx(0, t); }

// Form 3 has a fixed layout that runs from year down to second, so texts of four-digit years sort
// in order of time. Anything below a second is not in the text.
std::string qnDateTimeToStr2(double t) { return qnDateTimeToStrEx(3, t); }

// The form number comes second here, whereas qnDateTimeToStrEx takes it first. Form 4 is also not
// the 3 that qnDateTimeToStr2 writes with: it goes on to milliseconds.
double qnToDateTime(const std::string& d, double Default) { return qnStrToDateTimeEx(d, 4, Default); }

// Takes the storage itself by reference, which matches the "var X: Boolean" of the script
// declaration. With a C++ bool parameter the byte could not be relied on to arrive unchanged, and
// showing that byte is the point. X is read, never written.
std::string qnDumpBoolean(std::uint8_t& X) {
  // The stored byte, not its truth: a Boolean holding 2 shows "02".
  static constexpr char Hex[] = "0123456789ABCDEF";
  // The high half gives the first digit and the low half the second, both from 0 to 15 and so
  // always inside Hex. For the byte 167, 167 >> 4 is 10 and gives "A", 167 & 15 is 7 and gives
  // "7", together "A7". The braces build a string of exactly these two characters.
  return {Hex[X >> 4], Hex[X & 15]};
}

namespace {

// The shared failure of the services: THooked::Service, qnCloseForms and StdDumpReference call it
// before they touch a null pointer. Being noreturn, it lets them go on to the hook call without an
// else. For "qnShowHelp" the text is "Method qnShowHelp not implemented/linked", so callers pass
// the name that scripts know, not that of a C++ wrapper.
[[noreturn]] void NotLinked(const char* Name) {
  throw Exception(std::string("Method ") + Name + " not implemented/linked");
}

}  // namespace

// Treats the three key hooks as one set: if one of them is unset the answer is false, and no hook
// is called at all, even when the other two are filled.
bool qnStdKeysShiftAltControl() {
  // The pointer tests must stay ahead of the calls, since && runs from left to right and stops at
  // the first false. So Alt is asked only while Shift is down, and Ctrl only while both are. The
  // keys are read one after another, not at a single instant.
  return StdHooks.KeyShift && StdHooks.KeyAlt && StdHooks.KeyControl && StdHooks.KeyShift() &&
         StdHooks.KeyAlt() && StdHooks.KeyControl();
}

// Written out as a function of its own rather than through QN_STD_SERVICE, so that C++ code can
// call it by name as well as scripts. The two ways behave alike.
bool qnCloseForms() {
  // An unset hook raises instead of answering false, because false already has a meaning here:
  // that the forms were not closed.
  if (!StdHooks.CloseForms) NotLinked("qnCloseForms");
  return StdHooks.CloseForms();
}

namespace {

// ---------------------------------------------------------------------------
// The hooked routines: a query answers its type's empty value while the hook
// is unset, a service raises.

template <std::size_t N>
struct TRoutineName {
  // Copies a literal into the object, because a string literal can't itself be a template argument
  // while an object that holds its characters can. The constructor is constexpr for that reason,
  // and N is deduced from the literal.
  constexpr TRoutineName(const char (&Text)[N]) {
    // N counts the terminating zero, so the loop copies that too and Value can be used as a plain
    // C string. "qnUpgrade" has 9 characters and N is 10; the empty name of the queries has N 1
    // and holds just the zero.
    for (std::size_t i = 0; i < N; ++i) Value[i] = Text[i];
  }
  // Has to stay public and non-mutable: C++20 accepts a class object as a template argument only
  // when its members are so.
  char Value[N];
};

// Declared but never defined, so that a Member which is not a function pointer inside TQnStdHooks
// stops the build instead of yielding an adapter with a wrong signature.
template <auto Member, TRoutineName Name>
struct THooked;
// Matches a pointer to a TQnStdHooks field and takes the result type R and the parameter types A
// from the field's own type. For PowerSave, R is bool and A is bool, bool. Changing a hook's
// signature therefore changes its Query or Service by itself, but the declaration text in
// StdFunctions is a plain string and must be altered by hand to match.
template <class R, class... A, R (*TQnStdHooks::*Member)(A...), TRoutineName Name>
struct THooked<Member, Name> {
  // An ordinary static function with a fixed address for each hook, which is what ScNative needs.
  // The table can thus be built while the hook is still null, as the field is looked up at the
  // time of the call.
  static R Query(A... Args) {
    if (const auto hook = StdHooks.*Member) return hook(Args...);
    // R() is the value-initialised result: false for a bool, an empty text for a string. For a
    // void hook such as ClipboardClear, returning R() is legal too and does nothing, so one
    // template serves setters and getters. It can't reset reference parameters, which is why the
    // screen size has its own wrapper.
    return R();
  }
  // Used where an empty answer would mislead the script into thinking that the work was done. The
  // arguments reach the hook unchanged, and so does its result on the way back.
  static R Service(A... Args) {
    const auto hook = StdHooks.*Member;
    // Name is part of the template arguments, so its characters last as long as the program and
    // can be handed over as a pointer.
    if (!hook) NotLinked(Name.Value);
    return hook(Args...);
  }
};

// Member is the bare field name in TQnStdHooks. Name never shows up for a query, so the table
// passes "" there; the adapters still differ from each other through Member.
#define QN_STD_QUERY(Member, Name) &ScNative<&THooked<&TQnStdHooks::Member, TRoutineName(Name)>::Query>
// Name goes into the error text and must repeat the script name of the table entry by hand;
// nothing compares the two, so renaming an entry means changing both.
#define QN_STD_SERVICE(Member, Name) &ScNative<&THooked<&TQnStdHooks::Member, TRoutineName(Name)>::Service>

// A query that answers through its parameters. THooked::Query would leave them untouched when the
// hook is unset, and the script would go on with whatever its variables held before.
void StdGetScreenSize(int32_t& w, int32_t& h) {
  // Both are cleared before the hook is looked at, so 0 by 0 means that no desktop answered, and a
  // hook that sets just one of them leaves the other at 0.
  w = 0;
  h = 0;
  if (StdHooks.GetScreenSize) StdHooks.GetScreenSize(w, h);
}

// ---------------------------------------------------------------------------
// Where the script's declaration and the library's C++ routine differ in
// order or type.

std::string StdFormatDateTime(const std::string& Format, double t) { return qnFormatDateTime(t, Format); }
// Adapters are built from the C++ parameter order, so registering qnFormatNumber directly would
// put the number where the script's declaration has the format.
std::string StdFormatNumber(const std::string& Format, double Value) { return qnFormatNumber(Value, Format); }
// The script declares the result as Integer, 32 bits with a sign, so the wrapper fixes that type
// for the adapter.
int32_t StdExec(const std::string& Application, const std::string& CommandLine, bool Suspended) {
  // An integer result that does not fit wraps round: 4294967295 becomes -1. A negative number in
  // the script is therefore not in itself a sign of failure.
  return static_cast<int32_t>(qnExec(Application, CommandLine, Suspended));
}
// The environment routines report whether the file was there; scripts are
// told only that the routine ran (its errors still reach them).
bool StdDocEnvLoad(const std::string& Path) {
  qnDocEnvLoad(Path);
  // Reached only when qnDocEnvLoad has not raised. The constant fills the Boolean that the
  // script's declaration promises.
  return true;
}
// Follows the rule of StdDocEnvLoad: the answer of qnDocEnvSave is dropped and an exception from
// it passes through. False is never returned, so a script gains nothing by testing for it.
bool StdDocEnvSave(const std::string& Path) {
  qnDocEnvSave(Path);
  return true;
}
// Gives the adapter a function with exactly the three strings of the script's declaration. The
// script name is qnReplaceText; the name of the wrapper is seen by nobody outside this table.
std::string StdReplaceText(const std::string& S, const std::string& OldPattern, const std::string& NewPattern) {
  return qnAnsiReplaceText(S, OldPattern, NewPattern);
}
// Does by hand what THooked::Service does for the other services, with the script's name in the
// error rather than that of this wrapper. The hook's own verdict goes back to the script
// unchanged.
bool StdDumpReference(const std::string& Path) {
  if (!StdHooks.DumpReference) NotLinked("qnDumpReference");
  return StdHooks.DumpReference(Path);
}

// The Pascal text behind the name TCharSet. It is registered before the functions because the
// declaration of qnFilterChars uses that name for its parameter.
const char kCharSetType[] = "set of Char";
// A quiet NaN with the sign bit set.
constexpr double kQnNan = std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});

}  // namespace

// To add a function, write an entry whose declaration and C++ routine agree in the order and types
// of parameters, with a "var" parameter as a non-const reference, as in qnNextToken. Where the two
// can't agree, put a Std wrapper above and register that, as for qnFormatDateTime. Desktop
// functions take QN_STD_QUERY when an empty answer is harmless and QN_STD_SERVICE when it is not.
// The adapter must not be null, since registration dereferences it untested.
const TQnStdFunction StdFunctions[] = {
    {"qnError", "procedure qnError(const S: String);", &ScNative<&qnError>},
    {"qnBreak", "procedure qnBreak;", &ScNative<&qnBreak>},
    {"qnCheck", "procedure qnCheck(const Legend,ErrorCode: String);", &ScNative<&qnCheck>},
    {"qnVersion", "function qnVersion: String;", &ScNative<&qnVersion>},
    {"qnLocales", "function qnLocales: String;", &ScNative<&qnLocales>},
    {"qnCmpVersions", "function qnCmpVersions(const v1,v2: String): Integer;", &ScNative<&qnCmpVersions>},
    {"qnExeDateTime", "function qnExeDateTime: Double;", &ScNative<&qnExeDateTime>},
    {"qnExeSize", "function qnExeSize: Integer;", &ScNative<&qnExeSize>},
    {"qnExeFile", "function qnExeFile: String;", &ScNative<&qnExeFile>},
    {"qnMemorySize", "function qnMemorySize: Cardinal;", &ScNative<&qnMemorySize>},
    {"qnInternalWs", "function qnInternalWs: String;", &ScNative<&qnInternalWs>},
    {"qnAppTerminate", "procedure qnAppTerminate;", &ScNative<&qnAppTerminate>},
    {"qnInternalWsPort", "function qnInternalWsPort: Integer;", &ScNative<&qnInternalWsPort>},
    {"qnCloseForms", "function qnCloseForms: Boolean;", &ScNative<&qnCloseForms>},
    {"qnTrace", "procedure qnTrace(const Message: String);", &ScNative<&qnTrace>},
    {"qnTraceBegin", "procedure qnTraceBegin(const Message: String);", &ScNative<&qnTraceBegin>},
    {"qnTraceEnd", "procedure qnTraceEnd(const Message: String);", &ScNative<&qnTraceEnd>},
    {"qnSleep", "procedure qnSleep(ms: Cardinal);", &ScNative<&qnSleep>},
    {"qnWaitCursorOff", "procedure qnWaitCursorOff;", &ScNative<&qnWaitCursorOff>},
    {"qnWaitCursorOn", "procedure qnWaitCursorOn;", &ScNative<&qnWaitCursorOn>},
    {"qnTrunc", "function qnTrunc(d,Modulus: Double): Double;", &ScNative<&qnTrunc>},
    {"qnFloor", "function qnFloor(d,Modulus: Double): Double;", &ScNative<&qnFloor>},
    {"qnRound", "function qnRound(d,Modulus: Double): Double;", &ScNative<&qnRound>},
    {"qnRound5", "function qnRound5(d,Modulus: Double): Double;", &ScNative<&qnRound5>},
    {"qnCeil", "function qnCeil(d,Modulus: Double): Double;", &ScNative<&qnCeil>},
    {"qnSign", "function qnSign(d: Double): Integer;", &ScNative<&qnSign>},
    {"qnZero", "function qnZero(d: Double): Boolean;", &ScNative<&qnZero>},
    {"qnIsNan", "function qnIsNan(d: Double): Boolean;", &ScNative<&qnIsNan>},
    {"qnExp", "function qnExp(d: Double): Double;", &ScNative<&qnExp>},
    {"qnLog", "function qnLog(d: Double): Double;", &ScNative<&qnLog>},
    {"qnLn", "function qnLn(d: Double): Double;", &ScNative<&qnLn>},
    {"qnPower10", "function qnPower10(d: Double): Double;", &ScNative<&qnPower10>},
    {"qnJtsk2WGS", "procedure qnJtsk2WGS(x,y: Double; var lo,la: Double);", &ScNative<&qnJtsk2WGS>},
    {"qnWgs2Jtsk", "procedure qnWgs2Jtsk(var x,y: Double; lo,la: Double);", &ScNative<&qnWgs2Jtsk>},
    {"qnTimeToStr", "function qnTimeToStr(t: Double): String;", &ScNative<&qnTimeToStr>},
    {"qnDateToStr", "function qnDateToStr(t: Double): String;", &ScNative<&qnDateToStr>},
    {"qnSpecFile", "function qnSpecFile(const Id: String): String;", &ScNative<&qnSpecFile>},
    {"qnSelfPath", "function qnSelfPath: String;", &ScNative<&qnSelfPath>},
    {"qnCleanupDir", "procedure qnCleanupDir(Path: String; Days: Cardinal; Count: Cardinal);",
     &ScNative<&qnCleanupDir>},
    {"qnPreparePath", "procedure qnPreparePath(const Path: String);", &ScNative<&qnPreparePath>},
    {"qnFileExists", "function qnFileExists(const Path: String): Boolean;", &ScNative<&qnFileExists>},
    {"qnFileCanCreate", "function qnFileCanCreate(const Path: String): Boolean;", &ScNative<&qnFileCanCreate>},
    {"qnFileCanWrite", "function qnFileCanWrite(const Path: String): Boolean;", &ScNative<&qnFileCanWrite>},
    {"qnTemporary", "function qnTemporary: String;", &ScNative<&qnTemporary>},
    {"qnTemporaryFileName", "function qnTemporaryFileName(const AppPrefix,Extension: String): String;",
     &ScNative<&qnTemporaryFileName>},
    {"qnDocEnvLoad", "function qnDocEnvLoad(const Path: String): Boolean;", &ScNative<&StdDocEnvLoad>},
    {"qnDocEnvSave", "function qnDocEnvSave(const Path: String): Boolean;", &ScNative<&StdDocEnvSave>},
    {"qnCacheSet", "procedure qnCacheSet(const DocPath: String; const Value: String; Expiration: Integer);",
     &ScNative<&qnCacheSet>},
    {"qnFileSetAge", "procedure qnFileSetAge(const Path: String; t: Double);", &ScNative<&qnFileSetAge>},
    {"qnFileAge", "function qnFileAge(const Path: String): Double;", &ScNative<&qnFileAge>},
    {"qnFileSize", "function qnFileSize(const Path: String): Cardinal;", &ScNative<&qnFileSize>},
    {"qnExtractFileName", "function qnExtractFileName(const Path: String): String;", &ScNative<&qnExtractFileName>},
    {"qnExtractFilePath", "function qnExtractFilePath(const Path: String): String;", &ScNative<&qnExtractFilePath>},
    {"qnExtractFileExt", "function qnExtractFileExt(const Path: String): String;", &ScNative<&qnExtractFileExt>},
    {"qnChangeFileExt", "function qnChangeFileExt(const Path,Ext: String): String;", &ScNative<&qnChangeFileExt>},
    {"qnGetDirList", "function qnGetDirList(const Path: String; const Mask: String): String;",
     &ScNative<&qnGetDirList>},
    {"qnSpecDir", "function qnSpecDir(const Id: String): String;", &ScNative<&qnSpecDir>},
    {"qnResolvePath", "function qnResolvePath(const Path: String): String;", &ScNative<&qnResolvePath>},
    {"qnManifest", "procedure qnManifest(const Path: String);", &ScNative<&qnManifest>},
    {"qnStringToFile", "procedure qnStringToFile(const Path,Value: String);", &ScNative<&qnStringToFile>},
    {"qnStringToFile2", "procedure qnStringToFile2(const Path,Value: String);", &ScNative<&qnStringToFile2>},
    {"qnFileToString", "function qnFileToString(const Path: String): String;", &ScNative<&qnFileToString>},
    {"qnToInteger", "function qnToInteger(const S: String; Default: Integer): Integer;", &ScNative<&qnToInteger>},
    {"qnToDouble", "function qnToDouble(const S: String; Default: Double): Double;", &ScNative<&qnToDouble>},
    {"qnExtractDouble", "function qnExtractDouble(const S: String; Default: Double): Double;",
     &ScNative<&qnExtractDouble>},
    {"qnToCurrency", "function qnToCurrency(const S: String; Default: Double): Double;", &ScNative<&qnToCurrency>},
    {"qnToDate", "function qnToDate(const d: String; Default: Integer): Integer;", &ScNative<&qnToDate>},
    {"qnToTime", "function qnToTime(const d: String; Default: Double): Double;", &ScNative<&qnToTime>},
    {"qnToDateTime", "function qnToDateTime(const d: String; Default: Double): Double;", &ScNative<&qnToDateTime>},
    {"qnToBoolean", "function qnToBoolean(const S: String; Default: Boolean): Boolean;", &ScNative<&qnToBoolean>},
    {"qnToColor", "function qnToColor(const S: String; Default: Cardinal): Cardinal;", &ScNative<&qnToColor>},
    {"qnRgbColor", "function qnRgbColor(r,g,b: Byte): Cardinal;", &ScNative<&qnRgbColor>},
    {"qnDateTimeToStr", "function qnDateTimeToStr(const t: Double): String;", &ScNative<&qnDateTimeToStr>},
    {"qnDateTimeToStr2", "function qnDateTimeToStr2(const t: Double): String;", &ScNative<&qnDateTimeToStr2>},
    {"qnFormatDateTime", "function qnFormatDateTime(const Format: String; t: Double): String;",
     &ScNative<&StdFormatDateTime>},
    {"qnFormatNumber", "function qnFormatNumber(const Format: String; Value: Double): String;",
     &ScNative<&StdFormatNumber>},
    {"qnCurrencyToStr", "function qnCurrencyToStr(d: Double): String;", &ScNative<&qnCurrencyToStr>},
    {"qnDoubleToStr", "function qnDoubleToStr(d: Double): String;", &ScNative<&qnDoubleToStr>},
    {"qnBooleanToStr", "function qnBooleanToStr(b: Boolean): String;", &ScNative<&qnBooleanToStr>},
    {"qnColorToStr", "function qnColorToStr(Value: Cardinal): String;", &ScNative<&qnColorToStr>},
    {"qnToday", "function qnToday: Integer;", &ScNative<&qnToday>},
    {"qnTickCount", "function qnTickCount: Cardinal;", &ScNative<&qnTickCount>},
    {"qnUnixTime", "function qnUnixTime: String;", &ScNative<&qnUnixTime>},
    {"qnNow", "function qnNow: Double;", &ScNative<&qnNow>},
    {"qnTime", "function qnTime: Double;", &ScNative<&qnTime>},
    {"qnMoveDate", "function qnMoveDate(Value,dy,dm,dd: Integer): Integer;", &ScNative<&qnMoveDate>},
    {"qnSetDate", "function qnSetDate(Value,y,m,d: Integer): Integer;", &ScNative<&qnSetDate>},
    {"qnYear", "function qnYear(Value: Integer): Integer;", &ScNative<&qnYear>},
    {"qnMonth", "function qnMonth(Value: Integer): Integer;", &ScNative<&qnMonth>},
    {"qnDay", "function qnDay(Value: Integer): Integer;", &ScNative<&qnDay>},
    {"qnDaysBetween", "function qnDaysBetween(d1,d2: Integer): Integer;", &ScNative<&qnDaysBetween>},
    {"qnDaysToAge", "function qnDaysToAge(d: Integer): String;", &ScNative<&qnDaysToAge>},
    {"qnMonthsBetween", "function qnMonthsBetween(d1,d2: Integer): Integer;", &ScNative<&qnMonthsBetween>},
    {"qnYearsBetween", "function qnYearsBetween(d1,d2: Integer): Integer;", &ScNative<&qnYearsBetween>},
    {"qnYearOf", "function qnYearOf(d: Integer): Integer;", &ScNative<&qnYearOf>},
    {"qnMonthOf", "function qnMonthOf(d: Integer): Integer;", &ScNative<&qnMonthOf>},
    {"qnAge", "function qnAge(d1,d2: Integer): Integer;", &ScNative<&qnAge>},
    {"qnSubstitute", "function qnSubstitute(const S: String; const Rules: TStrings): String;",
     &ScNative<&qnSubstitute>},
    {"qnFilterChars", "function qnFilterChars(const S: String; c: TCharSet): String;", &ScNative<&qnFilterChars>},
    {"qnGetScreenSize", "procedure qnGetScreenSize(var w,h: Integer);", &ScNative<&StdGetScreenSize>},
    {"qnUserName", "function qnUserName: String;", &ScNative<&qnUserName>},
    {"qnComputerName", "function qnComputerName: String;", &ScNative<&qnComputerName>},
    {"qnDumpBoolean", "function qnDumpBoolean(var X: Boolean): String;", &ScNative<&qnDumpBoolean>},
    {"qnLowerCase", "function qnLowerCase(const S: String): String;", &ScNative<&qnLowerCase>},
    {"qnUpperCase", "function qnUpperCase(const S: String): String;", &ScNative<&qnUpperCase>},
    {"qnTrim", "function qnTrim(const S: String): String;", &ScNative<&qnTrim>},
    {"qnUnCzech", "function qnUnCzech(const S: String): String;", &ScNative<&qnUnCzech>},
    {"qnMakeIdentifier", "function qnMakeIdentifier(const S: String): String;", &ScNative<&qnMakeIdentifier>},
    {"qnSameText", "function qnSameText(const S1,S2: String): Boolean;", &ScNative<&qnSameText>},
    {"qnReplaceText", "function qnReplaceText(const S,OldPattern,NewPattern: String): String;",
     &ScNative<&StdReplaceText>},
    {"qnAdjustSpaces", "function qnAdjustSpaces(const S: String): String;", &ScNative<&qnAdjustSpaces>},
    {"qnNormalizeSpaces", "function qnNormalizeSpaces(const S: String): String;", &ScNative<&qnNormalizeSpaces>},
    {"qnStringPreview", "function qnStringPreview(const S: String; MaxLength: Integer): String;",
     &ScNative<&qnStringPreview>},
    {"qnStartsWith", "function qnStartsWith(const S,Mask: String): Boolean;", &ScNative<&qnStartsWith>},
    {"qnEndsWith", "function qnEndsWith(const S,Mask: String): Boolean;", &ScNative<&qnEndsWith>},
    {"qnClipboardGetText", "function qnClipboardGetText: String;", QN_STD_QUERY(ClipboardGetText, "")},
    {"qnClipboardSetText", "procedure qnClipboardSetText(const S: String);", QN_STD_QUERY(ClipboardSetText, "")},
    {"qnClipboardGetTextW", "function qnClipboardGetTextW: WideString;", QN_STD_QUERY(ClipboardGetTextW, "")},
    {"qnClipboardSetTextW", "procedure qnClipboardSetTextW(const S: WideString);",
     QN_STD_QUERY(ClipboardSetTextW, "")},
    {"qnClipboardClear", "procedure qnClipboardClear", QN_STD_QUERY(ClipboardClear, "")},
    {"qnUtf8ToAnsi", "function qnUtf8ToAnsi(const S: String): String;", &ScNative<&qnUtf8ToAnsi>},
    {"qnRegExp", "function qnRegExp(const S,Expression,Template: String): String;", &ScNative<&qnRegExp>},
    {"qnRegExpMatch", "function qnRegExpMatch(const S,Expression: String): Boolean;", &ScNative<&qnRegExpMatch>},
    {"qnMd5", "function qnMd5(const S: String): String;", &ScNative<&qnMd5>},
    {"qnComputeMd5Crypt", "function qnComputeMd5Crypt(const Salt,Password: String): String;",
     &ScNative<&qnComputeMd5Crypt>},
    {"qnMd5File", "function qnMd5File(const Path: String): String;", &ScNative<&qnMd5File>},
    {"qnParamCount", "function qnParamCount: Integer;", &ScNative<&qnParamCount>},
    {"qnParamItem", "function qnParamItem(n: Integer): String;", &ScNative<&qnParamItem>},
    {"qnNextToken", "function qnNextToken(var S: String; Separator: Char): String;", &ScNative<&qnNextToken>},
    {"qnSemicolonValue", "function qnSemicolonValue(const Name,S: String): String;", &ScNative<&qnSemicolonValue>},
    {"qnExec", "function qnExec(const Application,CommandLine: String; Suspended: Boolean): Integer;",
     &ScNative<&StdExec>},
    {"qnExecResume", "function qnExecResume(h: Cardinal): Boolean;", &ScNative<&qnExecResume>},
    {"qnExecCmd", "function qnExecCmd(const CommandLine: String; var Pid: Integer): Integer;",
     &ScNative<&qnExecCmd>},
    {"qnWaitCmd", "function qnWaitCmd(Pid: Integer; var ExitCode: Integer): Boolean;", &ScNative<&qnWaitCmd>},
    {"qnRestartApp", "function qnRestartApp: Boolean;", &ScNative<&qnRestartApp>},
    {"qnJavaBin", "function qnJavaBin: String;", &ScNative<&qnJavaBin>},
    {"qnUpgrade",
     "procedure qnUpgrade(const NewFileName,BackupFileName,TargetFileName: String; Chain: Boolean);",
     QN_STD_SERVICE(Upgrade, "qnUpgrade")},
    {"qnKeyEscape", "function qnKeyEscape: Boolean;", QN_STD_QUERY(KeyEscape, "")},
    {"qnKeyShift", "function qnKeyShift: Boolean;", QN_STD_QUERY(KeyShift, "")},
    {"qnKeyAlt", "function qnKeyAlt: Boolean;", QN_STD_QUERY(KeyAlt, "")},
    {"qnKeyControl", "function qnKeyControl: Boolean;", QN_STD_QUERY(KeyControl, "")},
    {"qnButtonLeft", "function qnButtonLeft: Boolean;", QN_STD_QUERY(ButtonLeft, "")},
    {"qnButtonRight", "function qnButtonRight: Boolean;", QN_STD_QUERY(ButtonRight, "")},
    {"qnExecuteFile", "function qnExecuteFile(const Path, Verb: String; ShowCommand: Integer): Integer;",
     &ScNative<&qnExecuteFile>},
    {"qnExecuteFile2", "function qnExecuteFile2(const Path, Params, Wd: String; ShowCommand: Integer): Integer;",
     &ScNative<&qnExecuteFile2>},
    {"qnExecuteFileW", "function qnExecuteFileW(const Path, Params, Wd: String; ShowCommand: Integer): Integer;",
     QN_STD_SERVICE(ExecuteFileW, "qnExecuteFileW")},
    {"qnShowHelp", "procedure qnShowHelp(const HelpPath: String);", QN_STD_SERVICE(ShowHelp, "qnShowHelp")},
    {"qnDumpReference", "function qnDumpReference(const Path: String): Boolean;", &ScNative<&StdDumpReference>},
    {"qnPlaySound", "procedure qnPlaySound(const Name: String);", QN_STD_QUERY(PlaySound, "")},
    {"qnSendMail",
     "function qnSendMail(const Subject,Text,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): Boolean;",
     &ScNative<&qnSendMail>},
    {"qnMakeCall", "function qnMakeCall(const Address: String): Boolean;", &ScNative<&qnMakeCall>},
    {"qnMail",
     "function qnMail(const Subject,Text,ContentType,FromAddr,ToAddr,AttachmentPath,AttachmentName: String): "
     "Boolean",
     &ScNative<&qnMail>},
    {"qnShowTrace", "procedure qnShowTrace;", QN_STD_SERVICE(ShowTrace, "qnShowTrace")},
    {"qnShowTraceAt", "procedure qnShowTraceAt(const Place: String);", QN_STD_SERVICE(ShowTraceAt, "qnShowTraceAt")},
    {"qnSplashStart", "procedure qnSplashStart;", QN_STD_SERVICE(SplashStart, "qnSplashStart")},
    {"qnSplashEnd", "procedure qnSplashEnd;", QN_STD_SERVICE(SplashEnd, "qnSplashEnd")},
    {"qnAnimate", "procedure qnAnimate(const S: String; Percent: Integer);", &ScNative<&qnAnimate>},
    {"qnPowerSave", "function qnPowerSave(RamAlive,Query: Boolean): Boolean;", QN_STD_QUERY(PowerSave, "")},
    {"qnLfsCheck", "procedure qnLfsCheck;", &ScNative<&qnLfsCheck>},
    {"qnGetAssociate", "procedure qnGetAssociate(const Ext: String; var ClassName,Command: String);",
     &ScNative<&qnGetAssociate>},
    {"qnSetAssociate", "procedure qnSetAssociate(const Ext,ClassName,Command: String);", &ScNative<&qnSetAssociate>},
    {"qnBugStackFrame", "function qnBugStackFrame: String;", QN_STD_SERVICE(BugStackFrame, "qnBugStackFrame")},
    {"qnBugScriptStackFrame", "function qnBugScriptStackFrame: String;",
     QN_STD_SERVICE(BugScriptStackFrame, "qnBugScriptStackFrame")},
    {"qnDdeClientCall",
     "function qnDdeClientCall(const ServiceName,Path,Params,Message: String; Wait: Boolean): Boolean;",
     QN_STD_SERVICE(DdeClientCall, "qnDdeClientCall")},
    {"qnUnTag", "function qnUnTag(const S: String): String;", &ScNative<&qnUnTag>},
    {"qnExtractFileExt", "function qnExtractFileExt(const Path: String): String;", &ScNative<&qnExtractFileExt>},
    {"qnClearAllCache", "procedure qnClearAllCache;", &ScNative<&qnClearAllCache>},
    {"crEncode", "function crEncode(const S,Token: String): String;", &ScNative<&crEncode>},
    {"crDecode", "function crDecode(const S,Token: String): String;", &ScNative<&crDecode>},
    {"crHide", "function crHide(const S,Token: String): String;", &ScNative<&crHide>},
    {"crAdviceToken", "function crAdviceToken(const Token: String): String;", &ScNative<&crAdviceToken>},
};
// Other units see the table as an array of unknown size and can't measure it, so the count is
// exported from here, where the array is complete. It follows the table by itself when entries
// come or go.
const int StdFunctionCount = static_cast<int>(std::size(StdFunctions));

// Order matters: the names TCharSet and TStrings go in ahead of the functions, because the
// declarations of qnFilterChars and qnSubstitute mention them. A new type used by a declaration
// belongs before the loop as well.
void TQnStd::RegisterScriptMembers(TQnScriptRegistrar& Registrar) {
  TQnObject::RegisterScriptMembers(Registrar);
  Registrar.RegisterType("TCharSet", kCharSetType);
  Registrar.RegisterDoubleConst("qnEpsilon", 1e-10);
  // By the IEEE rules a NaN is unequal to everything, itself included, so a value is to be tested
  // with qnIsNan and not by comparing it with this constant.
  Registrar.RegisterDoubleConst("qnNan", kQnNan);
  // qnSubstitute takes a TStrings: a script that does not use Classes still
  // compiles.
  Registrar.RegisterHostClass(TStrings::StaticClass());
  // Goes through the table from first to last, so its order is the order of registration, and a
  // name that stands there twice is handed over twice.
  for (int i = 0; i < StdFunctionCount; ++i)
    Registrar.RegisterFunction(StdFunctions[i].Name, StdFunctions[i].Declaration, *StdFunctions[i].Adapter);
}

namespace {

// One class is enough: the functions, the types and the constants all hang on the registration
// method of TQnStd.
void InitializeStds() { RegisterScriptClasses({&qnScriptClassOf<TQnStd>}); }

}  // namespace

// The fields are the unit's name, its initialiser and its finaliser. The last is null because this
// unit has nothing to undo at the end; in particular it leaves StdHooks as the other units filled
// it.
const TQnUnit qnStdsUnit = {"qnStds", InitializeStds, nullptr};

}  // namespace qn
