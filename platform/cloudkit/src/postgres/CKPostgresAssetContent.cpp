#include "postgres/CKPostgresAssetContent.h"

#include <CloudKit/CKError.h>
#include <unistd.h>

#include "assets/CKFileDescriptor.h"
#include "assets/CKSha256.h"
#include "postgres/CKPostgresPool.h"

NSErrorOrNil CKPostgresAssetContent::writeTo(int fileDescriptor) const {
  const auto about = "The stored asset \"" + stored_.field + "\" of record " + stored_.recordName;
  const auto damaged = CKErrorMake(CKErrorCode::AssetNotAvailable, about + " is damaged");
  const CKFileDescriptor destination(::dup(fileDescriptor));
  if (!destination.valid()) {
    return CKErrorMake(CKErrorCode::InternalError,
                       "The asset could not be written: " + CKDescribeErrno(errno));
  }
  try {
    auto connection = pool_->take();
    return CKPostgresTransaction(
        *connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", [&]() -> NSErrorOrNil {
          const auto asset = connection->exec("SELECT size, sha256 FROM assets WHERE id = $1",
                                              CKPostgresParams().integer(stored_.id));
          if (asset.count() == 0) {
            return CKErrorMake(CKErrorCode::UnknownItem, about + " is no longer stored");
          }
          connection->startRows("SELECT seq, bytes FROM asset_chunks WHERE asset = $1 ORDER BY seq",
                                CKPostgresParams().integer(stored_.id), true);
          CKSha256 digest;
          std::int64_t written = 0;
          std::int64_t expectedSeq = 0;
          bool intact = true;
          NSErrorOrNil writeError;
          // After a problem the rest of the rows are still read (and dropped): the statement
          // must end before the transaction can.
          while (auto row = connection->nextRow()) {
            if (!intact || writeError) continue;
            const auto seqBytes = row->bytes(0, 0);
            // A binary int4, in network byte order.
            std::int64_t seq = 0;
            for (const auto byte : seqBytes) seq = (seq << 8) | byte;
            const auto bytes = row->bytes(0, 1);
            written += static_cast<std::int64_t>(bytes.size());
            if (seq != expectedSeq++ || written > stored_.size) {
              intact = false;
              continue;
            }
            digest.update(bytes);
            if (!destination.writeAll(bytes)) {
              writeError = CKErrorMake(CKErrorCode::InternalError,
                                       "The asset could not be written: " + CKDescribeErrno(errno));
            }
          }
          if (writeError) return writeError;
          if (!intact || written != stored_.size || digest.hexDigest() != stored_.sha256) {
            return damaged;
          }
          return std::nullopt;
        });
  } catch (const CKPostgresFailure& failure) {
    return failure.error();
  }
}
