#include "memory/CKMemoryStore.h"

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "assets/CKAssetFiles.h"
#include "assets/CKSha256.h"
#include "assets/CKStoredAssetFile.h"

namespace {

CKChunkWriter appendTo(NSData& bytes) {
  return [&bytes](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  };
}

std::string sha256Of(const NSData& bytes) {
  CKSha256 digest;
  digest.update(bytes);
  return digest.hexDigest();
}

// A stored asset's bytes as a query hands them out: checked against the SHA-256 recorded when
// they were stored, in the pass that writes them out.
class MemoryAssetContent final : public CKAssetContent {
 public:
  MemoryAssetContent(std::shared_ptr<const NSData> bytes, CKStoredAssetFile::Recorded recorded,
                     CKTransfer::Settings transfer)
      : bytes_(std::move(bytes)), recorded_(std::move(recorded)), transfer_(std::move(transfer)) {}

  std::int64_t size() const override { return recorded_.size; }

  NSErrorOrNil writeTo(int fileDescriptor) const override {
    CKTransfer transfer(transfer_);
    transfer.expectTotal(recorded_.size);
    const bool chunked = transfer.movesInChunks();
    CKSha256 digest;
    const CKFileDescriptor destination(::dup(fileDescriptor));
    if (!destination.valid()) return CKAssetWriteError(errno);
    std::span<const std::uint8_t> left(*bytes_);
    std::int64_t done = 0;
    while (!left.empty()) {
      const auto piece = left.first(
          std::min(left.size(), chunked ? transfer.nextChunkSize() : std::size_t{1} << 20U));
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

 private:
  std::shared_ptr<const NSData> bytes_;
  CKStoredAssetFile::Recorded recorded_;
  CKTransfer::Settings transfer_;
};

bool holdMatches(CKOperationKind kind, const std::string& holdType,
                 const CKOperationInfo& operation) {
  return kind == operation.kind && (holdType == "*" || holdType == operation.recordType);
}

}  // namespace

CKMemoryStore::CKMemoryStore(std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond)
    : CKStore(std::move(faults), bytesPerSecond) {}

CKOutcome<CKQueryOutput> CKMemoryStore::query(const std::string& recordType,
                                              const std::string& fileName, CKTransfer& transfer) {
  std::vector<StoredRecord> matches;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stored : records_) {
      const auto name = stored.strings.find("fileName");
      if (stored.recordType == recordType && name != stored.strings.end() &&
          name->second == fileName) {
        matches.push_back(stored);
      }
    }
    if (order_ == CKTestQueryOrder::NewestFirst) std::reverse(matches.begin(), matches.end());
  }
  CKQueryOutput output;
  for (const auto& stored : matches) {
    auto record = describe(stored);
    for (const auto& [field, asset] : stored.assets) {
      record->setObject(
          std::make_shared<CKAsset>(
              asset.savedFrom,
              std::make_shared<MemoryAssetContent>(
                  asset.bytes,
                  CKStoredAssetFile::Recorded{field, stored.recordName, asset.size, asset.sha256},
                  transfer.settings())),
          field);
    }
    output.records.push_back(std::move(record));
  }
  return CKOutcome<CKQueryOutput>::success(std::move(output));
}

CKOutcome<std::shared_ptr<CKRecord>> CKMemoryStore::save(const CKRecord& record,
                                                         CKTransfer& transfer) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecord>>;
  auto opened = CKOpenAssets(record);
  if (opened.error) return Outcome::failure(std::move(*opened.error));
  transfer.expectTotal(CKTotalSize(*opened.value));

  StoredRecord stored{record.recordType(), record.recordID()->recordName(), 0, {}, {}};
  for (const auto& [field, value] : record.allFields()) {
    if (const auto* text = std::get_if<std::string>(&value)) stored.strings.emplace(field, *text);
  }
  for (auto& asset : *opened.value) {
    NSData bytes;
    const auto copied = CKCopyInChunks(CKReadFrom(asset.file), appendTo(bytes),
                                       CKTransferDirection::Upload, asset.size, transfer);
    if (copied.failure != CKCopyResult::Failure::None) {
      return Outcome::failure(CKAssetCopyError(copied, asset.fileURL));
    }
    stored.assets.emplace(asset.field, storedAsset(std::move(bytes), asset.fileURL));
  }

  std::lock_guard lock(mutex_);
  if (findLocked(stored.recordName) != nullptr) {
    return Outcome::failure(CKErrorMake(CKErrorCode::ServerRecordChanged,
                                        "A record named " + stored.recordName + " already exists"));
  }
  stored.created = createdNowLocked();
  auto saved = describe(stored);
  records_.push_back(std::move(stored));
  return Outcome::success(std::move(saved));
}

CKOutcome<std::shared_ptr<CKRecordID>> CKMemoryStore::remove(const CKRecordID& recordID) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecordID>>;
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(records_.begin(), records_.end(), [&](const auto& stored) {
    return stored.recordName == recordID.recordName();
  });
  if (found == records_.end() || !recordID.isEqual(CKRecordID(found->recordName, nullptr))) {
    return Outcome::failure(CKErrorMake(CKErrorCode::UnknownItem,
                                        "No record named " + recordID.recordName() + " exists"));
  }
  records_.erase(found);
  return Outcome::success(std::make_shared<CKRecordID>(recordID.recordName(), recordID.zoneID()));
}

std::optional<std::string> CKMemoryStore::recordTypeOf(const CKRecordID& recordID) {
  std::lock_guard lock(mutex_);
  const auto* stored = findLocked(recordID.recordName());
  if (stored == nullptr) return std::nullopt;
  return stored->recordType;
}

void CKMemoryStore::operationStarted(const CKOperationInfo& operation) {
  std::lock_guard lock(mutex_);
  ++started_[operation.kind];
}

void CKMemoryStore::admit(const CKOperationInfo& operation, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const bool held = std::any_of(holds_.begin(), holds_.end(), [&](const Hold& rule) {
    return holdMatches(rule.operation, rule.recordType, operation);
  });
  if (!held) return;
  ++held_;
  const auto releasesBefore = releases_;
  released_.wait(lock, stop, [&] { return releases_ != releasesBefore; });
  --held_;
}

void CKMemoryStore::setQueryOrder(CKTestQueryOrder order) {
  std::lock_guard lock(mutex_);
  order_ = order;
}

void CKMemoryStore::hold(CKOperationKind operation, std::string recordType) {
  std::lock_guard lock(mutex_);
  holds_.push_back({operation, std::move(recordType)});
}

std::size_t CKMemoryStore::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void CKMemoryStore::releaseHeld() {
  {
    std::lock_guard lock(mutex_);
    holds_.clear();
    ++releases_;
  }
  released_.notify_all();
}

std::shared_ptr<CKRecord> CKMemoryStore::seed(
    const std::string& recordType, const std::map<std::string, CKTestCloud::SeedValue>& fields) {
  StoredRecord stored{
      recordType, CKRecordID::makeUnique()->recordName(), NSDate::timeIntervalSince1970(), {}, {}};
  for (const auto& [field, value] : fields) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      stored.strings.emplace(field, *text);
    } else {
      stored.assets.emplace(field, storedAsset(std::get<NSData>(value), {}));
    }
  }
  std::lock_guard lock(mutex_);
  stored.created = createdNowLocked();
  auto record = describe(stored);
  records_.push_back(std::move(stored));
  return record;
}

std::vector<std::shared_ptr<CKRecord>> CKMemoryStore::records(
    const std::string& recordType, const std::optional<std::string>& fileName) const {
  std::vector<std::shared_ptr<CKRecord>> found;
  std::lock_guard lock(mutex_);
  for (const auto& stored : records_) {
    if (!recordType.empty() && stored.recordType != recordType) continue;
    if (fileName) {
      const auto name = stored.strings.find("fileName");
      if (name == stored.strings.end() || name->second != *fileName) continue;
    }
    found.push_back(describe(stored));
  }
  return found;
}

CKOutcome<std::vector<CKListing>> CKMemoryStore::list(const std::string& recordType,
                                                      const std::optional<std::string>& fileName) {
  std::vector<CKListing> listings;
  for (auto& record : records(recordType, fileName)) {
    CKListing listing{std::move(record), {}};
    std::lock_guard lock(mutex_);
    if (const auto* stored = findLocked(listing.record->recordID()->recordName())) {
      for (const auto& [field, asset] : stored->assets) {
        listing.assets[field] = {asset.size, asset.sha256};
      }
    }
    listings.push_back(std::move(listing));
  }
  return CKOutcome<std::vector<CKListing>>::success(std::move(listings));
}

std::optional<NSData> CKMemoryStore::assetBytes(const CKRecord& record,
                                                const std::string& field) const {
  std::lock_guard lock(mutex_);
  const auto* stored = findLocked(record.recordID()->recordName());
  if (stored == nullptr) return std::nullopt;
  const auto asset = stored->assets.find(field);
  if (asset == stored->assets.end()) return std::nullopt;
  return *asset->second.bytes;
}

std::size_t CKMemoryStore::operationCount(std::optional<CKOperationKind> operation) const {
  std::lock_guard lock(mutex_);
  if (operation) {
    const auto found = started_.find(*operation);
    return found == started_.end() ? 0 : found->second;
  }
  std::size_t total = 0;
  for (const auto& [kind, count] : started_) total += count;
  return total;
}

// After the newest record's, so that creation dates run strictly in the order of the records,
// whatever the clock does.
double CKMemoryStore::createdNowLocked() const {
  const double now = NSDate::timeIntervalSince1970();
  return records_.empty() ? now : std::max(now, records_.back().created + kCreationStep);
}

CKMemoryStore::StoredAsset CKMemoryStore::storedAsset(NSData bytes,
                                                      std::filesystem::path savedFrom) {
  StoredAsset asset;
  asset.size = std::ssize(bytes);
  asset.sha256 = sha256Of(bytes);
  asset.bytes = std::make_shared<const NSData>(std::move(bytes));
  asset.savedFrom = std::move(savedFrom);
  return asset;
}

bool CKMemoryStore::damageAsset(const CKRecord& record, const std::string& field) {
  std::lock_guard lock(mutex_);
  auto* stored = findLocked(record.recordID()->recordName());
  if (stored == nullptr) return false;
  const auto asset = stored->assets.find(field);
  if (asset == stored->assets.end()) return false;
  NSData damaged = *asset->second.bytes;
  if (damaged.empty()) {
    damaged.push_back(0);
  } else {
    damaged[damaged.size() / 2] ^= 0x01U;
  }
  asset->second.bytes = std::make_shared<const NSData>(std::move(damaged));
  return true;
}

CKMemoryStore::StoredRecord* CKMemoryStore::findLocked(const std::string& recordName) {
  for (auto& stored : records_) {
    if (stored.recordName == recordName) return &stored;
  }
  return nullptr;
}

const CKMemoryStore::StoredRecord* CKMemoryStore::findLocked(const std::string& recordName) const {
  for (const auto& stored : records_) {
    if (stored.recordName == recordName) return &stored;
  }
  return nullptr;
}

// A record as a reader sees it: its strings, and assets that point at the file they were
// saved from (seeded assets have none; read their bytes with assetBytes).
std::shared_ptr<CKRecord> CKMemoryStore::describe(const StoredRecord& stored) {
  auto record = std::make_shared<CKRecord>(
      stored.recordType, std::make_shared<CKRecordID>(stored.recordName, nullptr));
  record->setCreationDate(stored.created);
  for (const auto& [field, text] : stored.strings) record->setObject(text, field);
  for (const auto& [field, asset] : stored.assets) {
    record->setObject(CKAsset::initWithFileURL(asset.savedFrom), field);
  }
  return record;
}
