// Script functions of the common unit: mail and telephony.
//
// qnSendMail speaks SMTP itself (qnSimpleSmtp). qnMail hands the message to
// the desktop's mail client through xdg-email, where the user sees, edits and
// sends it; qnMakeCall hands a "tel:" URI to xdg-open, whose handler dials.
//
// Traps: xdg-email only opens the client's compose window, so whether the user
// then sends or cancels cannot be seen: qnMail answers true once the client
// took the message. It has no content type and no attachment name either:
// the message type is not passed and an attachment shows its own file name.
// Both wait for the tool in the common wait loop (events go on).
#pragma once

#include <string>

namespace qn {

// The SMTP client qnSendMail sends through: SendSimpleMail, filled in by the
// SMTP unit (qnSimpleSmtpUnit), so that a program that does not start it
// (the script runner) leaves libcurl and its TLS stack unloaded.
using TQnSmtpSend = void (*)(const std::string& Host, const std::string& Subject,
                             const std::string& Recipients, const std::string& From,
                             const std::string& ContentType, const std::string& Body);
extern TQnSmtpSend SmtpSendHook;

// Sends through SmtpSendHook. The parameters keep the names scripts declare
// them with, but serve as: SMTP host, subject, body text, sender, recipients,
// content type (there is no attachment). True, or raises ESmtpError; without
// the SMTP unit "Method SendSimpleMail not implemented/linked".
bool qnSendMail(const std::string& Subject, const std::string& Text, const std::string& FromAddr,
                const std::string& ToAddr, const std::string& AttachmentPath,
                const std::string& AttachmentName);

// Opens the mail client's compose window with Subject, Text, ToAddr (when not
// empty) and the attachment AttachmentPath (when not empty). ContentType,
// FromAddr and AttachmentName have no counterpart (see above). True once the
// client has the message; otherwise raises "Error sending mail (" + name +
// ")" with the name of the mail client's error code (qnMailErrorName).
bool qnMail(const std::string& Subject, const std::string& Text, const std::string& ContentType,
            const std::string& FromAddr, const std::string& ToAddr,
            const std::string& AttachmentPath, const std::string& AttachmentName);
// The name of a mail-client error code ("FAILURE", "LOGON_FAILURE", ...), or
// "#" + code + " (" + the system's text for it + ")" for a code without one.
std::string qnMailErrorName(int Code);
// The mail-client error code of an exit code of xdg-email; -1 for a start
// that failed.
int qnMailErrorOfXdgEmail(int ExitCode);

// Hands "tel:" + Address to the desktop's handler; true when it took it.
// Never raises.
bool qnMakeCall(const std::string& Address);

}  // namespace qn
