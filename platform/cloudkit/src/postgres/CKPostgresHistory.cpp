// The server store's history: removals move records there, restores bring them back, and
// erasures (asked for, the retention's, or the quota's, which the server does itself when a
// save needs room) remove them. Each is one of the server's functions, one statement of the
// account's own rows (CKPostgresSchemaFencing.cpp); erased records release their assets,
// which count until the server reclaims them, at once when a save needs the room.

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>

#include <vector>

#include "postgres/CKPostgresRecordSql.h"
#include "postgres/CKPostgresRetention.h"
#include "postgres/CKPostgresStore.h"
#include "postgres/CKPostgresWrite.h"

namespace {

// Written without a table alias so that it fits both uses: `kMatchingVersions` takes it as it
// stands, while `history` puts "r." directly in front, giving "r.owner = current_user ...". The
// text must therefore keep starting with the column name.
constexpr const char* kOwnRows = "owner = current_user COLLATE \"default\"";

NSError noRecord(const std::string& recordName) {
  return CKErrorMake(CKErrorCode::UnknownItem, "No record named " + recordName + " exists");
}

// Binds $1 and $2 in the order `kMatchingVersions` and `purge_history` expect. An empty type and
// "notes.txt", for example, give $1 null and $2 'notes.txt', which matches that file name under
// any type. Only the type reads empty as any; a fileName that is present but empty is not turned
// into null here.
CKPostgresParams typeAndName(const std::string& recordType,
                             const std::optional<std::string>& fileName) {
  auto params = CKPostgresParams();
  if (recordType.empty()) {
    params.null();
  } else {
    params.text(recordType);
  }
  params.optionalText(fileName);
  return params;
}

// Past versions whose record has type $1 (null: any) and fileName $2 (null: any).
const std::string kMatchingVersions =
    std::string("SELECT record_name FROM records WHERE ") + kOwnRows +
    " AND replaced IS NOT NULL AND version = record_name AND "
    "($1::text IS NULL OR record_type = $1) AND ($2::text IS NULL OR file_name = $2)";

}  // namespace

// Hands the write to `CKPostgresWrite` together with a query for versions past the retention, then
// erases what that query listed. The caller gets the rows of the write alone.
CKPostgresRows CKPostgresStore::writeAndFinish(CKPostgresConnection& connection,
                                               CKPostgresStatement write,
                                               CKDurability durability) const {
  std::vector<CKPostgresStatement> then;
  then.push_back(CKPostgresExpiredVersions(historyRetention(), NSDate::timeIntervalSince1970()));
  auto written = CKPostgresWrite(connection, std::move(write), durability, std::move(then));
  // Throws when the write failed, so nothing is erased after a failed write. It comes before the
  // look at `then[0]`, whose own failure is passed over because the write itself succeeded.
  auto rows = written.write.takeRows();
  if (!written.then[0].failed()) finishWrite(connection, written.then[0].rows());
  return rows;
}

// Must not throw: by now the write has succeeded, and an exception here would make the caller
// report it as failed.
void CKPostgresStore::finishWrite(CKPostgresConnection& connection,
                                  const CKPostgresRows& expired) const noexcept {
  try {
    if (expired.count() == 0) return;
    std::vector<std::string> versions;
    versions.reserve(static_cast<std::size_t>(expired.count()));
    for (int row = 0; row < expired.count(); ++row) versions.push_back(expired.text(row, 0));
    // All the names travel as one text[] parameter, so one statement erases them however many
    // there are.
    connection.exec("SELECT erase_versions($1)", CKPostgresParams().textArray(versions));
  } catch (const CKPostgresFailure&) {
    // The write it ends is stored; the next write erases them.
  }
}

CKOutcome<std::shared_ptr<CKRecordID>> CKPostgresStore::remove(const CKRecordID& recordID,
                                                               CKDurability durability) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecordID>>;
  const auto& name = recordID.recordName();
  // This store holds records of the default zone only, so an ID from another zone is answered as
  // unknown without taking a connection.
  if (!(*recordID.zoneID() == *CKRecordZoneID::defaultZone())) {
    return Outcome::failure(noRecord(name));
  }
  try {
    auto connection = pool_->take();
    const auto moved =
        writeAndFinish(*connection,
                       {"SELECT move_to_history($1, $2)",
                        CKPostgresParams().text(name).real(NSDate::timeIntervalSince1970())},
                       durability);
    // A boolean arrives in the server's text form, "t" or "f"; anything but "t" means no record
    // was moved.
    if (moved.text(0, 0) != "t") return Outcome::failure(noRecord(name));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
  return Outcome::success(std::make_shared<CKRecordID>(name, recordID.zoneID()));
}

CKOutcome<std::vector<CKPastVersion>> CKPostgresStore::history(
    const std::string& recordType, const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::vector<CKPastVersion>>;
  try {
    // The inner query picks versions by their leading record, the one whose name equals the
    // version; the outer one fetches every record of those versions. The sort keeps a version's
    // rows together with the leading record first, which the loop below relies on to build its
    // groups in one pass.
    const auto sql = std::string(kCKPostgresRecordColumns) + "WHERE r." + kOwnRows +
                     " AND r.replaced IS NOT NULL AND r.version IN (" + kMatchingVersions +
                     ") ORDER BY r.replaced DESC, r.version DESC, (r.record_name = r.version) "
                     "DESC, r.created, r.id, f.name";
    std::vector<CKPastVersion> versions;
    for (auto& found : find(sql.c_str(), typeAndName(recordType, fileName))) {
      const bool first = found.record->recordID()->recordName() == found.version;
      if (first) {
        // The version and its date are copied before `found` is moved into `listing`; the other
        // order would read a moved-from row.
        versions.push_back({found.version, found.replaced, {}, {}});
        // Rows A/A, B/A, C/C (record name/version) give two entries: A with member B, then C with
        // no members.
        versions.back().record = listing(std::move(found));
      } else if (!versions.empty() && versions.back().version == found.version) {
        versions.back().members.push_back(listing(std::move(found)));
      }
    }
    return Outcome::success(std::move(versions));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

CKOutcome<std::vector<std::string>> CKPostgresStore::restore(const std::string& version) {
  using Outcome = CKOutcome<std::vector<std::string>>;
  try {
    auto connection = pool_->take();
    // One row a displaced record, in order; a single one without a name when none was, and
    // whether there was no such version at all.
    const auto restored = writeAndFinish(
        *connection,
        {"SELECT s.versions IS NULL, d.name FROM (SELECT restore_version($1, $2) AS versions) s "
         "LEFT JOIN LATERAL unnest(s.versions) WITH ORDINALITY AS d(name, ord) ON true "
         "ORDER BY d.ord",
         CKPostgresParams().text(version).real(NSDate::timeIntervalSince1970())},
        CKDurability::OnDisk);
    // A null array means no such version, while an empty array is a restore that displaced
    // nothing. The left join yields one row in both cases, so this first column is what tells them
    // apart.
    if (restored.text(0, 0) == "t") {
      return Outcome::failure(
          CKErrorMake(CKErrorCode::UnknownItem, "No past version named " + version + " exists"));
    }
    std::vector<std::string> displaced;
    for (int row = 0; row < restored.count(); ++row) {
      // When nothing was displaced the single row has a null name, and the list stays empty.
      if (!restored.isNull(row, 1)) displaced.push_back(restored.text(row, 1));
    }
    return Outcome::success(std::move(displaced));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

CKOutcome<std::size_t> CKPostgresStore::erase(const std::string& recordName) {
  using Outcome = CKOutcome<std::size_t>;
  try {
    auto connection = pool_->take();
    const auto erased = writeAndFinish(
        *connection, {"SELECT erase_record($1)", CKPostgresParams().text(recordName)},
        CKDurability::OnDisk);
    // Null stands for no such record, which keeps it distinct from a count; it has to be tested
    // before the value is read as an integer.
    if (erased.isNull(0, 0)) return Outcome::failure(noRecord(recordName));
    return Outcome::success(static_cast<std::size_t>(erased.integer(0, 0)));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

CKOutcome<std::size_t> CKPostgresStore::purgeHistory(const std::string& recordType,
                                                     const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::size_t>;
  try {
    auto connection = pool_->take();
    // Runs through plain `exec`, so unlike the other changes here it takes no durability and no
    // erasing of expired versions follows it. With an empty type and no fileName both parameters
    // are null.
    const auto purged =
        connection->exec("SELECT purge_history($1, $2)", typeAndName(recordType, fileName));
    return Outcome::success(static_cast<std::size_t>(purged.integer(0, 0)));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}
