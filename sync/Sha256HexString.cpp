#include "sync/Sha256HexString.h"

#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <array>
#include <limits>

namespace {

using Digest = std::array<unsigned char, CC_SHA256_DIGEST_LENGTH>;

constexpr std::size_t kLargestSingleCall = std::numeric_limits<CC_LONG>::max();

// CC_SHA256 takes a 32-bit length; a longer buffer goes through the incremental form in
// pieces rather than being cut short by the conversion.
bool digestInPieces(std::span<const std::uint8_t> bytes, Digest& digest) {
  CC_SHA256_CTX context;
  if (CC_SHA256_Init(&context) != 1) return false;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kLargestSingleCall);
    if (CC_SHA256_Update(&context, bytes.data(), static_cast<CC_LONG>(piece)) != 1) return false;
    bytes = bytes.subspan(piece);
  }
  return CC_SHA256_Final(digest.data(), &context) == 1;
}

bool digestOf(std::span<const std::uint8_t> bytes, Digest& digest) {
  if (bytes.size() > kLargestSingleCall) return digestInPieces(bytes, digest);
  return CC_SHA256(bytes.data(), static_cast<CC_LONG>(bytes.size()), digest.data()) != nullptr;
}

}  // namespace

std::optional<std::string> sha256HexString(std::span<const std::uint8_t> bytes) {
  Digest digest{};
  if (!digestOf(bytes, digest)) return std::nullopt;

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    hex.push_back(kHexDigits[byte >> 4U]);
    hex.push_back(kHexDigits[byte & 0x0FU]);
  }
  return hex;
}
