// Process hooks of the common unit, and the small services that wrap them:
// trace hand-off, progress, document loading, relative URIs. Waits, the
// wait cursor, the program's closing and the deferred-free list are
// qnWaits.h.
//
// The common unit sits below everything, yet needs services only higher units
// have; those units fill these hooks in their own initialisation (or while a
// window lives). An unset hook makes its caller do nothing, return its input,
// poll by itself or, for the loader, raise.
//
// Threads: the hooks and the base URL are written on the main thread only
// and have no lock. The trace routines are also entered from worker threads:
// TraceHook is read atomically, and the sink behind it must accept
// concurrent calls.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace qn {

class TStrings;

using TQnDocLoadFromURL = std::string (*)(const std::string& URL, bool FromCache);
using TQnResolveUriHook = std::string (*)(const std::string& RelUri, const std::string& BaseUri);
using TQnTraceHook = void (*)(const std::string& Msg, int Level);
using TQnAnimateHook = std::function<void(const std::string& Text, int Percent)>;

// Filled by the document cache unit with the cached loader.
extern TQnDocLoadFromURL DocLoadFromURL;
// Filled by the document unit with its URI resolver.
extern TQnResolveUriHook ResolveUriHook;
// Filled by the trace unit with its sink. Level 0 is a line, +1 opens a level,
// -1 closes one, kTraceClear (with an empty text) clears the trace.
extern std::atomic<TQnTraceHook> TraceHook;
// The splash screen's or the modal wait window's progress display.
extern TQnAnimateHook AnimateHook;
// The desktop window's progress display (status bar).
extern TQnAnimateHook DesktopAnimateHook;
// Set for switch "H": the loader hook reads past the document cache.
extern std::atomic<bool> NoUrlCache;

// The login prompt of database connections, filled by the login dialog unit.
// Caption names the connection (its trimmed caption, or "<" + its name +
// ">"); Params are its name=value parameters, of which "USER_NAME",
// "PASSWORD" and "ROLE" are shown and, on OK, written back. True on OK;
// otherwise Params stay as they were.
using TQnDbLoginHook = bool (*)(const std::string& Caption, TStrings* Params);
extern TQnDbLoginHook DbLoginHook;

constexpr int kTraceClear = 2147483647;

// The text of a document URL through DocLoadFromURL, with the wait cursor on
// meanwhile. Without the hook raises "Method DocLoadFromURL not
// implemented/linked"; loader errors pass on.
std::string qnLoadDocument(const std::string& URL, bool FromCache);
// Path resolved against Base, or against the base URL when Base is empty;
// Path unchanged without ResolveUriHook.
std::string qnResolveRelative(const std::string& Path, const std::string& Base);
std::string qnGetBaseUrl();
// Ignores an empty S.
void qnSetBaseUrl(const std::string& S);

// Hands Msg to the trace sink: a leading ESC clears the trace, a leading "+"
// opens and "-" closes a level (the mark is dropped). Empty Msg: nothing.
void qnTrace(const std::string& Msg);
// Hand Msg as it stands, as a line that opens / closes a level.
void qnTraceBegin(const std::string& Msg);
void qnTraceEnd(const std::string& Msg);
// Traces S, then shows it with Percent on both progress displays.
void qnAnimate(const std::string& S, int Percent);

// Forgets the base URL: the unit's finalisation, and tests.
void qnClearHookState();

}  // namespace qn
