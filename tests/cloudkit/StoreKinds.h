#pragma once
// The stores that one contract suite runs against.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "store/CKFaultRules.h"
#include "store/CKStore.h"

struct StoreKind {
  std::string name;
  // A fresh, empty store; its files, if any, go under `folder`.
  std::function<std::shared_ptr<CKStore>(const std::filesystem::path& folder,
                                         std::shared_ptr<CKFaultPlan> faults,
                                         std::int64_t bytesPerSecond)>
      make;
};

std::vector<StoreKind> allStoreKinds();
