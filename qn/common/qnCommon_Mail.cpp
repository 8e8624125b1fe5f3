// See qnCommon_Mail.h.
#include "qn/common/qnCommon_Mail.h"

#include <iterator>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Processes.h"

namespace qn {

// Mail leaves either through the SMTP hook or through the desktop's xdg-email, and calls go to
// xdg-open. The desktop routes run a child program through qnRunProgram and judge it by its exit
// code. For mail that code is mapped to a mail-client error number, then to a name for the
// exception text; a failed call just returns false.
TQnSmtpSend SmtpSendHook = nullptr;

namespace {

// The mail-client error codes of the standard that have names.
const char* const ErrorNames[] = {
    nullptr,                     nullptr,                    "FAILURE",
    "LOGON_FAILURE",             "DISK_FULL",                "INSUFFICIENT_MEMORY",
    "ACCESS_DENIED",             nullptr,                    "TOO_MANY_SESSIONS",
    "TOO_MANY_FILES",            "TOO_MANY_RECIPIENTS",      "ATTACHMENT_NOT_FOUND",
    "ATTACHMENT_OPEN_FAILURE",   "ATTACHMENT_WRITE_FAILURE", "UNKNOWN_RECIPIENT",
    "BAD_RECIPTYPE",             "NO_MESSAGES",              "INVALID_MESSAGE",
    "TEXT_TOO_LARGE",            "INVALID_SESSION",          "TYPE_NOT_SUPPORTED",
    "AMBIGUOUS_RECIPIENT",       "MESSAGE_IN_USE",           "NETWORK_FAILURE",
    "INVALID_EDITFIELDS",        "INVALID_RECIPS",           "NOT_SUPPORTED",
};

// These values index ErrorNames, so both must change together.
constexpr int MailSuccess = 0;
constexpr int MailFailure = 2;
constexpr int MailAttachmentNotFound = 11;
constexpr int MailAttachmentOpenFailure = 12;
constexpr int MailNotSupported = 26;

// Stored as UTF-8 and converted to code page 1250 at each use.
const char* const WaitCaption = "Čekání na podřízenou úlohu...";

}  // namespace

bool qnSendMail(const std::string& Subject, const std::string& Text, const std::string& FromAddr,
                const std::string& ToAddr, const std::string& AttachmentPath,
                const std::string& AttachmentName) {
  if (!SmtpSendHook) throw Exception("Method SendSimpleMail not implemented/linked");
  // The order follows the hook's signature: Subject fills Host, AttachmentPath Recipients and
  // FromAddr Body. All six are strings, so the compiler would not notice a swap.
  SmtpSendHook(Subject, Text, AttachmentPath, ToAddr, AttachmentName, FromAddr);
  return true;
}

std::string qnMailErrorName(int Code) {
  // Null entries take the numeric form as well: 7 lies inside the table but gives "#7 (...)",
  // while 26 is the last index.
  if (Code >= 0 && Code < static_cast<int>(std::size(ErrorNames)) && ErrorNames[Code])
    return ErrorNames[Code];
  return "#" + std::to_string(Code) + " (" + qnSysErrorMessage(Code) + ")";
}

int qnMailErrorOfXdgEmail(int ExitCode) {
  switch (ExitCode) {
    case 0: return MailSuccess;
    case 2: return MailAttachmentNotFound;  // a file passed does not exist
    case 3: return MailNotSupported;        // no mail client to be found
    case 5: return MailAttachmentOpenFailure;  // a file passed cannot be read
    case -1: return MailNotSupported;       // xdg-email itself is missing
    default: return MailFailure;            // bad arguments, the client failed
  }
}

bool qnMail(const std::string& Subject, const std::string& Text, const std::string& /*ContentType*/,
            const std::string& /*FromAddr*/, const std::string& ToAddr,
            const std::string& AttachmentPath, const std::string& /*AttachmentName*/) {
  // "--utf8" tells xdg-email that what follows is UTF-8; qnRunProgram
  // converts every argument to it.
  std::vector<std::string> argv = {"xdg-email", "--utf8", "--subject", Subject, "--body", Text};
  if (!AttachmentPath.empty()) {
    argv.push_back("--attach");
    // The round trip drops "FILE:" and turns "\" into "/", yet stays in code page 1250 because
    // qnRunProgram converts the arguments itself.
    argv.push_back(qnSystemPath(qnNativePath(AttachmentPath)));
  }
  if (!ToAddr.empty()) argv.push_back(ToAddr);
  int exitCode = 0, error = 0;
  const bool started = qnRunProgram(argv, qnUtf8ToCp1250(WaitCaption), exitCode, error);
  // exitCode starts at 0, which would read as success, so a failed start is passed as -1. Exit
  // code 3 becomes 26 and raises "Error sending mail (NOT_SUPPORTED)".
  const int code = qnMailErrorOfXdgEmail(started ? exitCode : -1);
  if (code != MailSuccess) throw Exception("Error sending mail (" + qnMailErrorName(code) + ")");
  return true;
}

bool qnMakeCall(const std::string& Address) {
  // A telephone URI allows digits, letters and a few marks; anything else,
  // blanks included, is percent-encoded.
  static const char Hex[] = "0123456789ABCDEF";
  std::string uri = "tel:";
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127; a blank, 0x20, becomes
  // "%20".
  for (unsigned char c : Address) {
    if (qnIsDigitChar(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        std::string_view("+-.()*#;=,/").find(c) != std::string_view::npos) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += Hex[c >> 4];
      uri += Hex[c & 15];
    }
  }
  try {
    int exitCode = 0, error = 0;
    return qnRunProgram({"xdg-open", uri}, qnUtf8ToCp1250(WaitCaption), exitCode, error) &&
           exitCode == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qn
