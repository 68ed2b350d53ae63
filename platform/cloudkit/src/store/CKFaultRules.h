#pragma once
// Injected failures, in the form of GAMESHELL_CLOUD_FAULTS: comma-separated rules
//   OPERATION:TYPE[#N]=CODE
// OPERATION is query, save or delete; TYPE a record type or "*"; #N picks the Nth matching
// operation only (from 1); CODE a CloudKit error code name, or "stall:SECONDS" to halt the
// operation's transfer halfway for that long.

#include <CloudKit/CKError.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/CKOperationKind.h"

struct CKFaultStall {
  std::chrono::milliseconds duration;
};
using CKFaultAction = std::variant<CKErrorCode, CKFaultStall>;

struct CKFaultRule {
  CKOperationKind operation;
  std::string recordType;  // "*" for any
  std::optional<std::uint64_t> nth;
  CKFaultAction action;
};

// Throws std::invalid_argument, naming the bad rule and why, on a malformed value.
std::vector<CKFaultRule> CKParseFaultRules(std::string_view rules);

// The rules a store obeys, with how often each has matched so far. Thread-safe.
class CKFaultPlan {
 public:
  CKFaultPlan() = default;
  explicit CKFaultPlan(std::vector<CKFaultRule> rules) : rules_(toEntries(std::move(rules))) {}

  void add(std::vector<CKFaultRule> rules);
  // Counts `operation` against every rule it matches; the action of the first rule that
  // fires for it, if any.
  std::optional<CKFaultAction> match(const CKOperationInfo& operation);

 private:
  struct Entry {
    CKFaultRule rule;
    std::uint64_t matches = 0;
  };
  static std::vector<Entry> toEntries(std::vector<CKFaultRule> rules);

  std::mutex mutex_;
  std::vector<Entry> rules_;
};
