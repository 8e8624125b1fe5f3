// MD5 digests, the 16-bit length rule and MD5-crypt, checked against RFC 1321,
// md5sum, openssl and an independent Python implementation of the crypt
// scheme.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/common/md5unit.h"
#include "qn/common/qnCommon_Hashes.h"
#include "tests/support/qnTestProcess.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;

namespace {

// With no file argument md5sum reads its input from Data and prints 32 hex digits, then a file
// name column, which the cut drops. A non-zero exit only marks the test as failed; the function
// still returns, and substr from position 0 is valid even for empty output.
std::string Md5sum(const std::string& Data) {
  const TQnProcessResult r = qnTestRun({"md5sum"}, Data);
  EXPECT_EQ(r.ExitCode, 0);
  return r.Output.substr(0, 32);
}

// Bytes of every value, in a pattern that does not repeat every 64 bytes.
std::string Bytes(std::size_t N) {
  // The seed is fixed, so each run gives the same bytes and a shorter result is a prefix of a
  // longer one. Tests may therefore compare lengths taken from separate calls.
  std::string s(N, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the low bits of such a generator cycle quickly: modulo 2^32
    // the lowest byte repeats after 256 steps at the latest.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace

TEST(Md5, DigestsOfTheReferenceSuite) {
  // The 62-character and 80-character texts each need two 64-byte blocks once the nine bytes of
  // padding and length are added (71 and 89 bytes); the shorter ones fit in one.
  const struct {
    const char* Text;
    const char* Hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(qnMd5(c.Text), c.Hex) << "text \"" << c.Text << '"';
}

TEST(Md5, AgreesWithMd5sumAroundBlockBoundaries) {
  // Padding takes at least nine bytes, one marker and an eight-byte length. So 55 bytes still fill
  // one block exactly, 56 need a second, and 119 and 120 repeat that step one block later. 65535
  // is the longest input that qnMd5 takes whole, hence the last one comparable with md5sum
  // directly.
  for (std::size_t n : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u, 65535u}) {
    const std::string data = Bytes(n);
    EXPECT_EQ(qnMd5(data), Md5sum(data)) << n << " bytes";
  }
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdate) {
  const std::string data = Bytes(300);
  md5 m;
  m.Init();
  // The pieces cover byte 0, bytes 1 to 62, byte 63 and bytes 64 to 299. UpdateBuffer takes an
  // offset and then a count. The third piece completes the first 64-byte block, so the last one
  // starts exactly on a block edge.
  m.UpdateByte(static_cast<std::uint8_t>(data[0]));
  m.UpdateBuffer(data.data(), 1, 62);
  m.UpdateBuffer(data.data(), 63, 1);
  m.UpdateString(std::string_view(data).substr(64));
  EXPECT_EQ(m.HexDigest(), Md5sum(data));
}

// One update hashes only the first (length mod 65,536) bytes; stored check
// values depend on it.
TEST(Md5, LengthIsTakenModulo65536) {
  const std::string big = Bytes(65536 + 70);
  // 65536 mod 65536 is 0, which leaves the digest of the empty text; 65537 leaves one byte and
  // 65606 leaves 70.
  EXPECT_EQ(qnMd5(big.substr(0, 65536)), qnMd5(""));
  EXPECT_EQ(qnMd5(big.substr(0, 65537)), qnMd5(big.substr(0, 1)));
  EXPECT_EQ(qnMd5(big), Md5sum(big.substr(0, 70)));
}

TEST(Md5, FilesHashWholeUnderTheSameRule) {
  const std::string path = (qnTestRoot() / "tmp" / "hashed.bin").string();
  for (std::size_t n : {0u, 100u, 65535u, 65536u + 10u}) {
    const std::string data = Bytes(n);
    // The temporary stream is closed at the end of this statement, so the data is on disk before
    // qnMd5File opens the path. For 65546 bytes the expected digest covers only the first 10.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    EXPECT_EQ(qnMd5File(path), Md5sum(data.substr(0, n % 65536))) << n << " bytes";
  }
  EXPECT_THROW(qnMd5File(path + ".missing"), EFOpenError);
}

TEST(Md5, UpdatesAfterTheDigestAreIgnoredUntilInit) {
  md5 m;
  m.Init();
  m.UpdateString("abc");
  // Taking the digest closes the calculation: the two updates below change nothing, and GetDigest
  // and HexDigest can be called repeatedly with the same result. Only the Init further down makes
  // the object accept data again.
  const md5::TDigest first = m.GetDigest();
  m.UpdateString("more");
  m.UpdateByte('x');
  EXPECT_EQ(m.GetDigest(), first);
  EXPECT_EQ(m.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  m.Init();
  EXPECT_FALSE(m.Finalized());
  m.UpdateString("a");
  EXPECT_EQ(m.HexDigest(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5Crypt, EqualsOpensslForShortSalts) {
  const std::string czech = qnUtf8ToCp1250("žluťoučký kůň");
  // The salts stay within eight characters because openssl cuts longer ones. The scheme consumes a
  // digest in 16-byte portions along the password, so 16 characters take one full portion, 17 take
  // one more byte, and 100 take six portions and four bytes.
  const struct {
    std::string Salt, Password;
  } cases[] = {
      {"", "password"},        {"a", "password"},    {"saltsalt", "password"},  {"./AZaz09", ""},
      {"abc", "p"},            {"abcdefg", "x y z"}, {"12345678", std::string(16, 'q')},
      {"Xy", std::string(17, 'q')}, {"zz", std::string(100, 'w')}, {"Qn", czech},
  };
  for (const auto& c : cases) {
    const TQnProcessResult r = qnTestRun({"openssl", "passwd", "-1", "-salt", c.Salt, c.Password});
    ASSERT_EQ(r.ExitCode, 0) << "openssl for salt " << c.Salt;
    // openssl ends its line with a line break, which Md5Crypt does not return.
    std::string expected = r.Output;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    EXPECT_EQ(Md5Crypt(c.Salt, c.Password), expected) << "salt \"" << c.Salt << "\" password \"" << c.Password << '"';
  }
}

// Salts longer than eight characters, or holding "$", are used whole; a
// straight Python rendering of the scheme without the salt cut is the
// reference.
TEST(Md5Crypt, LongerSaltsEnterWhole) {
  // The script gets the salt and the password as its two arguments and writes no final line break,
  // so its output is compared untrimmed. In the loop over the bits of the length, "password" (8
  // characters, binary 1000) adds "p" three times and then a zero byte.
  static const char* script = R"PY(
import hashlib, sys
salt, pw = sys.argv[1].encode('latin-1'), sys.argv[2].encode('latin-1')
A = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
alt = hashlib.md5(pw + salt + pw).digest()
h = hashlib.md5(pw + b"$1$" + salt)
n = len(pw)
while n > 0:
    h.update(alt[:min(16, n)]); n -= 16
i = len(pw)
while i:
    h.update(b"\0" if i & 1 else pw[:1]); i >>= 1
f = h.digest()
for r in range(1000):
    h = hashlib.md5()
    h.update(pw if r & 1 else f)
    if r % 3: h.update(salt)
    if r % 7: h.update(pw)
    h.update(f if r & 1 else pw)
    f = h.digest()
def to64(v, n):
    s = ""
    for _ in range(n):
        s += A[v & 63]; v >>= 6
    return s
out = ""
for a, b, c in ((0, 6, 12), (1, 7, 13), (2, 8, 14), (3, 9, 15), (4, 10, 5)):
    out += to64(f[a] << 16 | f[b] << 8 | f[c], 4)
out += to64(f[11], 2)
sys.stdout.write("$1$" + sys.argv[1] + "$" + out)
)PY";
  const struct {
    std::string Salt, Password;
  } cases[] = {
      {"saltsaltX", "password"},
      {"a$b", "password"},
      {"$1$abc", "secret"},
      {std::string(40, 's'), "pw"},
  };
  for (const auto& c : cases) {
    const TQnProcessResult r = qnTestRun({"/usr/bin/python3", "-c", script, c.Salt, c.Password});
    ASSERT_EQ(r.ExitCode, 0);
    const std::string ours = Md5Crypt(c.Salt, c.Password);
    EXPECT_EQ(ours, r.Output) << "salt \"" << c.Salt << '"';
    // The salt is repeated unchanged even if it holds "$", so "$1$abc" yields a result starting
    // with "$1$$1$abc$".
    EXPECT_EQ(ours.substr(0, 3 + c.Salt.size() + 1), "$1$" + c.Salt + "$");
    // The 16 digest bytes become 22 characters: five groups of three bytes give four characters
    // each, and the last byte gives two.
    EXPECT_EQ(ours.size(), 3 + c.Salt.size() + 1 + 22);
  }
  // Nine characters differ from their eight-character prefix.
  EXPECT_NE(Md5Crypt("saltsaltX", "pw").substr(13), Md5Crypt("saltsalt", "pw").substr(12));
  EXPECT_EQ(qnComputeMd5Crypt("ab", "pw"), Md5Crypt("ab", "pw"));
}
