#pragma once
// Accounts of the server store, as the admin role manages them. An account is a server role
// that logs in with a password of its own (stored by the server as a SCRAM verifier, made
// here: the password itself never reaches the server or its log), is a member of the players'
// group, and has a row in each container it may use, with its quota.

#include <cstdint>
#include <optional>
#include <string>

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
