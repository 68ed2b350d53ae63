#include "StoreKinds.h"

#include <gtest/gtest.h>

#include <fstream>

#include "memory/CKMemoryStore.h"
#include "sqlite/CKSqliteStore.h"

namespace {

// Flips one byte in the middle of the stored file, as a failing disk would.
void damageSqliteAsset(CKStore& store, const CKRecord& record, const std::string& field) {
  const auto listed = store.list("", std::nullopt);
  ASSERT_TRUE(listed.value);
  for (const auto& listing : *listed.value) {
    if (!listing.record->recordID()->isEqual(*record.recordID())) continue;
    const auto asset = CKRecordValueAsset(listing.record->objectForKeyedSubscript(field));
    ASSERT_TRUE(asset);
    std::fstream file(asset->fileURL(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto middle = file.tellg() / 2;
    file.seekg(middle);
    char byte = 0;
    file.get(byte);
    file.seekp(middle);
    file.put(static_cast<char>(byte ^ 1));
    ASSERT_TRUE(file.good());
    return;
  }
  FAIL() << "no stored record " << record.recordID()->recordName();
}

}  // namespace

std::vector<StoreKind> allStoreKinds() {
  return {
      {"Memory",
       [](const std::filesystem::path&, std::shared_ptr<CKFaultPlan> faults,
          std::int64_t bytesPerSecond) -> std::shared_ptr<CKStore> {
         return std::make_shared<CKMemoryStore>(std::move(faults), bytesPerSecond);
       },
       [](CKStore& store, const CKRecord& record, const std::string& field) {
         ASSERT_TRUE(dynamic_cast<CKMemoryStore&>(store).damageAsset(record, field));
       }},
      {"Sqlite",
       [](const std::filesystem::path& folder, std::shared_ptr<CKFaultPlan> faults,
          std::int64_t bytesPerSecond) -> std::shared_ptr<CKStore> {
         return std::make_shared<CKSqliteStore>(folder, std::move(faults), bytesPerSecond);
       },
       damageSqliteAsset},
  };
}
