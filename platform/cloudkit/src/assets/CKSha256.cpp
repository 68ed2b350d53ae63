/*
 * Feeds bytes to one CommonCrypto SHA-256 context and words the digest as hex, throwing when a
 * call fails; hexDigest finalizes the context, so it comes last and once per object.
 */
#include "assets/CKSha256.h"

#include <array>
#include <stdexcept>

CKSha256::CKSha256() {
  if (CC_SHA256_Init(&context_) != 1) throw std::runtime_error("SHA-256 is not available");
}

void CKSha256::update(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // CC_LONG has 32 bits, so longer input goes in pieces of at most 1 GiB.
    const auto piece = std::min<std::size_t>(bytes.size(), 1U << 30U);
    if (CC_SHA256_Update(&context_, bytes.data(), static_cast<CC_LONG>(piece)) != 1) {
      throw std::runtime_error("SHA-256 failed");
    }
    bytes = bytes.subspan(piece);
  }
}

std::string CKSha256::hexDigest() {
  std::array<unsigned char, CC_SHA256_DIGEST_LENGTH> digest{};
  if (CC_SHA256_Final(digest.data(), &context_) != 1) throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += kHex[byte >> 4U];
    text += kHex[byte & 0x0FU];
  }
  return text;
}
