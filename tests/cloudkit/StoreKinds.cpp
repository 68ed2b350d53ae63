/*
 * Builds the table that lets one set of tests run against the memory, SQLite and Postgres stores.
 * Each entry pairs a name with functions that open a store, damage an asset's stored bytes and cap
 * its quota. The damage and quota functions take the base store type; they either cast it to the
 * concrete class or go round it over a database connection of their own. For Postgres, opening and
 * capping meet only through the account kept for a folder, so both must be given the same folder
 * path.
 */
#include "StoreKinds.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <mutex>

#include "PostgresTestServer.h"
#include "memory/CKMemoryStore.h"
#include "postgres/CKPostgresStore.h"
#include "sqlite/CKSqliteStore.h"
#include "store/CKUnusableStore.h"

namespace {

// Flips one byte in the middle of a small asset's bytes, which the database holds.
void damageSqliteBytes(CKStore& store, const CKRecord& record, const std::string& field) {
  sqlite3* db = nullptr;
  // This second connection to the store's own database file lets the bytes change without the
  // store taking part. The cast to a reference throws std::bad_cast if the store is of another
  // kind.
  ASSERT_EQ(sqlite3_open(dynamic_cast<CKSqliteStore&>(store).databasePath().c_str(), &db),
            SQLITE_OK);
  // Serves both statements below: ?1 and ?2 are bound each time, ?3 only when bytes are given. One
  // step is enough, as the SELECT needs just its first row and an UPDATE completes in a single
  // step. Without a row the result is empty.
  const auto run = [db, &record, &field](const char* sql, const std::vector<std::uint8_t>* bytes) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
    const auto& name = record.recordID()->recordName();
    sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, field.c_str(), -1, SQLITE_TRANSIENT);
    if (bytes != nullptr) {
      sqlite3_bind_blob(statement, 3, bytes->data(), static_cast<int>(bytes->size()),
                        SQLITE_TRANSIENT);
    }
    std::vector<std::uint8_t> found;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite owns this memory and frees it when the statement is finalized, so the bytes are
      // copied out first. A NULL column gives a null pointer and length 0, hence an empty vector.
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
      found.assign(data, data + sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    return found;
  };
  constexpr const char* kWhere =
      " WHERE name = ?2 AND record = (SELECT id FROM records WHERE recordName = ?1)";
  auto bytes = run((std::string("SELECT assetBytes FROM fields") + kWhere).c_str(), nullptr);
  ASSERT_FALSE(bytes.empty()) << "no stored bytes of " << field;
  // XOR with 1 turns over the lowest bit, so the byte is certain to differ while the length stays
  // the same. With 12 bytes, the one at index 6 changes.
  bytes[bytes.size() / 2] ^= 1U;
  run((std::string("UPDATE fields SET assetBytes = ?3") + kWhere).c_str(), &bytes);
  // Counts the rows of the UPDATE just run on this connection; 0 would mean that nothing was
  // damaged and the calling test proves nothing.
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
}

// Flips one byte in the middle of the stored file, as a failing disk would.
void damageSqliteAsset(CKStore& store, const CKRecord& record, const std::string& field) {
  const auto listed = store.list("", std::nullopt);
  ASSERT_TRUE(listed.ok());
  for (const auto& listing : listed.value()) {
    if (!listing.record->recordID()->isEqual(*record.recordID())) continue;
    const auto asset = CKRecordValueAsset(listing.record->objectForKeyedSubscript(field));
    ASSERT_TRUE(asset);
    // An asset without a file URL has no file to damage; its bytes are looked for in the database
    // row instead.
    if (asset->fileURL().empty()) return damageSqliteBytes(store, record, field);
    std::fstream file(asset->fileURL(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto middle = file.tellg() / 2;
    file.seekg(middle);
    char byte = 0;
    file.get(byte);
    // Reading the byte moved the position past it, so go back to overwrite that same byte. A file
    // stream also needs a seek between reading and writing.
    file.seekp(middle);
    file.put(static_cast<char>(byte ^ 1));
    // Stream errors stick, so this one check covers the opening, the seeks, the read and the
    // write. An empty file fails here too, since there is no byte to read.
    ASSERT_TRUE(file.good());
    return;
  }
  FAIL() << "no stored record " << record.recordID()->recordName();
}

// The test server's account of each folder: a fresh one the first time, the same one when the
// folder's store is opened again.
postgres_test::Account accountOf(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, postgres_test::Account> accounts;
  std::lock_guard lock(mutex);
  // Looking up an unknown folder inserts an account with an empty URL, which marks it as still to
  // be created. If newAccount throws, the entry stays empty and the next call tries again. Keys
  // are compared as written, so two spellings of one folder get two accounts.
  auto& known = accounts[folder];
  if (known.url.empty()) known = postgres_test::newAccount();
  return known;
}

std::shared_ptr<CKStore> openPostgresStore(const std::filesystem::path& folder,
                                           std::shared_ptr<CKFaultPlan> faults,
                                           std::int64_t bytesPerSecond) {
  const std::string url = accountOf(folder).url;
  // A target that cannot be parsed or a store that fails to open with CKPostgresFailure becomes a
  // store carrying that error, so the caller gets a store rather than an exception. Other
  // exceptions pass through, as do those from accountOf, which is called before the try.
  try {
    return std::make_shared<CKPostgresStore>(CKPostgresTarget::parse(url),
                                             CKContainerDatabaseName(postgres_test::kContainer),
                                             std::move(faults), bytesPerSecond);
  } catch (const CKPostgresFailure& failure) {
    return std::make_shared<CKUnusableStore>(failure.error(), std::move(faults));
  }
}

// Flips one byte in the middle of the stored asset's first chunk, behind the store's back.
void damagePostgresAsset(CKStore&, const CKRecord& record, const std::string& field) {
  const auto admin = postgres_test::adminConnection();
  // In PostgreSQL # is XOR and byte offsets start at 0, so a 12-byte chunk changes at offset 6.
  // RETURNING yields a row for each changed chunk, which is what the count below checks. Rows are
  // matched by record and field name alone, so a second match anywhere in the database would fail
  // that check.
  const auto changed = admin->exec(
      "UPDATE asset_chunks c SET bytes = set_byte(c.bytes, octet_length(c.bytes) / 2, "
      "get_byte(c.bytes, octet_length(c.bytes) / 2) # 1) "
      "FROM fields f JOIN records r ON r.id = f.record "
      "WHERE c.asset = f.asset AND c.seq = 0 AND r.record_name = $1 AND f.name = $2 "
      "RETURNING c.asset",
      CKPostgresParams().text(record.recordID()->recordName()).text(field));
  ASSERT_EQ(changed.count(), 1) << "no stored asset " << field << " of "
                                << record.recordID()->recordName();
}

void setPostgresQuota(CKStore&, const std::filesystem::path& folder, std::int64_t bytes) {
  // The account is found through the folder, not the store. A folder that no store was opened with
  // would get a new account here, and the cap would miss the store under test.
  postgres_test::adminConnection()->exec(
      "UPDATE accounts SET quota = $1 WHERE name = $2",
      CKPostgresParams().integer(bytes).text(accountOf(folder).role));
}

}  // namespace

std::vector<StoreKind> allStoreKinds() {
  // The memory store ignores the folder, as it has no files to put there. The empty braces for
  // SQLite's quota make an empty std::function, so a test must check it before calling; calling it
  // would throw std::bad_function_call.
  return {
      {"Memory",
       [](const std::filesystem::path&, std::shared_ptr<CKFaultPlan> faults,
          std::int64_t bytesPerSecond) -> std::shared_ptr<CKStore> {
         return std::make_shared<CKMemoryStore>(std::move(faults), bytesPerSecond);
       },
       [](CKStore& store, const CKRecord& record, const std::string& field) {
         ASSERT_TRUE(dynamic_cast<CKMemoryStore&>(store).damageAsset(record, field));
       },
       [](CKStore& store, const std::filesystem::path&, std::int64_t bytes) {
         dynamic_cast<CKMemoryStore&>(store).setQuota(bytes);
       }},
      {"Sqlite",
       [](const std::filesystem::path& folder, std::shared_ptr<CKFaultPlan> faults,
          std::int64_t bytesPerSecond) -> std::shared_ptr<CKStore> {
         return std::make_shared<CKSqliteStore>(folder, std::move(faults), bytesPerSecond);
       },
       damageSqliteAsset,
       {}},
      {"Postgres", openPostgresStore, damagePostgresAsset, setPostgresQuota},
  };
}
