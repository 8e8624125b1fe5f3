// MD5 digests and the "$1$" MD5-crypt password hash.
//
// `md5` is the digest object every hash of the system goes through: plain
// strings (qnMd5), whole files, the login challenge, the token ciphers and
// the check value of the embedded archive.
//
// Trap: one update takes an unsigned 16-bit length. Feeding L bytes at once
// hashes only the first (L mod 65,536) of them. Stored check values were made
// that way, so this is kept on purpose: a text shorter than 65,536 bytes gets
// the ordinary MD5 digest, a longer one the digest of that prefix.
//
// An object is Init-ed, fed and finalised once; after finalisation updates are
// ignored until Init starts it again. No shared state: any thread may use its
// own object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

class md5 {
 public:
  using TDigest = std::array<std::uint8_t, 16>;

  // Starts a new digest: count zero, the initial chaining values, digest
  // cleared.
  void Init();
  void ClearDigest();
  // Hashes Length bytes of Buffer (the 16-bit rule above).
  void Update(const void* Buffer, std::uint16_t Length);
  // The compression function over one 64-byte block.
  void Transform(const std::uint8_t* Block);
  // Padding and length; Digest := the chaining values; state and count are
  // wiped.
  void Finalize();

  // Finalises first when that has not happened yet.
  TDigest GetDigest();
  // The digest as 32 lower-case hexadecimal characters.
  std::string HexDigest();

  // These three do nothing once the object is finalised.
  void UpdateByte(std::uint8_t B);
  // Passes Length on modulo 65,536.
  void UpdateBuffer(const void* Buffer, std::size_t Offset, std::size_t Length);
  void UpdateString(std::string_view S);

  bool Finalized() const { return FFinalized; }

 private:
  std::uint32_t FState[4] = {};
  std::uint32_t FCount[2] = {};  // bits hashed: low, high
  std::uint8_t FBuffer[64] = {};
  TDigest FDigest = {};
  bool FFinalized = false;
};

// Appends N characters of the crypt alphabet, six bits of Value at a time,
// lowest first.
void To64(std::string& Out, std::uint32_t Value, int N);
// Appends the four characters of the digest bytes I, J, K.
void To64Triple(std::string& Out, const md5::TDigest& D, int I, int J, int K);

// "$1$" + Salt + "$" + 22 characters. The salt is taken whole: not cut at
// eight characters nor at a "$", and a leading "$1$" is not skipped.
std::string Md5Crypt(std::string_view Salt, std::string_view Password);

}  // namespace qn
