/*
 * Stores records, their past versions and their asset bytes in memory, in the one vector records_,
 * and lets tests hold operations, set a quota, damage an asset or cut the power. Replaced records
 * stay in the vector, marked with the name of the version they belong to, until they are restored
 * or erased. Each write ends in wroteLocked, which copies records_ to onDisk_ when the write is
 * durable, and cutPower goes back to that copy. mutex_ guards this state, and methods ending in
 * Locked need their caller to hold it.
 */
#include "memory/CKMemoryStore.h"

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "assets/CKAssetFiles.h"
#include "assets/CKSha256.h"
#include "assets/CKStoredAssetBytes.h"

namespace {

// The writer keeps a reference to bytes, which must outlive it. It always returns true, since an
// append that fails throws instead.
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

// A hold type of "*" matches operations on records of any type, but still only those of the hold's
// own kind.
bool holdMatches(CKOperationKind kind, const std::string& holdType,
                 const CKOperationInfo& operation) {
  return kind == operation.kind && (holdType == "*" || holdType == operation.recordType);
}

}  // namespace

CKMemoryStore::CKMemoryStore(std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond)
    : CKStore(std::move(faults), bytesPerSecond) {}

// None for a record without the field. A query for a text, even an empty one, does not match such
// a record, while restore takes two of them as having the same name.
std::optional<std::string> CKMemoryStore::StoredRecord::fileName() const {
  const auto name = strings.find("fileName");
  if (name == strings.end()) return std::nullopt;
  return name->second;
}

CKOutcome<CKQueryOutput> CKMemoryStore::query(const std::string& recordType,
                                              const std::string& fileName, CKTransfer& transfer) {
  // Matches are copied under the lock and turned into records after its release. The copies share
  // the asset bytes by pointer, so they cost little, and a later erase or damageAsset does not
  // change what this query found.
  std::vector<StoredRecord> matches;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stored : records_) {
      if (stored.current() && stored.recordType == recordType && stored.fileName() == fileName) {
        matches.push_back(stored);
      }
    }
    // createdNowLocked gives each record a later date than the one before, so the sort has no ties
    // and reversing it gives the exact opposite order.
    std::sort(matches.begin(), matches.end(),
              [](const auto& a, const auto& b) { return a.created < b.created; });
    if (order_ == CKTestQueryOrder::NewestFirst) std::reverse(matches.begin(), matches.end());
  }
  CKQueryOutput output;
  for (const auto& stored : matches) {
    auto record = describe(stored);
    // describe sets assets that know only the path they were saved from. These carry the stored
    // bytes as well, with the query's observer and bandwidth for a copy that its handler asks for
    // later.
    for (const auto& [field, asset] : stored.assets) {
      record->setObject(
          std::make_shared<CKAsset>(
              asset.savedFrom,
              std::make_shared<CKStoredAssetBytes>(
                  asset.bytes,
                  CKStoredAssetFile::Recorded{field, stored.recordName, asset.size, asset.sha256},
                  transfer.settings())),
          field);
    }
    output.records.push_back(std::move(record));
  }
  return CKOutcome<CKQueryOutput>::success(std::move(output));
}

// Works in three stages: open the assets and look for room, copy and hash the bytes without
// holding mutex_, then lock again to decide and commit. What other calls may have changed during
// the copy is checked in the last stage, under the same lock that adds the record, so two saves of
// one name cannot both succeed.
CKOutcome<std::shared_ptr<CKRecord>> CKMemoryStore::save(
    const CKRecord& record, CKTransfer& transfer, const std::optional<CKSaveCondition>& condition,
    CKDurability durability) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecord>>;
  auto opened = CKOpenAssets(record);
  if (!opened.ok()) return Outcome::failure(opened.error());
  const auto total = CKTotalSize(opened.value());
  transfer.expectTotal(total);
  {
    // Before any byte moves, as a server would refuse it; checked again when it commits.
    std::lock_guard lock(mutex_);
    if (!makeRoomLocked(total)) return Outcome::failure(CKErrorMake(CKErrorCode::QuotaExceeded));
  }

  StoredRecord stored{record.recordType(), record.recordID()->recordName(), 0, {}, {}, {}, {}, {}};
  for (const auto& [field, value] : record.allFields()) {
    if (const auto* text = std::get_if<std::string>(&value)) stored.strings.emplace(field, *text);
    if (const auto reference = CKRecordValueReference(value); reference && reference->recordID()) {
      stored.references.emplace(field, StoredReference{reference->recordID()->recordName(),
                                                       reference->referenceAction()});
    }
  }
  for (auto& asset : opened.value()) {
    NSData bytes;
    const auto copied = CKCopyInChunks(CKReadFrom(asset.file), appendTo(bytes),
                                       CKTransferDirection::Upload, asset.size, transfer);
    if (copied.failure != CKCopyResult::Failure::None) {
      return Outcome::failure(CKAssetCopyError(copied, asset.fileURL));
    }
    // The hash is taken of the bytes as copied, and the check against the opened asset uses that
    // hash, so it speaks of exactly what would be stored.
    auto kept = storedAsset(std::move(bytes), asset.fileURL);
    if (auto changed = CKCheckAssetUnchanged(asset, kept.sha256)) {
      return Outcome::failure(std::move(*changed));
    }
    stored.assets.emplace(asset.field, std::move(kept));
  }

  std::lock_guard lock(mutex_);
  // The history counts too: a name that a past record still bears is refused, because versions are
  // found by record name and two records of one name could not be told apart.
  if (findLocked(stored.recordName) != nullptr) {
    return Outcome::failure(CKErrorMake(CKErrorCode::ServerRecordChanged,
                                        "A record named " + stored.recordName + " already exists"));
  }
  // First: a writer that another pair overtook hears of that pair, whatever it took away.
  if (condition) {
    if (const auto newer = newerOwnerLocked(*condition)) {
      return Outcome::failure(CKSaveConditionFailure(*condition, *newer));
    }
  }
  for (const auto& [field, reference] : stored.references) {
    const auto* target = findLocked(reference.recordName);
    // Only a DeleteSelf reference needs a current target, as its record would otherwise belong to
    // nothing. A reference with another action may name a record that is not stored.
    if (reference.action == CKReferenceAction::DeleteSelf && (!target || !target->current())) {
      return Outcome::failure(CKErrorMake(CKErrorCode::ReferenceViolation,
                                          "The record " + reference.recordName + " that \"" +
                                              field + "\" refers to is not stored"));
    }
  }
  if (!makeRoomLocked(total)) return Outcome::failure(CKErrorMake(CKErrorCode::QuotaExceeded));
  stored.created = createdNowLocked();
  // Described before the move below, which leaves stored without its contents.
  auto saved = describe(stored);
  records_.push_back(std::move(stored));
  applyRetentionLocked();
  wroteLocked(durability);
  return Outcome::success(std::move(saved));
}

CKOutcome<std::shared_ptr<CKRecordID>> CKMemoryStore::remove(const CKRecordID& recordID,
                                                             CKDurability durability) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecordID>>;
  std::lock_guard lock(mutex_);
  auto* found = findLocked(recordID.recordName());
  // The name alone is not enough: the ID must also equal one made of that name and a null zone.
  if (found == nullptr || !found->current() ||
      !recordID.isEqual(CKRecordID(found->recordName, nullptr))) {
    return Outcome::failure(CKErrorMake(CKErrorCode::UnknownItem,
                                        "No record named " + recordID.recordName() + " exists"));
  }
  // Nothing is dropped here. The record goes to the history together with the records that belong
  // to it, and retention then decides what stays.
  moveToHistoryLocked(*found, NSDate::timeIntervalSince1970());
  applyRetentionLocked();
  wroteLocked(durability);
  return Outcome::success(std::make_shared<CKRecordID>(recordID.recordName(), recordID.zoneID()));
}

std::optional<std::string> CKMemoryStore::recordTypeOf(const CKRecordID& recordID) {
  std::lock_guard lock(mutex_);
  const auto* stored = findLocked(recordID.recordName());
  if (stored == nullptr || !stored->current()) return std::nullopt;
  return stored->recordType;
}

CKOutcome<std::vector<CKPastVersion>> CKMemoryStore::history(
    const std::string& recordType, const std::optional<std::string>& fileName) {
  std::lock_guard lock(mutex_);
  std::vector<CKPastVersion> versions;
  for (const auto& age : pastVersionsLocked()) {
    // An empty recordType lets every type through, and an absent fileName every name; purgeHistory
    // and records filter in the same way.
    if (!recordType.empty() && age.recordType != recordType) continue;
    if (fileName && age.fileName != fileName) continue;
    // The lookup by version name cannot fail: pastVersionsLocked has just listed this name from a
    // record in records_, under the same lock.
    CKPastVersion version{age.version, age.replacedAt, listingLocked(*findLocked(age.version)), {}};
    for (const auto& stored : records_) {
      if (!stored.current() && stored.version == age.version && stored.recordName != age.version) {
        version.members.push_back(listingLocked(stored));
      }
    }
    versions.push_back(std::move(version));
  }
  // Most recently replaced first. Versions replaced at the same moment are ordered by name, so
  // that the listing does not depend on their places in records_.
  std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
    return a.replacedAt != b.replacedAt ? a.replacedAt > b.replacedAt : a.version > b.version;
  });
  return CKOutcome<std::vector<CKPastVersion>>::success(std::move(versions));
}

// Makes one past version current again. Current records of the same type and file name go to the
// history first, with their members, so the swap can itself be undone by restoring one of the
// names returned, as long as retention keeps it.
CKOutcome<std::vector<std::string>> CKMemoryStore::restore(const std::string& version) {
  using Outcome = CKOutcome<std::vector<std::string>>;
  std::lock_guard lock(mutex_);
  const auto* root = findLocked(version);
  // Only the name of a version's main record is accepted. A member's version field holds the main
  // record's name, not its own, so asking for a member fails here.
  if (root == nullptr || root->current() || root->version != version) {
    return Outcome::failure(
        CKErrorMake(CKErrorCode::UnknownItem, "No past version named " + version + " exists"));
  }
  const std::string recordType = root->recordType;
  const auto fileName = root->fileName();
  const double now = NSDate::timeIntervalSince1970();
  std::vector<std::string> displaced;
  for (auto& stored : records_) {
    if (stored.current() && stored.recordType == recordType && stored.fileName() == fileName) {
      displaced.push_back(stored.recordName);
      // This only marks records in place, so the loop over records_ may go on. Members it marks
      // are no longer current when the loop comes to them, and do not become versions of their
      // own.
      moveToHistoryLocked(stored, now);
    }
  }
  // The record first, then what belongs to it, each in the order it was first created.
  std::vector<StoredRecord*> restored;
  for (auto& stored : records_) {
    // These pointers hold because nothing is added to or removed from records_ until
    // applyRetentionLocked, after their last use.
    if (!stored.current() && stored.version == version) restored.push_back(&stored);
  }
  std::stable_sort(restored.begin(), restored.end(), [&](const auto* a, const auto* b) {
    if ((a->recordName == version) != (b->recordName == version)) return a->recordName == version;
    return a->created < b->created;
  });
  for (auto* stored : restored) {
    stored->replaced.reset();
    stored->version.clear();
    // A new date makes the restored records newer than all others, so a query sorted by creation
    // puts them last, or first with NewestFirst.
    stored->created = createdNowLocked();
  }
  applyRetentionLocked();
  wroteLocked(CKDurability::OnDisk);
  return Outcome::success(std::move(displaced));
}

// Erases for good, without passing through the history, and returns the number of records gone.
// The name of a past version takes the whole version, a current record takes its members along,
// and a past member goes alone while the rest of its version stays.
CKOutcome<std::size_t> CKMemoryStore::erase(const std::string& recordName) {
  using Outcome = CKOutcome<std::size_t>;
  std::lock_guard lock(mutex_);
  auto* found = findLocked(recordName);
  if (found == nullptr) {
    return Outcome::failure(
        CKErrorMake(CKErrorCode::UnknownItem, "No record named " + recordName + " exists"));
  }
  if (!found->current() && found->version == recordName) {
    const auto erased = eraseVersionLocked(recordName);
    wroteLocked(CKDurability::OnDisk);
    return Outcome::success(erased);
  }
  std::vector<std::string> names{recordName};
  if (found->current()) {
    // Names are collected rather than pointers, because erase_if moves the elements while it
    // works.
    for (const auto* member : membersLocked(recordName)) names.push_back(member->recordName);
  }
  const auto erased = std::erase_if(records_, [&](const StoredRecord& stored) {
    return std::find(names.begin(), names.end(), stored.recordName) != names.end();
  });
  wroteLocked(CKDurability::OnDisk);
  return Outcome::success(erased);
}

CKOutcome<std::size_t> CKMemoryStore::purgeHistory(const std::string& recordType,
                                                   const std::optional<std::string>& fileName) {
  std::lock_guard lock(mutex_);
  std::size_t purged = 0;
  // The list is a copy made before the loop, so erasing from records_ does not disturb it. The
  // result counts versions, not records as erase does.
  for (const auto& age : pastVersionsLocked()) {
    if (!recordType.empty() && age.recordType != recordType) continue;
    if (fileName && age.fileName != fileName) continue;
    eraseVersionLocked(age.version);
    ++purged;
  }
  wroteLocked(CKDurability::OnDisk);
  return CKOutcome<std::size_t>::success(purged);
}

void CKMemoryStore::operationStarted(const CKOperationInfo& operation) {
  std::lock_guard lock(mutex_);
  ++started_[operation.kind];
}

// Blocks the operation's thread if a hold matches it on arrival, until the next release or until a
// stop is requested. An operation that is already past this point is not affected by a hold set
// later.
void CKMemoryStore::admit(const CKOperationInfo& operation, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const bool held = std::any_of(holds_.begin(), holds_.end(), [&](const Hold& rule) {
    return holdMatches(rule.operation, rule.recordType, operation);
  });
  if (!held) return;
  ++held_;
  dispatch_main_wake();  // a test's run loop may be waiting for the operation to be held
  // Waits for the count of releases to change, not for holds_ to be empty: if a test releases and
  // at once sets a new hold, the operations held before still go on, even when they wake only
  // after the new hold is in place.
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

// Clearing the holds and counting the release happen under one lock, so an arriving operation
// either finds the old holds and is woken by this release, or finds none. Waiters are notified
// after the lock is given up, so that they need not wait for it again.
void CKMemoryStore::releaseHeld() {
  {
    std::lock_guard lock(mutex_);
    holds_.clear();
    ++releases_;
  }
  released_.notify_all();
}

// Erases nothing by itself: a lower quota is first felt when a save asks makeRoomLocked for space.
void CKMemoryStore::setQuota(std::optional<std::int64_t> bytes) {
  std::lock_guard lock(mutex_);
  quota_ = bytes;
}

// Adds a record past the checks that save makes: no quota, no condition and no test that a
// referenced record is stored. It does not apply retention either. The record gets a unique name,
// and the write counts as durable.
std::shared_ptr<CKRecord> CKMemoryStore::seed(
    const std::string& recordType, const std::map<std::string, CKTestCloud::SeedValue>& fields) {
  StoredRecord stored{recordType, CKRecordID::makeUnique()->recordName(), 0, {}, {}, {}, {}, {}};
  for (const auto& [field, value] : fields) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      stored.strings.emplace(field, *text);
    } else if (const auto* reference = std::get_if<std::shared_ptr<CKReference>>(&value)) {
      stored.references.emplace(field, StoredReference{(*reference)->recordID()->recordName(),
                                                       (*reference)->referenceAction()});
    } else {
      stored.assets.emplace(field, storedAsset(std::get<NSData>(value), {}));
    }
  }
  std::lock_guard lock(mutex_);
  stored.created = createdNowLocked();
  auto record = describe(stored);
  records_.push_back(std::move(stored));
  wroteLocked(CKDurability::OnDisk);
  return record;
}

std::vector<std::shared_ptr<CKRecord>> CKMemoryStore::records(
    const std::string& recordType, const std::optional<std::string>& fileName) const {
  std::vector<const StoredRecord*> matching;
  std::lock_guard lock(mutex_);
  for (const auto& stored : records_) {
    if (!stored.current()) continue;
    if (!recordType.empty() && stored.recordType != recordType) continue;
    if (fileName && stored.fileName() != fileName) continue;
    matching.push_back(&stored);
  }
  std::sort(matching.begin(), matching.end(),
            [](const auto* a, const auto* b) { return a->created < b->created; });
  std::vector<std::shared_ptr<CKRecord>> found;
  found.reserve(matching.size());
  // Described while the lock is still held, since matching points into records_.
  for (const auto* stored : matching) found.push_back(describe(*stored));
  return found;
}

CKOutcome<std::vector<CKListing>> CKMemoryStore::list(const std::string& recordType,
                                                      const std::optional<std::string>& fileName) {
  std::vector<CKListing> listings;
  // records takes mutex_ itself, so it is called before the lock here and each record is then
  // looked up again by name. One erased in between is left out.
  for (auto& record : records(recordType, fileName)) {
    std::lock_guard lock(mutex_);
    if (const auto* stored = findLocked(record->recordID()->recordName())) {
      listings.push_back(listingLocked(*stored));
    }
  }
  return CKOutcome<std::vector<CKListing>>::success(std::move(listings));
}

std::optional<NSData> CKMemoryStore::assetBytes(const CKRecord& record,
                                                const std::string& field) const {
  std::lock_guard lock(mutex_);
  // The lookup covers the history, so the bytes of a replaced record can still be read until its
  // version is erased. The caller gets a copy.
  const auto* stored = findLocked(record.recordID()->recordName());
  if (stored == nullptr) return std::nullopt;
  const auto asset = stored->assets.find(field);
  if (asset == stored->assets.end()) return std::nullopt;
  return *asset->second.bytes;
}

std::size_t CKMemoryStore::operationCount(std::optional<CKOperationKind> operation) const {
  std::lock_guard lock(mutex_);
  if (operation) {
    // find instead of operator[], which would add an entry for a kind not yet started and is not
    // available in a const method.
    const auto found = started_.find(*operation);
    return found == started_.end() ? 0 : found->second;
  }
  std::size_t total = 0;
  for (const auto& [kind, count] : started_) total += count;
  return total;
}

// After the newest creation date yet, so that creation dates run strictly in the order of
// the records' saves (and restores), whatever the clock does.
double CKMemoryStore::createdNowLocked() {
  const double now = NSDate::timeIntervalSince1970();
  // With a last date of 100.0 and a clock set back to 99.5, the result is 100.0 plus
  // kCreationStep; once the clock shows 105.0, it is 105.0. The first call, with lastCreated_
  // still 0, takes the clock as it is.
  lastCreated_ = lastCreated_ == 0 ? now : std::max(now, lastCreated_ + kCreationStep);
  return lastCreated_;
}

CKMemoryStore::StoredAsset CKMemoryStore::storedAsset(NSData bytes,
                                                      std::filesystem::path savedFrom) {
  StoredAsset asset;
  // Size and hash are taken before the bytes are moved away below, and they stay as recorded when
  // damageAsset later swaps the bytes.
  asset.size = std::ssize(bytes);
  asset.sha256 = sha256Of(bytes);
  asset.bytes = std::make_shared<const NSData>(std::move(bytes));
  asset.savedFrom = std::move(savedFrom);
  return asset;
}

// Changes the bytes but not the recorded size and hash, so that writing the asset out reports
// damage. An empty asset gains a byte and fails on its size. Any other has the lowest bit of its
// middle byte flipped and fails on its hash: of 5 bytes, index 2 changes, say from 0x41 to 0x40.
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
  // A new buffer takes the place of the shared one, so query results handed out earlier keep their
  // intact bytes.
  asset->second.bytes = std::make_shared<const NSData>(std::move(damaged));
  wroteLocked(CKDurability::OnDisk);
  return true;
}

// Loses the writes since the last durable one. The quota, the holds, the counts and lastCreated_
// stay, so records saved afterwards still get later dates than those lost.
void CKMemoryStore::cutPower() {
  std::lock_guard lock(mutex_);
  records_ = onDisk_;
}

void CKMemoryStore::wroteLocked(CKDurability durability) {
  // The whole of records_ is copied, so one durable write also makes the earlier, less durable
  // ones survive cutPower.
  if (durability == CKDurability::OnDisk) onDisk_ = records_;
}

// Searches current and past records alike, so callers that want only current ones must test
// current() themselves. The pointer is good until records_ gains or loses an element or is
// replaced, and only while the lock is held.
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

// Collects what belongs to a record by following DeleteSelf references backwards, through any
// number of levels. If B refers to A and C refers to B, a call for A takes A from owners, finds B
// and queues it, then finds C through B, and returns B and C in order of creation.
std::vector<CKMemoryStore::StoredRecord*> CKMemoryStore::membersLocked(
    const std::string& recordName) {
  std::vector<StoredRecord*> members;
  std::vector<std::string> owners{recordName};
  while (!owners.empty()) {
    // A copy, because pop_back destroys the string in the vector.
    const std::string owner = owners.back();
    owners.pop_back();
    for (auto& stored : records_) {
      // Passing over the record itself and the members already found makes the search end even
      // when references form a circle.
      if (!stored.current() || stored.recordName == recordName ||
          std::find(members.begin(), members.end(), &stored) != members.end()) {
        continue;
      }
      const bool belongs =
          std::any_of(stored.references.begin(), stored.references.end(), [&](const auto& field) {
            return field.second.action == CKReferenceAction::DeleteSelf &&
                   field.second.recordName == owner;
          });
      if (!belongs) continue;
      members.push_back(&stored);
      owners.push_back(stored.recordName);
    }
  }
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->created < b->created; });
  return members;
}

// Finds a current record with the condition's type and file name that is newer than the one the
// writer saw and that some current record refers to with DeleteSelf. One that nothing refers to in
// this way does not count, so a pair is noticed only once its second half is stored.
std::optional<std::string> CKMemoryStore::newerOwnerLocked(const CKSaveCondition& condition) const {
  // A seen record erased for good leaves nothing to be newer than.
  double seenCreated = -std::numeric_limits<double>::infinity();
  // Without a seen name the bound stays at minus infinity, and any matching owner counts as newer.
  // With a seen record created at 10, one created at 12 counts and one at 8 does not. A seen
  // record that has moved to the history still gives its date, as moving leaves it unchanged.
  if (condition.seenRecordName) {
    if (const auto* seen = findLocked(*condition.seenRecordName)) seenCreated = seen->created;
  }
  for (const auto& stored : records_) {
    if (!stored.current() || stored.recordType != condition.recordType ||
        stored.fileName() != condition.fileName || stored.created <= seenCreated ||
        stored.recordName == condition.seenRecordName) {
      continue;
    }
    const bool owns = std::any_of(records_.begin(), records_.end(), [&](const StoredRecord& other) {
      return other.current() &&
             std::any_of(other.references.begin(), other.references.end(), [&](const auto& field) {
               return field.second.action == CKReferenceAction::DeleteSelf &&
                      field.second.recordName == stored.recordName;
             });
    });
    if (owns) return stored.recordName;
  }
  return std::nullopt;
}

// Gives the record and its members one date and one version name, the record's own, by which
// restore and eraseVersionLocked later find them as a unit. Creation dates stay, and restore sorts
// by them.
void CKMemoryStore::moveToHistoryLocked(StoredRecord& record, double now) {
  for (auto* member : membersLocked(record.recordName)) {
    member->replaced = now;
    member->version = record.recordName;
  }
  record.replaced = now;
  record.version = record.recordName;
}

CKListing CKMemoryStore::listingLocked(const StoredRecord& stored) const {
  CKListing listing{describe(stored), {}};
  // Size and hash are the recorded values, so an asset changed by damageAsset looks the same here.
  for (const auto& [field, asset] : stored.assets)
    listing.assets[field] = {asset.size, asset.sha256};
  return listing;
}

std::vector<CKPastVersionAge> CKMemoryStore::pastVersionsLocked() const {
  std::vector<CKPastVersionAge> versions;
  for (const auto& stored : records_) {
    // Only a version's main record bears its own name as version, so each version is listed once,
    // whatever its number of members. Its replaced date is set, as moveToHistoryLocked sets both
    // together.
    if (!stored.current() && stored.version == stored.recordName) {
      versions.push_back({stored.version, stored.recordType, stored.fileName(), *stored.replaced});
    }
  }
  return versions;
}

std::size_t CKMemoryStore::eraseVersionLocked(const std::string& version) {
  return std::erase_if(records_, [&](const StoredRecord& stored) {
    return !stored.current() && stored.version == version;
  });
}

// save, remove and restore call this before wroteLocked, so that a durable write leaves the
// expired versions out of onDisk_ too.
void CKMemoryStore::applyRetentionLocked() {
  for (const auto& version : CKExpiredVersions(pastVersionsLocked(), historyRetention(),
                                               NSDate::timeIntervalSince1970())) {
    eraseVersionLocked(version);
  }
}

// Counts the history as well as the current records, unlike the first sum in makeRoomLocked.
std::int64_t CKMemoryStore::storedBytesLocked() const {
  std::int64_t total = 0;
  for (const auto& stored : records_) {
    for (const auto& [field, asset] : stored.assets) total += asset.size;
  }
  return total;
}

// Tells whether bytes more would fit the quota, erasing the oldest past versions as far as needed.
// With a quota of 100, 50 current, past versions of 25 and 15 (oldest first) and 30 to add, 90 +
// 30 is too much; erasing the 25 leaves 65 + 30 = 95, which fits, and the 15 stays. Filling the
// quota exactly is allowed, and without a quota there is always room.
bool CKMemoryStore::makeRoomLocked(std::int64_t bytes) {
  if (!quota_) return true;
  std::int64_t current = 0;
  for (const auto& stored : records_) {
    if (!stored.current()) continue;
    for (const auto& [field, asset] : stored.assets) current += asset.size;
  }
  // Nothing of the history is given up for a save that could not fit anyway.
  if (current + bytes > *quota_) return false;
  const auto oldestFirst = CKVersionsOldestFirst(pastVersionsLocked());
  auto next = oldestFirst.begin();
  // Summed anew each round, since erasing a version takes its members' assets along and the list
  // holds no sizes.
  while (storedBytesLocked() + bytes > *quota_) {
    if (next == oldestFirst.end()) return false;
    eraseVersionLocked(*next++);
  }
  return true;
}

// A record as a reader sees it: its strings, references, and assets that point at the file
// they were saved from (seeded assets have none; read their bytes with assetBytes).
std::shared_ptr<CKRecord> CKMemoryStore::describe(const StoredRecord& stored) {
  auto record = std::make_shared<CKRecord>(
      stored.recordType, std::make_shared<CKRecordID>(stored.recordName, nullptr));
  record->setCreationDate(stored.created);
  for (const auto& [field, text] : stored.strings) record->setObject(text, field);
  for (const auto& [field, asset] : stored.assets) {
    record->setObject(CKAsset::initWithFileURL(asset.savedFrom), field);
  }
  for (const auto& [field, reference] : stored.references) {
    record->setObject(
        CKReference::initWithRecordID(std::make_shared<CKRecordID>(reference.recordName, nullptr),
                                      reference.action),
        field);
  }
  return record;
}
