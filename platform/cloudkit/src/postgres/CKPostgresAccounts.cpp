/*
 * Manages the accounts of containers kept as PostgreSQL databases: it adds, removes and lists
 * them, and makes connection URLs for them. An account is a login role plus rows in a container's
 * database, with account_names leading from the chosen name to a generated role, which the other
 * tables use as the owner. Adding and removing hold the admin lock through a session on the
 * maintenance database and open further connections to the containers, because one connection
 * reaches one database only. Refusals are thrown as CKPostgresFailure.
 */
#include "postgres/CKPostgresAccounts.h"

#include <CloudKit/CKError.h>

#include <random>
#include <set>

#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresSchema.h"
#include "postgres/CKPostgresTarget.h"

namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kMixedLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Account roles are named so, and account names may not be.
constexpr std::string_view kRolePrefix = "gs_";

// With the 36 letters of kLetters, a draw of 10 gives "k" while 36 to 63 give nothing and are
// drawn again. Taking the remainder instead would favour the first letters. An alphabet longer
// than 64 would never have its tail used.
std::string randomText(std::string_view alphabet, std::size_t length) {
  std::random_device random;
  std::string text;
  while (text.size() < length) {
    // Six bits at a time, those beyond the alphabet dropped, so every letter is as likely.
    const auto bits = random() & 63U;
    if (bits < alphabet.size()) text += alphabet[bits];
  }
  return text;
}

[[noreturn]] void refuse(CKErrorCode code, const std::string& description) {
  throw CKPostgresFailure(CKErrorMake(code, description));
}

// libpq computes the SCRAM verifier on the client, so the statement that sets the password later
// carries the verifier and not the password itself. The buffer belongs to libpq and is copied
// before PQfreemem releases it.
std::string scramVerifier(const CKPostgresConnection& admin, const std::string& role,
                          const std::string& password) {
  char* verifier =
      PQencryptPasswordConn(admin.handle(), password.c_str(), role.c_str(), "scram-sha-256");
  if (verifier == nullptr) {
    refuse(CKErrorCode::InternalError, "The account's password could not be prepared");
  }
  std::string result = verifier;
  PQfreemem(verifier);
  return result;
}

void checkName(const std::string& name) {
  if (!CKPostgresIsAccountName(name)) {
    refuse(CKErrorCode::InvalidArguments,
           "\"" + name +
               "\" cannot be an account name: use a lower-case letter, then lower-case letters, "
               "digits and underscores (at most 63), not beginning \"pg_\", \"gs_\" or "
               "\"gameshell_\"");
  }
}

// Refuses a server where accounts could reach what the lock-down takes from them.
void requireLockedDown(CKPostgresConnection& maintenance) {
  // Asks about the pseudo-role public, whose privileges every role has. Either privilege alone is
  // enough to refuse.
  const auto open = maintenance.exec(
      "SELECT has_database_privilege('public', current_database(), 'CONNECT') OR "
      "has_function_privilege('public', 'lo_create(oid)', 'EXECUTE')");
  if (open.text(0, 0) == "t") {
    refuse(CKErrorCode::ServerRejectedRequest,
           "The cloud server is not locked down for accounts (any role may connect to its "
           "maintenance database or make large objects): start it with scripts/cloud-server, "
           "whose superuser locks it down");
  }
}

// The admin's connection to the maintenance database, holding the admin lock while it lives.
class AdminSession {
 public:
  // The empty database name selects the maintenance database. If taking the lock throws, the
  // destructor does not run, so no unlock is tried and the connection just closes.
  explicit AdminSession(const CKPostgresTarget& admin) : connection_(admin, "") {
    CKPostgresLockForAdmin(connection_);
  }
  // A copy would release the lock a second time.
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;
  ~AdminSession() { CKPostgresUnlockForAdmin(connection_); }

  CKPostgresConnection& connection() { return connection_; }

 private:
  CKPostgresConnection connection_;
};

bool hasTable(CKPostgresConnection& connection, const char* table) {
  // to_regclass gives null for a missing table where naming it directly in a query would raise an
  // error.
  return connection.exec("SELECT to_regclass($1) IS NOT NULL", CKPostgresParams().text(table))
             .text(0, 0) == "t";
}

// The role of account `name` in this container's database, if it has one there. Containers
// still at the first schema step named each account's role after it.
std::optional<std::string> roleIn(CKPostgresConnection& container, const std::string& name) {
  // The newer table decides when it exists. For "player_1" it yields a generated "gs_" role; with
  // only the accounts table, the name found there is itself the role. A database with neither
  // table has no accounts.
  const bool mapped = hasTable(container, "public.account_names");
  if (!mapped && !hasTable(container, "public.accounts")) return std::nullopt;
  const auto found = container.exec(mapped ? "SELECT role FROM account_names WHERE name = $1"
                                           : "SELECT name FROM accounts WHERE name = $1",
                                    CKPostgresParams().text(name));
  if (found.count() == 0) return std::nullopt;
  return found.text(0, 0);
}

// Whether `role` is an account's role: a member of the players' group.
bool isAccountRole(CKPostgresConnection& admin, const std::string& role) {
  return admin
             .exec(
                 "SELECT 1 FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member "
                 "JOIN pg_roles g ON g.oid = m.roleid WHERE r.rolname = $1 AND g.rolname = $2",
                 CKPostgresParams().text(role).text(kCKPlayersRole))
             .count() != 0;
}

// An accounts row: its role, and its quota (none: unlimited).
CKPostgresParams accountRow(const std::string& role, std::optional<std::int64_t> quota) {
  // No quota becomes SQL null, which is distinct from a quota of 0 bytes.
  CKPostgresParams params;
  params.text(role);
  if (quota) {
    params.integer(*quota);
  } else {
    params.null();
  }
  return params;
}

}  // namespace

// "player_1" passes; "1player" fails on its first character, "gs_x" on its prefix, and 64 letters
// on length. Keeping "gs_" out matters because removal may look the given name up as a role, and a
// generated role must not be reachable that way. The ranges are plain ASCII, so the locale has no
// say.
bool CKPostgresIsAccountName(const std::string& name) {
  if (name.empty() || name.size() > 63 || name[0] < 'a' || name[0] > 'z') return false;
  if (name.starts_with("pg_") || name.starts_with(kRolePrefix) || name.starts_with("gameshell_")) {
    return false;
  }
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Arguments are checked before any connection is made, and the server's lock-down before anything
// is created. The container's database is then prepared and migrated, so the first account of a
// new container needs no separate setup, and account_names exists by the time it is queried.
std::string CKPostgresAddAccount(const CKPostgresTarget& admin,
                                 const std::string& containerIdentifier, const std::string& name,
                                 std::optional<std::int64_t> quotaBytes) {
  checkName(name);
  if (quotaBytes && *quotaBytes < 0) {
    refuse(CKErrorCode::InvalidArguments, "A quota is a number of bytes, 0 or more");
  }
  const auto database = CKContainerDatabaseName(containerIdentifier);
  AdminSession session(admin);
  requireLockedDown(session.connection());
  CKPostgresPrepareContainer(session.connection(), database);
  CKPostgresConnection container(admin, database);
  CKPostgresMigrate(container);

  const auto exists = [&name] {
    refuse(CKErrorCode::ConstraintViolation, "account " + name + " exists");
  };
  // Catches the ordinary duplicate before a role and password are made; the handler below gives
  // the same error when the duplicate only shows up at the insert.
  if (container.exec("SELECT 1 FROM account_names WHERE name = $1", CKPostgresParams().text(name))
          .count() != 0) {
    exists();
  }
  const auto role = std::string(kRolePrefix) + randomText(kLetters, 24);
  const auto password = randomText(kMixedLetters, 32);
  const auto verifier = scramVerifier(container, role, password);
  try {
    // One transaction: a failure anywhere leaves neither the role nor any row of it.
    CKPostgresTransaction(container, "BEGIN", [&] {
      container.exec("INSERT INTO account_names (name, role) VALUES ($1, $2)",
                     CKPostgresParams().text(name).text(role));
      // CREATE ROLE takes no bound parameters, so the role goes in as a quoted identifier.
      // PostgreSQL runs it inside the transaction, and a later failure undoes it along with the
      // rows.
      container.execScript(("CREATE ROLE " + container.quoteIdentifier(role) +
                            " LOGIN INHERIT NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION "
                            "NOBYPASSRLS IN ROLE gameshell_players")
                               .c_str());
      container.exec("SELECT apply_account_limits($1)", CKPostgresParams().text(role));
      // The name column of accounts holds the role; the name the account was added under is kept
      // in account_names alone.
      container.exec("INSERT INTO accounts (name, quota) VALUES ($1, $2)",
                     accountRow(role, quotaBytes));
      container.exec("SELECT set_account_password($1, $2)",
                     CKPostgresParams().text(role).text(verifier));
    });
  } catch (const CKPostgresFailure& failure) {
    // Another admin's add of the same name got there first.
    if (failure.error().code() == static_cast<long>(CKErrorCode::ServerRecordChanged)) exists();
    throw;
  }
  // The clear password leaves only in this URL. The database was given the verifier, from which
  // the password cannot be read back, so the caller has to keep the result.
  return CKPostgresAccountUrl(admin, role, password, database);
}

// Works in four steps: find the account's role in each container, bar those roles from logging in,
// delete their rows container by container, then drop the roles. Nothing is changed until at least
// one role is found. Each container has a transaction of its own, as PostgreSQL has none that
// spans databases, so a failure in one leaves those before it done and the roles still in place.
void CKPostgresRemoveAccount(const CKPostgresTarget& admin, const std::string& name) {
  checkName(name);
  AdminSession session(admin);
  auto& maintenance = session.connection();
  struct Place {
    std::string database;
    std::string role;
  };
  std::vector<Place> places;
  // The escaped underscore matches only itself; bare, it would stand for any character and let in
  // a name like "gameshellx1". Databases that accept no connections are left out, since opening
  // one would end the removal with an error.
  const auto containers = maintenance.exec(
      "SELECT datname FROM pg_database WHERE datname LIKE 'gameshell\\_%' AND datallowconn");
  for (int row = 0; row < containers.count(); ++row) {
    CKPostgresConnection container(admin, containers.text(row, 0));
    if (auto role = roleIn(container, name)) places.push_back({containers.text(row, 0), *role});
  }
  // A set, because places and roles need not match in number. An account in two containers of the
  // first schema step has two places but one role, while generated roles give one for each
  // container.
  std::set<std::string> roles;
  for (const auto& place : places) roles.insert(place.role);
  // A role of the first schema step's, in no container any more.
  if (roles.empty() && isAccountRole(maintenance, name)) roles.insert(name);
  if (roles.empty()) refuse(CKErrorCode::UnknownItem, "No account named " + name + " exists");

  for (const auto& role : roles) {
    // Login goes first: were the sessions ended before it, a client could connect again at once.
    maintenance.execScript(
        ("ALTER ROLE " + maintenance.quoteIdentifier(role) + " NOLOGIN").c_str());
    try {
      // Its open sessions end too, where the admin may end them.
      maintenance.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
                       CKPostgresParams().text(role));
    } catch (const CKPostgresFailure&) {
      // Without the right to, they end by themselves; the role cannot log in again.
    }
  }
  for (const auto& place : places) {
    // Names, not a structured binding: the lambda below takes them by reference.
    const auto& database = place.database;
    const auto& role = place.role;
    CKPostgresConnection container(admin, database);
    // Containers at the first schema step lack account_names, and a delete from a missing table
    // would fail the whole transaction.
    const bool mapped = hasTable(container, "public.account_names");
    CKPostgresTransaction(container, "BEGIN", [&] {
      const auto owner = CKPostgresParams().text(role);
      container.exec("DELETE FROM records WHERE owner = $1", owner);
      container.exec("DELETE FROM assets WHERE owner = $1", owner);
      container.exec("DELETE FROM accounts WHERE name = $1", owner);
      if (mapped) container.exec("DELETE FROM account_names WHERE role = $1", owner);
      // PostgreSQL will not drop a role that still holds privileges on a database, so they must go
      // before the DROP ROLE below.
      container.execScript(("REVOKE ALL ON DATABASE " + container.quoteIdentifier(database) +
                            " FROM " + container.quoteIdentifier(role))
                               .c_str());
    });
  }
  for (const auto& role : roles) {
    // Roles belong to the whole server, and one may own rows in several containers, so dropping
    // waits until every place is cleared.
    maintenance.execScript(("DROP ROLE IF EXISTS " + maintenance.quoteIdentifier(role)).c_str());
  }
}

// Connects as the account itself, not as an admin, and lets the server say which name the
// session's role has. Null means that the login worked but the role has no account in this
// container.
std::string CKPostgresOwnAccountName(const CKPostgresTarget& account,
                                     const std::string& containerIdentifier) {
  CKPostgresConnection container(account, CKContainerDatabaseName(containerIdentifier));
  CKPostgresCheckSchema(container);
  const auto name = container.exec("SELECT account_name()");
  if (name.isNull(0, 0)) {
    refuse(CKErrorCode::NotAuthenticated,
           "The account " + container.user() + " has no place in this container");
  }
  return name.text(0, 0);
}

bool CKPostgresManagesAccounts(const CKPostgresTarget& target) {
  CKPostgresConnection connection(target, "");
  // Superuser status is asked for separately, because a superuser may create roles even when its
  // rolcreaterole is false.
  return connection
             .exec("SELECT rolcreaterole OR rolsuper FROM pg_roles WHERE rolname = current_user")
             .text(0, 0) == "t";
}

std::vector<CKPostgresAccountSummary> CKPostgresListAccounts(
    const CKPostgresTarget& admin, const std::string& containerIdentifier) {
  const auto database = CKContainerDatabaseName(containerIdentifier);
  {
    CKPostgresConnection maintenance(admin, "");
    // Listing creates nothing: a container without a database has no accounts, and the empty
    // result is no error. The connection closes with this block, before the container's own is
    // opened.
    if (maintenance
            .exec("SELECT 1 FROM pg_database WHERE datname = $1", CKPostgresParams().text(database))
            .count() == 0) {
      return {};
    }
  }
  CKPostgresConnection container(admin, database);
  CKPostgresCheckSchema(container);
  // Saves are counted by distinct file name among current SaveGame records, so three records of
  // one file make one save and past versions add none. Sessions are those of the role on the whole
  // server, since pg_stat_activity is not limited to the current database. An account with a name
  // but no accounts row is left out by the join.
  const auto rows = container.exec(
      "SELECT n.name, n.role, a.quota, a.used, a.records_used, "
      "(SELECT count(DISTINCT r.file_name) FROM records r WHERE r.owner = a.name AND "
      "r.record_type = 'SaveGame' AND r.replaced IS NULL), "
      "(SELECT count(*) FROM pg_stat_activity s WHERE s.usename = n.role) "
      "FROM account_names n JOIN accounts a ON a.name = n.role ORDER BY n.name");
  std::vector<CKPostgresAccountSummary> accounts;
  for (int row = 0; row < rows.count(); ++row) {
    CKPostgresAccountSummary account;
    account.name = rows.text(row, 0);
    account.role = rows.text(row, 1);
    // A null quota leaves the field as it was constructed instead of turning into a number.
    if (!rows.isNull(row, 2)) account.quotaBytes = rows.integer(row, 2);
    account.usedBytes = rows.integer(row, 3);
    account.recordBytes = rows.integer(row, 4);
    account.saves = rows.integer(row, 5);
    account.sessions = rows.integer(row, 6);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

// Gives the admin's own URL with an option that switches the session to the account's role, so the
// account's password is neither needed nor changed. The container is only looked up, never
// created.
std::string CKPostgresUrlActingAs(const CKPostgresTarget& admin,
                                  const std::string& containerIdentifier, const std::string& name) {
  checkName(name);
  const auto database = CKContainerDatabaseName(containerIdentifier);
  CKPostgresConnection maintenance(admin, "");
  std::optional<std::string> role;
  if (maintenance
          .exec("SELECT 1 FROM pg_database WHERE datname = $1", CKPostgresParams().text(database))
          .count() != 0) {
    CKPostgresConnection container(admin, database);
    role = roleIn(container, name);
  }
  // Membership in the players' group is checked before the grant below, so that a name found in a
  // table cannot make the admin a member of some unrelated role.
  if (!role || !isAccountRole(maintenance, *role)) {
    refuse(CKErrorCode::UnknownItem, "No account named " + name + " exists");
  }
  // A superuser counts as a member of every role and so gets no grant. For another admin the grant
  // is made once and stays after this call, since the URL needs it whenever it is used.
  const bool member =
      maintenance
          .exec("SELECT pg_has_role(current_user, $1, 'MEMBER')", CKPostgresParams().text(*role))
          .text(0, 0) == "t";
  if (!member) {
    maintenance.execScript(
        ("GRANT " + maintenance.quoteIdentifier(*role) + " TO CURRENT_USER").c_str());
  }
  // The role, taken as the session starts (`-c role=ROLE`), holds for every statement; the
  // server's functions act for it too.
  const auto& url = admin.url();
  // A URL ending in "?sslmode=require" is continued with "&", one without a query with "?". The
  // escapes %20 and %3D stand for the space and the equals sign; the role needs none, as generated
  // roles and accepted names hold only lower-case letters, digits and underscores.
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "options=-c%20role%3D" + *role;
}
