// See qnCommon_Hooks.h.
#include "qn/common/qnCommon_Hooks.h"

#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnWaits.h"

namespace qn {

// Hook pointers start out unset, and each wrapper tests its hook before calling it. Progress text
// goes to the trace sink first and then to both displays, while relative addresses fall back on
// one stored base URL.
TQnDocLoadFromURL DocLoadFromURL = nullptr;
std::atomic<bool> NoUrlCache{false};
TQnResolveUriHook ResolveUriHook = nullptr;
std::atomic<TQnTraceHook> TraceHook{nullptr};
TQnAnimateHook AnimateHook;
TQnAnimateHook DesktopAnimateHook;
TQnDbLoginHook DbLoginHook = nullptr;

namespace {

std::string gBaseUrl;

}  // namespace

std::string qnLoadDocument(const std::string& URL, bool FromCache) {
  qnWaitCursorOn();
  try {
    if (!DocLoadFromURL) throw Exception("Method DocLoadFromURL not implemented/linked");
    std::string text = DocLoadFromURL(URL, FromCache);
    qnWaitCursorOff();
    return text;
  } catch (...) {
    // Balances qnWaitCursorOn on failure too, including the missing-hook exception raised inside
    // the try.
    qnWaitCursorOff();
    throw;
  }
}

std::string qnResolveRelative(const std::string& Path, const std::string& Base) {
  if (!ResolveUriHook) return Path;
  return ResolveUriHook(Path, Base.empty() ? gBaseUrl : Base);
}

std::string qnGetBaseUrl() { return gBaseUrl; }

void qnSetBaseUrl(const std::string& S) {
  // An empty S keeps the previous base, so only qnClearHookState empties it.
  if (!S.empty() && S != gBaseUrl) gBaseUrl = S;
}

void qnTrace(const std::string& Msg) {
  const TQnTraceHook hook = TraceHook.load();
  if (!hook || Msg.empty()) return;
  // "+Load" reaches the sink as "Load" with level 1, whereas qnTraceBegin("+Load") would keep the
  // plus.
  switch (Msg[0]) {
    case '\x1b': hook(std::string(), kTraceClear); break;
    case '+': hook(Msg.substr(1), 1); break;
    case '-': hook(Msg.substr(1), -1); break;
    default: hook(Msg, 0);
  }
}

void qnTraceBegin(const std::string& Msg) {
  if (const TQnTraceHook hook = TraceHook.load()) hook(Msg, 1);
}

void qnTraceEnd(const std::string& Msg) {
  if (const TQnTraceHook hook = TraceHook.load()) hook(Msg, -1);
}

void qnAnimate(const std::string& S, int Percent) {
  // A leading mark in S steers the trace here, but the displays receive S with it.
  qnTrace(S);
  if (AnimateHook) AnimateHook(S, Percent);
  if (DesktopAnimateHook) DesktopAnimateHook(S, Percent);
}

void qnClearHookState() { gBaseUrl.clear(); }

}  // namespace qn
