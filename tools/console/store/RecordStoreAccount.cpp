/*
 * Lists, removes and restores an account's save pairs in the store that open_ hands out, asking
 * for it anew on each operation. Current pairs are built from the whole record list by
 * ConsoleCurrentPairs, past ones by ConsolePastPair, and both are then searched by version. Store
 * errors are passed up, apart from one that removePair expects. While there is no store, reading
 * finds nothing and removing or restoring ends in UnknownItem.
 */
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
  // Having no store is a success with no records, so the searches built on this report a miss, not
  // an error.
  if (!store) return Outcome::success({});
  return store->list("", std::nullopt);
}

CKOutcome<std::vector<ConsolePair>> RecordStoreAccount::currentPairs() {
  using Outcome = CKOutcome<std::vector<ConsolePair>>;
  auto listed = records();
  if (!listed.ok()) return Outcome::failure(listed.error());
  return Outcome::success(ConsoleCurrentPairs(listed.value()));
}

CKOutcome<std::vector<ConsolePair>> RecordStoreAccount::history(const std::string& fileName) {
  using Outcome = CKOutcome<std::vector<ConsolePair>>;
  const auto store = open_();
  if (!store) return Outcome::success({});
  // Only "SaveGame" versions are asked for, as ConsolePastPair needs; a screenshot comes along as
  // a member of its save's version.
  auto past = store->history("SaveGame", fileName);
  if (!past.ok()) return Outcome::failure(past.error());
  std::vector<ConsolePair> pairs;
  pairs.reserve(past.value().size());
  for (const auto& version : past.value()) pairs.push_back(ConsolePastPair(version));
  return Outcome::success(std::move(pairs));
}

bool RecordStoreAccount::keepsHistory() const {
  const auto store = open_();
  // A store made later keeps what the environment says, as this process's stores do.
  const auto retention = store ? store->historyRetention() : CKHistoryRetention{};
  // One limit above zero is enough: keep = 3 with days = 0 counts as keeping history.
  return retention.days > 0 || retention.keep > 0;
}

CKOutcome<std::optional<ConsolePair>> RecordStoreAccount::findPair(const std::string& fileName,
                                                                   const std::string& version) {
  using Outcome = CKOutcome<std::optional<ConsolePair>>;
  // An error and a hit both end the search here; only a clean miss goes on to the history.
  if (auto current = currentPair(fileName, version); !current.ok() || current.value()) {
    return current;
  }
  auto past = history(fileName);
  if (!past.ok()) return Outcome::failure(past.error());
  for (auto& pair : past.value()) {
    if (pair.version == version) return Outcome::success(std::move(pair));
  }
  return Outcome::success(std::nullopt);
}

CKOutcome<std::optional<ConsolePair>> RecordStoreAccount::currentPair(const std::string& fileName,
                                                                      const std::string& version) {
  using Outcome = CKOutcome<std::optional<ConsolePair>>;
  auto pairs = currentPairs();
  if (!pairs.ok()) return Outcome::failure(pairs.error());
  for (auto& pair : pairs.value()) {
    // A current pair's version is the record name of its save. An older save that
    // ConsoleCurrentPairs passed over is therefore not found here, even with the right name and
    // version.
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
  // Only current pairs are searched, so a past version ends in UnknownItem and nothing is removed.
  auto found = currentPair(fileName, version);
  if (!found.ok()) return found.error();
  if (!found.value()) return noSuchPair(fileName);
  const auto& pair = *found.value();
  // The save takes the screenshot that names it along to the history; one written before
  // screenshots named theirs goes after it.
  auto removed = store->remove(CKRecordID(pair.save.recordName, nullptr));
  if (!removed.ok()) return removed.error();
  if (pair.screenshot) {
    removed = store->remove(CKRecordID(pair.screenshot->recordName, nullptr));
    // UnknownItem is expected: removing the save may already have taken the screenshot along.
    if (!removed.ok() && removed.error().code() != static_cast<int>(CKErrorCode::UnknownItem)) {
      return removed.error();
    }
  }
  return std::nullopt;
}

NSErrorOrNil RecordStoreAccount::restorePair(const std::string& fileName,
                                             const std::string& version) {
  const auto store = open_();
  auto past = history(fileName);
  if (!past.ok()) return past.error();
  const bool known = std::ranges::any_of(
      past.value(), [&version](const ConsolePair& pair) { return pair.version == version; });
  // restore() gets the version alone, so this check ties it to fileName and refuses a version of
  // another save.
  if (!store || !known) {
    return CKErrorMake(CKErrorCode::UnknownItem,
                       "That pair of " + fileName + " is not in its history (any more)");
  }
  auto restored = store->restore(version);
  if (!restored.ok()) return restored.error();
  return std::nullopt;
}
