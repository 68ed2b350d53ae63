#include "postgres/CKPostgresAssetUpload.h"

#include <CloudKit/CKError.h>

#include <vector>

#include "assets/CKSha256.h"
#include "postgres/CKPostgresConnection.h"

namespace {

// Collects the file's bytes into chunk rows of `asset`, hashing them on the way; refuses more
// bytes than the file had when it was opened.
class ChunkWriter {
 public:
  ChunkWriter(CKPostgresConnection& connection, std::int64_t asset, std::int64_t declared)
      : connection_(connection), asset_(asset), declared_(declared) {
    buffer_.reserve(kCKPostgresChunkBytes);
  }

  bool write(std::span<const std::uint8_t> bytes) {
    try {
      written_ += static_cast<std::int64_t>(bytes.size());
      if (written_ > declared_) return false;
      digest_.update(bytes);
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
      if (buffer_.size() >= kCKPostgresChunkBytes) flush();
      return true;
    } catch (const CKPostgresFailure& failure) {
      failure_ = failure.error();
      return false;
    }
  }

  void flush() {
    if (buffer_.empty()) return;
    connection_.exec("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, $2, $3)",
                     CKPostgresParams().integer(asset_).integer(seq_++).bytes(buffer_));
    buffer_.clear();
  }

  const NSErrorOrNil& failure() const { return failure_; }
  bool grew() const { return written_ > declared_; }
  std::string hexDigest() { return digest_.hexDigest(); }

 private:
  CKPostgresConnection& connection_;
  std::int64_t asset_;
  std::int64_t declared_;
  std::int64_t written_ = 0;
  std::int64_t seq_ = 0;
  std::vector<std::uint8_t> buffer_;
  CKSha256 digest_;
  NSErrorOrNil failure_;
};

// While it lives, the connection's commits do not wait for the disk (or a standby): each
// chunk's would, one by one. The record's commit waits, and makes the log durable up to
// itself, its reservation and chunks included; a crash before it loses only what belonged to
// a save that never was.
class ChunksCommitLater {
 public:
  explicit ChunksCommitLater(CKPostgresConnection& connection) : connection_(connection) {
    connection_.exec("SET synchronous_commit = off");
  }
  ChunksCommitLater(const ChunksCommitLater&) = delete;
  ChunksCommitLater& operator=(const ChunksCommitLater&) = delete;
  ~ChunksCommitLater() {
    if (!connection_.reusable()) return;
    try {
      connection_.exec("RESET synchronous_commit");
    } catch (const CKPostgresFailure&) {
      // Never to be used for a commit that must wait.
      connection_.abandon();
    }
  }

 private:
  CKPostgresConnection& connection_;
};

[[noreturn]] void fileChanged(const CKOpenedAsset& source) {
  throw CKPostgresFailure(
      CKErrorMake(CKErrorCode::AssetFileModified,
                  "The file " + source.fileURL.string() + " changed while it was being stored"));
}

}  // namespace

CKPostgresStoredAsset CKPostgresUploadAsset(CKPostgresConnection& connection,
                                            const CKOpenedAsset& source, CKTransfer& transfer) {
  // The reservation too: the record's commit makes it durable with the rest.
  const ChunksCommitLater later(connection);
  const auto asset =
      connection.exec("SELECT begin_asset($1)", CKPostgresParams().integer(source.size))
          .integer(0, 0);
  try {
    ChunkWriter writer(connection, asset, source.size);
    const auto copied = CKCopyInChunks(
        CKReadFrom(source.file),
        [&writer](std::span<const std::uint8_t> bytes) { return writer.write(bytes); },
        CKTransferDirection::Upload, source.size, transfer);
    if (writer.failure()) throw CKPostgresFailure(*writer.failure());
    if (writer.grew()) fileChanged(source);
    if (copied.failure != CKCopyResult::Failure::None) {
      throw CKPostgresFailure(CKAssetCopyError(copied, source.fileURL));
    }
    if (copied.bytes != source.size) fileChanged(source);
    writer.flush();
    auto sha256 = writer.hexDigest();
    // The record goes in only with the bytes its file held all along (and those its owner
    // read, when it names them).
    if (auto changed = CKCheckAssetUnchanged(source, sha256)) {
      throw CKPostgresFailure(std::move(*changed));
    }
    return {source.field, asset, std::move(sha256)};
  } catch (...) {
    CKPostgresDiscardAsset(connection, asset);
    throw;
  }
}

void CKPostgresDiscardAsset(CKPostgresConnection& connection, std::int64_t asset) noexcept {
  if (!connection.reusable()) return;
  try {
    connection.exec("SELECT discard_asset($1)", CKPostgresParams().integer(asset));
  } catch (const CKPostgresFailure&) {
    // Reclaimed by the server later.
  }
}
