// See Crypto.h.
#include "qn/common/Crypto.h"

#include "qn/common/md5unit.h"

namespace qn {
namespace {

// Decoding reads its chain from the ciphertext (the input), encoding from the
// output it has already produced; otherwise the walk is the same.
std::string Chain(std::string_view S, std::string_view Token, bool FromInput) {
  std::string out(S);
  const std::size_t n = S.size();
  const std::size_t k = Token.size();
  if (k == 0) return out;
  for (std::size_t p = n; p-- > 0;) {
    const std::size_t t = p + k;
    char key;
    if (t >= n) {
      // t - n < k always; Token[t - n] counts from the token's start, so the
      // last position takes the token's last byte.
      key = Token[t - n];
    } else {
      key = FromInput ? S[t] : out[t];
    }
    out[p] = static_cast<char>(S[p] ^ key);
  }
  return out;
}

}  // namespace

std::string crEncode(std::string_view S, std::string_view Token) { return Chain(S, Token, false); }

std::string crDecode(std::string_view S, std::string_view Token) { return Chain(S, Token, true); }

std::string crHide(std::string_view S, std::string_view Token) {
  md5 m;
  m.Init();
  m.UpdateString(crEncode(S, Token));
  return m.HexDigest();
}

std::string crAdviceToken(std::string_view Token) {
  md5 m;
  m.Init();
  m.UpdateString(Token);
  const md5::TDigest d = m.GetDigest();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace qn
