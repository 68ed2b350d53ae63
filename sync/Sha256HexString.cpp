#include "sync/Sha256HexString.h"

#include <CommonCrypto/CommonDigest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>

namespace {

using Digest = std::array<unsigned char, CC_SHA256_DIGEST_LENGTH>;

constexpr std::size_t kLargestSingleCall = std::numeric_limits<CC_LONG>::max();
// What a file's fingerprint reads at a time: few enough calls to keep the digest busy, and small
// enough to stay in the processor's cache between the read that fills it and the digest that
// reads it (a 1 MiB buffer made a 256 MiB fingerprint 30 to 60 % slower here, SHA instructions
// on or off); a request's memory does not depend on the save's size.
constexpr std::size_t kFileChunkBytes = std::size_t{64} << 10U;

// CC_SHA256 takes a 32-bit length; a longer buffer goes through the incremental form in
// pieces rather than being cut short by the conversion.
bool updateInPieces(CC_SHA256_CTX& context, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kLargestSingleCall);
    if (CC_SHA256_Update(&context, bytes.data(), static_cast<CC_LONG>(piece)) != 1) return false;
    bytes = bytes.subspan(piece);
  }
  return true;
}

bool digestOf(std::span<const std::uint8_t> bytes, Digest& digest) {
  if (bytes.size() > kLargestSingleCall) {
    CC_SHA256_CTX context;
    return CC_SHA256_Init(&context) == 1 && updateInPieces(context, bytes) &&
           CC_SHA256_Final(digest.data(), &context) == 1;
  }
  return CC_SHA256(bytes.data(), static_cast<CC_LONG>(bytes.size()), digest.data()) != nullptr;
}

std::string hexOf(const Digest& digest) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const unsigned char byte : digest) {
    hex.push_back(kHexDigits[byte >> 4U]);
    hex.push_back(kHexDigits[byte & 0x0FU]);
  }
  return hex;
}

}  // namespace

std::optional<std::string> sha256HexString(std::span<const std::uint8_t> bytes) {
  Digest digest{};
  if (!digestOf(bytes, digest)) return std::nullopt;
  return hexOf(digest);
}

bool streamFile(int fileDescriptor, const FilePieceConsumer& consume) {
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kFileChunkBytes);
  for (;;) {
    const ssize_t count = ::read(fileDescriptor, buffer.get(), kFileChunkBytes);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) return true;
    consume(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(count)));
  }
}

FileFingerprint sha256HexStringOfFile(int fileDescriptor) {
  CC_SHA256_CTX context;
  bool digestWorks = CC_SHA256_Init(&context) == 1;
  const bool readWhole = streamFile(fileDescriptor, [&](std::span<const std::uint8_t> piece) {
    digestWorks = digestWorks && updateInPieces(context, piece);
  });
  if (!readWhole) return unreadFileFingerprint(errno);
  Digest digest{};
  if (!digestWorks || CC_SHA256_Final(digest.data(), &context) != 1) {
    return FileFingerprint::success(std::nullopt);
  }
  return FileFingerprint::success(hexOf(digest));
}

FileFingerprint unreadFileFingerprint(int errnoValue) {
  return FileFingerprint::failure(NSError::posixError(errnoValue, "the file could not be read"));
}
