// See qnCommon_Mail.h.
#include "qn/common/qnCommon_Mail.h"

#include "qn/common/qnSimpleSmtp.h"

namespace qn {

bool qnSendMail(const std::string& Subject, const std::string& Text, const std::string& FromAddr,
                const std::string& ToAddr, const std::string& AttachmentPath,
                const std::string& AttachmentName) {
  SendSimpleMail(Subject, Text, AttachmentPath, ToAddr, AttachmentName, FromAddr);
  return true;
}

}  // namespace qn
