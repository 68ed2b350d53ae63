#pragma once
// One account's saves, as the console reads and changes them. Called from the HTTP server's
// connection threads, several at once.

#include <CloudKit/CKRecord.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/store/ConsolePair.h"
#include "store/CKStore.h"

class ConsoleAccountStore {
 public:
  ConsoleAccountStore() = default;
  ConsoleAccountStore(const ConsoleAccountStore&) = delete;
  ConsoleAccountStore& operator=(const ConsoleAccountStore&) = delete;
  virtual ~ConsoleAccountStore() = default;

  // The current pair of each save name, sorted by name.
  virtual CKOutcome<std::vector<ConsolePair>> currentPairs() = 0;
  // The past pairs of `fileName`, newest first; none where the store keeps no history.
  virtual CKOutcome<std::vector<ConsolePair>> history(const std::string& fileName) = 0;
  // Whether a removed pair goes to history, from where it can be restored.
  virtual bool keepsHistory() const = 0;

  // The pair `version` of `fileName`, current or past; none when there is no such pair.
  virtual CKOutcome<std::optional<ConsolePair>> findPair(const std::string& fileName,
                                                         const std::string& version) = 0;

  // Removes the current pair of `fileName` when it is `version` (to history where the store
  // keeps one); unknownItem when that is not the current pair (any more).
  virtual NSErrorOrNil removePair(const std::string& fileName, const std::string& version) = 0;
  // Makes the past pair `version` the current pair of `fileName` again.
  virtual NSErrorOrNil restorePair(const std::string& fileName, const std::string& version) = 0;
};
