#pragma once
// SHA-256 over bytes that arrive in pieces, as 64 lowercase hex digits.

#include <CommonCrypto/CommonDigest.h>

#include <cstdint>
#include <span>
#include <string>

class CKSha256 {
 public:
  CKSha256();
  void update(std::span<const std::uint8_t> bytes);
  std::string hexDigest();

 private:
  CC_SHA256_CTX context_;
};
