// Fills the app's cloud store with many records of one small asset each, in one process and
// several saves at a time (a process per record, as with cloudctl put, would take minutes).
//
// Usage: transfer_seed_store ROOT ACCOUNT COUNT ASSET_FILE
//   ROOT is what GAMESHELL_CLOUD_DIR would be; records are "SaveGame" records named
//   seed-0 ... seed-(COUNT-1), each holding ASSET_FILE.

#include <CloudKit/CloudKit.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "sqlite/CKSqliteStore.h"

namespace {

constexpr int kInFlight = 32;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: transfer_seed_store ROOT ACCOUNT COUNT ASSET_FILE\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string account = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  const std::filesystem::path asset = argv[4];
  if (count <= 0) {
    std::fprintf(stderr, "transfer_seed_store: COUNT must be a positive number\n");
    return 2;
  }
  const auto store = CKOpenSqliteStore(root, GAMESHELL_CLOUD_CONTAINER_IDENTIFIER, account);
  if (!store) {
    std::fprintf(stderr, "transfer_seed_store: cannot open the store in %s\n", root.c_str());
    return 1;
  }
  CKDatabase database(store, CKDatabaseScope::Private);

  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return running < kInFlight; });
      ++running;
    }
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject("seed-" + std::to_string(i), "fileName");
    record->setObject(std::string(64, '0'), "fileHash");
    record->setObject(CKAsset::initWithFileURL(asset), "saveFile");
    database.saveRecord(record, [&](const std::shared_ptr<CKRecord>&, NSErrorOrNil error) {
      std::lock_guard lock(mutex);
      if (error) {
        if (failed == 0) {
          std::fprintf(stderr, "transfer_seed_store: %s\n", error->localizedDescription().c_str());
        }
        ++failed;
      }
      --running;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return running == 0; });
  // The handlers have run; the operations let go of the store once their threads end.
  lock.unlock();
  while (CKOperationsInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (failed > 0) {
    std::fprintf(stderr, "transfer_seed_store: %ld of %ld saves failed\n", failed, count);
    return 1;
  }
  return 0;
}
