// The datobot packet: the framing of every exchange with an application
// server, as plain functions that both ends of a connection share.
//
// A packet is a header followed by its payload. The header is 36 bytes: the
// version 0x32, a reserved 0, the flags, the compression, then four 64-bit
// big-endian fields: request id, data length (before compression), payload
// length (after compression) and the sender's estimate of the server clock in
// milliseconds since 1970. With the binary-chunk flag 16 more bytes follow,
// which the reader skips. A packet whose payload length is 0 is a null packet.
//
// Invariants: nothing here sizes a buffer from a length field before that
// length was checked against kDatobotMaxPayload, and inflating stops at the
// same limit. The functions hold no state and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

// A packet the reader refuses (a length over the limit, data that does not
// inflate); the message says which and why.
QN_EXCEPTION_CLASS(EDatobotPacket, Exception);

constexpr uint8_t kDatobotVersion = 0x32;
constexpr std::size_t kDatobotHeaderSize = 36;
constexpr std::size_t kDatobotLongHeaderSize = 52;
// The largest payload, and the largest inflated data, a reader accepts.
constexpr uint64_t kDatobotMaxPayload = uint64_t{256} << 20;
// The value of TimeDelta while no clock sample was taken.
constexpr int32_t kDatobotTimeUnknown = 2147483647;

// Flag bits of the header's third byte.
enum : uint8_t {
  pfKeepAlive = 0x01,   // a null packet that keeps the connection alive
  pfLast = 0x02,        // the last packet of a reply
  pfBinary = 0x08,      // a chunk of a binary reply; the header has 52 bytes
  pfClockSync = 0x10,   // a clock-sync request, or a reply carrying the server clock
  pfChunkAck = 0x20,    // the client's acknowledgement of a binary chunk
  pfError = 0x40,       // the payload is an error text
};

struct TQnPacketHeader {
  uint8_t Flags = 0;
  uint8_t Compression = 0;  // as on the wire; readers take other values than 1 as 0
  uint64_t Id = 0;
  uint64_t DataLength = 0;
  uint64_t PayloadLength = 0;
  int64_t SenderTime = 0;

  std::size_t Size() const { return Flags & pfBinary ? kDatobotLongHeaderSize : kDatobotHeaderSize; }
};

// The header's bytes: 36, or 52 with the binary-chunk flag (the last 16 are
// zero).
std::string qnPacketHeaderBytes(const TQnPacketHeader& Header);

// A whole packet: compression 0 carries Data as it is, 1 its zlib stream at
// the best level, any other value no payload at all (so the peer reads a null
// packet). The data length is Data's length in every case.
std::string qnBuildPacket(uint64_t Id, uint8_t Compression, std::string_view Data, uint8_t Flags,
                          int64_t SenderTime, std::size_t* DataLength = nullptr);

// What the front of a receive buffer holds.
enum class TQnPacketScan {
  NeedMore,  // less than a whole packet so far
  Skip,      // Skip bytes that cannot start a packet lie in front
  Packet,    // a whole packet: Header, whose payload follows at Header.Size()
  TooLong,   // a header whose payload length exceeds kDatobotMaxPayload
};
struct TQnPacketFind {
  TQnPacketScan Kind = TQnPacketScan::NeedMore;
  std::size_t Skip = 0;
  TQnPacketHeader Header;
};

// Looks at the front of Buffer. Fewer than 36 bytes: NeedMore. A packet
// starts with the pair 0x32 0x00; anything else is skipped up to the next such
// pair, or, when there is none, up to a trailing 0x32 that may begin one, so
// that garbage never stalls the reader.
TQnPacketFind qnScanPacket(std::string_view Buffer);

// The zlib stream of Data at the best compression level.
std::string qnDeflatePacketData(std::string_view Data);
// Inflates a payload. Raises EDatobotPacket with zlib's message for a damaged
// or cut stream, and when the data would exceed Limit bytes.
std::string qnInflatePacketData(std::string_view Payload, uint64_t Limit = kDatobotMaxPayload);

// One clock sample: a reply carrying the server clock ServerMs arrived
// RoundTripMs after its request, when the local clock read LocalMs. Below
// MaxRoundTripMs the offset server - local - round trip / 2 is taken into
// TimeDelta (as it is when unknown, else averaged with it); a sample whose
// offset does not fit 32 bits, or a slower reply, changes nothing. Answers
// whether TimeDelta was changed.
bool qnClockSample(int64_t ServerMs, int64_t LocalMs, uint32_t RoundTripMs, uint32_t MaxRoundTripMs,
                   int32_t& TimeDelta);

// Text fit for a trace line: the content of the elements and attributes that
// carry secrets ("token", "password", "new-password", "auth-code"), and the
// value of name=value lines of those names, replaced by "***". Jobs and
// login replies carry session tokens and password hashes, and trace files
// leave the machine with error reports.
std::string qnHideSecrets(std::string_view Text);

}  // namespace qn
