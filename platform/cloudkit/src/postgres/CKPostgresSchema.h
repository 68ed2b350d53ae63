#pragma once
// The tables of a container's database, and how they come to be. The admin role owns them
// and moves them forward, one numbered step at a time (schema_version holds the step
// reached); an account's connection only checks that the schema is the one it knows.
//
// Row-level security, enabled and forced on every table that holds an account's data, keeps
// each account to the rows whose owner is its role, whatever SQL it sends. Accounts read their
// rows and write only through the server's own functions, which count all an account keeps
// against its quota, stamp creation dates and never hold a lock beyond their statement
// (CKPostgresSchemaFencing.cpp). Accounts get their privileges through one group role, which
// owns nothing and can own no row.

#include <string>

class CKPostgresConnection;

// The group role every account is a member of.
inline constexpr const char* kCKPlayersRole = "gameshell_players";

// The schema step this build works with.
int CKPostgresSchemaVersion();

// For an account's connection: throws (badDatabase, incompatibleVersion) unless the
// container's schema is at this build's step.
void CKPostgresCheckSchema(CKPostgresConnection& connection);

// For the admin: makes the group role and the container's database when missing, and moves
// the schema forward to this build's step (ending the container's account sessions first, as
// the clients of the old step cannot work with the new one). `maintenance` is a connection to
// the database the admin URL names, holding the admin lock; the container's database is then
// reached through a connection of its own.
void CKPostgresPrepareContainer(CKPostgresConnection& maintenance, const std::string& database);
// `toStep` is for tests that need a container as an older version left it.
void CKPostgresMigrate(CKPostgresConnection& container, int toStep = CKPostgresSchemaVersion());

// Admins take turns (roles and databases cannot be made inside a transaction, and two grants
// on one database at once make the server fail one of them) on a lock in the maintenance
// database, which no account may connect to. Waiting for it gives up after a while.
void CKPostgresLockForAdmin(CKPostgresConnection& maintenance);
void CKPostgresUnlockForAdmin(CKPostgresConnection& maintenance) noexcept;
