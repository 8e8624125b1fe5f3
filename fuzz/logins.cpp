// A login server's replies through what the client takes from them: the
// greeting's salt, token and challenge (the salt goes into the MD5-crypt of
// the password, the challenge into the response and the obfuscated name),
// and the reply of a successful login: application information, error,
// user properties, password expiry and the rights with their values. The
// first piece of the input (pieces are cut at zero bytes) is the greeting,
// the second the login reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnAffinities.h"
#include "qn/net/qnDatobots.h"

namespace {

using qn::fuzz::qnFuzzTry;

void Greeting(const std::string& Text) {
  qn::TQnDocument reply(qn::qnNoOwner);
  qnFuzzTry<qn::Exception>([&] { reply.SetXmlString(Text); });
  const std::string salt = reply.Values("/*/salt");
  const std::string token = reply.Values("/*/token");
  const std::string challenge = reply.Values("/*/challenge");
  const std::string secret = qn::qnLoginSecret("heslo", salt);
  qn::qnLoginH1(challenge, "uzivatel", secret, token);
  // An empty seed is refused with an exception of its own.
  qnFuzzTry<qn::Exception>([&] { qn::qnUnObfuscate(qn::qnObfuscate("uzivatel", challenge), challenge); });
  qnFuzzTry<qn::Exception>([&] { qn::qnUnObfuscate(challenge, salt); });
}

void LoginReply(const std::string& Text) {
  qn::TQnDocument reply(qn::qnNoOwner);
  qnFuzzTry<qn::Exception>([&] { reply.SetXmlString(Text); });
  qn::TQnAffinity affinity(qn::qnNoOwner);
  affinity.TakeLoginReply(reply);
  affinity.Keywords()->Text();
  if (affinity.AppInfo()) affinity.AppInfo()->XmlString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  qn::qnInitializeUnits({qn::qnDatobotsUnit, qn::qnAffinitiesUnit});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  Greeting(input.Part(0));
  LoginReply(input.Part(1));
  return 0;
}
