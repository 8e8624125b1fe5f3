// One plain-text message to an SMTP server, with the conversions Czech and
// Slovak mail needs: the subject to plain ASCII letters, the body from code
// page 1250 to ISO-8859-2.
//
// Traps: the subject, sender and recipients are written into the message's
// header, so a CR or LF in them would start a header of its own; they are
// replaced by blanks. Texts are code-page-1250 bytes and go out as bytes (the
// transfer encoding is "8bit"), never through UTF-8.
//
// Blocking; any thread (one libcurl handle per call).
#pragma once

#include <string>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlUnits.h"

namespace qn {

// A failed SMTP connection or a reply the server refused with.
QN_EXCEPTION_CLASS(ESmtpError, Exception);

// Sends one message through Host (a name or address, port 25; "host:port"
// names another port). Recipients is an address list ("Name <a@b>, c@d"),
// From one address in either form. ContentType defaults to "text/plain".
// Raises ESmtpError when the connection fails or the server refuses a step.
void SendSimpleMail(const std::string& Host, const std::string& Subject,
                    const std::string& Recipients, const std::string& From,
                    const std::string& ContentType, const std::string& Body);

// Fills qnSendMail's client (SmtpSendHook) with SendSimpleMail.
extern const TQnUnit qnSimpleSmtpUnit;

// The 44 Czech and Slovak letters of code page 1250 to their ISO-8859-2
// codes (in effect Š š Ť ť Ž ž Ľ ľ move); every other byte unchanged.
std::string Cp1250ToIso88592(const std::string& S);
// The diacritics of qnUnCzech removed, except that Ŕ and ŕ stay.
std::string StripDiacritics(const std::string& S);

}  // namespace qn
