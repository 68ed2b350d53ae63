#pragma once
// The cloud server the store tests share during a test run: started by the CTest fixture
// "gameshell_store_server" (tests/postgres/store-test-server), which leaves its admin URL in a
// file named by GAMESHELL_STORE_SERVER_STATE. Without it the tests that need the server fail.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresTarget.h"

namespace postgres_test {

// The container the store tests keep their records in.
inline const std::string kContainer = "iCloud.com.example.GameShell.StoreTests";

// The admin URL; empty after recording a test failure when there is no server.
std::string adminUrl();
CKPostgresTarget adminTarget();

// A fresh account ("t" and random letters) with `quotaBytes` (none: unlimited); its role (the
// owner of its rows) and its URL, password included.
struct Account {
  std::string name;
  std::string role;
  std::string url;
};
Account newAccount(std::optional<std::int64_t> quotaBytes = std::nullopt,
                   const std::string& container = kContainer);

// The role an account URL logs in as: postgresql://ROLE:PASSWORD@...
std::string roleOf(const std::string& url);

// An admin connection to the container's database, for looking behind the store's back.
std::unique_ptr<CKPostgresConnection> adminConnection(const std::string& container = kContainer);

}  // namespace postgres_test
