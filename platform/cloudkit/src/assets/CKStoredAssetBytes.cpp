/*
 * Writes an asset held in memory to a caller's descriptor, hashing, pacing and reporting each
 * piece on the way. Only afterwards are the byte count and SHA-256 compared with the recorded
 * ones. On an error, some or all of the bytes may thus already be at the destination, and a caller
 * must not use them.
 */
#include "assets/CKStoredAssetBytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "assets/CKFileDescriptor.h"
#include "assets/CKSha256.h"

NSErrorOrNil CKStoredAssetBytes::writeTo(int fileDescriptor) const {
  CKTransfer transfer(transfer_);
  transfer.expectTotal(recorded_.size);
  const bool chunked = transfer.movesInChunks();
  CKSha256 digest;
  // A duplicate shares its file offset with the caller's descriptor, so writing advances that too,
  // while the destructor closes only the duplicate.
  const CKFileDescriptor destination(::dup(fileDescriptor));
  if (!destination.valid()) return CKAssetWriteError(errno);
  std::span<const std::uint8_t> left(*bytes_);
  std::int64_t done = 0;
  while (!left.empty()) {
    const auto piece = left.first(
        std::min(left.size(), chunked ? transfer.nextChunkSize() : CKTransfer::kLargestChunk));
    digest.update(piece);
    if (!destination.writeAll(piece)) return CKAssetWriteError(errno);
    left = left.subspan(piece.size());
    done += std::ssize(piece);
    transfer.advanced(CKTransferDirection::Download, std::ssize(piece), done,
                      std::max(done, recorded_.size));
  }
  transfer.finish();
  if (done != recorded_.size) {
    return CKDamagedAssetError(recorded_.field, recorded_.recordName,
                               "it holds " + std::to_string(done) + " bytes, not the " +
                                   std::to_string(recorded_.size) + " recorded");
  }
  if (digest.hexDigest() != recorded_.sha256) {
    return CKDamagedAssetError(recorded_.field, recorded_.recordName,
                               "its bytes do not match their SHA-256");
  }
  return std::nullopt;
}
