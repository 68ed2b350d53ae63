#include "postgres/CKPostgresStore.h"

#include <CloudKit/CKError.h>

#include <limits>
#include <map>
#include <mutex>

#include "assets/CKAssetFiles.h"
#include "assets/CKSha256.h"
#include "postgres/CKPostgresAssetContent.h"
#include "postgres/CKPostgresRecordSql.h"
#include "store/CKCloudEnvironment.h"
#include "store/CKUnusableStore.h"

namespace {

// current_user is a name, whose collation ("C") is not the owner column's: compared as it is,
// it keeps the server off the owner indexes, and every lookup reads every account's rows.
// Each comparison with it therefore names the column's collation.

const std::string kQuerySql =
    std::string(kCKPostgresRecordColumns) +
    "WHERE r.owner = current_user COLLATE \"default\" AND r.record_type = $1 AND "
    "r.file_name = $2 AND r.replaced IS NULL ORDER BY r.created DESC, r.id DESC, f.name";

const std::string kListSql =
    std::string(kCKPostgresRecordColumns) +
    "WHERE r.owner = current_user COLLATE \"default\" AND r.replaced IS NULL AND "
    "($1::text IS NULL OR r.record_type = $1) AND ($2::text IS NULL OR r.file_name = $2) "
    "ORDER BY r.created, r.id, f.name";

// A record may belong only to a record that is stored now. The lock keeps that record from
// going to the history before this save commits; one that went first fails the check.
void checkReferences(CKPostgresConnection& connection, const CKRecord& record) {
  for (const auto& [key, value] : record.allFields()) {
    const auto reference = CKRecordValueReference(value);
    if (!reference || !reference->recordID() ||
        reference->referenceAction() != CKReferenceAction::DeleteSelf) {
      continue;
    }
    const auto& target = reference->recordID()->recordName();
    const auto stored = connection.exec(
        "SELECT 1 FROM records WHERE owner = current_user COLLATE \"default\" AND "
        "record_name = $1 AND replaced IS NULL FOR SHARE",
        CKPostgresParams().text(target));
    if (stored.count() == 0) {
      std::string message = "The record ";
      message.append(target).append(" that \"").append(key).append("\" refers to is not stored");
      CKPostgresRefuse(CKErrorCode::ReferenceViolation, message);
    }
  }
}

// Refuses the save when a record of the condition's type and name that a stored record
// belongs to came after the one the writer saw (CKDatabase.h).
void checkCondition(CKPostgresConnection& connection, const CKSaveCondition& condition) {
  // A seen record erased for good leaves nothing to be newer than.
  double seenCreated = -std::numeric_limits<double>::max();
  if (condition.seenRecordName) {
    const auto seen = connection.exec(
        "SELECT created FROM records WHERE owner = current_user COLLATE \"default\" AND "
        "record_name = $1",
        CKPostgresParams().text(*condition.seenRecordName));
    if (seen.count() != 0) seenCreated = seen.real(0, 0);
  }
  const auto newer = connection.exec(
      "SELECT r.record_name FROM records r "
      "WHERE r.owner = current_user COLLATE \"default\" AND r.record_type = $1 AND "
      "r.file_name = $2 AND r.replaced IS NULL AND r.created > $3 AND "
      "r.record_name IS DISTINCT FROM $4 AND EXISTS ("
      "  SELECT 1 FROM fields f JOIN records owner ON owner.id = f.record "
      "  WHERE f.owner = current_user COLLATE \"default\" AND f.reference = r.record_name AND "
      "  f.reference_action = $5 AND owner.replaced IS NULL) "
      "LIMIT 1",
      CKPostgresParams()
          .text(condition.recordType)
          .text(condition.fileName)
          .real(seenCreated)
          .optionalText(condition.seenRecordName)
          .integer(static_cast<std::int64_t>(CKReferenceAction::DeleteSelf)));
  if (newer.count() != 0) {
    throw CKPostgresFailure(CKSaveConditionFailure(condition, newer.text(0, 0)));
  }
}

// Streams one asset's bytes into chunk rows of `asset`, hashing them on the way.
class ChunkWriter {
 public:
  ChunkWriter(CKPostgresConnection& connection, std::int64_t asset)
      : connection_(connection), asset_(asset) {
    buffer_.reserve(CKPostgresStore::kChunkBytes);
  }

  bool write(std::span<const std::uint8_t> bytes) {
    try {
      digest_.update(bytes);
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
      if (buffer_.size() >= CKPostgresStore::kChunkBytes) flush();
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
  // Of every byte written, once they all are; the same each time it is asked.
  const std::string& hexDigest() {
    if (!hex_) hex_ = digest_.hexDigest();
    return *hex_;
  }

 private:
  CKPostgresConnection& connection_;
  std::int64_t asset_;
  std::int64_t seq_ = 0;
  std::vector<std::uint8_t> buffer_;
  CKSha256 digest_;
  std::optional<std::string> hex_;
  NSErrorOrNil failure_;
};

// Stores one asset in the save's transaction; its id.
std::int64_t storeAsset(CKPostgresConnection& connection, CKOpenedAsset& source,
                        CKTransfer& transfer) {
  const auto asset =
      connection.exec("INSERT INTO assets (size, sha256) VALUES (NULL, NULL) RETURNING id")
          .integer(0, 0);
  ChunkWriter writer(connection, asset);
  const auto copied = CKCopyInChunks(
      CKReadFrom(source.file),
      [&writer](std::span<const std::uint8_t> bytes) { return writer.write(bytes); },
      CKTransferDirection::Upload, source.size, transfer);
  if (writer.failure()) throw CKPostgresFailure(*writer.failure());
  if (copied.failure != CKCopyResult::Failure::None) {
    throw CKPostgresFailure(CKAssetCopyError(copied, source.fileURL));
  }
  if (auto changed = CKCheckAssetUnchanged(source, writer.hexDigest())) {
    throw CKPostgresFailure(std::move(*changed));
  }
  writer.flush();
  connection.exec("UPDATE assets SET size = $2, sha256 = $3 WHERE id = $1",
                  CKPostgresParams().integer(asset).integer(copied.bytes).text(writer.hexDigest()));
  return asset;
}

}  // namespace

CKPostgresStore::CKPostgresStore(CKPostgresTarget target, std::string database,
                                 std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond)
    : CKStore(std::move(faults), bytesPerSecond),
      pool_(std::make_shared<CKPostgresPool>(std::move(target), std::move(database))) {}

void CKPostgresSweepReleasedAssets(CKPostgresConnection& connection, std::int64_t graceSeconds) {
  connection.exec(
      "DELETE FROM assets WHERE owner = current_user COLLATE \"default\" AND released IS NOT NULL "
      "AND released < extract(epoch FROM clock_timestamp()) - $1",
      CKPostgresParams().integer(graceSeconds));
}

std::vector<CKPostgresStore::Found> CKPostgresStore::find(const char* sql,
                                                          const CKPostgresParams& params) {
  auto connection = pool_->take();
  return find(*connection, sql, params);
}

std::vector<CKPostgresStore::Found> CKPostgresStore::find(CKPostgresConnection& connection,
                                                          const char* sql,
                                                          const CKPostgresParams& params) {
  const auto rows = connection.exec(sql, params);
  std::vector<Found> found;
  std::int64_t current = -1;
  for (int row = 0; row < rows.count(); ++row) {
    const auto id = rows.integer(row, 0);
    if (found.empty() || id != current) {
      current = id;
      auto record = std::make_shared<CKRecord>(
          rows.text(row, 2), std::make_shared<CKRecordID>(rows.text(row, 1), nullptr));
      record->setCreationDate(rows.real(row, 3));
      found.push_back({std::move(record),
                       {},
                       rows.isNull(row, 11) ? 0 : rows.real(row, 11),
                       rows.optionalText(row, 12).value_or("")});
    }
    if (rows.isNull(row, 4)) continue;
    const auto field = rows.text(row, 4);
    if (auto text = rows.optionalText(row, 5)) {
      found.back().record->setObject(std::move(*text), field);
      continue;
    }
    if (auto reference = rows.optionalText(row, 9)) {
      const auto action = !rows.isNull(row, 10) && rows.integer(row, 10) == 1
                              ? CKReferenceAction::DeleteSelf
                              : CKReferenceAction::None;
      found.back().record->setObject(
          CKReference::initWithRecordID(
              std::make_shared<CKRecordID>(std::move(*reference), nullptr), action),
          field);
      continue;
    }
    // An asset whose size or digest was never written cannot match any bytes: it reads as
    // damaged.
    found.back().assets.push_back({rows.integer(row, 6),
                                   rows.isNull(row, 7) ? -1 : rows.integer(row, 7),
                                   rows.optionalText(row, 8).value_or(""),
                                   found.back().record->recordID()->recordName(), field});
  }
  return found;
}

CKListing CKPostgresStore::listing(Found found) const {
  CKListing listing{std::move(found.record), {}};
  for (const auto& stored : found.assets) {
    listing.record->setObject(std::make_shared<CKAsset>(std::filesystem::path(),
                                                        std::make_shared<CKPostgresAssetContent>(
                                                            pool_, stored, CKTransfer::Settings{})),
                              stored.field);
    listing.assets[stored.field] = {stored.size, stored.sha256};
  }
  return listing;
}

CKOutcome<CKQueryOutput> CKPostgresStore::query(const std::string& recordType,
                                                const std::string& fileName, CKTransfer& transfer) {
  using Outcome = CKOutcome<CKQueryOutput>;
  try {
    CKQueryOutput output;
    for (auto& [record, assets, replaced, version] :
         find(kQuerySql.c_str(), CKPostgresParams().text(recordType).text(fileName))) {
      for (auto& stored : assets) {
        const auto field = stored.field;
        record->setObject(std::make_shared<CKAsset>(std::filesystem::path(),
                                                    std::make_shared<CKPostgresAssetContent>(
                                                        pool_, stored, transfer.settings())),
                          field);
      }
      output.records.push_back(std::move(record));
    }
    return Outcome::success(std::move(output));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

CKOutcome<std::shared_ptr<CKRecord>> CKPostgresStore::save(
    const CKRecord& record, CKTransfer& transfer, const std::optional<CKSaveCondition>& condition) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecord>>;
  auto opened = CKOpenAssets(record);
  if (!opened.ok()) return Outcome::failure(opened.error());
  const auto total = CKTotalSize(opened.value());
  transfer.expectTotal(total);
  const auto& recordName = record.recordID()->recordName();
  try {
    auto connection = pool_->take();
    // Before any byte is sent: a save that cannot fit fails at once, once the history has given
    // up what it must. The server checks again, chunk by chunk, in the save's own transaction.
    makeRoom(*connection, total);
    const double created = CKPostgresTransaction(*connection, "BEGIN", [&] {
      const auto exists = connection->exec(
          "SELECT 1 FROM records WHERE owner = current_user COLLATE \"default\" AND record_name = "
          "$1",
          CKPostgresParams().text(recordName));
      // Past records keep their names too: a name is never given twice.
      if (exists.count() != 0) {
        CKPostgresRefuse(CKErrorCode::ServerRecordChanged,
                         "A record named " + recordName + " already exists");
      }
      std::vector<std::pair<std::string, std::int64_t>> assets;
      for (auto& source : opened.value()) {
        assets.emplace_back(source.field, storeAsset(*connection, source, transfer));
      }
      // A writer that another pair overtook hears of that pair, whatever that pair's
      // replacement took away; the check that counts comes once the account's row is locked.
      if (condition) checkCondition(*connection, *condition);
      checkReferences(*connection, record);
      const auto inserted = connection->exec(
          "INSERT INTO records (record_name, record_type, file_name) VALUES ($1, $2, $3) "
          "RETURNING id, created",
          CKPostgresParams()
              .text(recordName)
              .text(record.recordType())
              .optionalText(CKRecordValueString(record.objectForKeyedSubscript("fileName"))));
      const auto id = inserted.integer(0, 0);
      // The insert took the account's row lock, held until this commits: no other save of the
      // account gets between this look and the commit.
      if (condition) checkCondition(*connection, *condition);
      for (const auto& [key, value] : record.allFields()) {
        if (const auto* text = std::get_if<std::string>(&value)) {
          connection->exec("INSERT INTO fields (record, name, text_value) VALUES ($1, $2, $3)",
                           CKPostgresParams().integer(id).text(key).text(*text));
        } else if (const auto reference = CKRecordValueReference(value);
                   reference && reference->recordID()) {
          connection->exec(
              "INSERT INTO fields (record, name, reference, reference_action) "
              "VALUES ($1, $2, $3, $4)",
              CKPostgresParams()
                  .integer(id)
                  .text(key)
                  .text(reference->recordID()->recordName())
                  .integer(static_cast<std::int64_t>(reference->referenceAction())));
        }
      }
      for (const auto& [field, asset] : assets) {
        connection->exec("INSERT INTO fields (record, name, asset) VALUES ($1, $2, $3)",
                         CKPostgresParams().integer(id).text(field).integer(asset));
      }
      finishWrite(*connection);
      return inserted.real(0, 1);
    });
    auto saved = std::make_shared<CKRecord>(record.recordType(),
                                            std::make_shared<CKRecordID>(recordName, nullptr));
    saved->setCreationDate(created);
    for (const auto& [key, value] : record.allFields()) saved->setObject(value, key);
    return Outcome::success(std::move(saved));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

std::optional<std::string> CKPostgresStore::recordTypeOf(const CKRecordID& recordID) {
  try {
    auto connection = pool_->take();
    const auto found = connection->exec(
        "SELECT record_type FROM records WHERE owner = current_user COLLATE \"default\" AND "
        "record_name = $1 AND replaced IS NULL",
        CKPostgresParams().text(recordID.recordName()));
    if (found.count() == 0) return std::nullopt;
    return found.text(0, 0);
  } catch (const CKPostgresFailure&) {
    return std::nullopt;
  }
}

CKOutcome<std::vector<CKListing>> CKPostgresStore::list(
    const std::string& recordType, const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::vector<CKListing>>;
  try {
    std::vector<CKListing> listings;
    auto params = CKPostgresParams();
    if (recordType.empty()) {
      params.null();
    } else {
      params.text(recordType);
    }
    params.optionalText(fileName);
    for (auto& found : find(kListSql.c_str(), params))
      listings.push_back(listing(std::move(found)));
    return Outcome::success(std::move(listings));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

std::shared_ptr<CKStore> CKOpenPostgresStore(const std::string& url,
                                             const std::string& containerIdentifier) {
  std::optional<CKPostgresTarget> target;
  try {
    target = CKPostgresTarget::parse(url);
  } catch (const CKPostgresFailure& failure) {
    return std::make_shared<CKUnusableStore>(failure.error(), CKEnvironmentFaults());
  }
  const auto database = CKContainerDatabaseName(containerIdentifier);
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::weak_ptr<CKStore>> open;
  std::lock_guard lock(mutex);
  auto& slot = open[{url, database}];
  if (auto store = slot.lock()) return store;
  auto store = std::make_shared<CKPostgresStore>(std::move(*target), database,
                                                 CKEnvironmentFaults(), CKEnvironmentBandwidth());
  slot = store;
  return store;
}
