// See md5unit.h. The digest is MD5 as RFC 1321 defines it; the crypt hash is
// the "$1$" scheme with the salt taken whole.
#include "qn/common/md5unit.h"

#include <algorithm>
#include <cstring>

namespace qn {
namespace {

// The position of a character is its six-bit value: 0 gives ".", 1 gives "/" and 63 gives "z".
// Reordering it changes every crypt hash.
constexpr char CryptAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Per-round shift amounts and the sine-derived additive constants.
constexpr std::uint32_t Shift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline std::uint32_t RotateLeft(std::uint32_t X, std::uint32_t N) {
  // N must lie in 1..31, since a shift by 32 is undefined; the Shift table stays within 4..23.
  return (X << N) | (X >> (32 - N));
}

// Writes the low byte first by shifting, so the result does not depend on the byte order of the
// machine. Out must have room for 4 * Words bytes.
void EncodeLE(std::uint8_t* Out, const std::uint32_t* In, std::size_t Words) {
  for (std::size_t i = 0; i < Words; ++i) {
    Out[4 * i] = static_cast<std::uint8_t>(In[i]);
    Out[4 * i + 1] = static_cast<std::uint8_t>(In[i] >> 8);
    Out[4 * i + 2] = static_cast<std::uint8_t>(In[i] >> 16);
    Out[4 * i + 3] = static_cast<std::uint8_t>(In[i] >> 24);
  }
}

}  // namespace

void md5::Init() {
  // FBuffer may keep old bytes: with a count of zero the next Update writes from index 0, and
  // bytes are hashed only after they have been overwritten.
  FCount[0] = FCount[1] = 0;
  FState[0] = 0x67452301;
  FState[1] = 0xefcdab89;
  FState[2] = 0x98badcfe;
  FState[3] = 0x10325476;
  ClearDigest();
}

void md5::ClearDigest() {
  // This alone does not make the object ready again after Finalize, which leaves the chaining
  // values zero; Init restores them.
  FDigest.fill(0);
  FFinalized = false;
}

void md5::Transform(const std::uint8_t* Block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // The widening to 32 bits comes before the shift, so a high byte of 0x80 or more never reaches
    // a sign bit.
    x[i] = std::uint32_t(Block[4 * i]) | std::uint32_t(Block[4 * i + 1]) << 8 |
           std::uint32_t(Block[4 * i + 2]) << 16 | std::uint32_t(Block[4 * i + 3]) << 24;
  }
  std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    const int round = i / 16;
    // f is the mixing function of the round and g the message word used. Step 17 lies in round 1
    // and takes word (5 * 17 + 1) % 16 = 6.
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const std::uint32_t next = b + RotateLeft(a + f + Sine[i] + x[g], Shift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the previous chaining values, not stored over them; this links
  // the blocks.
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  std::memset(x, 0, sizeof x);
}

void md5::Update(const void* Buffer, std::uint16_t Length) {
  const auto* in = static_cast<const std::uint8_t*>(Buffer);
  // The bit count also tells how full FBuffer is: 80 bits are 10 bytes, so new input goes in at
  // index 10.
  std::size_t index = (FCount[0] >> 3) & 0x3F;
  const std::uint32_t bits = std::uint32_t(Length) << 3;
  FCount[0] += bits;
  // An unsigned sum smaller than what was added has wrapped, so the carry goes to the high word.
  if (FCount[0] < bits) ++FCount[1];
  // A 16-bit length never carries into the high word by itself.
  const std::size_t partLen = 64 - index;
  std::size_t i = 0;
  // With 10 bytes waiting and Length 130, 54 bytes complete the buffer, one block is hashed
  // straight from the input at offset 54, and the 12 bytes from offset 118 are kept for later.
  if (Length >= partLen) {
    std::memcpy(&FBuffer[index], in, partLen);
    Transform(FBuffer);
    for (i = partLen; i + 63 < Length; i += 64) Transform(in + i);
    index = 0;
  }
  if (Length > i) std::memcpy(&FBuffer[index], in + i, Length - i);
}

void md5::Finalize() {
  static const std::uint8_t padding[64] = {0x80};
  std::uint8_t bits[8];
  // The count is saved before padding, because Update counts the padding bytes as well.
  EncodeLE(bits, FCount, 2);
  const std::size_t index = (FCount[0] >> 3) & 0x3F;
  // Padding brings the length to 56 modulo 64, leaving 8 bytes for the count. An index of 3 takes
  // 53 bytes; an index of 60 has no room left and takes 60, running into another block. At least
  // one byte is added.
  const std::size_t padLen = index < 56 ? 56 - index : 120 - index;
  Update(padding, static_cast<std::uint16_t>(padLen));
  Update(bits, 8);
  // The digest must be taken before the chaining values are wiped.
  EncodeLE(FDigest.data(), FState, 4);
  std::memset(FState, 0, sizeof FState);
  FCount[0] = FCount[1] = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  FFinalized = true;
}

md5::TDigest md5::GetDigest() {
  // Later calls return the stored digest, so asking twice is harmless.
  if (!FFinalized) Finalize();
  return FDigest;
}

std::string md5::HexDigest() {
  static constexpr char hex[] = "0123456789abcdef";
  const TDigest d = GetDigest();
  std::string s;
  s.reserve(32);
  for (std::uint8_t b : d) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

void md5::UpdateByte(std::uint8_t B) {
  if (!FFinalized) Update(&B, 1);
}

void md5::UpdateBuffer(const void* Buffer, std::size_t Offset, std::size_t Length) {
  if (FFinalized) return;
  Update(static_cast<const std::uint8_t*>(Buffer) + Offset, static_cast<std::uint16_t>(Length));
}

void md5::UpdateString(std::string_view S) { UpdateBuffer(S.data(), 0, S.size()); }

void To64(std::string& Out, std::uint32_t Value, int N) {
  while (N-- > 0) {
    // Bits above 6 * N are dropped. Value 65 with N = 2 gives "//", index 1 twice.
    Out += CryptAlphabet[Value & 63];
    Value >>= 6;
  }
}

void To64Triple(std::string& Out, const md5::TDigest& D, int I, int J, int K) {
  // Three bytes make 24 bits, exactly four characters; the low bits of D[K] come out first.
  To64(Out, std::uint32_t(D[I]) << 16 | std::uint32_t(D[J]) << 8 | D[K], 4);
}

std::string Md5Crypt(std::string_view Salt, std::string_view Password) {
  static constexpr std::string_view magic = "$1$";
  md5 ctx;

  // The alternate digest first, so that one object serves every step.
  ctx.Init();
  ctx.UpdateString(Password);
  ctx.UpdateString(Salt);
  ctx.UpdateString(Password);
  // The digest is returned by value, so it survives the Init below that clears the object's own
  // copy.
  md5::TDigest final = ctx.GetDigest();

  ctx.Init();
  ctx.UpdateString(Password);
  ctx.UpdateString(magic);
  ctx.UpdateString(Salt);
  // The digest is repeated to the length of the password: 20 characters take 16 bytes, then 4.
  // Subtracting the smaller value keeps the unsigned counter from wrapping below zero.
  for (std::size_t left = Password.size(); left > 0; left -= std::min<std::size_t>(left, 16)) {
    ctx.UpdateBuffer(final.data(), 0, std::min<std::size_t>(left, 16));
  }
  // One bit of the password length at a time: a zero byte for a set bit, the
  // first password character for a clear one.
  for (std::size_t bitsLeft = Password.size(); bitsLeft != 0; bitsLeft >>= 1) {
    // Length 5 is binary 101 and feeds zero, first character, zero. An empty password never enters
    // the loop, so Password[0] exists here.
    if (bitsLeft & 1) {
      ctx.UpdateByte(0);
    } else {
      ctx.UpdateByte(static_cast<std::uint8_t>(Password[0]));
    }
  }
  final = ctx.GetDigest();

  // Deliberately slow: a thousand further rounds.
  for (int i = 0; i < 1000; ++i) {
    ctx.Init();
    // Even rounds begin with the last digest and end with the password, odd ones the reverse.
    // Round 0 hashes digest and password; round 1 password, salt, password, digest.
    if (i & 1) {
      ctx.UpdateString(Password);
    } else {
      ctx.UpdateBuffer(final.data(), 0, 16);
    }
    if (i % 3) ctx.UpdateString(Salt);
    if (i % 7) ctx.UpdateString(Password);
    if (i & 1) {
      ctx.UpdateBuffer(final.data(), 0, 16);
    } else {
      ctx.UpdateString(Password);
    }
    final = ctx.GetDigest();
  }

  std::string out;
  // The 23 are the "$" after the salt and 22 hash characters: five groups of four and a last pair.
  out.reserve(magic.size() + Salt.size() + 23);
  out += magic;
  out += Salt;
  out += '$';
  To64Triple(out, final, 0, 6, 12);
  To64Triple(out, final, 1, 7, 13);
  To64Triple(out, final, 2, 8, 14);
  To64Triple(out, final, 3, 9, 15);
  // The pattern wraps from 15 to 5 here, which leaves byte 11 alone for the two closing
  // characters.
  To64Triple(out, final, 4, 10, 5);
  To64(out, final[11], 2);
  return out;
}

}  // namespace qn
