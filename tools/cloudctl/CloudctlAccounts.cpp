/*
 * Runs the account subcommands against a PostgreSQL cloud server: add, remove and list. Each one
 * first turns the store's URL into an admin target, then makes one server call inside a try block.
 * Results go to `out` and explanations to `err`, so `out` can be piped. The return value is the
 * exit status: 0 for done, 1 when the server call failed, 2 when there was no usable target.
 */
#include <CloudKit/CKError.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "CloudctlCommands.h"
#include "CloudctlMessages.h"
#include "postgres/CKPostgresAccounts.h"
#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresTarget.h"

namespace {

// The admin's target, or none (said on `err`) without a usable server URL.
std::optional<CKPostgresTarget> adminTarget(const CloudctlStore& store, std::ostream& err) {
  if (!store.url) {
    cloudctlSay(err,
                "accounts live on a cloud server: give its admin URL in GAMESHELL_CLOUD_URL or "
                "a file (--url-file); see cloudctl account --help");
    return std::nullopt;
  }
  try {
    // Caught here because the callers resolve the target before their own try blocks; a bad URL
    // thus ends in 2, not 1.
    return CKPostgresTarget::parse(*store.url);
  } catch (const CKPostgresFailure& failure) {
    cloudctlSayError(err, failure.error());
    return std::nullopt;
  }
}

}  // namespace

int cloudctlAccountAdd(const CloudctlStore& store, const std::string& name,
                       std::optional<std::int64_t> quotaBytes, std::ostream& out,
                       std::ostream& err) {
  const auto admin = adminTarget(store, err);
  if (!admin) return 2;
  try {
    const auto url = CKPostgresAddAccount(*admin, store.container, name, quotaBytes);
    // The one place the account's password is shown: the URL it signs in with.
    out << url << "\n";
    return 0;
  } catch (const CKPostgresFailure& failure) {
    // The server's own words name its roles, not the accounts they stand for.
    if (failure.error().code() == static_cast<long>(CKErrorCode::ConstraintViolation)) {
      cloudctlSay(err, "account " + name + " exists already; nothing added");
    } else {
      cloudctlSayError(err, failure.error());
    }
    return 1;
  }
}

// Passes no container, unlike add and list: the call gets only the target and the account name.
int cloudctlAccountRemove(const CloudctlStore& store, const std::string& name, std::ostream& out,
                          std::ostream& err) {
  const auto admin = adminTarget(store, err);
  if (!admin) return 2;
  try {
    CKPostgresRemoveAccount(*admin, name);
    // Reached only if the removal did not throw, so a name on `out` confirms it.
    out << name << "\n";
    return 0;
  } catch (const CKPostgresFailure& failure) {
    // An absent account still returns 1; only the wording differs.
    if (failure.error().code() == static_cast<long>(CKErrorCode::UnknownItem)) {
      cloudctlSay(err, "there is no account " + name + "; nothing removed");
    } else {
      cloudctlSayError(err, failure.error());
    }
    return 1;
  }
}

int cloudctlAccountList(const CloudctlStore& store, std::ostream& out, std::ostream& err) {
  const auto admin = adminTarget(store, err);
  if (!admin) return 2;
  try {
    for (const auto& account : CKPostgresListAccounts(*admin, store.container)) {
      // The ordered type prints the keys in the order they are assigned below.
      nlohmann::ordered_json line;
      line["name"] = account.name;
      line["role"] = account.role;
      // Without a quota the line has "quota":null, which stays distinct from a quota of 0.
      line["quota"] = account.quotaBytes ? nlohmann::ordered_json(*account.quotaBytes) : nullptr;
      line["used"] = account.usedBytes;
      line["records"] = account.recordBytes;
      line["saves"] = account.saves;
      line["sessions"] = account.sessions;
      out << line.dump() << "\n";
    }
    return 0;
  } catch (const CKPostgresFailure& failure) {
    cloudctlSayError(err, failure.error());
    return 1;
  }
}
