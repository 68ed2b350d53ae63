#pragma once
// Accounts of the server store, as the admin role manages them. An account is a server role
// that logs in with a password of its own (stored by the server as a SCRAM verifier, made
// here: the password itself never reaches the server or its log), is a member of the players'
// group, and has a row in each container it may use, with its quota.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CKPostgresTarget;

// Whether `name` can be an account: a lower-case letter, then up to 62 lower-case letters,
// digits and underscores; not one of the server's ("pg_") or our ("gameshell_") own names.
bool CKPostgresIsAccountName(const std::string& name);

// Makes the account `name` in the container (setting the container up first when needed)
// and returns the URL it connects with, password included. Throws CKPostgresFailure.
std::string CKPostgresAddAccount(const CKPostgresTarget& admin,
                                 const std::string& containerIdentifier, const std::string& name,
                                 std::optional<std::int64_t> quotaBytes);

// Removes the account `name` and every record it has in any container. Throws.
void CKPostgresRemoveAccount(const CKPostgresTarget& admin, const std::string& name);

// Whether the URL's role manages accounts (the admin's, made by scripts/cloud-server), rather
// than being one account. Throws.
bool CKPostgresManagesAccounts(const CKPostgresTarget& target);

struct CKPostgresAccountSummary {
  std::string name;
  std::optional<std::int64_t> quotaBytes;  // none: no limit
  std::int64_t usedBytes = 0;  // the asset bytes that count against the quota (history too)
  std::int64_t saves = 0;      // save names with a current "SaveGame" record
};

// Every account of the container, by name; none when no account was ever added to it.
// Throws.
std::vector<CKPostgresAccountSummary> CKPostgresListAccounts(
    const CKPostgresTarget& admin, const std::string& containerIdentifier);

// The URL on which the admin works in the account `name`'s name: its connections take the
// account's role, so the server fences them to that account's rows exactly as it fences the
// account's own. Makes the admin a member of the role the first time (an admin may grant
// itself any account's role; nothing else changes). Throws; unknownItem for no such account.
std::string CKPostgresUrlActingAs(const CKPostgresTarget& admin, const std::string& name);
