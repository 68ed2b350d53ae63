/*
 * Reads and writes an account's records in a PostgreSQL database through one connection pool.
 * Reads come back as one row per field, which `find` folds into records; their assets are attached
 * as content objects that hold the pool and the stored asset's description. A save runs its checks
 * first, then sends the assets, and last stores the record with a single statement naming the
 * asset ids. A `CKPostgresFailure` thrown on the way becomes a failed outcome, or an empty answer
 * in `recordTypeOf`. Stores are shared per URL and database for as long as somebody holds them.
 */
#include "postgres/CKPostgresStore.h"

#include <CloudKit/CKError.h>

#include <map>
#include <mutex>

#include "assets/CKAssetFiles.h"
#include "postgres/CKPostgresAssetContent.h"
#include "postgres/CKPostgresAssetUpload.h"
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

// A null parameter switches its filter off, so null for both lists the account's every current
// record. The casts give the server a type for a parameter that is only tested for null. Ordering
// by `r.id` after the date keeps the rows of one record together even when two share a date, which
// `find` depends on.
const std::string kListSql =
    std::string(kCKPostgresRecordColumns) +
    "WHERE r.owner = current_user COLLATE \"default\" AND r.replaced IS NULL AND "
    "($1::text IS NULL OR r.record_type = $1) AND ($2::text IS NULL OR r.file_name = $2) "
    "ORDER BY r.created, r.id, f.name";

// The record's fields, as the arrays save_record takes: text, references, assets.
struct FieldArrays {
  // The arrays go in groups (two for text, three for references, three for assets): entries at the
  // same index describe one field, so each group must be appended to together and stay equal in
  // length.
  std::vector<std::string> textNames;
  std::vector<std::string> textValues;
  std::vector<std::string> referenceNames;
  std::vector<std::string> referenceTargets;
  std::vector<std::int64_t> referenceActions;
  std::vector<std::string> assetNames;
  std::vector<std::int64_t> assetIds;
  std::vector<std::string> assetDigests;
};

// Text and references are read from the record itself, while assets come from `assets`, since only
// the upload knows their ids and digests. A reference without a record ID is not sent.
FieldArrays fieldArraysOf(const CKRecord& record,
                          const std::vector<CKPostgresStoredAsset>& assets) {
  FieldArrays arrays;
  for (const auto& [key, value] : record.allFields()) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      arrays.textNames.push_back(key);
      arrays.textValues.push_back(*text);
    } else if (const auto reference = CKRecordValueReference(value);
               reference && reference->recordID()) {
      arrays.referenceNames.push_back(key);
      arrays.referenceTargets.push_back(reference->recordID()->recordName());
      // The action travels as the enumerator's number. `find` reads 1 back as `DeleteSelf` and
      // anything else as `None`, so the two sides have to agree on it.
      arrays.referenceActions.push_back(static_cast<std::int64_t>(reference->referenceAction()));
    }
  }
  for (const auto& asset : assets) {
    arrays.assetNames.push_back(asset.field);
    arrays.assetIds.push_back(asset.id);
    arrays.assetDigests.push_back(asset.sha256);
  }
  return arrays;
}

// Whether a record named $1 is stored, current or past: a name is never given twice.
constexpr const char* kNameTakenSql =
    "SELECT 1 FROM records WHERE owner = current_user COLLATE \"default\" AND record_name = $1";

// Refuses the save while a record `condition` may not be overtaken by is stored, as
// newer_group's answer names it.
void checkCondition(const CKPostgresRows& newer, const CKSaveCondition& condition) {
  // A null answer means that nothing stands in the way of the save; otherwise the text is the name
  // handed on to the failure.
  if (!newer.isNull(0, 0)) {
    throw CKPostgresFailure(CKSaveConditionFailure(condition, newer.text(0, 0)));
  }
}

// The statement that stores the record with its streamed assets: the account's row (and a
// record it belongs to) is locked for that statement only, and the condition is checked under
// that lock. It answers the record's creation date, and the record that broke the condition.
CKPostgresStatement recordStatement(const CKRecord& record,
                                    const std::vector<CKPostgresStoredAsset>& assets,
                                    const std::optional<CKSaveCondition>& condition) {
  const auto fields = fieldArraysOf(record, assets);
  CKPostgresParams params;
  // The order of these calls is the order of `$1` to `$11`, so a parameter moved here must move in
  // `save_record`'s arguments too.
  params.text(record.recordID()->recordName())
      .text(record.recordType())
      .optionalText(CKRecordValueString(record.objectForKeyedSubscript("fileName")))
      .textArray(fields.textNames)
      .textArray(fields.textValues)
      .textArray(fields.referenceNames)
      .textArray(fields.referenceTargets)
      .integerArray(fields.referenceActions)
      .textArray(fields.assetNames)
      .integerArray(fields.assetIds)
      .textArray(fields.assetDigests);
  if (condition) {
    params.text(condition->recordType)
        .text(condition->fileName)
        .optionalText(condition->seenRecordName);
  } else {
    // Without a condition, three nulls still fill `$12` to `$14`, as the statement has fourteen
    // placeholders either way.
    params.null().null().null();
  }
  return {
      "SELECT saved_at, overtaken_by "
      "FROM save_record($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
      std::move(params)};
}

}  // namespace

// The pool is shared rather than owned outright: asset contents given out with records hold it as
// well, so it can outlive the store.
CKPostgresStore::CKPostgresStore(CKPostgresTarget target, std::string database,
                                 std::shared_ptr<CKFaultPlan> faults, std::int64_t bytesPerSecond)
    : CKStore(std::move(faults), bytesPerSecond),
      pool_(std::make_shared<CKPostgresPool>(std::move(target), std::move(database))) {}

std::vector<CKPostgresStore::Found> CKPostgresStore::find(const char* sql,
                                                          const CKPostgresParams& params) {
  auto connection = pool_->take();
  return find(*connection, sql, params);
}

// Starts a new record whenever the id in column 0 changes, so rows of one record must be adjacent.
// Rows with ids 7, 7, 9 give two records, the first with two fields; 7, 9, 7 would give three.
std::vector<CKPostgresStore::Found> CKPostgresStore::find(CKPostgresConnection& connection,
                                                          const char* sql,
                                                          const CKPostgresParams& params) {
  const auto rows = connection.exec(sql, params);
  std::vector<Found> found;
  std::int64_t current = -1;
  for (int row = 0; row < rows.count(); ++row) {
    const auto id = rows.integer(row, 0);
    // The test for an empty list opens a record for the first row whatever its id, even if it
    // equals the starting value of `current`.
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
    // A row without a field name still opened its record above, so a record with no fields is
    // returned rather than lost.
    if (rows.isNull(row, 4)) continue;
    const auto field = rows.text(row, 4);
    // The first column that isn't null decides the kind of the field: text, then reference, and
    // what is left is taken as an asset. An empty string is still text, because the presence of a
    // value is tested and not its length.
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

// Takes `found` by value so that its record can be moved into the listing. Size and digest are
// also set beside the record, keyed by field, so that a caller can compare them without going
// through the asset. No transfer is at hand here, so the contents get default settings.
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
        // The content carries the settings of this query's transfer, unlike the defaults used in
        // `listing`. The path is empty because the bytes are in the database, not in a file.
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

// One connection serves the checks, the uploads, the final statement and any discarding. The name
// and the condition are tested twice: early to spare a useless upload, and again by the storing
// statement, since another save may get in while the bytes are being sent.
CKOutcome<std::shared_ptr<CKRecord>> CKPostgresStore::save(
    const CKRecord& record, CKTransfer& transfer, const std::optional<CKSaveCondition>& condition,
    CKDurability durability) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecord>>;
  // Opening the assets comes before taking a connection, so one that can't be opened ends the save
  // without touching the database.
  auto opened = CKOpenAssets(record);
  if (!opened.ok()) return Outcome::failure(opened.error());
  transfer.expectTotal(CKTotalSize(opened.value()));
  const auto& recordName = record.recordID()->recordName();
  try {
    auto connection = pool_->take();
    // Before any byte is sent, in one round trip: the name is free (the record's own statement
    // checks again), and no byte goes for a save that its condition already refuses.
    std::vector<CKPostgresStatement> checks;
    checks.push_back({kNameTakenSql, CKPostgresParams().text(recordName)});
    if (condition) {
      checks.push_back(
          {"SELECT newer_group($1, $2, $3)", CKPostgresParams()
                                                 .text(condition->recordType)
                                                 .text(condition->fileName)
                                                 .optionalText(condition->seenRecordName)});
    }
    const auto checked = connection->pipeline(checks);
    // Any row means the name is taken, also by a past version. The answers keep the order of
    // `checks`, and the second exists only when there is a condition.
    if (checked[0].rows().count() != 0) {
      CKPostgresRefuse(CKErrorCode::ServerRecordChanged,
                       "A record named " + recordName + " already exists");
    }
    if (condition) checkCondition(checked[1].rows(), *condition);
    std::vector<CKPostgresStoredAsset> assets;
    double created = 0;
    // From here on a failure leaves uploaded assets behind that no record names. The inner block
    // discards them and passes the failure on to the outer one. If the third upload fails,
    // `assets` holds the first two, and those are discarded.
    try {
      for (const auto& source : opened.value()) {
        assets.push_back(CKPostgresUploadAsset(*connection, source, transfer));
      }
      const auto saved =
          writeAndFinish(*connection, recordStatement(record, assets, condition), durability);
      // The statement itself succeeds when the condition is broken and reports it in its second
      // column. Throwing here sends this case through the same discarding as a failed statement,
      // and before the date is read.
      if (condition && !saved.isNull(0, 1)) {
        throw CKPostgresFailure(CKSaveConditionFailure(*condition, saved.text(0, 1)));
      }
      created = saved.real(0, 0);
    } catch (const CKPostgresFailure&) {
      for (const auto& asset : assets) CKPostgresDiscardAsset(*connection, asset.id);
      throw;
    }
    // The caller's record is const, so a new one is built with the same name, type and fields,
    // plus the creation date the server gave.
    auto saved = std::make_shared<CKRecord>(record.recordType(),
                                            std::make_shared<CKRecordID>(recordName, nullptr));
    saved->setCreationDate(created);
    for (const auto& [key, value] : record.allFields()) saved->setObject(value, key);
    return Outcome::success(std::move(saved));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

// An unknown name, a record that has been replaced and a failed query all give an empty answer, so
// a caller can't tell them apart.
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
    // An empty record type stands for all types and becomes null. An empty file name does not:
    // only an absent one lifts that filter.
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
    // A malformed URL still yields a store, one built around the error, so the caller needs no
    // null check here. It is not kept in the map.
    return std::make_shared<CKUnusableStore>(failure.error(), CKEnvironmentFaults());
  }
  const auto database = CKContainerDatabaseName(containerIdentifier);
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::weak_ptr<CKStore>> open;
  // Held until the return, so two threads opening the same database at once get one store and one
  // pool between them.
  std::lock_guard lock(mutex);
  // The map holds weak pointers, so it doesn't keep a store alive. A new key or a store already
  // gone both fail to lock, and a fresh store then fills the same slot.
  auto& slot = open[{url, database}];
  if (auto store = slot.lock()) return store;
  auto store = std::make_shared<CKPostgresStore>(std::move(*target), database,
                                                 CKEnvironmentFaults(), CKEnvironmentBandwidth());
  slot = store;
  return store;
}
