// Network replies from outside: the pieces of the input (cut at zero bytes)
// are an HTTP reply's header lines and body chunks, a discovery answer, and
// a line-protocol reply read into elements of a document and into name=value
// lines. None of the readers may raise on any input but the document's own
// refusal of an element name, and each must keep its bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnNets.h"

namespace {

using qn::fuzz::qnFuzzCheck;
using qn::fuzz::qnFuzzTry;

void ReadHttp(const std::string& Headers, const std::string& Body) {
  qn::TQnHttpReply reply;
  std::size_t start = 0;
  while (start <= Headers.size()) {
    const std::size_t end = Headers.find('\n', start);
    reply.Header(std::string_view(Headers).substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The status line is told by its protocol name in any case, as a server
  // may write it.
  qnFuzzCheck(reply.Status.empty() || qn::qnStartsWith(reply.Status, "HTTP/"), "status line kept", reply.Status);
  // A length refused at its header is the reply's error.
  qnFuzzCheck(!reply.BadLength || !reply.Error().empty(), "invalid length is an error", Headers);
  for (std::size_t at = 0; at < Body.size(); at += 7) reply.Append(std::string_view(Body).substr(at, 7));
  qnFuzzCheck(reply.Body() == Body, "body kept whole", reply.Body(), Body);
}

void ReadDiscovery(const std::string& Datagram) {
  const std::string entry = qn::qnDiscoveryEntry(Datagram, "4321");
  qnFuzzCheck(entry.size() <= Datagram.size() + 1, "entry from the datagram", entry, Datagram);
}

void ReadLineReply(const std::string& Reply, const std::string& Record) {
  qn::TQnDocument response(qn::qnNoOwner);
  response.SetXmlString("<r/>");
  response.DocAccessRoot();
  response.BeginUpdate();
  qn::qnNetReplyToElements(Reply, &response, "rec", Reply.size() % 2 == 0, Reply.size() % 3 == 0);
  // A record name from a request may be refused by the document.
  qnFuzzTry<qn::Exception>([&] { qn::qnNetReplyToElements(Reply, &response, Record, false, true); });
  response.EndUpdate();
  qn::TStringList lines;
  qn::qnLineReplyToStrings(Reply, lines);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  ReadHttp(input.Part(0), input.Part(1));
  ReadDiscovery(input.Part(2));
  ReadLineReply(input.Part(3), input.Part(4));
  return 0;
}
