// The token ciphers: round trips, the chaining rule and the digests built on
// them.
#include <gtest/gtest.h>

#include <string>

#include "qn/common/Crypto.h"
#include "qn/common/qnCommon_Hashes.h"
#include "tests/support/qnTestProcess.h"

using namespace qn;

namespace {

// Encodes texts with crEncode and checks them against crDecode, against single bytes worked out by
// hand and against MD5 digests. The cipher keeps the length and chains from the last byte to the
// first, which the middle tests follow place by place. Hex turns raw digest bytes into the form
// that md5sum prints.
std::string Hex(const std::string& S) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : S) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

}  // namespace

TEST(TokenCiphers, DecodeInvertsEncode) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::string texts[] = {"", "a", "hello world", "x", binary, std::string(1000, 'z')};
  // The length is given for the third-but-last kind of token with a zero byte, as a plain literal
  // would end at that zero.
  const std::string tokens[] = {"", "k", "token", std::string("\0\xff\x01", 3), "a much longer token than the text"};
  for (const std::string& s : texts) {
    for (const std::string& t : tokens) {
      const std::string e = crEncode(s, t);
      EXPECT_EQ(e.size(), s.size());
      EXPECT_EQ(crDecode(e, t), s) << "text of " << s.size() << " bytes, token \"" << t << '"';
    }
  }
}

TEST(TokenCiphers, EmptyTokenOrTextIsUnchanged) {
  EXPECT_EQ(crEncode("abc", ""), "abc");
  EXPECT_EQ(crDecode("abc", ""), "abc");
  EXPECT_EQ(crEncode("", "key"), "");
  EXPECT_EQ(crDecode("", "key"), "");
}

// The last k bytes take the token backwards, every earlier byte the output k
// places further on.
TEST(TokenCiphers, ChainsFromTheEnd) {
  // With a token of two bytes, c and b take y and x, and a takes the encoded byte two places on,
  // e[2].
  const std::string e = crEncode("abc", "xy");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[2], char('c' ^ 'y'));
  EXPECT_EQ(e[1], char('b' ^ 'x'));
  EXPECT_EQ(e[0], char('a' ^ e[2]));
  // A token longer than the text: only its last bytes take part.
  EXPECT_EQ(crEncode("ab", "XYZxy"), crEncode("ab", "xy"));
}

TEST(TokenCiphers, OneChangedByteSpreadsEveryKthPlaceBefore) {
  const std::string s = "abcdefghijklmnopq";
  std::string t = s;
  t[13] = '#';
  const std::string a = crEncode(s, "key");
  const std::string b = crEncode(t, "key");
  for (std::size_t p = 0; p < s.size(); ++p) {
    // The token "key" has three bytes, so a change at 13 reaches 10, 7, 4 and 1 through the chain;
    // the places after 13 were encoded before it and stay equal.
    const bool changed = p <= 13 && (13 - p) % 3 == 0;
    EXPECT_EQ(a[p] != b[p], changed) << "position " << p;
  }
}

TEST(TokenCiphers, HideAndAdviceAreMd5Digests) {
  const std::string hidden = crHide("secret text", "tok");
  EXPECT_EQ(hidden, qnMd5(crEncode("secret text", "tok")));
  EXPECT_EQ(hidden.size(), 32u);
  EXPECT_EQ(hidden.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const std::string token : {"", "tok", "another token"}) {
    const std::string advice = crAdviceToken(token);
    // The advice is the raw digest of 16 bytes, not the 32 hexadecimal digits that crHide answers,
    // so it goes through Hex before the comparison.
    ASSERT_EQ(advice.size(), 16u);
    const TQnProcessResult r = qnTestRun({"md5sum"}, token);
    EXPECT_EQ(Hex(advice), r.Output.substr(0, 32)) << "token \"" << token << '"';
  }
}
