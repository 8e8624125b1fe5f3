// The document loader's seam for "http:" URLs. LoadUrlDirect reads them
// through LoadHttpHook, which the loader's unit (qnDocsUnit) fills with
// LoadHttpUrl: the HTTP client (libcurl and its TLS stack) is linked only
// into programs that start the unit, not into every program that parses a
// document. Unset, an "http:" URL raises "Method LoadHttpUrl not
// implemented/linked".
#pragma once

#include <string>

namespace qn {

using TQnLoadHttp = std::string (*)(const std::string& URL);
extern TQnLoadHttp LoadHttpHook;

}  // namespace qn
