/*
 * Keeps records and asset bytes in process memory, in the order they were stored, and lets a test
 * steer operations through holds, seeded records and the query order. An operation is counted by
 * operationStarted, waits in admit while a hold matches it, and then runs query, save or remove.
 * One mutex guards the records, holds and counters, but asset bytes are copied outside it so that
 * a slow transfer blocks nobody else. Stored bytes are shared and const, so a query can go on
 * reading them after their record is removed.
 */
#include "CKMemoryStore.h"

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <cstring>

#include "CKAssetFiles.h"

namespace {

// The reader refers to `bytes`, which must outlive it, and keeps its own offset, so it runs
// through them once. For 10 bytes and a buffer of 4 it returns 4, 4, 2 and then 0.
CKChunkReader readFromBytes(const NSData& bytes) {
  return [&bytes, offset = std::size_t{0}](std::span<std::uint8_t> buffer) mutable {
    const std::size_t count = std::min(buffer.size(), bytes.size() - offset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
    offset += count;
    return std::optional<std::size_t>(count);
  };
}

CKChunkWriter appendTo(NSData& bytes) {
  return [&bytes](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  };
}

// A hold type of "*" matches any record type, including the empty one of a deletion whose record
// is not stored, but the kind must still agree.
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
        // Copies the record under the lock but only shares its asset bytes, so the delivery below
        // needs no lock and cannot lose them to a removal.
        matches.push_back(stored);
      }
    }
    // The records stand oldest first. Reversing them also orders those with equal creation dates,
    // which sorting by date could not tell apart.
    if (order_ == CKTestQueryOrder::NewestFirst) std::reverse(matches.begin(), matches.end());
  }
  std::int64_t total = 0;
  for (const auto& stored : matches) {
    for (const auto& [field, asset] : stored.assets) total += std::ssize(*asset.bytes);
  }
  // The total covers all assets of all matches and is announced before any byte moves: assets of 3
  // and 5 bytes give 8.
  transfer.expectTotal(total);

  CKQueryOutput output{{}, std::make_unique<CKResultFiles>()};
  for (const auto& stored : matches) {
    auto record = describe(stored);
    for (const auto& [field, asset] : stored.assets) {
      auto delivered = CKDeliverAsset(readFromBytes(*asset.bytes), std::ssize(*asset.bytes),
                                      *output.files, transfer);
      // One asset that cannot be delivered fails the whole query, and the records gathered so far
      // are dropped.
      if (delivered.error) return CKOutcome<CKQueryOutput>::failure(std::move(*delivered.error));
      // Replaces the asset that describe set, which names the file it was once saved from, with
      // the delivered copy.
      record->setObject(CKAsset::initWithFileURL(std::move(*delivered.value)), field);
    }
    output.records.push_back(std::move(record));
  }
  return CKOutcome<CKQueryOutput>::success(std::move(output));
}

CKOutcome<std::shared_ptr<CKRecord>> CKMemoryStore::save(const CKRecord& record,
                                                         CKTransfer& transfer) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecord>>;
  // Files are opened and copied before the lock is taken and the record is added last, so a failed
  // copy leaves nothing stored.
  auto opened = CKOpenAssets(record);
  if (opened.error) return Outcome::failure(std::move(*opened.error));
  transfer.expectTotal(CKTotalSize(*opened.value));

  // The creation date stays 0 until the lock is held, because it depends on the newest record at
  // that moment.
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
    stored.assets.emplace(
        asset.field, StoredAsset{std::make_shared<const NSData>(std::move(bytes)), asset.fileURL});
  }

  std::lock_guard lock(mutex_);
  // Looked up under the same lock as the push_back below, so two saves of one name cannot both
  // succeed. The later one fails even though its bytes are already copied.
  if (findLocked(stored.recordName) != nullptr) {
    return Outcome::failure(CKErrorMake(CKErrorCode::ServerRecordChanged,
                                        "A record named " + stored.recordName + " already exists"));
  }
  stored.created = createdNowLocked();
  // Described before the move on the next line empties `stored`.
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
  // isEqual compares the zone as well, so the right name in a different zone is still an unknown
  // item.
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
  // Counted by kind alone and before admission, so an operation that is held or that a fault rule
  // fails counts too.
  ++started_[operation.kind];
}

void CKMemoryStore::admit(const CKOperationInfo& operation, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The holds are checked once, on arrival. An operation that has been released is not checked
  // against holds set since.
  const bool held = std::any_of(holds_.begin(), holds_.end(), [&](const Hold& rule) {
    return holdMatches(rule.operation, rule.recordType, operation);
  });
  if (!held) return;
  ++held_;
  dispatch_main_wake();  // a test's run loop may be waiting for the operation to be held
  // Waiting for the counter to change, rather than for the holds to be gone, lets a thread go even
  // if a test sets a new hold before it wakes: it arrived at 2, sees 3 and leaves.
  const auto releasesBefore = releases_;
  // A stop request also ends the wait, and the operation then goes on as if released.
  released_.wait(lock, stop, [&] { return releases_ != releasesBefore; });
  --held_;
}

void CKMemoryStore::setQueryOrder(CKTestQueryOrder order) {
  std::lock_guard lock(mutex_);
  order_ = order;
}

// Affects operations that reach admit from now on; one that is already past it runs on. Holds add
// up until releaseHeld clears them all.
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
    // Changed under the same lock that the waiting threads use for their check, so none can miss
    // the release between checking and going to sleep.
    ++releases_;
  }
  released_.notify_all();
}

// Adds a record without an operation: no count, hold, fault rule or transfer applies to it.
std::shared_ptr<CKRecord> CKMemoryStore::seed(
    const std::string& recordType, const std::map<std::string, CKTestCloud::SeedValue>& fields) {
  StoredRecord stored{
      recordType, CKRecordID::makeUnique()->recordName(), NSDate::timeIntervalSince1970(), {}, {}};
  for (const auto& [field, value] : fields) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      stored.strings.emplace(field, *text);
    } else {
      stored.assets.emplace(
          field, StoredAsset{std::make_shared<const NSData>(std::get<NSData>(value)), {}});
    }
  }
  std::lock_guard lock(mutex_);
  // Replaces the date set above, since the order of dates can only be kept while the lock is held.
  stored.created = createdNowLocked();
  auto record = describe(stored);
  records_.push_back(std::move(stored));
  return record;
}

// An empty record type matches every type, and no file name matches every record. The result runs
// oldest first, whatever order is set for queries.
std::vector<std::shared_ptr<CKRecord>> CKMemoryStore::records(
    const std::string& recordType, const std::optional<std::string>& fileName) const {
  std::vector<std::shared_ptr<CKRecord>> found;
  std::lock_guard lock(mutex_);
  for (const auto& stored : records_) {
    if (!recordType.empty() && stored.recordType != recordType) continue;
    if (fileName) {
      const auto name = stored.strings.find("fileName");
      // Once a file name is asked for, a record without that string field is left out.
      if (name == stored.strings.end() || name->second != *fileName) continue;
    }
    found.push_back(describe(stored));
  }
  return found;
}

std::optional<NSData> CKMemoryStore::assetBytes(const CKRecord& record,
                                                const std::string& field) const {
  std::lock_guard lock(mutex_);
  const auto* stored = findLocked(record.recordID()->recordName());
  // None means that the record or the field is missing; an asset of zero bytes gives empty data
  // instead.
  if (stored == nullptr) return std::nullopt;
  const auto asset = stored->assets.find(field);
  if (asset == stored->assets.end()) return std::nullopt;
  return *asset->second.bytes;
}

std::size_t CKMemoryStore::operationCount(std::optional<CKOperationKind> operation) const {
  std::lock_guard lock(mutex_);
  if (operation) {
    // A kind that has not been started has no entry and counts as 0.
    const auto found = started_.find(*operation);
    return found == started_.end() ? 0 : found->second;
  }
  std::size_t total = 0;
  for (const auto& [kind, count] : started_) total += count;
  return total;
}

// Never before the newest record, so that creation dates run in the order of the records.
double CKMemoryStore::createdNowLocked() const {
  const double now = NSDate::timeIntervalSince1970();
  // If the newest record dates from 100.0 and the clock has stepped back to 99.5, the result is
  // 100.0. Equal dates are therefore possible.
  return records_.empty() ? now : std::max(now, records_.back().created);
}

// The pointer leads into the vector, so it holds only while the caller keeps the lock: adding or
// erasing a record may move the others.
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
  // Uses nothing but `stored`, so query may call it on its own copies without the lock.
  auto record = std::make_shared<CKRecord>(
      stored.recordType, std::make_shared<CKRecordID>(stored.recordName, nullptr));
  record->setCreationDate(stored.created);
  for (const auto& [field, text] : stored.strings) record->setObject(text, field);
  for (const auto& [field, asset] : stored.assets) {
    record->setObject(CKAsset::initWithFileURL(asset.savedFrom), field);
  }
  return record;
}
