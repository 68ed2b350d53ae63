#pragma once
// The stores that one contract suite runs against.

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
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
  // Changes the stored bytes of the asset in `field` of a stored record, leaving what the store
  // recorded about them; none when a store offers no way to (its tests that need one skip).
  std::function<void(CKStore& store, const CKRecord& record, const std::string& field)> damageAsset;
  // Caps the bytes of assets the store of `folder` may keep, its history included; none when a
  // store has no quota (its tests that need one skip).
  std::function<void(CKStore& store, const std::filesystem::path& folder, std::int64_t bytes)>
      setQuota;
};

// A failing contract test names its store, not the store kind's bytes.
inline void PrintTo(const StoreKind& kind, std::ostream* out) {
  *out << kind.name;
}

std::vector<StoreKind> allStoreKinds();
