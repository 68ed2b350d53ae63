#pragma once
// An account's saves in a CKStore (the embedded store, or the server store as one account).

#include <functional>
#include <memory>

#include "console/store/ConsoleAccountStore.h"

class RecordStoreAccount final : public ConsoleAccountStore {
 public:
  // `open` gives the store, or nullptr while there is none yet (an embedded store that no
  // upload has made): the account then holds nothing.
  using Opener = std::function<std::shared_ptr<CKStore>()>;
  explicit RecordStoreAccount(Opener open) : open_(std::move(open)) {}

  CKOutcome<std::vector<ConsolePair>> currentPairs() override;
  CKOutcome<std::vector<ConsolePair>> history(const std::string& fileName) override;
  bool keepsHistory() const override;
  CKOutcome<std::optional<ConsolePair>> findPair(const std::string& fileName,
                                                 const std::string& version) override;
  NSErrorOrNil removePair(const std::string& fileName, const std::string& version) override;
  NSErrorOrNil restorePair(const std::string& fileName, const std::string& version) override;

 private:
  CKOutcome<std::vector<CKListing>> records();
  CKOutcome<std::optional<ConsolePair>> currentPair(const std::string& fileName,
                                                    const std::string& version);

  Opener open_;
};
