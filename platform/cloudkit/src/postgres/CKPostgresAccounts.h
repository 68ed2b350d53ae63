#pragma once
// Accounts of the server store, as the admin role manages them. An account is a server role
// with a name of its own that says nothing of the account (the container's account_names,
// which only the admin reads, maps the account's name to it), that logs in with a password of
// its own (stored by the server as a SCRAM verifier, made here: the password itself never
// reaches the server or its log), is a member of the players' group, may connect to its
// container's database only, and has a row there with its quota.
//
// Every admin operation refuses a server whose superuser has not locked it down (see
// scripts/lib/cloud-server-lockdown): without that, any account could reach the maintenance
// database, make large objects or see the other accounts' sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CKPostgresTarget;

// The quota of an account added without one: 1 GiB.
inline constexpr std::int64_t kCKDefaultQuotaBytes = std::int64_t{1} << 30;

// Whether `name` can be an account: a lower-case letter, then up to 62 lower-case letters,
// digits and underscores; not one of the server's ("pg_") or our ("gameshell_") own names.
bool CKPostgresIsAccountName(const std::string& name);

// Makes the account `name` in the container (setting the container up first when needed)
// and returns the URL it connects with, password included; no quota means unlimited. An
// existing name fails with constraintViolation, "account NAME exists". Throws
// CKPostgresFailure.
std::string CKPostgresAddAccount(const CKPostgresTarget& admin,
                                 const std::string& containerIdentifier, const std::string& name,
                                 std::optional<std::int64_t> quotaBytes);

// Removes the account `name` and every record it has in any container. Throws.
void CKPostgresRemoveAccount(const CKPostgresTarget& admin, const std::string& name);

// One account of a container, as the admin sees it.
struct CKPostgresAccount {
  std::string name;
  std::string role;
  std::optional<std::int64_t> quota;  // none: unlimited
  std::int64_t used = 0;              // bytes counted against the quota
  std::int64_t sessions = 0;          // open sessions of its role
};

// The container's accounts, by name; none when the container has no database yet. Throws.
std::vector<CKPostgresAccount> CKPostgresListAccounts(const CKPostgresTarget& admin,
                                                      const std::string& containerIdentifier);
