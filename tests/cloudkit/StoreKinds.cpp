#include "StoreKinds.h"

#include "memory/CKMemoryStore.h"
#include "sqlite/CKSqliteStore.h"

std::vector<StoreKind> allStoreKinds() {
  return {
      {"Memory",
       [](const std::filesystem::path&, std::shared_ptr<CKFaultPlan> faults,
          std::int64_t bytesPerSecond) -> std::shared_ptr<CKStore> {
         return std::make_shared<CKMemoryStore>(std::move(faults), bytesPerSecond);
       }},
      {"Sqlite",
       [](const std::filesystem::path& folder, std::shared_ptr<CKFaultPlan> faults,
          std::int64_t bytesPerSecond) -> std::shared_ptr<CKStore> {
         return std::make_shared<CKSqliteStore>(folder, std::move(faults), bytesPerSecond);
       }},
  };
}
