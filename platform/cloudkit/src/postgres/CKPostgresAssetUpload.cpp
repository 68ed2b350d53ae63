#include "postgres/CKPostgresAssetUpload.h"

#include <CloudKit/CKError.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "assets/CKSha256.h"
#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresWrite.h"

namespace {

// Collects the file's bytes into chunk rows of the asset, hashing them on the way; refuses more
// bytes than the file had when it was opened. Without an asset yet, it only collects (an asset
// that fits one chunk, whose room is reserved with its bytes).
class ChunkWriter {
 public:
  ChunkWriter(CKPostgresConnection& connection, std::optional<std::int64_t> asset,
              std::int64_t declared)
      : connection_(connection), asset_(asset), declared_(declared) {
    buffer_.reserve(static_cast<std::size_t>(
        std::min<std::int64_t>(declared, static_cast<std::int64_t>(kCKPostgresChunkBytes))));
  }

  bool write(std::span<const std::uint8_t> bytes) {
    try {
      written_ += static_cast<std::int64_t>(bytes.size());
      if (written_ > declared_) return false;
      digest_.update(bytes);
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
      if (asset_ && buffer_.size() >= kCKPostgresChunkBytes) flush();
      return true;
    } catch (const CKPostgresFailure& failure) {
      failure_ = failure.error();
      return false;
    }
  }

  void flush() {
    if (buffer_.empty()) return;
    connection_.exec("INSERT INTO asset_chunks (asset, seq, bytes) VALUES ($1, $2, $3)",
                     CKPostgresParams().integer(*asset_).integer(seq_++).bytes(buffer_));
    buffer_.clear();
  }

  std::span<const std::uint8_t> collected() const { return buffer_; }
  const NSErrorOrNil& failure() const { return failure_; }
  bool grew() const { return written_ > declared_; }
  std::string hexDigest() { return digest_.hexDigest(); }

 private:
  CKPostgresConnection& connection_;
  std::optional<std::int64_t> asset_;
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
  explicit ChunksCommitLater(CKPostgresConnection& connection) : connection_(connection) {}
  ChunksCommitLater(const ChunksCommitLater&) = delete;
  ChunksCommitLater& operator=(const ChunksCommitLater&) = delete;
  ~ChunksCommitLater() {
    if (!set_ || !connection_.reusable()) return;
    try {
      connection_.exec(kCKPostgresCommitAsUsual);
    } catch (const CKPostgresFailure&) {
      // Never to be used for a commit that must wait.
      connection_.abandon();
    }
  }

  // Runs `first`, the first statement it covers, in the round trip that sets it. Its rows;
  // throws its failure.
  CKPostgresRows begin(CKPostgresStatement first) {
    std::array<CKPostgresStatement, 2> statements{CKPostgresStatement{kCKPostgresCommitLater, {}},
                                                  std::move(first)};
    set_ = true;
    auto outcomes = connection_.pipeline(statements);
    return outcomes[1].takeRows();
  }

 private:
  CKPostgresConnection& connection_;
  bool set_ = false;
};

[[noreturn]] void fileChanged(const CKOpenedAsset& source) {
  throw CKPostgresFailure(
      CKErrorMake(CKErrorCode::AssetFileModified,
                  "The file " + source.fileURL.string() + " changed while it was being stored"));
}

// Copies the file's bytes into `writer` and checks that they are the ones its owner opened;
// their SHA-256.
std::string copyChecked(const CKOpenedAsset& source, ChunkWriter& writer, CKTransfer& transfer) {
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
  auto sha256 = writer.hexDigest();
  // The record goes in only with the bytes its file held all along (and those its owner
  // read, when it names them).
  if (auto changed = CKCheckAssetUnchanged(source, sha256)) {
    throw CKPostgresFailure(std::move(*changed));
  }
  return sha256;
}

// An asset that fits one chunk: read whole first, then its room reserved and its bytes
// stored in one statement, one round trip with the setting around it. Its bytes go to the
// server even when the quota then refuses them: at most one chunk.
CKPostgresStoredAsset uploadWhole(CKPostgresConnection& connection, const CKOpenedAsset& source,
                                  CKTransfer& transfer) {
  ChunkWriter writer(connection, std::nullopt, source.size);
  auto sha256 = copyChecked(source, writer, transfer);
  const auto bytes = writer.collected();
  CKPostgresStatement reserveAndStore{"SELECT begin_asset($1)", CKPostgresParams().integer(0)};
  if (!bytes.empty()) {
    reserveAndStore = {
        "INSERT INTO asset_chunks (asset, seq, bytes) SELECT begin_asset($1), 0, $2 "
        "RETURNING asset",
        CKPostgresParams().integer(source.size).bytes(bytes)};
  }
  // The record's commit waits, and makes this one durable with it.
  auto written =
      CKPostgresWrite(connection, std::move(reserveAndStore), CKDurability::WithNextWriteOnDisk);
  return {source.field, written.write.takeRows().integer(0, 0), std::move(sha256)};
}

// A larger one: room reserved before any byte is sent, so that a save that does not fit
// fails at once, then the bytes chunk by chunk.
CKPostgresStoredAsset uploadInChunks(CKPostgresConnection& connection, const CKOpenedAsset& source,
                                     CKTransfer& transfer) {
  // The reservation too: the record's commit makes it durable with the rest.
  ChunksCommitLater later(connection);
  const auto asset =
      later.begin({"SELECT begin_asset($1)", CKPostgresParams().integer(source.size)})
          .integer(0, 0);
  try {
    ChunkWriter writer(connection, asset, source.size);
    auto sha256 = copyChecked(source, writer, transfer);
    writer.flush();
    return {source.field, asset, std::move(sha256)};
  } catch (...) {
    CKPostgresDiscardAsset(connection, asset);
    throw;
  }
}

}  // namespace

CKPostgresStoredAsset CKPostgresUploadAsset(CKPostgresConnection& connection,
                                            const CKOpenedAsset& source, CKTransfer& transfer) {
  if (source.size <= static_cast<std::int64_t>(kCKPostgresChunkBytes)) {
    return uploadWhole(connection, source, transfer);
  }
  return uploadInChunks(connection, source, transfer);
}

void CKPostgresDiscardAsset(CKPostgresConnection& connection, std::int64_t asset) noexcept {
  if (!connection.reusable()) return;
  try {
    connection.exec("SELECT discard_asset($1)", CKPostgresParams().integer(asset));
  } catch (const CKPostgresFailure&) {
    // Reclaimed by the server later.
  }
}
