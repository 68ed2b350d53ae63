// A query by name as one account of the cloud server, through the database as the app makes
// it (operation thread, handler hop, one round trip): run by compare.sh with 1 and with
// 10,000 accounts of 10 records each on the server, whose index and row fence keep it flat.
//
// The store is the one the environment configures (GAMESHELL_CLOUD_URL); the name looked for
// is BENCH_QUERY_NAME, which must match exactly one "SaveGame" record of the account.

#include <CloudKit/CloudKit.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>
#include <string>

#include "store/CKStoreFactory.h"

namespace {

void BM_ServerQueryByName(benchmark::State& state) {
  const char* name = std::getenv("BENCH_QUERY_NAME");
  if (std::getenv("GAMESHELL_CLOUD_URL") == nullptr || name == nullptr) {
    state.SkipWithError("set GAMESHELL_CLOUD_URL and BENCH_QUERY_NAME");
    return;
  }
  CKDatabase database(CKOpenConfiguredStore(GAMESHELL_CLOUD_CONTAINER_IDENTIFIER),
                      CKDatabaseScope::Private);
  const auto query = CKQuery::initWithRecordType(
      "SaveGame", NSPredicate::predicateWithFormat("fileName == %@", std::string(name)));
  for (auto _ : state) {
    std::promise<std::size_t> done;
    database.performQuery(query, nullptr,
                          [&done](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                            done.set_value(error || !records ? 0 : records->size());
                          });
    if (done.get_future().get() != 1) {
      state.SkipWithError("the record was not found exactly once");
      break;
    }
  }
}

BENCHMARK(BM_ServerQueryByName)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
