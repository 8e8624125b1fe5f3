// A server's bytes through a datobot connection's packet reader and the
// handling of job replies: the stream is cut at points the input chooses
// and fed piece by piece, as reads of the socket come; the reader frames
// packets (the 0x32 0x00 start, the 36-byte header and the 16 more of a
// binary chunk, garbage skipped, lengths over the limit refused), inflates
// compressed payloads and dispatches them to the handlers of ids 1 (an XML
// job) and 2 (a binary one). Each reply that completes is then taken as a
// synchronous request takes it: the XML merged into a data document, errors
// collected, binary chunks joined.
//
// Input: the first byte gives the number of cut points (mod 8), each taken
// from the next two bytes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/net/qnDatobotRequests.h"
#include "qn/net/qnDatobots.h"

namespace {

using qn::fuzz::qnFuzzTry;

void TakeReplies(qn::TQnDatobot& Connection, qn::TQnHandle Xml, qn::TQnHandle Binary) {
  if (auto* r = qn::qnObjectFromHandle<qn::TSimpleRequest>(Xml); r && r->Done) {
    qn::TQnDocument data(qn::qnNoOwner);
    data.SetXmlString("<data><old/></data>");
    qnFuzzTry<qn::Exception>([&] { qn::qnXmlReplyResult(&Connection, "job", *r, &data, 0); });
    qn::TQnDocument dummy(qn::qnNoOwner);
    dummy.SetXmlString("<dummy/>");
    qnFuzzTry<qn::Exception>([&] { qn::qnXmlReplyResult(&Connection, "job", *r, &dummy, 0); });
  }
  if (auto* r = qn::qnObjectFromHandle<qn::TSimpleRequest>(Binary); r && r->Done) {
    std::string bytes;
    qnFuzzTry<qn::Exception>([&] { qn::qnBinaryReplyResult(*r, bytes); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  qn::qnInitializeUnits({qn::qnDatobotsUnit});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  std::size_t at = 1;
  std::vector<std::size_t> cuts;
  for (int i = 0; i < Data[0] % 8 && at + 1 < Size; ++i, at += 2) cuts.push_back(Data[at] * 256u + Data[at + 1]);
  const std::string_view stream(reinterpret_cast<const char*>(Data) + at, Size - at);

  auto connection = std::make_unique<qn::TQnDatobot>(qn::qnNoOwner);
  auto* xml = new qn::TSimpleRequest(connection.get(), 0, 1);
  auto* binary = new qn::TSimpleRequest(connection.get(), 0, 2);
  binary->ExpectsBinary = true;
  binary->ExpectedSize = 100;
  const qn::TQnHandle xmlHandle = xml->Handle(), binaryHandle = binary->Handle();
  std::size_t from = 0;
  cuts.push_back(stream.size());
  for (const std::size_t cut : cuts) {
    const std::size_t to = std::min(stream.size(), std::max(from, cut));
    try {
      connection->ReceiveBytes(stream.substr(from, to - from));
    } catch (const qn::EDatobotPacket&) {
      // A length over the limit: the connection would drop the stream here.
    }
    from = to;
  }
  // Bytes that cannot start a packet end a pass; the passes the timer would
  // make read on behind them, each one dropping or dispatching something.
  for (std::size_t left = connection->ReceiveBuffered(); left >= qn::kDatobotHeaderSize;) {
    try {
      connection->ProcessInput();
    } catch (const qn::EDatobotPacket&) {
    }
    const std::size_t now = connection->ReceiveBuffered();
    if (now == left) break;
    left = now;
  }
  TakeReplies(*connection, xmlHandle, binaryHandle);
  return 0;
}
