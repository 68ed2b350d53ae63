#include "console/store/RecordStoreAccount.h"

#include <CloudKit/CKError.h>

#include <algorithm>

#include "console/store/SavePairs.h"

namespace {

NSError noSuchPair(const std::string& fileName) {
  return CKErrorMake(CKErrorCode::UnknownItem,
                     "That is not the current pair of " + fileName + " (any more)");
}

}  // namespace

CKOutcome<std::vector<CKListing>> RecordStoreAccount::records() {
  using Outcome = CKOutcome<std::vector<CKListing>>;
  const auto store = open_();
  if (!store) return Outcome::success({});
  return store->list("", std::nullopt);
}

CKOutcome<std::vector<ConsolePair>> RecordStoreAccount::currentPairs() {
  using Outcome = CKOutcome<std::vector<ConsolePair>>;
  auto listed = records();
  if (listed.error) return Outcome::failure(std::move(*listed.error));
  return Outcome::success(ConsoleCurrentPairs(*listed.value));
}

CKOutcome<std::vector<ConsolePair>> RecordStoreAccount::history(const std::string& /*fileName*/) {
  return CKOutcome<std::vector<ConsolePair>>::success({});
}

CKOutcome<std::optional<ConsolePair>> RecordStoreAccount::findPair(const std::string& fileName,
                                                                   const std::string& version) {
  using Outcome = CKOutcome<std::optional<ConsolePair>>;
  auto pairs = currentPairs();
  if (pairs.error) return Outcome::failure(std::move(*pairs.error));
  for (auto& pair : *pairs.value) {
    if (pair.save.fileName == fileName && pair.version == version) {
      return Outcome::success(std::move(pair));
    }
  }
  return Outcome::success(std::nullopt);
}

NSErrorOrNil RecordStoreAccount::removePair(const std::string& fileName,
                                            const std::string& version) {
  const auto store = open_();
  if (!store) return noSuchPair(fileName);
  auto found = findPair(fileName, version);
  if (found.error) return found.error;
  if (!*found.value) return noSuchPair(fileName);
  const auto& pair = **found.value;
  // The save first: once it is gone the pair is no longer current, whatever happens next.
  auto removed = store->remove(CKRecordID(pair.save.recordName, nullptr));
  if (removed.error) return removed.error;
  if (pair.screenshot) {
    removed = store->remove(CKRecordID(pair.screenshot->recordName, nullptr));
    if (removed.error && removed.error->code() != static_cast<int>(CKErrorCode::UnknownItem)) {
      return removed.error;
    }
  }
  return std::nullopt;
}

NSErrorOrNil RecordStoreAccount::restorePair(const std::string& fileName,
                                             const std::string& /*version*/) {
  return CKErrorMake(CKErrorCode::OperationCancelled,
                     "This store keeps no history of " + fileName + " to restore from");
}
