/*
 * Decides where the console's accounts come from and opens their stores. ConsoleOpenSource chooses
 * between the embedded store, a server URL for one account and a server URL that manages accounts.
 * The first two become a SingleAccountSource, the last a ServerAdminSource, which opens an
 * account's store when it is first asked for and keeps it. Both hand RecordStoreAccount a function
 * that yields the store, not the store itself, which leaves room for an embedded store that does
 * not exist yet.
 */
#include <map>
#include <mutex>
#include <stdexcept>

#include "console/store/ConsoleSource.h"
#include "console/store/RecordStoreAccount.h"
#include "postgres/CKPostgresAccounts.h"
#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresStore.h"
#include "postgres/CKPostgresTarget.h"
#include "sqlite/CKSqliteStore.h"
#include "sqlite/CKStorePaths.h"
#include "store/CKUnusableStore.h"

namespace {

// One account, in one store.
class SingleAccountSource final : public ConsoleSource {
 public:
  SingleAccountSource(std::string account, std::string description, RecordStoreAccount::Opener open)
      : account_(std::move(account)),
        description_(std::move(description)),
        store_(std::make_shared<RecordStoreAccount>(std::move(open))) {}

  bool listsAccounts() const override { return false; }
  CKOutcome<std::vector<ConsoleAccountSummary>> accounts() override {
    // An empty list, not an error; callers are expected to ask listsAccounts first, as
    // ConsoleRouter does.
    return CKOutcome<std::vector<ConsoleAccountSummary>>::success({});
  }
  std::string soleAccount() const override { return account_; }
  std::shared_ptr<ConsoleAccountStore> account(const std::string& name) override {
    // A request for another account gets null, which AccountOf turns into its 404 page.
    return name == account_ ? store_ : nullptr;
  }
  std::string description() const override { return description_; }

 private:
  std::string account_;
  std::string description_;
  std::shared_ptr<RecordStoreAccount> store_;
};

// The embedded store, opened once an upload has made it: looking makes no store.
RecordStoreAccount::Opener embeddedOpener(const ConsoleTarget& target) {
  // Held through a shared_ptr because the returned function may be copied: the copies then share
  // one mutex and one store.
  struct Opened {
    std::mutex mutex;
    std::shared_ptr<CKStore> store;
  };
  auto opened = std::make_shared<Opened>();
  return [opened, target] {
    std::lock_guard lock(opened->mutex);
    // Until the store exists the function returns null and looks again at the next call; once
    // opened, the store is reused without another look.
    if (!opened->store && CKSqliteStore::existsIn(CKAccountStoreFolder(
                              target.root, target.container, target.account))) {
      opened->store = CKOpenSqliteStore(target.root, target.container, target.account);
    }
    return opened->store;
  };
}

// Every account of a server, each reached through the admin's URL in its name.
class ServerAdminSource final : public ConsoleSource {
 public:
  ServerAdminSource(CKPostgresTarget admin, std::string container)
      : admin_(std::move(admin)), container_(std::move(container)) {}

  bool listsAccounts() const override { return true; }

  CKOutcome<std::vector<ConsoleAccountSummary>> accounts() override {
    using Outcome = CKOutcome<std::vector<ConsoleAccountSummary>>;
    // A server failure arrives as an exception and leaves as a failed outcome, the form
    // AccountsRoute tests for.
    try {
      std::vector<ConsoleAccountSummary> summaries;
      for (auto& found : CKPostgresListAccounts(admin_, container_)) {
        summaries.push_back(
            {std::move(found.name), found.quotaBytes, found.usedBytes, found.saves});
      }
      return Outcome::success(std::move(summaries));
    } catch (const CKPostgresFailure& failure) {
      return Outcome::failure(failure.error());
    }
  }

  std::string soleAccount() const override { return {}; }

  std::shared_ptr<ConsoleAccountStore> account(const std::string& name) override {
    // Names that cannot be account names are turned away before a URL is made for them.
    if (!CKPostgresIsAccountName(name)) return nullptr;
    // Held to the end of the function, so two requests for a new account cannot both open a store
    // for it; the second finds the first one's entry.
    std::lock_guard lock(mutex_);
    if (const auto known = accounts_.find(name); known != accounts_.end()) return known->second;
    std::string url;
    try {
      url = CKPostgresUrlActingAs(admin_, name);
    } catch (const CKPostgresFailure& failure) {
      // Neither this null nor the unusable store below enters accounts_, so the next request tries
      // again and can notice an account made, or a server recovered, in the meantime.
      if (failure.error().code() == static_cast<long>(CKErrorCode::UnknownItem)) return nullptr;
      // The server could not be asked: the account's pages say why.
      std::shared_ptr<CKStore> unusable =
          std::make_shared<CKUnusableStore>(failure.error(), std::make_shared<CKFaultPlan>());
      return std::make_shared<RecordStoreAccount>([unusable] { return unusable; });
    }
    auto store = CKOpenPostgresStore(url, container_);
    auto account = std::make_shared<RecordStoreAccount>([store] { return store; });
    accounts_.emplace(name, account);
    return account;
  }

  std::string description() const override {
    return "the cloud server " + admin_.redacted() + ", every account";
  }

 private:
  CKPostgresTarget admin_;
  std::string container_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ConsoleAccountStore>> accounts_;
};

}  // namespace

std::unique_ptr<ConsoleSource> ConsoleOpenSource(const ConsoleTarget& target) {
  // A URL wins over the folder and account options; for a one-account URL the account name is the
  // URL's user.
  if (!target.url) {
    if (target.account.empty()) {
      throw std::runtime_error("no account: set --account or GAMESHELL_CLOUD_ACCOUNT");
    }
    const auto folder = CKAccountStoreFolder(target.root, target.container, target.account);
    return std::make_unique<SingleAccountSource>(
        target.account, "the embedded store " + folder.string() + ", account " + target.account,
        embeddedOpener(target));
  }
  try {
    auto server = CKPostgresTarget::parse(*target.url);
    if (CKPostgresManagesAccounts(server)) {
      return std::make_unique<ServerAdminSource>(std::move(server), target.container);
    }
    const auto name = server.user().value_or("");
    auto store = CKOpenPostgresStore(*target.url, target.container);
    return std::make_unique<SingleAccountSource>(
        name, "the cloud server " + server.redacted() + ", account " + name,
        [store] { return store; });
  } catch (const CKPostgresFailure& failure) {
    // Callers are promised std::runtime_error, so the server's failure is translated and keeps
    // only its readable reason.
    throw std::runtime_error(failure.error().localizedDescription());
  }
}
