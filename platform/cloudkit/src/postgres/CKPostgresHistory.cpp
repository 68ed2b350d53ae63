// The server store's history: removals move records there, restores bring them back, and
// erasures (asked for, the retention's, or the quota's) remove them. Each is one transaction
// of the account's own rows; erased records release their assets, which leave the quota at
// once and the server a grace period later.

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>

#include <set>

#include "postgres/CKPostgresRecordSql.h"
#include "postgres/CKPostgresStore.h"

namespace {

constexpr const char* kOwnRows = "owner = current_user COLLATE \"default\"";

// The stored record $1 and every stored record that belongs to it, at any depth.
const std::string kWithMembers =
    std::string(
        "WITH RECURSIVE members(name) AS (SELECT $1::text UNION "
        "SELECT r.record_name FROM records r JOIN fields f ON f.record = r.id "
        "JOIN members m ON f.reference = m.name "
        "WHERE f.reference_action = 1 AND r.replaced IS NULL AND r.") +
    kOwnRows + ") ";

NSError noRecord(const std::string& recordName) {
  return CKErrorMake(CKErrorCode::UnknownItem, "No record named " + recordName + " exists");
}

bool isStored(CKPostgresConnection& connection, const std::string& recordName) {
  return connection
             .exec((std::string("SELECT 1 FROM records WHERE ") + kOwnRows +
                    " AND record_name = $1 AND replaced IS NULL FOR UPDATE")
                       .c_str(),
                   CKPostgresParams().text(recordName))
             .count() != 0;
}

std::size_t eraseVersion(CKPostgresConnection& connection, const std::string& version) {
  return static_cast<std::size_t>(
      connection
          .exec((std::string("DELETE FROM records WHERE ") + kOwnRows +
                 " AND version = $1 AND replaced IS NOT NULL RETURNING id")
                    .c_str(),
                CKPostgresParams().text(version))
          .count());
}

std::vector<CKPastVersionAge> pastVersions(CKPostgresConnection& connection) {
  const auto rows = connection.exec(
      (std::string("SELECT record_name, record_type, file_name, replaced FROM records WHERE ") +
       kOwnRows + " AND replaced IS NOT NULL AND version = record_name")
          .c_str());
  std::vector<CKPastVersionAge> versions;
  versions.reserve(static_cast<std::size_t>(rows.count()));
  for (int row = 0; row < rows.count(); ++row) {
    versions.push_back(
        {rows.text(row, 0), rows.text(row, 1), rows.optionalText(row, 2), rows.real(row, 3)});
  }
  return versions;
}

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

void CKPostgresStore::moveToHistory(CKPostgresConnection& connection, const std::string& recordName,
                                    double now) {
  connection.exec((kWithMembers + "UPDATE records SET replaced = $2, version = $1 WHERE " +
                   kOwnRows + " AND replaced IS NULL AND record_name IN (SELECT name FROM members)")
                      .c_str(),
                  CKPostgresParams().text(recordName).real(now));
}

void CKPostgresStore::finishWrite(CKPostgresConnection& connection) const {
  for (const auto& version : CKExpiredVersions(pastVersions(connection), historyRetention(),
                                               NSDate::timeIntervalSince1970())) {
    eraseVersion(connection, version);
  }
  CKPostgresSweepReleasedAssets(connection, kReleasedAssetGrace.count());
}

void CKPostgresStore::makeRoom(CKPostgresConnection& connection, std::int64_t bytes) {
  struct Room {
    std::optional<std::int64_t> quota;
    std::int64_t used = 0;
    bool fits(std::int64_t more) const { return !quota || used + more <= *quota; }
  };
  const auto account = [&connection] {
    const auto found = connection.exec(
        "SELECT quota, used FROM accounts WHERE name = current_user COLLATE \"default\"");
    if (found.count() == 0) {
      CKPostgresRefuse(CKErrorCode::NotAuthenticated,
                       "The account " + connection.user() + " has no place in this container");
    }
    return Room{found.isNull(0, 0) ? std::nullopt : std::optional(found.integer(0, 0)),
                found.integer(0, 1)};
  };
  auto room = account();
  if (room.fits(bytes)) return;
  // Nothing of the history is given up for a save that could not fit anyway.
  const auto history = connection.exec(
      (std::string("SELECT coalesce(sum(a.stored), 0) FROM records r JOIN fields f ON "
                   "f.record = r.id JOIN assets a ON a.id = f.asset WHERE r.") +
       kOwnRows + " AND r.replaced IS NOT NULL AND a.released IS NULL")
          .c_str());
  if (room.quota && room.used - history.integer(0, 0) + bytes <= *room.quota) {
    // Each version is given up in a transaction of its own, oldest first, until the save fits.
    for (const auto& version : CKVersionsOldestFirst(pastVersions(connection))) {
      CKPostgresTransaction(connection, "BEGIN", [&] { eraseVersion(connection, version); });
      room = account();
      if (room.fits(bytes)) return;
    }
  }
  CKPostgresRefuse(CKErrorCode::QuotaExceeded,
                   "The account's cloud storage is full: the record needs " +
                       std::to_string(bytes) + " bytes, " +
                       std::to_string(std::max<std::int64_t>(*room.quota - room.used, 0)) +
                       " are left");
}

CKOutcome<std::shared_ptr<CKRecordID>> CKPostgresStore::remove(const CKRecordID& recordID) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecordID>>;
  const auto& name = recordID.recordName();
  if (!(*recordID.zoneID() == *CKRecordZoneID::defaultZone())) {
    return Outcome::failure(noRecord(name));
  }
  try {
    auto connection = pool_->take();
    const bool removed = CKPostgresTransaction(*connection, "BEGIN", [&] {
      if (!isStored(*connection, name)) return false;
      moveToHistory(*connection, name, NSDate::timeIntervalSince1970());
      finishWrite(*connection);
      return true;
    });
    if (!removed) return Outcome::failure(noRecord(name));
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
  return Outcome::success(std::make_shared<CKRecordID>(name, recordID.zoneID()));
}

CKOutcome<std::vector<CKPastVersion>> CKPostgresStore::history(
    const std::string& recordType, const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::vector<CKPastVersion>>;
  try {
    const auto sql = std::string(kCKPostgresRecordColumns) + "WHERE r." + kOwnRows +
                     " AND r.replaced IS NOT NULL AND r.version IN (" + kMatchingVersions +
                     ") ORDER BY r.replaced DESC, r.version DESC, (r.record_name = r.version) "
                     "DESC, r.created, r.id, f.name";
    std::vector<CKPastVersion> versions;
    for (auto& found : find(sql.c_str(), typeAndName(recordType, fileName))) {
      const bool first = found.record->recordID()->recordName() == found.version;
      if (first) {
        versions.push_back({found.version, found.replaced, {}, {}});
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
    return CKPostgresTransaction(*connection, "BEGIN", [&]() -> Outcome {
      const auto root = connection->exec(
          (std::string("SELECT record_type, file_name FROM records WHERE ") + kOwnRows +
           " AND record_name = $1 AND version = $1 AND replaced IS NOT NULL FOR UPDATE")
              .c_str(),
          CKPostgresParams().text(version));
      if (root.count() == 0) {
        return Outcome::failure(
            CKErrorMake(CKErrorCode::UnknownItem, "No past version named " + version + " exists"));
      }
      const auto current = connection->exec(
          (std::string("SELECT record_name FROM records WHERE ") + kOwnRows +
           " AND replaced IS NULL AND record_type = $1 AND file_name IS NOT DISTINCT FROM $2 "
           "ORDER BY created FOR UPDATE")
              .c_str(),
          CKPostgresParams().text(root.text(0, 0)).optionalText(root.optionalText(0, 1)));
      std::vector<std::string> displaced;
      const double now = NSDate::timeIntervalSince1970();
      for (int row = 0; row < current.count(); ++row) {
        auto name = current.text(row, 0);
        // One that belonged to another of them has gone with it already.
        if (!isStored(*connection, name)) continue;
        moveToHistory(*connection, name, now);
        displaced.push_back(std::move(name));
      }
      // The record first, then what belongs to it, in the order they were first created: the
      // server stamps each anew as it comes back (restamp_record).
      const auto restored =
          connection->exec((std::string("SELECT id FROM records WHERE ") + kOwnRows +
                            " AND version = $1 ORDER BY record_name = $1 DESC, created")
                               .c_str(),
                           CKPostgresParams().text(version));
      for (int row = 0; row < restored.count(); ++row) {
        connection->exec((std::string("UPDATE records SET replaced = NULL, version = NULL WHERE ") +
                          kOwnRows + " AND id = $1")
                             .c_str(),
                         CKPostgresParams().integer(restored.integer(row, 0)));
      }
      finishWrite(*connection);
      return Outcome::success(std::move(displaced));
    });
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

CKOutcome<std::size_t> CKPostgresStore::erase(const std::string& recordName) {
  using Outcome = CKOutcome<std::size_t>;
  try {
    auto connection = pool_->take();
    return CKPostgresTransaction(*connection, "BEGIN", [&]() -> Outcome {
      const auto found = connection->exec(
          (std::string("SELECT id, replaced IS NULL, version FROM records WHERE ") + kOwnRows +
           " AND record_name = $1 FOR UPDATE")
              .c_str(),
          CKPostgresParams().text(recordName));
      if (found.count() == 0) return Outcome::failure(noRecord(recordName));
      std::size_t erased = 0;
      if (found.text(0, 1) == "t") {
        erased = static_cast<std::size_t>(
            connection
                ->exec((kWithMembers + "DELETE FROM records WHERE " + kOwnRows +
                        " AND replaced IS NULL AND record_name IN (SELECT name FROM members) "
                        "RETURNING id")
                           .c_str(),
                       CKPostgresParams().text(recordName))
                .count());
      } else if (found.optionalText(0, 2) == recordName) {
        erased = eraseVersion(*connection, recordName);
      } else {
        connection->exec(
            (std::string("DELETE FROM records WHERE ") + kOwnRows + " AND id = $1").c_str(),
            CKPostgresParams().integer(found.integer(0, 0)));
        erased = 1;
      }
      finishWrite(*connection);
      return Outcome::success(erased);
    });
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}

CKOutcome<std::size_t> CKPostgresStore::purgeHistory(const std::string& recordType,
                                                     const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::size_t>;
  try {
    auto connection = pool_->take();
    return CKPostgresTransaction(*connection, "BEGIN", [&] {
      const auto versions =
          connection->exec((std::string("DELETE FROM records WHERE ") + kOwnRows +
                            " AND version IN (" + kMatchingVersions + ") RETURNING version")
                               .c_str(),
                           typeAndName(recordType, fileName));
      std::set<std::string> purged;
      for (int row = 0; row < versions.count(); ++row) purged.insert(versions.text(row, 0));
      finishWrite(*connection);
      return Outcome::success(purged.size());
    });
  } catch (const CKPostgresFailure& failure) {
    return Outcome::failure(failure.error());
  }
}
