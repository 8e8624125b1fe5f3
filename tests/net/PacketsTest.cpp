// The packet layout, the reader's view of a receive buffer, inflating with
// its limit, and the clock arithmetic, without a connection.
#include <gtest/gtest.h>

#include <string>

#include "qn/net/qnDatobotPackets.h"
#include "tests/support/qnTestProcess.h"

namespace qn {
namespace {

// Checks the packet functions by comparing exact bytes and numbers, with no socket open. Packets
// made by the header writer or the builder go to qnScanPacket, whose answer is a parsed header, a
// wait for more bytes, a count of bytes to skip, or a refusal. Payloads are checked through the
// deflate and inflate pair, and the clock arithmetic through its in-out offset. The tests share no
// state, so their order does not matter.
std::string Bytes(std::initializer_list<int> Values) {
  std::string s;
  for (int v : Values) s += static_cast<char>(v);
  return s;
}

TEST(DatobotPackets, HeaderLayoutIsBigEndian) {
  TQnPacketHeader h;
  h.Flags = pfLast | pfError;
  h.Compression = 1;
  h.Id = 0x0102030405060708;
  h.DataLength = 300;
  h.PayloadLength = 0x10000;
  h.SenderTime = -2;
  // Four single bytes and four 8-byte fields make 36 bytes. 300 ends its field as 01 2C, and -2 is
  // written in two's complement, FF down to FE.
  const std::string expected =
      Bytes({0x32, 0, 0x42, 1}) + Bytes({1, 2, 3, 4, 5, 6, 7, 8}) + Bytes({0, 0, 0, 0, 0, 0, 1, 0x2C}) +
      Bytes({0, 0, 0, 0, 0, 1, 0, 0}) + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
  EXPECT_EQ(qnPacketHeaderBytes(h), expected);

  // pfBinary lengthens the header by 16 bytes, from 36 to 52, so a payload offset must come from
  // the header's flags and not from a constant.
  h.Flags = pfBinary | pfLast;
  const std::string binary = qnPacketHeaderBytes(h);
  ASSERT_EQ(binary.size(), 52u);
  EXPECT_EQ(binary.substr(36), std::string(16, '\0'));
}

TEST(DatobotPackets, BuildByCompression) {
  struct Case {
    uint8_t Compression;
    std::string Data;
    std::size_t Payload;  // expected payload length; npos: compressed, not empty
  };
  const std::size_t compressed = std::string::npos;
  const Case cases[] = {
      {0, "<job/>", 6},
      {1, std::string(1000, 'a'), compressed},
      {1, "", compressed},  // the zlib stream of nothing is still a payload
      {2, "<job/>", 0},     // no payload: the peer reads a null packet
      {7, "abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("compression " + std::to_string(c.Compression) + " data " + std::to_string(c.Data.size()));
    const std::string p = qnBuildPacket(9, c.Compression, c.Data, pfLast, 1234);
    const TQnPacketFind f = qnScanPacket(p);
    ASSERT_EQ(f.Kind, TQnPacketScan::Packet);
    EXPECT_EQ(f.Header.Id, 9u);
    EXPECT_EQ(f.Header.Flags, pfLast);
    EXPECT_EQ(f.Header.Compression, c.Compression);
    // DataLength keeps the size of the input even where no payload is sent: compression 2 with
    // "<job/>" gives DataLength 6 and PayloadLength 0.
    EXPECT_EQ(f.Header.DataLength, c.Data.size());
    EXPECT_EQ(f.Header.SenderTime, 1234);
    EXPECT_EQ(p.size(), 36 + f.Header.PayloadLength);
    if (c.Payload == compressed) {
      EXPECT_GT(f.Header.PayloadLength, 0u);
      EXPECT_EQ(qnInflatePacketData(p.substr(36)), c.Data);
    } else {
      EXPECT_EQ(f.Header.PayloadLength, c.Payload);
    }
  }
}

TEST(DatobotPackets, CompressionIsZlibAtTheBestLevel) {
  // python3's zlib reads our stream, and its level-9 stream of the same text
  // has the same header bytes (0x78 0xDA marks the best level).
  const std::string text = std::string(5000, 'x') + "<job _select=\"a\"/>";
  const std::string stream = qnDeflatePacketData(text);
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream.substr(0, 2), "\x78\xDA");
  // A second zlib reader guards against a deflate and inflate pair that agree only with each
  // other; a decoding error raises in Python and makes the exit code nonzero.
  const TQnProcessResult r =
      qnTestRun({"/usr/bin/python3", "-c", "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"},
                stream);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, text);
}

TEST(DatobotPackets, ScanFindsWholePacketsOnly) {
  const std::string p = qnBuildPacket(3, 1, "hello", 0, 0);
  // Every proper prefix, the empty one included, must answer NeedMore, so that a packet split at
  // any byte is neither skipped nor taken early.
  for (std::size_t cut = 0; cut < p.size(); ++cut) {
    SCOPED_TRACE("first " + std::to_string(cut) + " bytes");
    const TQnPacketFind f = qnScanPacket(std::string_view(p).substr(0, cut));
    EXPECT_EQ(f.Kind, TQnPacketScan::NeedMore);
  }
  EXPECT_EQ(qnScanPacket(p + p).Kind, TQnPacketScan::Packet);

  TQnPacketHeader h;
  h.Flags = pfBinary;
  h.PayloadLength = 4;
  const std::string chunk = qnPacketHeaderBytes(h) + "DATA";
  // 52 header bytes and 4 of payload make 56, so 55 is one byte short.
  EXPECT_EQ(qnScanPacket(std::string_view(chunk).substr(0, 55)).Kind, TQnPacketScan::NeedMore);
  const TQnPacketFind f = qnScanPacket(chunk);
  ASSERT_EQ(f.Kind, TQnPacketScan::Packet);
  EXPECT_EQ(chunk.substr(f.Header.Size(), 4), "DATA");
}

TEST(DatobotPackets, ScanSkipsGarbage) {
  const std::string packet = qnBuildPacket(1, 0, "x", 0, 0);
  struct Case {
    const char* Name;
    std::string Buffer;
    std::size_t Skip;
  };
  // Skip counts the bytes to drop before the next scan. The search behind garbage stops at the
  // first 0x32 0x00 pair: 0x32 0x41 is passed over, giving 3, while a false pair inside the
  // garbage still stops it at 2. Without a pair the whole buffer goes, except a final 0x32, whose
  // 0x00 may still arrive: of 41 bytes, 40 are skipped.
  const Case cases[] = {
      {"garbage before a pair", "garbage" + packet, 7},
      {"0x32 not followed by 0", Bytes({0x41, 0x32, 0x41}) + packet, 3},
      {"0x32 0x00 inside the garbage", std::string("ab\x32\x00", 4) + packet, 2},
      {"no pair at all", std::string(40, 'z'), 40},
      {"no pair, a trailing 0x32", std::string(40, 'z') + "\x32", 40},
      {"only 0x32 0x01 pairs", "z" + std::string("\x32\x01", 2) + std::string("\x32\x01\x32\x01\x32\x01", 6) +
                                   std::string(30, '\x01'),
       39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TQnPacketFind f = qnScanPacket(c.Buffer);
    ASSERT_EQ(f.Kind, TQnPacketScan::Skip);
    EXPECT_EQ(f.Skip, c.Skip);
    EXPECT_GT(f.Skip, 0u) << "the reader must always make progress";
  }
}

TEST(DatobotPackets, TheVersionByteAloneStartsAPacket) {
  // A peer may write another value into the reserved byte.
  for (const uint8_t reserved : {0x00, 0x01, 0x7F, 0xFF}) {
    std::string packet = qnBuildPacket(9, 0, "DATA", 0x02, 0);
    // Byte 1 is not compared at the start of a buffer, whereas the search behind garbage asks for
    // 0x32 followed by 0x00.
    packet[1] = static_cast<char>(reserved);
    const TQnPacketFind f = qnScanPacket(packet);
    ASSERT_EQ(f.Kind, TQnPacketScan::Packet) << int(reserved);
    EXPECT_EQ(f.Header.Id, 9u);
    EXPECT_EQ(packet.substr(f.Header.Size()), "DATA");
  }
}

TEST(DatobotPackets, ScanRefusesLengthsOverTheLimit) {
  TQnPacketHeader h;
  // The refusal comes from the header alone, before any payload byte is there.
  h.PayloadLength = kDatobotMaxPayload + 1;
  EXPECT_EQ(qnScanPacket(qnPacketHeaderBytes(h)).Kind, TQnPacketScan::TooLong);
  // The largest length also covers overflow: adding a 36-byte header to it in 64 bits would wrap
  // to 35 and look like a complete packet.
  h.PayloadLength = ~uint64_t{0};
  EXPECT_EQ(qnScanPacket(qnPacketHeaderBytes(h)).Kind, TQnPacketScan::TooLong);
  h.PayloadLength = kDatobotMaxPayload;
  EXPECT_EQ(qnScanPacket(qnPacketHeaderBytes(h)).Kind, TQnPacketScan::NeedMore);
}

TEST(DatobotPackets, InflateFailures) {
  const std::string good = qnDeflatePacketData(std::string(3000, 'q'));
  struct Case {
    const char* Name;
    std::string Payload;
    uint64_t Limit;
  };
  // A zlib stream ends with a 4-byte checksum, so cutting 3 bytes leaves the data whole and must
  // still fail.
  const Case cases[] = {
      {"not a zlib stream", "not a zlib stream", kDatobotMaxPayload},
      {"cut short", good.substr(0, good.size() - 3), kDatobotMaxPayload},
      {"over the limit", good, 2999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THROW(qnInflatePacketData(c.Payload, c.Limit), EDatobotPacket);
  }
  // The limit is inclusive: 3000 bytes pass at 3000 and throw at 2999.
  EXPECT_EQ(qnInflatePacketData(good, 3000).size(), 3000u);
}

TEST(DatobotPackets, ClockSamples) {
  struct Case {
    const char* Name;
    int64_t Server, Local;
    uint32_t RoundTrip;
    int32_t Before, After;
  };
  const int32_t unknown = kDatobotTimeUnknown;
  // A sample is Server - Local - RoundTrip / 2 in whole numbers: 11000 - 10000 - 99 = 901. The
  // first one is taken as it is, later ones are averaged with the old offset: (1000 + 3001) / 2 =
  // 2000, and (0 - 3) / 2 = -1.
  const Case cases[] = {
      {"first sample", 11000, 10000, 0, unknown, 1000},
      {"averaged", 13001, 10000, 0, 1000, 2000},
      {"half the round trip", 11000, 10000, 199, unknown, 901},
      {"average truncates toward zero", 9999, 10000, 0, 0, 0},
      {"negative average truncates toward zero", 9997, 10000, 0, 0, -1},
      {"round trip of 200 ignored", 11000, 10000, 200, 5, 5},
      {"round trip of 250 ignored", 11000, 10000, 250, unknown, unknown},
      {"offset beyond 32 bits ignored", int64_t{1} << 40, 0, 0, 7, 7},
      {"server clock at the 64-bit edge ignored", INT64_MIN, 1, 0, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int32_t delta = c.Before;
    // An ignored sample must leave delta untouched. The limit of 200 is exclusive, so 199 still
    // counts.
    qnClockSample(c.Server, c.Local, c.RoundTrip, 200, delta);
    EXPECT_EQ(delta, c.After);
  }
}

}  // namespace
}  // namespace qn
