#include "postgres/CKPostgresAccounts.h"

#include <CloudKit/CKError.h>

#include <memory>
#include <random>
#include <vector>

#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresSchema.h"
#include "postgres/CKPostgresTarget.h"

namespace {

std::string randomPassword() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string password;
  while (password.size() < 32) {
    // Six bits at a time, those beyond the alphabet dropped, so every letter is as likely.
    const auto bits = random() & 63U;
    if (bits < kAlphabet.size()) password += kAlphabet[bits];
  }
  return password;
}

std::string percentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4U];
      encoded += kHex[byte & 0x0FU];
    }
  }
  return encoded;
}

std::string accountUrl(const CKPostgresTarget& target, const CKPostgresConnection& admin,
                       const std::string& name, const std::string& password,
                       const std::string& database) {
  const auto user = "postgresql://" + name + ":" + password + "@";
  // A replicated server's: every server the admin's names, and only the one that takes
  // writes, so that the account follows the primary through a failover.
  if (const auto servers = target.serverList()) {
    return user + *servers + "/" + database + "?target_session_attrs=read-write";
  }
  const auto host = admin.host();
  const auto port = admin.port();
  if (host.starts_with("/")) {
    return user + "/" + database + "?host=" + percentEncoded(host) + "&port=" + port;
  }
  const auto authority = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return user + authority + ":" + port + "/" + database;
}

std::string scramVerifier(const CKPostgresConnection& admin, const std::string& name,
                          const std::string& password) {
  char* verifier =
      PQencryptPasswordConn(admin.handle(), password.c_str(), name.c_str(), "scram-sha-256");
  if (verifier == nullptr) {
    throw CKPostgresFailure(
        CKErrorMake(CKErrorCode::InternalError, "The account's password could not be prepared"));
  }
  std::string result = verifier;
  PQfreemem(verifier);
  return result;
}

void checkName(const std::string& name) {
  if (!CKPostgresIsAccountName(name)) {
    throw CKPostgresFailure(CKErrorMake(
        CKErrorCode::InvalidArguments,
        "\"" + name +
            "\" cannot be an account name: use a lower-case letter, then lower-case letters, "
            "digits and underscores (at most 63), not beginning \"pg_\" or \"gameshell_\""));
  }
}

bool isAccount(CKPostgresConnection& admin, const std::string& name) {
  return admin
             .exec(
                 "SELECT 1 FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.member "
                 "JOIN pg_roles g ON g.oid = m.roleid WHERE r.rolname = $1 AND g.rolname = $2",
                 CKPostgresParams().text(name).text(kCKPlayersRole))
             .count() != 0;
}

}  // namespace

bool CKPostgresIsAccountName(const std::string& name) {
  if (name.empty() || name.size() > 63 || name[0] < 'a' || name[0] > 'z') return false;
  if (name.starts_with("pg_") || name.starts_with("gameshell_")) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string CKPostgresAddAccount(const CKPostgresTarget& admin,
                                 const std::string& containerIdentifier, const std::string& name,
                                 std::optional<std::int64_t> quotaBytes) {
  checkName(name);
  if (quotaBytes && *quotaBytes < 0) {
    throw CKPostgresFailure(
        CKErrorMake(CKErrorCode::InvalidArguments, "A quota is a number of bytes, 0 or more"));
  }
  const auto database = CKContainerDatabaseName(containerIdentifier);
  CKPostgresConnection maintenance(admin, "");
  CKPostgresPrepareContainer(maintenance, database);
  CKPostgresConnection container(admin, database);
  CKPostgresMigrate(container);

  const bool roleExists =
      maintenance.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", CKPostgresParams().text(name))
          .count() != 0;
  if (roleExists) {
    throw CKPostgresFailure(CKErrorMake(CKErrorCode::ConstraintViolation,
                                        "The server already has a role named " + name));
  }
  const auto password = randomPassword();
  const auto role = maintenance.quoteIdentifier(name);
  maintenance.execScript(("CREATE ROLE " + role +
                          " LOGIN INHERIT NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION "
                          "NOBYPASSRLS IN ROLE gameshell_players PASSWORD " +
                          maintenance.quoteLiteral(scramVerifier(maintenance, name, password)))
                             .c_str());
  try {
    // A session that sits in an open transaction would hold the account's row lock, and
    // with it the account's other saves.
    maintenance.execScript(
        ("ALTER ROLE " + role + " SET idle_in_transaction_session_timeout = '10min'").c_str());
    CKPostgresParams values;
    values.text(name);
    if (quotaBytes) {
      values.integer(*quotaBytes);
    } else {
      values.null();
    }
    container.exec(
        "INSERT INTO accounts (name, quota) VALUES ($1, $2) "
        "ON CONFLICT (name) DO UPDATE SET quota = excluded.quota",
        values);
  } catch (...) {
    maintenance.execScript(("DROP ROLE IF EXISTS " + role).c_str());
    throw;
  }
  return accountUrl(admin, container, name, password, database);
}

void CKPostgresRemoveAccount(const CKPostgresTarget& admin, const std::string& name) {
  checkName(name);
  CKPostgresConnection maintenance(admin, "");
  if (!isAccount(maintenance, name)) {
    throw CKPostgresFailure(
        CKErrorMake(CKErrorCode::UnknownItem, "No account named " + name + " exists"));
  }
  const auto role = maintenance.quoteIdentifier(name);
  maintenance.execScript(("ALTER ROLE " + role + " NOLOGIN").c_str());
  try {
    // Its open sessions end too, where the admin may end them.
    maintenance.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
                     CKPostgresParams().text(name));
  } catch (const CKPostgresFailure&) {
    // Without the right to, they end by themselves; the role cannot log in again.
  }
  const auto containers = maintenance.exec(
      "SELECT datname FROM pg_database WHERE datname LIKE 'gameshell\\_%' AND datallowconn");
  for (int row = 0; row < containers.count(); ++row) {
    CKPostgresConnection container(admin, containers.text(row, 0));
    const auto hasSchema =
        container.exec("SELECT to_regclass('public.accounts') IS NOT NULL").text(0, 0) == "t";
    if (!hasSchema) continue;
    CKPostgresTransaction(container, "BEGIN", [&container, &name] {
      const auto owner = CKPostgresParams().text(name);
      container.exec("DELETE FROM records WHERE owner = $1", owner);
      container.exec("DELETE FROM assets WHERE owner = $1", owner);
      container.exec("DELETE FROM accounts WHERE name = $1", owner);
    });
  }
  maintenance.execScript(("DROP ROLE " + role).c_str());
}

bool CKPostgresManagesAccounts(const CKPostgresTarget& target) {
  CKPostgresConnection connection(target, "");
  return connection
             .exec("SELECT rolcreaterole OR rolsuper FROM pg_roles WHERE rolname = current_user")
             .text(0, 0) == "t";
}

std::vector<CKPostgresAccountSummary> CKPostgresListAccounts(
    const CKPostgresTarget& admin, const std::string& containerIdentifier) {
  const auto database = CKContainerDatabaseName(containerIdentifier);
  {
    CKPostgresConnection maintenance(admin, "");
    if (maintenance
            .exec("SELECT 1 FROM pg_database WHERE datname = $1", CKPostgresParams().text(database))
            .count() == 0) {
      return {};
    }
  }
  CKPostgresConnection container(admin, database);
  CKPostgresCheckSchema(container);
  const auto rows = container.exec(
      "SELECT a.name, a.quota, a.used, (SELECT count(DISTINCT r.file_name) FROM records r "
      "WHERE r.owner = a.name AND r.record_type = 'SaveGame' AND r.replaced IS NULL) "
      "FROM accounts a ORDER BY a.name");
  std::vector<CKPostgresAccountSummary> accounts;
  for (int row = 0; row < rows.count(); ++row) {
    CKPostgresAccountSummary account;
    account.name = rows.text(row, 0);
    if (!rows.isNull(row, 1)) account.quotaBytes = rows.integer(row, 1);
    account.usedBytes = rows.integer(row, 2);
    account.saves = rows.integer(row, 3);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::string CKPostgresUrlActingAs(const CKPostgresTarget& admin, const std::string& name) {
  checkName(name);
  CKPostgresConnection maintenance(admin, "");
  if (!isAccount(maintenance, name)) {
    throw CKPostgresFailure(
        CKErrorMake(CKErrorCode::UnknownItem, "No account named " + name + " exists"));
  }
  const bool member =
      maintenance
          .exec("SELECT pg_has_role(current_user, $1, 'MEMBER')", CKPostgresParams().text(name))
          .text(0, 0) == "t";
  if (!member) {
    maintenance.execScript(
        ("GRANT " + maintenance.quoteIdentifier(name) + " TO CURRENT_USER").c_str());
  }
  // The role, taken as the session starts (`-c role=NAME`), holds for every statement.
  const auto& url = admin.url();
  return url + (url.find('?') == std::string::npos ? "?" : "&") +
         "options=" + percentEncoded("-c role=" + name);
}
