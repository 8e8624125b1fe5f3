// Script functions of the common unit: mail and telephony.
//
// qnSendMail speaks SMTP itself (qnSimpleSmtp). qnMail hands the message to
// the desktop's mail client through xdg-email, where the user sees, edits and
// sends it; qnMakeCall hands a "tel:" URI to xdg-open, whose handler dials.
#pragma once

#include <string>

namespace qn {

// Sends through SendSimpleMail. The parameters keep the names scripts declare
// them with, but serve as: SMTP host, subject, body text, sender, recipients,
// content type (there is no attachment). True, or raises ESmtpError.
bool qnSendMail(const std::string& Subject, const std::string& Text, const std::string& FromAddr,
                const std::string& ToAddr, const std::string& AttachmentPath,
                const std::string& AttachmentName);

}  // namespace qn
