// DDE on this platform: other programs drive the client, and scripts drive
// other programs, through the D-Bus session bus.
//
// A DDE service name becomes the bus name "org.qnclient.dde." followed by
// the name in lower case (DDE names ignore case) with each byte outside
// [a-z0-9], and a leading digit, written "_" and two hex digits ("Test Svc"
// is "org.qnclient.dde.test_20svc"). The conversation "ClientCall" is the
// object "/ClientCall" with the interface "org.qnclient.Dde" and its one
// method Execute(s), which carries the macro as UTF-8 and answers with an
// empty reply.
//
// One bus connection, the session bus, opened at the first call (never at
// the unit's start) serves the server and the client alike, so a script
// calling its own service is answered at once. Without a bus, with a name
// too long for the bus or one held by another program, the server is not
// made (a trace line says why) and client calls answer False.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/rtlUnits.h"

namespace qn {

// The bus name of a DDE service name; "" when it would pass the bus's 255
// characters.
std::string qnDdeBusName(const std::string& Service);

// Macros over this many bytes (UTF-8) get an error reply; the server
// measures a macro before it converts it, and the client sends none longer.
constexpr size_t kQnDdeMacroLimit = 1024 * 1024;

// A macro as it came over the bus (UTF-8): False when it is over
// kQnDdeMacroLimit bytes; otherwise Macro takes it in code page 1250 with
// every line break written CR LF.
bool qnDdeDecodeMacro(std::string_view Utf8, std::string& Macro);

// Called with each macro received (code page 1250, line breaks CR LF).
using TQnDdeMacroHandler = std::function<void(const std::string& Macro)>;

// Serves the conversation under Service and hands macros to Handler. Does
// nothing when a server exists already (the first name wins) or Service is
// empty. True when the server runs afterwards.
bool DdeServerInit(const std::string& Service, TQnDdeMacroHandler Handler);
// The service name the server runs under; "" without a server.
std::string qnDdeServiceName();

// The desktop window's handling of a macro: the lines joined with CR LF and
// trimmed become the window's pending command, which the next idle pass
// gives the desktop script's "On_Dde_Message".
void DesktopDdeMacro(const std::string& Macro);

// Sends Message to the service ServiceName; False at once for a Message
// over kQnDdeMacroLimit bytes. When the service has no owner
// and Path is given, starts Path (made absolute) with Params and waits up to
// 15 s for the service. Wait: waits up to 30 s for the answer, True only for
// a reply; otherwise True once the message is sent.
bool qnDdeClientCall(const std::string& ServiceName, const std::string& Path, const std::string& Params,
                     const std::string& Message, bool Wait);

// Fills DesktopServices.DdeServerInit (with DesktopDdeMacro) and the
// standard library's qnDdeClientCall.
extern const TQnUnit qnDdesUnit;

}  // namespace qn
