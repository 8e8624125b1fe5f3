// The packet writer and reader of TQnDatobot, and its clock synchronisation.
//
// The reader takes one whole packet at a time out of the receive buffer and
// only then dispatches it, so that a handler may send, wait (reading this
// connection again, re-entrantly) or free the connection; after each dispatch
// it checks that the connection still exists before going on.
#include <algorithm>
#include <limits>

#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/net/qnDatobotPackets.h"
#include "qn/net/qnDatobots.h"

namespace qn {

namespace {

// A payload at least this large that is not whole yet is received into its
// own string (TQnDatobot::FIncoming).
constexpr uint64_t kDirectPayload = 64 * 1024;

int32_t Wrapped(int32_t Counter, uint64_t Add) {
  return static_cast<int32_t>(static_cast<uint32_t>(Counter) + static_cast<uint32_t>(Add));
}

}  // namespace

void TQnDatobot::SendPacket(uint32_t Id, uint8_t Compression, const std::string& Data, uint8_t Flags) {
  if (Active() && !Connected()) SetConnected(true);
  FTxBytes = Wrapped(FTxBytes, Data.size() + 1);
  const int64_t senderTime = FTimeDelta == kDatobotTimeUnknown ? 0 : qnUnixMs(qnNow()) + FTimeDelta;
  SendBytes(qnBuildPacket(Id, Compression, Data, Flags, senderTime));
  FLastSend = Now();
}

void TQnDatobot::SendNullPacket() {
  uint8_t flags = pfKeepAlive;
  const uint32_t now = Now();
  if (now - FLastClockRequest > static_cast<uint32_t>(FTiming.ClockSyncIntervalMs)) {
    FLastClockRequest = now;
    flags |= pfClockSync;
  }
  SendPacket(0, 0, "", flags);
}

void TQnDatobot::DropReceived(std::size_t Count) {
  FReceiveStart += Count;
  if (FReceiveStart == FReceive.size()) {
    FReceive.clear();
    FReceiveStart = 0;
  } else if (FReceiveStart > FReceive.size() / 2) {
    // Read bytes are cut away once they are the larger part, so that many
    // small packets in one large read cost linear time.
    FReceive.erase(0, FReceiveStart);
    FReceiveStart = 0;
  }
}

void TQnDatobot::AppendReceived(std::string_view Bytes) {
  FStreamReceived += Bytes.size();
  if (FIncoming) {
    const std::size_t n = std::min<std::size_t>(FIncomingHeader.PayloadLength - FIncomingPayload.size(), Bytes.size());
    FIncomingPayload.append(Bytes.data(), n);
    Bytes.remove_prefix(n);
    ExpectIncoming();
  } else if (FReceive.size() == FReceiveStart && Bytes.size() >= kDirectPayload) {
    // The socket thread may have read a large packet whole, or most of it,
    // before this thread saw its header: its payload goes into the kept
    // room at once rather than through the receive buffer, which would
    // cost a copy more and a fresh string for the payload each time.
    const TQnPacketFind found = qnScanPacket(Bytes);
    const TQnPacketHeader& h = found.Header;
    if ((found.Kind == TQnPacketScan::NeedMore || found.Kind == TQnPacketScan::Packet) &&
        Bytes.size() >= h.Size() && h.PayloadLength >= kDirectPayload) {
      FReceive.clear();
      FReceiveStart = 0;
      Bytes.remove_prefix(StartIncoming(h, Bytes));
    }
  }
  FReceive.append(Bytes);
}

std::size_t TQnDatobot::StartIncoming(const TQnPacketHeader& H, std::string_view Bytes) {
  const std::string_view payload = Bytes.substr(H.Size(), H.PayloadLength);
  FIncomingHeader = H;
  FIncomingPayload.reserve(H.PayloadLength);
  FIncomingPayload.assign(payload);
  FIncoming = true;
  ExpectIncoming();
  return H.Size() + payload.size();
}

void TQnDatobot::ClearReceived() {
  FReceive.clear();
  FReceiveStart = 0;
  FIncoming = false;
  std::string().swap(FIncomingPayload);
  FStreamReceived = 0;
  ExpectIncoming();
}

void TQnDatobot::ExpectIncoming() {
  if (FSocket)
    FSocket->ExpectStreamEnd(FIncoming ? FStreamReceived + (FIncomingHeader.PayloadLength - FIncomingPayload.size())
                                       : 0);
}

void TQnDatobot::ReceiveBytes(std::string_view Bytes) {
  AppendReceived(Bytes);
  ProcessInput();
}

void TQnDatobot::ProcessInput() {
  const TQnHandle self = Handle();
  for (;;) {
    TQnPacketHeader header;
    std::string payload;
    if (FIncoming) {
      if (FIncomingPayload.size() < FIncomingHeader.PayloadLength) return;
      header = FIncomingHeader;
      payload.swap(FIncomingPayload);
      FIncoming = false;
      ExpectIncoming();
    } else {
      if (ReceiveBuffered() < kDatobotHeaderSize) return;
      const std::string_view buffer(FReceive.data() + FReceiveStart, ReceiveBuffered());
      const TQnPacketFind found = qnScanPacket(buffer);
      if (found.Kind == TQnPacketScan::NeedMore) {
        // A large payload still on its way is received into its own string
        // from here on, with room for all of it.
        const TQnPacketHeader& h = found.Header;
        if (buffer.size() >= h.Size() && h.PayloadLength >= kDirectPayload) DropReceived(StartIncoming(h, buffer));
        return;
      }
      if (found.Kind == TQnPacketScan::Skip) {
        // The bytes that cannot start a packet go and the pass ends; the
        // packet behind them is read at the next pass, which the event loop
        // runs at once rather than leaving it to the timer.
        DropReceived(found.Skip);
        QueueReading();
        return;
      }
      header = found.Header;
      if (found.Kind == TQnPacketScan::TooLong) {
        // Nothing after such a header can be trusted to be framed right.
        FReceive.clear();
        FReceiveStart = 0;
        throw EDatobotPacket("Packet[" + std::to_string(header.Id) + "] announces " +
                             std::to_string(header.PayloadLength) + " bytes, more than the limit of " +
                             std::to_string(kDatobotMaxPayload));
      }
      // A large payload goes into the kept room, as one that arrives piece
      // by piece does.
      if (header.PayloadLength >= kDirectPayload) payload.swap(FIncomingPayload);
      payload.assign(buffer.substr(header.Size(), header.PayloadLength));
      DropReceived(header.Size() + header.PayloadLength);
    }
    if (header.PayloadLength == 0 && header.DataLength == 0) {
      WriteTrace(2, "NullPacket[" + std::to_string(header.Id) + "]");
    } else {
      WriteTrace(2, "Packet[" + std::to_string(header.Id) + "] of " + std::to_string(header.PayloadLength) +
                        " bytes received...");
    }
    FRxBytes = Wrapped(FRxBytes, header.PayloadLength + 1);
    if (header.Flags & pfClockSync) ClockReply(header.SenderTime);
    FLastReceived = Now();
    if (header.PayloadLength == 0) continue;
    if (header.Compression == 1) {
      try {
        payload = qnInflatePacketData(payload);
      } catch (const std::exception& e) {
        Dispatch(header.Id, true, false, "", e.what());
        if (!Alive(self, this)) return;
        continue;
      }
    }
    WriteTrace(4, payload);
    // Handed on by reference: a conditional that chose between the payload
    // and an empty text would copy the payload each time.
    static const std::string none;
    const bool error = header.Flags & pfError;
    Dispatch(header.Id, header.Flags & pfLast, header.Flags & pfBinary, error ? none : payload, error ? payload : none);
    if (!Alive(self, this)) return;
    // The room of a large payload serves the next one, as the receive
    // buffer keeps its own: a fresh one of megabytes each time would be
    // faulted in page by page again.
    if (payload.size() >= kDirectPayload && !FIncoming && payload.capacity() > FIncomingPayload.capacity()) {
      payload.clear();
      FIncomingPayload.swap(payload);
    }
  }
}

void TQnDatobot::ClockReply(int64_t ServerTime) {
  const uint32_t roundTrip = Now() - FLastClockRequest;
  qnClockSample(ServerTime, qnUnixMs(qnNow()), roundTrip, static_cast<uint32_t>(FTiming.ClockSyncMaxRoundTripMs),
                FTimeDelta);
}

void TQnDatobot::Dispatch(uint64_t Id, bool Last, bool Binary, const std::string& ResultValue,
                          const std::string& ErrorValue) {
  try {
    // Ids travel as 64-bit values and are handed on as 32-bit ones.
    const int64_t id = static_cast<int64_t>(Id);
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) qnRaiseRangeError();
    PacketReceived(static_cast<int32_t>(id), Last, Binary, ResultValue, ErrorValue);
  } catch (const std::exception& e) {
    qnTrace(e.what());
  }
}

void TQnDatobot::PacketReceived(int32_t Id, bool Last, bool Binary, const std::string& ResultValue,
                                const std::string& ErrorValue) {
  const TQnHandle self = Handle();
  OnPacket(this, Id, Last, Binary, ResultValue, ErrorValue);
  if (!Alive(self, this)) return;
  // Handlers may free themselves or others, or register new ones, while
  // they are called: the matching ones are taken first and each is looked
  // up again before its call.
  std::vector<TQnHandle> matching;
  for (auto it = FHandlers.rbegin(); it != FHandlers.rend(); ++it)
    if ((*it)->Id() == Id) matching.push_back((*it)->Handle());
  for (TQnHandle id : matching) {
    TQnDatobotHandler* h = qnObjectFromHandle<TQnDatobotHandler>(id);
    if (!h || h->Connection() != this) continue;
    try {
      h->PacketCallback(this, Id, Last, Binary, ResultValue, ErrorValue);
    } catch (const std::exception& e) {
      qnTrace(std::string("Error on datobot packet handler: ") + e.what());
    }
    if (!Alive(self, this)) return;
  }
  if (matching.empty())
    qnTrace(std::to_string(ErrorValue.empty() ? ResultValue.size() : ErrorValue.size()) +
            " bytes missed all handlers");
}

}  // namespace qn
