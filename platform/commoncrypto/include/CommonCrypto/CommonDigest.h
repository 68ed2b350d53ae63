#pragma once
// SHA-256 in the shape of CommonCrypto, computed with OpenSSL's EVP interface.

#include <cstdint>
#include <memory>

using CC_LONG = std::uint32_t;
inline constexpr int CC_SHA256_DIGEST_LENGTH = 32;

// Writes the 32-byte digest of `len` bytes at `data` to `md`; returns `md`, or nullptr when
// the digest could not be computed.
unsigned char* CC_SHA256(const void* data, CC_LONG len, unsigned char* md);

// Incremental form, for data that arrives in pieces. Each call returns 1 on success, 0 on
// failure, as on the platform.
struct CC_SHA256_CTX {
  struct State;
  std::unique_ptr<State> state;
  CC_SHA256_CTX();
  CC_SHA256_CTX(CC_SHA256_CTX&&) noexcept;
  CC_SHA256_CTX& operator=(CC_SHA256_CTX&&) noexcept;
  ~CC_SHA256_CTX();
};
int CC_SHA256_Init(CC_SHA256_CTX* context);
int CC_SHA256_Update(CC_SHA256_CTX* context, const void* data, CC_LONG len);
int CC_SHA256_Final(unsigned char* md, CC_SHA256_CTX* context);
