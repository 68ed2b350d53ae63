/*
 * Copies one stored asset from the database into a file the caller has open, checking it on the
 * way. A connection taken from the pool runs one read-only transaction: it confirms the asset row,
 * then walks the chunk rows in order, and each passes the sequence and size checks before it is
 * hashed and written. Total and hash are judged only after the last row, so a failed call can
 * leave bytes in the file.
 */
#include "postgres/CKPostgresAssetContent.h"

#include <CloudKit/CKError.h>
#include <unistd.h>

#include "assets/CKFileDescriptor.h"
#include "assets/CKSha256.h"
#include "assets/CKStoredAssetFile.h"
#include "postgres/CKPostgresPool.h"

namespace {

// A chunk's number, sent as a binary int4 (network byte order).
std::int64_t chunkNumber(std::span<const std::uint8_t> bytes) {
  std::int64_t number = 0;
  // Most significant byte first: 00 00 01 02 gives 1, then 1 * 256 + 2 = 258.
  for (const auto byte : bytes) number = (number << 8U) | byte;
  return number;
}

}  // namespace

NSErrorOrNil CKPostgresAssetContent::writeTo(int fileDescriptor) const {
  const auto damaged = [this](const std::string& what) {
    return CKDamagedAssetError(stored_.field, stored_.recordName, what);
  };
  // A duplicate shares the file offset with the caller's descriptor, so writing starts at the
  // caller's position and moves it.
  const CKFileDescriptor destination(::dup(fileDescriptor));
  if (!destination.valid()) return CKAssetWriteError(errno);
  CKTransfer transfer(transfer_);
  transfer.expectTotal(stored_.size);
  try {
    auto connection = pool_->take();
    // Both queries see one snapshot, so an asset deleted between them cannot pass the first and
    // then turn up without its chunks.
    auto outcome = CKPostgresTransaction(
        *connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", [&]() -> NSErrorOrNil {
          const auto asset = connection->exec("SELECT 1 FROM assets WHERE id = $1",
                                              CKPostgresParams().integer(stored_.id));
          if (asset.count() == 0) {
            return CKErrorMake(CKErrorCode::AssetNotAvailable,
                               "The stored asset \"" + stored_.field + "\" of record " +
                                   stored_.recordName + " is no longer stored");
          }
          // Binary results, because chunkNumber reads the raw integer and the chunk's bytes are
          // written as they arrive.
          connection->startRows("SELECT seq, bytes FROM asset_chunks WHERE asset = $1 ORDER BY seq",
                                CKPostgresParams().integer(stored_.id), true);
          CKSha256 digest;
          std::int64_t done = 0;
          std::int64_t expectedSeq = 0;
          NSErrorOrNil problem;
          // After a problem the remaining rows are still read (and dropped): the statement
          // must end before the transaction can.
          while (auto row = connection->nextRow()) {
            if (problem) continue;
            auto bytes = row->bytes(0, 1);
            // Rows numbered 0, 1, 3 fail at the third, where 2 was expected.
            if (chunkNumber(row->bytes(0, 0)) != expectedSeq++) {
              problem = damaged("a piece of it is missing");
              continue;
            }
            // Checked before writing, so the file never receives more than the recorded size.
            if (done + std::ssize(bytes) > stored_.size) {
              problem = damaged("it holds more than the " + std::to_string(stored_.size) +
                                " bytes recorded");
              continue;
            }
            digest.update(bytes);
            while (!bytes.empty() && !problem) {
              const auto piece = bytes.first(std::min(bytes.size(), transfer.nextChunkSize()));
              if (!destination.writeAll(piece)) {
                problem = CKAssetWriteError(errno);
                break;
              }
              bytes = bytes.subspan(piece.size());
              done += std::ssize(piece);
              transfer.advanced(CKTransferDirection::Download, std::ssize(piece), done,
                                std::max(done, stored_.size));
            }
          }
          if (problem) return problem;
          // Chunks lost from the end leave no gap in the numbering; only the total shows them.
          if (done != stored_.size) {
            return damaged("it holds " + std::to_string(done) + " bytes, not the " +
                           std::to_string(stored_.size) + " recorded");
          }
          if (digest.hexDigest() != stored_.sha256) {
            return damaged("its bytes do not match their SHA-256");
          }
          return std::nullopt;
        });
    transfer.finish();
    return outcome;
  } catch (const CKPostgresFailure& failure) {
    return failure.error();
  }
}
