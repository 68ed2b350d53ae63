// The login a store starts as it is opened: its first operation takes that connection rather
// than logging in again, hears of its failure when it waited for it, and connects anew past a
// failure that is old news. Runs on the run's shared server.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "CloudTestSupport.h"
#include "PostgresTestServer.h"
#include "postgres/CKPostgresPool.h"
#include "postgres/CKPostgresSchema.h"

using namespace cloud_test;
using namespace postgres_test;

namespace {

using namespace std::chrono_literals;

std::int64_t sessionsOf(const std::string& role) {
  return adminConnection()
      ->exec("SELECT count(*) FROM pg_stat_activity WHERE usename = $1",
             CKPostgresParams().text(role))
      .integer(0, 0);
}

CKPostgresPool poolOf(const std::string& url) {
  return {CKPostgresTarget::parse(url), CKContainerDatabaseName(kContainer)};
}

// The account may not log in until `allowed` (its right to connect taken and given back).
void allowLogins(const Account& account, bool allowed) {
  const auto sql = std::string(allowed ? "GRANT" : "REVOKE") + " CONNECT ON DATABASE " +
                   CKContainerDatabaseName(kContainer) + (allowed ? " TO " : " FROM ") +
                   account.role;
  adminConnection()->execScript(sql.c_str());
}

TEST(PostgresPoolTest, TheFirstOperationTakesTheConnectionOpenedAhead) {
  const auto account = newAccount();
  auto pool = poolOf(account.url);
  pool.connectAhead();
  ASSERT_TRUE(eventually([&] { return sessionsOf(account.role) == 1; }))
      << "the login runs before any operation asks for it";
  const auto ahead = adminConnection()
                         ->exec("SELECT pid FROM pg_stat_activity WHERE usename = $1",
                                CKPostgresParams().text(account.role))
                         .integer(0, 0);

  const auto lease = pool.take();
  EXPECT_EQ(lease->exec("SELECT pg_backend_pid()").integer(0, 0), ahead);
  pool.connectAhead();  // one is open: nothing more to start
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sessionsOf(account.role), 1);
}

TEST(PostgresPoolTest, AnOperationThatWaitedForTheLoginHearsOfItsFailure) {
  const auto account = newAccount();
  allowLogins(account, false);
  auto ahead = poolOf(account.url);
  ahead.connectAhead();
  std::optional<long> aheadCode;
  try {
    (void)ahead.take();
  } catch (const CKPostgresFailure& failure) {
    aheadCode = failure.error().code();
  }
  // The same failure as a login the operation makes itself.
  auto plain = poolOf(account.url);
  std::optional<long> plainCode;
  try {
    (void)plain.take();
  } catch (const CKPostgresFailure& failure) {
    plainCode = failure.error().code();
  }
  allowLogins(account, true);
  ASSERT_TRUE(plainCode);
  EXPECT_EQ(aheadCode, plainCode);
  EXPECT_NO_THROW((void)ahead.take()) << "the next operation connects anew";
}

TEST(PostgresPoolTest, AFailureNoOperationWaitedForIsNotHandedOutLater) {
  const auto account = newAccount();
  allowLogins(account, false);
  auto pool = poolOf(account.url);
  pool.connectAhead();
  // A refused login takes milliseconds; the operation comes long after, once logins are back.
  std::this_thread::sleep_for(3s);
  allowLogins(account, true);
  EXPECT_NO_THROW((void)pool.take());
}

}  // namespace
