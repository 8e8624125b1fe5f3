// Token ciphers: scrambling short texts with a token chosen at run time.
//
// Both ciphers keep the length of S and walk it from its last byte to its
// first: the last k bytes (k = token length) are XORed with the token read
// backwards, every earlier byte with the ciphertext byte k places further on.
// An empty token leaves S unchanged; of a token longer than S only its last
// Length(S) bytes take part. This is obfuscation, not encryption.
#pragma once

#include <string>
#include <string_view>

namespace qn {

std::string crEncode(std::string_view S, std::string_view Token);
// The inverse of crEncode for the same token.
std::string crDecode(std::string_view S, std::string_view Token);
// Lower-case hexadecimal MD5 of crEncode(S, Token).
std::string crHide(std::string_view S, std::string_view Token);
// The raw 16-byte MD5 digest of Token, as a string of any byte values.
std::string crAdviceToken(std::string_view Token);

}  // namespace qn
