// See qnDatobotPackets.h.
#include "qn/net/qnDatobotPackets.h"

#include <zlib.h>

#include <limits>
#include <memory>

namespace qn {

namespace {

void PutBig64(char* At, uint64_t Value) {
  for (int i = 7; i >= 0; --i) {
    At[i] = static_cast<char>(Value & 0xFF);
    Value >>= 8;
  }
}

uint64_t GetBig64(const char* At) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(At[i]);
  return v;
}

std::string ZlibMessage(const z_stream& Z, int Code) {
  if (Z.msg) return Z.msg;
  if (Code == Z_BUF_ERROR) return "unexpected end of compressed data";
  return zError(Code);
}

// The offset of the next possible packet start at or after From: the pair
// 0x32 0x00, or a trailing 0x32 whose second byte has not arrived yet.
std::size_t NextStart(std::string_view Buffer, std::size_t From) {
  for (std::size_t i = From; i < Buffer.size(); ++i) {
    if (static_cast<uint8_t>(Buffer[i]) != kDatobotVersion) continue;
    if (i + 1 == Buffer.size() || Buffer[i + 1] == 0) return i;
  }
  return Buffer.size();
}

}  // namespace

std::string qnPacketHeaderBytes(const TQnPacketHeader& Header) {
  std::string h(Header.Size(), '\0');
  h[0] = static_cast<char>(kDatobotVersion);
  h[2] = static_cast<char>(Header.Flags);
  h[3] = static_cast<char>(Header.Compression);
  PutBig64(&h[4], Header.Id);
  PutBig64(&h[12], Header.DataLength);
  PutBig64(&h[20], Header.PayloadLength);
  PutBig64(&h[28], static_cast<uint64_t>(Header.SenderTime));
  return h;
}

std::string qnBuildPacket(uint64_t Id, uint8_t Compression, std::string_view Data, uint8_t Flags,
                          int64_t SenderTime, std::size_t* DataLength) {
  TQnPacketHeader h;
  h.Flags = Flags;
  h.Compression = Compression;
  h.Id = Id;
  h.DataLength = Data.size();
  h.SenderTime = SenderTime;
  std::string payload;
  if (Compression == 0) payload.assign(Data);
  else if (Compression == 1) payload = qnDeflatePacketData(Data);
  h.PayloadLength = payload.size();
  if (DataLength) *DataLength = Data.size();
  std::string packet = qnPacketHeaderBytes(h);
  packet += payload;
  return packet;
}

TQnPacketFind qnScanPacket(std::string_view Buffer) {
  TQnPacketFind f;
  if (Buffer.size() < kDatobotHeaderSize) return f;
  // The version byte alone makes a packet start: the reserved byte after it
  // is written as 0 but not checked, since a peer may put another value
  // there. Resynchronising looks for the pair 0x32 0x00, the start that our
  // own writers make.
  if (static_cast<uint8_t>(Buffer[0]) != kDatobotVersion) {
    f.Kind = TQnPacketScan::Skip;
    f.Skip = NextStart(Buffer, 1);
    return f;
  }
  TQnPacketHeader& h = f.Header;
  h.Flags = static_cast<uint8_t>(Buffer[2]);
  h.Compression = static_cast<uint8_t>(Buffer[3]);
  h.Id = GetBig64(&Buffer[4]);
  h.DataLength = GetBig64(&Buffer[12]);
  h.PayloadLength = GetBig64(&Buffer[20]);
  h.SenderTime = static_cast<int64_t>(GetBig64(&Buffer[28]));
  if (h.PayloadLength > kDatobotMaxPayload) {
    f.Kind = TQnPacketScan::TooLong;
    return f;
  }
  if (Buffer.size() < h.Size() + h.PayloadLength) return f;
  f.Kind = TQnPacketScan::Packet;
  return f;
}

namespace {

// One zlib stream per thread and direction, reset between packets: setting
// up a level-9 deflater allocates some 256 KB, and doing that per packet
// made the allocator hand the memory back to the system and fault it in
// again each time, which cost more than the packet itself.
struct TQnDeflater {
  z_stream Z{};
  bool Ready = false;
  ~TQnDeflater() {
    if (Ready) deflateEnd(&Z);
  }
};
struct TQnInflater {
  z_stream Z{};
  bool Ready = false;
  // The output chunk, kept with the stream: on the stack it would cost a
  // script that reads a reply deep in nested runs 64 KB of its stack.
  std::unique_ptr<char[]> Chunk;
  static constexpr std::size_t ChunkSize = 65536;
  ~TQnInflater() {
    if (Ready) inflateEnd(&Z);
  }
};
thread_local TQnDeflater tDeflater;
thread_local TQnInflater tInflater;

}  // namespace

std::string qnDeflatePacketData(std::string_view Data) {
  if (Data.size() > std::numeric_limits<uInt>::max()) throw EDatobotPacket("Packet data too long to compress");
  z_stream& z = tDeflater.Z;
  int rc = tDeflater.Ready ? deflateReset(&z) : deflateInit(&z, Z_BEST_COMPRESSION);
  if (rc != Z_OK) throw EDatobotPacket("Cannot compress packet data: " + ZlibMessage(z, rc));
  tDeflater.Ready = true;
  std::string out(deflateBound(&z, static_cast<uLong>(Data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  z.avail_in = static_cast<uInt>(Data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) throw EDatobotPacket("Cannot compress packet data: " + ZlibMessage(z, rc));
  out.resize(z.total_out);
  return out;
}

std::string qnInflatePacketData(std::string_view Payload, uint64_t Limit) {
  // avail_in has 32 bits; the reader never hands on a payload that long.
  if (Payload.size() > std::numeric_limits<uInt>::max()) throw EDatobotPacket("Packet payload too long to inflate");
  z_stream& z = tInflater.Z;
  int rc = tInflater.Ready ? inflateReset(&z) : inflateInit(&z);
  if (rc != Z_OK) throw EDatobotPacket(ZlibMessage(z, rc));
  tInflater.Ready = true;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Payload.data()));
  z.avail_in = static_cast<uInt>(Payload.size());
  std::string out;
  if (!tInflater.Chunk) tInflater.Chunk = std::make_unique<char[]>(TQnInflater::ChunkSize);
  char* const chunk = tInflater.Chunk.get();
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = TQnInflater::ChunkSize;
    rc = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR with fresh output space: the input ended before the
    // stream did.
    if (rc != Z_OK && rc != Z_STREAM_END) throw EDatobotPacket(ZlibMessage(z, rc));
    const std::size_t produced = TQnInflater::ChunkSize - z.avail_out;
    if (out.size() + produced > Limit)
      throw EDatobotPacket("Packet data inflates to more than " + std::to_string(Limit) + " bytes");
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) return out;
  }
}

bool qnClockSample(int64_t ServerMs, int64_t LocalMs, uint32_t RoundTripMs, uint32_t MaxRoundTripMs,
                   int32_t& TimeDelta) {
  if (RoundTripMs >= MaxRoundTripMs) return false;
  // The server's field comes off the wire: any 64-bit value, so the
  // difference may overflow.
  int64_t delta;
  if (__builtin_sub_overflow(ServerMs, LocalMs, &delta)) return false;
  if (__builtin_sub_overflow(delta, static_cast<int64_t>(RoundTripMs / 2), &delta)) return false;
  if (delta < std::numeric_limits<int32_t>::min() || delta > std::numeric_limits<int32_t>::max()) return false;
  if (TimeDelta == kDatobotTimeUnknown) TimeDelta = static_cast<int32_t>(delta);
  else TimeDelta = static_cast<int32_t>((static_cast<int64_t>(TimeDelta) + delta) / 2);
  return true;
}

namespace {

constexpr std::string_view kSecretNames[] = {"token", "password", "new-password", "auth-code"};

bool IsSecretName(std::string_view Name) {
  for (std::string_view n : kSecretNames)
    if (n == Name) return true;
  return false;
}

bool IsNameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_' ||
         C == '.' || C == ':';
}

// The name that ends just before End (letters, digits, "-", "_", ".", ":").
std::string_view NameBefore(std::string_view Text, std::size_t End) {
  std::size_t start = End;
  while (start > 0 && IsNameChar(Text[start - 1])) --start;
  return Text.substr(start, End - start);
}

}  // namespace

std::string qnHideSecrets(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  std::size_t i = 0;
  while (i < Text.size()) {
    const char c = Text[i];
    if (c == '<' && i + 1 < Text.size() && Text[i + 1] != '/') {
      // An element start tag: its secret attributes, then, for a secret
      // element, its text up to the next tag.
      std::size_t nameEnd = i + 1;
      while (nameEnd < Text.size() && IsNameChar(Text[nameEnd])) ++nameEnd;
      const bool secretElement = IsSecretName(Text.substr(i + 1, nameEnd - i - 1));
      const std::size_t close = Text.find('>', nameEnd);
      if (close == std::string_view::npos) {
        out.append(Text.substr(i));
        break;
      }
      for (std::size_t k = i; k <= close; ++k) {
        const char q = Text[k];
        out += q;
        if ((q == '"' || q == '\'') && k > i && Text[k - 1] == '=' && IsSecretName(NameBefore(Text, k - 1))) {
          const std::size_t end = Text.find(q, k + 1);
          if (end == std::string_view::npos || end > close) continue;
          out += "***";
          out += q;
          k = end;
        }
      }
      i = close + 1;
      if (secretElement && Text[close - 1] != '/') {
        const std::size_t next = Text.find('<', i);
        const std::size_t end = next == std::string_view::npos ? Text.size() : next;
        if (end > i) out += "***";
        i = end;
      }
      continue;
    }
    if (c == '=' && IsSecretName(NameBefore(Text, i))) {
      // name=value: the value up to the end of its line (or of its entry of
      // a query text).
      std::size_t end = Text.find_first_of("\r\n\xB6&;", i + 1);
      if (end == std::string_view::npos) end = Text.size();
      out += "=***";
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace qn
