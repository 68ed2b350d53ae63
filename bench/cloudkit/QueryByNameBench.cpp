// A query by name in the persistent store, with 100 to 100,000 other records beside the one
// it finds: the index keeps its time flat. Measured on the store itself and through the
// database, whose operation thread and handler hop cost the same at every size.

#include <CloudKit/CloudKit.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <future>
#include <map>
#include <stdexcept>
#include <string>

#include "BenchFolder.h"
#include "sqlite/CKSqliteStore.h"

namespace {

// Many records at once, written straight into the store's tables in one transaction: a save
// per record would spend the benchmark's set-up on syncing to disk.
void fillWithOtherRecords(const CKSqliteStore& store, std::int64_t count) {
  sqlite3* db = nullptr;
  sqlite3_open(store.databasePath().c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* record = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO records (recordName, recordType, fileName, created) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     -1, &record, nullptr);
  sqlite3_stmt* field = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO fields (record, name, text) VALUES (?1, 'fileName', ?2)", -1,
                     &field, nullptr);
  // Even i makes a SaveGame and odd i a Screenshot: i = 2 gives record-2 with slot-2.sav. No row
  // is named wanted.sav, so a query for that name can match just the record saved later.
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "record-" + std::to_string(i);
    const std::string fileName = "slot-" + std::to_string(i) + ".sav";
    sqlite3_bind_text(record, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    // Both type names are literals that outlive the statement, so SQLite may keep the pointer; the
    // other strings die with each pass and are bound as copies.
    sqlite3_bind_text(record, 2, i % 2 == 0 ? "SaveGame" : "Screenshot", -1, SQLITE_STATIC);
    sqlite3_bind_text(record, 3, fileName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(record, 4, 1.7e9 + static_cast<double>(i));
    sqlite3_step(record);
    sqlite3_reset(record);
    // Ties the field row to the record just inserted. It has to be read before the insert into
    // fields, which may change the connection's last rowid.
    sqlite3_bind_int64(field, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_text(field, 2, fileName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(field);
    sqlite3_reset(field);
  }
  sqlite3_finalize(record);
  sqlite3_finalize(field);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The folder is declared before the store because the store's path lies inside it: it is built
// first and removed last.
struct StoreWithRecords {
  BenchFolder folder;
  std::shared_ptr<CKSqliteStore> store;

  explicit StoreWithRecords(std::int64_t others) {
    store = std::make_shared<CKSqliteStore>(folder.path() / "store",
                                            std::make_shared<CKFaultPlan>(), 0);
    fillWithOtherRecords(*store, others);
    // The record the benchmark looks for, saved as the app saves it.
    auto wanted = CKRecord::initWithRecordType("SaveGame");
    wanted->setObject(std::string("wanted.sav"), "fileName");
    // Turns the asynchronous save into a blocking one. The handler holds a reference to this
    // local, so the constructor must not go on before the handler has run.
    std::promise<void> saved;
    CKDatabase(store, CKDatabaseScope::Private)
        .saveRecord(wanted, [&saved](std::shared_ptr<CKRecord>, NSErrorOrNil error) {
          if (error) throw std::runtime_error(error->localizedDescription());
          saved.set_value();
        });
    saved.get_future().wait();
    // The future tells only that the handler ran; this allows up to 60 seconds for remaining work,
    // which would otherwise overlap the first measurements.
    store->waitUntilIdle(std::chrono::seconds(60));
  }
};

// Builds the store for a size on first use and keeps it until the program exits. The library may
// call a benchmark function several times to settle its iteration count, and both benchmarks use
// the same sizes, so the slow filling happens once per size.
StoreWithRecords& storeWith(std::int64_t others) {
  static std::map<std::int64_t, std::unique_ptr<StoreWithRecords>> stores;
  auto& entry = stores[others];
  if (!entry) entry = std::make_unique<StoreWithRecords>(others);
  return *entry;
}

void BM_StoreQueryByName(benchmark::State& state) {
  auto& fixture = storeWith(state.range(0));
  for (auto _ : state) {
    CKTransfer transfer(nullptr, 0, std::nullopt, {});
    auto found = fixture.store->query("SaveGame", "wanted.sav", transfer);
    if (!found.ok() || found.value().records.size() != 1) state.SkipWithError("not found");
    benchmark::DoNotOptimize(found);
  }
  state.counters["records"] = static_cast<double>(state.range(0) + 1);
}

void BM_DatabaseQueryByName(benchmark::State& state) {
  auto& fixture = storeWith(state.range(0));
  CKDatabase database(fixture.store, CKDatabaseScope::Private);
  // Built outside the loop, so that parsing the predicate is not part of the measured time.
  const auto query = CKQuery::initWithRecordType(
      "SaveGame", NSPredicate::predicateWithFormat("fileName == %@", "wanted.sav"));
  for (auto _ : state) {
    // A promise can be fulfilled only once, so each pass needs its own.
    std::promise<std::size_t> done;
    database.performQuery(query, nullptr,
                          [&done](std::optional<CKRecordArray> records, NSErrorOrNil) {
                            // Missing records count as 0, so a failed query ends in the same error
                            // as an empty result.
                            done.set_value(records ? records->size() : 0);
                          });
    if (done.get_future().get() != 1) state.SkipWithError("not found");
  }
  fixture.store->waitUntilIdle(std::chrono::seconds(60));
  state.counters["records"] = static_cast<double>(state.range(0) + 1);
}

// Runs with 100, 1,000, 10,000 and 100,000 other records; the counter shows one more, such as 101,
// for the wanted record.
BENCHMARK(BM_StoreQueryByName)
    ->RangeMultiplier(10)
    ->Range(100, 100'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DatabaseQueryByName)
    ->RangeMultiplier(10)
    ->Range(100, 100'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
