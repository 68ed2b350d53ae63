// A write to the persistent store with 100 to 100,000 past versions in its history, every one
// replaced within the retention's days, so that none expires: what the write reads of the
// history to apply the retention stays the same however long the history.

#include <CloudKit/CloudKit.h>
#include <Foundation/NSDate.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "sqlite/CKSqliteStore.h"

namespace {

// Past versions of a few names, written straight into the store's tables in one transaction:
// a save and a removal per version would spend the benchmark's set-up on syncing to disk.
void fillHistory(const CKSqliteStore& store, std::int64_t count) {
  sqlite3* db = nullptr;
  sqlite3_open(store.databasePath().c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* record = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO records (recordName, recordType, fileName, created, replaced, "
                     "version) VALUES (?1, 'SaveGame', ?2, ?3, ?4, ?1)",
                     -1, &record, nullptr);
  const double now = NSDate::timeIntervalSince1970();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "past-" + std::to_string(i);
    const std::string fileName = "slot-" + std::to_string(i % 4) + ".sav";
    const double replaced = now - static_cast<double>(count - i);  // the last, a second apart
    sqlite3_bind_text(record, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(record, 2, fileName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(record, 3, replaced - 60);
    sqlite3_bind_double(record, 4, replaced);
    sqlite3_step(record);
    sqlite3_reset(record);
  }
  sqlite3_finalize(record);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct StoreWithHistory {
  BenchFolder folder;
  std::shared_ptr<CKSqliteStore> store;

  explicit StoreWithHistory(std::int64_t versions)
      : store(std::make_shared<CKSqliteStore>(folder.path() / "store",
                                              std::make_shared<CKFaultPlan>(), 0)) {
    fillHistory(*store, versions);
  }
};

StoreWithHistory& storeWith(std::int64_t versions) {
  static std::map<std::int64_t, std::unique_ptr<StoreWithHistory>> stores;
  auto& entry = stores[versions];
  if (!entry) entry = std::make_unique<StoreWithHistory>(versions);
  return *entry;
}

// A save of a record without assets, synced to disk: the retention is most of the rest.
void BM_StoreWriteWithHistory(benchmark::State& state) {
  auto& fixture = storeWith(state.range(0));
  for (auto _ : state) {
    auto record = CKRecord::initWithRecordType("Note");
    record->setObject(std::string("note.txt"), "fileName");
    CKTransfer transfer(nullptr, 0, std::nullopt, {});
    const auto saved = fixture.store->save(*record, transfer);
    if (!saved.ok()) state.SkipWithError(saved.error().localizedDescription().c_str());
  }
  const auto left = fixture.store->history("SaveGame", std::nullopt);
  if (!left.ok() || left.value().size() != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError("the history did not stay whole");
  }
  state.counters["past versions"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_StoreWriteWithHistory)
    ->RangeMultiplier(10)
    ->Range(100, 100'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
