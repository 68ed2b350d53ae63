/*
 * Collects a file's bytes chunk by chunk, hashing and counting them on the way, and ends with a
 * CKAsset that carries them as staged content. Calls go append, then finish or asset; once the
 * hash is taken, append refuses more. The staged asset then passes between saves through claim and
 * release, whose flags, like the handover of the entry, are guarded by its mutex.
 */
#include "sqlite/CKSqliteStaging.h"

#include <cerrno>
#include <utility>

#include "sqlite/CKSqliteStore.h"

CKSqliteStagedAsset::CKSqliteStagedAsset(std::filesystem::path storeFolder, NSData bytes,
                                         std::string sha256)
    : storeFolder_(std::move(storeFolder)),
      bytes_(std::move(bytes)),
      size_(std::ssize(*bytes_)),
      sha256_(std::move(sha256)) {}

CKSqliteStagedAsset::CKSqliteStagedAsset(std::filesystem::path storeFolder,
                                         std::filesystem::path entry, std::string assetFileName,
                                         CKFileDescriptor file, std::int64_t size,
                                         std::string sha256)
    : storeFolder_(std::move(storeFolder)),
      entry_(std::move(entry)),
      assetFileName_(std::move(assetFileName)),
      file_(std::move(file)),
      size_(size),
      sha256_(std::move(sha256)) {}

// The entry goes; the asset file a record names, linked from it, stays.
CKSqliteStagedAsset::~CKSqliteStagedAsset() {
  if (!entry_.empty()) CKRemoveQuietly(entry_);
}

bool CKSqliteStagedAsset::claim() const {
  std::lock_guard lock(mutex_);
  // Bytes in memory can be claimed again after a commit, since a save copies them; a file cannot,
  // as its entry was handed over.
  if (claimed_ || (committed_ && !bytes_)) return false;
  claimed_ = true;
  return true;
}

CKHeldEntry CKSqliteStagedAsset::handOverEntry() const {
  std::lock_guard lock(mutex_);
  // Leaves entry_ empty, so the destructor no longer removes the entry; the lock moves along with
  // the descriptor.
  return {std::exchange(entry_, {}), std::move(file_)};
}

void CKSqliteStagedAsset::release(bool committed) const {
  std::lock_guard lock(mutex_);
  claimed_ = false;
  // Once set it stays set: a later save that fails must not undo an earlier commit.
  committed_ = committed_ || committed;
}

CKSqliteAssetStaging::CKSqliteAssetStaging(std::filesystem::path storeFolder,
                                           std::filesystem::path temporaryFolder, std::int64_t size)
    : storeFolder_(std::move(storeFolder)), temporaryFolder_(std::move(temporaryFolder)) {
  if (size <= CKSqliteStore::kInlineAssetBytes) {
    bytes_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  } else {
    // No file is made yet; the first append does that through spill.
    inMemory_ = false;
  }
}

// What was staged and never made into an asset goes.
CKSqliteAssetStaging::~CKSqliteAssetStaging() {
  if (!entry_.empty()) CKRemoveQuietly(entry_);
}

bool CKSqliteAssetStaging::spill() {
  assetFileName_ = CKNewAssetFileName();
  entry_ = temporaryFolder_ / (std::string(kCKWritingPrefix) + assetFileName_);
  file_ = CKCreateLockedEntry(entry_);
  if (!file_.valid()) {
    // Nothing was created, so the destructor must not remove this path.
    entry_.clear();
    return false;
  }
  inMemory_ = false;
  const bool written = file_.writeAll(bytes_);
  bytes_ = NSData();
  return written;
}

bool CKSqliteAssetStaging::append(std::span<const std::uint8_t> bytes) {
  if (sha256_) {
    errno = EINVAL;
    return false;
  }
  digest_.update(bytes);
  size_ += std::ssize(bytes);
  // size_ already counts this chunk, so a total exactly at the limit still stays in memory.
  if (inMemory_ && size_ <= CKSqliteStore::kInlineAssetBytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  // With 10 bytes kept and a chunk of 5 that crosses the limit, spill writes the 10 and the line
  // below adds the 5, keeping the order.
  if (!file_.valid() && !spill()) return false;
  return file_.writeAll(bytes);
}

std::string CKSqliteAssetStaging::finish() {
  if (!sha256_) sha256_ = digest_.hexDigest();
  return *sha256_;
}

std::shared_ptr<CKAsset> CKSqliteAssetStaging::asset(const std::filesystem::path& fileURL,
                                                     const CKFileState& asRead) {
  if (std::exchange(made_, true)) return nullptr;
  const auto sha256 = finish();
  std::shared_ptr<const CKSqliteStagedAsset> staged;
  if (inMemory_) {
    staged = std::make_shared<const CKSqliteStagedAsset>(storeFolder_, std::move(bytes_), sha256);
  } else {
    if (!file_.valid() && !spill()) return nullptr;  // a large file that turned out empty
    // The disk takes the bytes while the lookup runs: the save's sync then waits for little.
    file_.startWriteback();
    // Emptying entry_ passes the entry's removal to the staged asset; otherwise this staging's
    // destructor would delete it.
    staged = std::make_shared<const CKSqliteStagedAsset>(
        storeFolder_, std::exchange(entry_, {}), assetFileName_, std::move(file_), size_, sha256);
  }
  return std::make_shared<CKAsset>(fileURL, staged, CKAssetExpectedContent{asRead, sha256});
}
