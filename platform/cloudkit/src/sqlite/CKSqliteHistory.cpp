// The embedded store's history: removals move records there, restores bring them back, and
// erasures (asked for, or the retention's) remove them with their asset files. Each is one
// write transaction under the store's write lock.

#include <CloudKit/CKError.h>
#include <Foundation/NSDate.h>

#include "sqlite/CKSqliteEntries.h"
#include "sqlite/CKSqliteRetention.h"
#include "sqlite/CKSqliteRows.h"
#include "sqlite/CKSqliteStore.h"

namespace {

// The stored record ?1 and every stored record that belongs to it, at any depth.
constexpr const char* kWithMembers = R"sql(
WITH RECURSIVE members(name) AS (
  SELECT ?1
  UNION
  SELECT r.recordName FROM records r JOIN fields f ON f.record = r.id
    JOIN members m ON f.reference = m.name
  WHERE f.referenceAction = 1 AND r.replaced IS NULL)
)sql";

NSError noRecord(const std::string& recordName) {
  return CKErrorMake(CKErrorCode::UnknownItem, "No record named " + recordName + " exists");
}

// Reads the query to its end before anything is done with the ids, so that callers can change or
// delete those rows without a select still walking over them.
std::vector<std::int64_t> idsOf(CKSqliteStatement& statement) {
  std::vector<std::int64_t> ids;
  while (statement.step()) ids.push_back(statement.integer(0));
  return ids;
}

// Records moved to history together share one version, the name of the record whose removal took
// them, so this finds the whole group.
std::vector<std::int64_t> idsOfVersion(CKSqliteConnection& db, const std::string& version) {
  auto records = db.prepare("SELECT id FROM records WHERE version = ?1");
  records.bind(1, version);
  return idsOf(records);
}

bool isStored(CKSqliteConnection& db, const std::string& recordName) {
  auto stored = db.prepare("SELECT 1 FROM records WHERE recordName = ?1 AND replaced IS NULL");
  return stored.bind(1, recordName).step();
}

}  // namespace

// Runs `change` and then the retention in one write transaction. A failed outcome or an exception
// leaves before the commit and the transaction's destructor rolls everything back; asset files are
// touched only once the commit has gone through, because a rollback cannot bring a file back.
template <class Value, class Change>
CKOutcome<Value> CKSqliteStore::write(Change&& change, CKDurability durability) {
  using Outcome = CKOutcome<Value>;
  if (unusable_) return Outcome::failure(*unusable_);
  // Declared outside the try block so that it outlives the transaction: after a failure the
  // rollback comes first, and the notes are removed only then.
  CKErasedAssetFiles erased(assetFolder(), temporaryFolder());
  std::optional<Outcome> outcome;
  try {
    // The order of these three matters on the way out, which runs backwards: the transaction ends,
    // then the write turn goes, then the lease gives the connection back. The pool may checkpoint
    // at that point, which must happen outside the writers' turn.
    const CKSqliteLease db = connection();
    CKFileDescriptor writeTurn = lockForWriting();
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Write);
    outcome = std::forward<Change>(change)(*db, erased);
    if (!outcome->ok()) return std::move(*outcome);  // rolled back; the notes go with `erased`
    // Comes after the change, so that versions the change has just moved to history are counted
    // too.
    applyRetention(*db, erased);
    erased.syncNotes();
    transaction.commit();
    // Told whether files will be removed, since a commit undone by a power cut after their removal
    // would leave records naming files that are gone.
    endTurn(std::move(writeTurn), *db, durability, erased.erasesFiles());
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }
  erased.removeFiles();
  return std::move(*outcome);
}

// Stamps the stored record and all its members with one time and one version, the record's own
// name. If b belongs to a and c to b, removing a gives all three the version "a"; only a then has
// a name equal to its version, which is how the queries below find the root of a group. The
// members are gathered with UNION, which drops names already found, so records that refer to each
// other in a circle still end the recursion. A name that is not stored changes nothing.
void CKSqliteStore::moveToHistory(CKSqliteConnection& db, const std::string& recordName,
                                  double now) {
  db.prepare(std::string(kWithMembers) +
             "UPDATE records SET replaced = ?2, version = ?1 WHERE replaced IS NULL AND "
             "recordName IN (SELECT name FROM members)")
      .bind(1, recordName)
      .bind(2, now)
      .run();
}

// Notes a record's asset files before deleting it, because the fields that name them go with the
// row. No file is removed here: `write` does that after the commit.
std::size_t CKSqliteStore::eraseRecords(CKSqliteConnection& db,
                                        const std::vector<std::int64_t>& ids,
                                        CKErasedAssetFiles& erased) {
  auto assets =
      db.prepare("SELECT assetFile FROM fields WHERE record = ?1 AND assetFile IS NOT NULL");
  auto erase = db.prepare("DELETE FROM records WHERE id = ?1");
  for (const auto id : ids) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so both
    // statements are reset for each id.
    assets.reset();
    assets.bind(1, id);
    while (assets.step()) erased.note(assets.text(0).value_or(""));
    erase.reset();
    erase.bind(1, id).run();  // its fields go with it
  }
  return ids.size();
}

void CKSqliteStore::applyRetention(CKSqliteConnection& db, CKErasedAssetFiles& erased) const {
  const auto retention = historyRetention();
  auto expired = db.prepare(kCKSqliteExpiredVersionsSql);
  expired.bind(1, CKExpiryCut(retention, NSDate::timeIntervalSince1970()))
      .bind(2, CKKeptOfEachName(retention));
  // Collected first, so that the deletions do not alter the rows this query is reading.
  std::vector<std::string> versions;
  while (expired.step()) versions.push_back(*expired.text(0));
  for (const auto& version : versions) eraseRecords(db, idsOfVersion(db, version), erased);
}

CKOutcome<std::shared_ptr<CKRecordID>> CKSqliteStore::remove(const CKRecordID& recordID,
                                                             CKDurability durability) {
  using Outcome = CKOutcome<std::shared_ptr<CKRecordID>>;
  const auto& name = recordID.recordName();
  // A record ID of another zone is answered as unknown before any connection is taken.
  if (!(*recordID.zoneID() == *CKRecordZoneID::defaultZone())) {
    return Outcome::failure(noRecord(name));
  }
  return write<std::shared_ptr<CKRecordID>>(
      [&](CKSqliteConnection& db, CKErasedAssetFiles&) {
        // Checked under the write lock, so no other writer can remove the record between this and
        // the move.
        if (!isStored(db, name)) return Outcome::failure(noRecord(name));
        moveToHistory(db, name, NSDate::timeIntervalSince1970());
        return Outcome::success(std::make_shared<CKRecordID>(name, recordID.zoneID()));
      },
      durability);
}

CKOutcome<std::vector<CKPastVersion>> CKSqliteStore::history(
    const std::string& recordType, const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::vector<CKPastVersion>>;
  if (unusable_) return Outcome::failure(*unusable_);
  std::vector<CKPastVersion> versions;
  try {
    const CKSqliteLease db = connection();
    // One read transaction gives both queries the same snapshot: a version's members match its
    // root even while another process writes.
    CKSqliteTransaction transaction(*db, CKSqliteTransaction::Kind::Read);
    // One row for each past version, its root, latest removal first. A type or file name bound as
    // NULL filters nothing out.
    auto roots = db->prepare(
        "SELECT id, recordName, recordType, created, replaced FROM records "
        "WHERE replaced IS NOT NULL AND version = recordName AND (?1 IS NULL OR recordType = ?1) "
        "AND (?2 IS NULL OR fileName = ?2) ORDER BY replaced DESC, recordName DESC");
    bindTypeAndName(roots, recordType, fileName);
    auto members = db->prepare(
        "SELECT id, recordName, recordType, created FROM records "
        "WHERE version = ?1 AND recordName <> ?1 ORDER BY created");
    while (roots.step()) {
      const auto version = *roots.text(1);
      CKPastVersion past{version,
                         roots.real(4),
                         CKReadListing(*db, roots.integer(0), version, *roots.text(2),
                                       roots.real(3), assetFolder()),
                         {}};
      // One statement serves all the roots, bound anew to each version.
      members.reset();
      members.bind(1, version);
      while (members.step()) {
        past.members.push_back(CKReadListing(*db, members.integer(0), *members.text(1),
                                             *members.text(2), members.real(3), assetFolder()));
      }
      versions.push_back(std::move(past));
    }
    transaction.commit();
  } catch (const std::exception& error) {
    return Outcome::failure(failure(error));
  }
  return Outcome::success(std::move(versions));
}

CKOutcome<std::vector<std::string>> CKSqliteStore::restore(const std::string& version) {
  using Outcome = CKOutcome<std::vector<std::string>>;
  return write<std::vector<std::string>>([&](CKSqliteConnection& db, CKErasedAssetFiles&) {
    // Only a root names a version: a record that went to history as a member of another is
    // answered as unknown here.
    auto root = db.prepare(
        "SELECT recordType, fileName FROM records "
        "WHERE recordName = ?1 AND version = ?1 AND replaced IS NOT NULL");
    if (!root.bind(1, version).step()) {
      return Outcome::failure(
          CKErrorMake(CKErrorCode::UnknownItem, "No past version named " + version + " exists"));
    }
    const auto recordType = *root.text(0);
    const auto fileName = root.text(1);

    // Finds what now holds the place of the restored record, before anything is brought back, so
    // that the restored records are not displaced themselves. IS, unlike =, also matches a NULL
    // file name with NULL.
    auto current = db.prepare(
        "SELECT recordName FROM records WHERE replaced IS NULL AND recordType = ?1 AND "
        "fileName IS ?2 ORDER BY created");
    current.bind(1, recordType);
    if (fileName) {
      current.bind(2, *fileName);
    } else {
      current.bindNull(2);
    }
    std::vector<std::string> displaced;
    while (current.step()) displaced.push_back(*current.text(0));
    const double now = NSDate::timeIntervalSince1970();
    // Drops from the list what an earlier move took along: with a and b both current and b
    // belonging to a, moving a takes b too, and only a is reported as displaced.
    std::erase_if(displaced, [&](const std::string& name) {
      // One that belonged to another of them has gone with it already.
      if (!isStored(db, name)) return true;
      moveToHistory(db, name, now);
      return false;
    });

    // The record first, then what belongs to it, in the order they were first created.
    auto restored = db.prepare(
        "SELECT id FROM records WHERE version = ?1 ORDER BY recordName = ?1 DESC, created");
    restored.bind(1, version);
    auto bringBack = db.prepare(
        "UPDATE records SET replaced = NULL, version = NULL, created = ?2 WHERE id = ?1");
    // The ids are read first because the update clears the version they are selected by. The
    // comparison in ORDER BY is 1 for the root and 0 for the rest, so DESC puts the root first,
    // and each record takes its new creation date in that order.
    for (const auto id : idsOf(restored)) {
      bringBack.reset();
      bringBack.bind(1, id).bind(2, nextCreationDate(db)).run();
    }
    return Outcome::success(std::move(displaced));
  });
}

// What goes depends on where the record is. A stored one takes its stored members along, the root
// of a past version takes that whole version, and another record in history goes alone. With a, b
// and c in history under version "a", erasing a returns 3 and erasing b returns 1, even if c
// belongs to b.
CKOutcome<std::size_t> CKSqliteStore::erase(const std::string& recordName) {
  using Outcome = CKOutcome<std::size_t>;
  return write<std::size_t>([&](CKSqliteConnection& db, CKErasedAssetFiles& erased) {
    auto found =
        db.prepare("SELECT id, replaced IS NULL, version FROM records WHERE recordName = ?1");
    if (!found.bind(1, recordName).step()) return Outcome::failure(noRecord(recordName));
    const auto id = found.integer(0);
    const bool stored = found.integer(1) != 0;
    const auto version = found.text(2);
    std::vector<std::int64_t> ids;
    if (stored) {
      auto members = db.prepare(std::string(kWithMembers) +
                                "SELECT id FROM records WHERE replaced IS NULL AND "
                                "recordName IN (SELECT name FROM members)");
      members.bind(1, recordName);
      ids = idsOf(members);
    } else if (version == recordName) {
      ids = idsOfVersion(db, recordName);
    } else {
      ids = {id};
    }
    return Outcome::success(eraseRecords(db, ids, erased));
  });
}

// Filters by the root's type and file name only; the members of a matching version go with it
// whatever theirs are. The result counts versions, not records: one version of three records adds
// 1.
CKOutcome<std::size_t> CKSqliteStore::purgeHistory(const std::string& recordType,
                                                   const std::optional<std::string>& fileName) {
  using Outcome = CKOutcome<std::size_t>;
  return write<std::size_t>([&](CKSqliteConnection& db, CKErasedAssetFiles& erased) {
    auto roots = db.prepare(
        "SELECT recordName FROM records WHERE replaced IS NOT NULL AND version = recordName AND "
        "(?1 IS NULL OR recordType = ?1) AND (?2 IS NULL OR fileName = ?2)");
    bindTypeAndName(roots, recordType, fileName);
    std::vector<std::string> versions;
    while (roots.step()) versions.push_back(*roots.text(0));
    for (const auto& version : versions) eraseRecords(db, idsOfVersion(db, version), erased);
    return Outcome::success(versions.size());
  });
}
