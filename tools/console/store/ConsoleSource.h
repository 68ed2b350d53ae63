#pragma once
// Where the console's accounts come from: the store cloudctl would use. The embedded store
// and a server's account URL hold one account; a server's admin URL holds every account.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/store/ConsoleAccountStore.h"

class ConsoleSource {
 public:
  ConsoleSource() = default;
  ConsoleSource(const ConsoleSource&) = delete;
  ConsoleSource& operator=(const ConsoleSource&) = delete;
  virtual ~ConsoleSource() = default;

  // Whether it holds a server's accounts (through the admin URL), listed by accounts().
  virtual bool listsAccounts() const = 0;
  virtual CKOutcome<std::vector<ConsoleAccountSummary>> accounts() = 0;
  // The one account it holds; "" when it lists accounts.
  virtual std::string soleAccount() const = 0;
  // The saves of account `name`; nullptr when the source has no such account.
  virtual std::shared_ptr<ConsoleAccountStore> account(const std::string& name) = 0;
  // Which store this is, for the pages and the start message (no secret in it).
  virtual std::string description() const = 0;
};

// What cloudctl's options name.
struct ConsoleTarget {
  std::filesystem::path root;  // the embedded store's folder (--dir)
  std::string container;
  std::string account;             // the embedded store's account (--account)
  std::optional<std::string> url;  // a cloud server's URL: its store in place of the embedded one
};

// The source `target` names. Throws std::runtime_error, with the reason, for one that cannot
// be used (no account, a server that cannot be reached or refuses the URL).
std::unique_ptr<ConsoleSource> ConsoleOpenSource(const ConsoleTarget& target);
