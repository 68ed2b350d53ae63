// Statements sent together on one connection (pipeline mode): each is still a transaction of
// its own, one that fails fails alone with the error it would have met on its own, and the
// connection is either fit for the next statement or given up. Runs on the run's shared
// server.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <array>

#include "CloudTestSupport.h"
#include "PostgresDevice.h"
#include "PostgresTestServer.h"
#include "postgres/CKPostgresWrite.h"

using namespace cloud_test;
using namespace postgres_test;

namespace {

std::unique_ptr<CKPostgresConnection> sessionOf(const Account& account) {
  return std::make_unique<CKPostgresConnection>(CKPostgresTarget::parse(account.url),
                                                CKContainerDatabaseName(kContainer));
}

// A chunk for an asset that is not being stored: the server refuses it (permission).
constexpr const char* kStrayChunk =
    "INSERT INTO asset_chunks (asset, seq, bytes) VALUES (-1, 0, '\\x00')";

NSError errorOf(const CKPostgresOutcome& outcome) {
  try {
    (void)outcome.rows();
  } catch (const CKPostgresFailure& failure) {
    return failure.error();
  }
  ADD_FAILURE() << "the statement succeeded";
  return CKErrorMake(CKErrorCode::InternalError, "none");
}

class PostgresPipelineTest : public ::testing::Test {
 protected:
  TemporaryDirectory folder_;
};

TEST_F(PostgresPipelineTest, AStatementRefusedMidwayFailsAloneAsItWouldOnItsOwn) {
  const auto account = newAccount(100'000);
  const auto session = sessionOf(account);
  std::string alone;
  try {
    session->exec(kStrayChunk);
    FAIL() << "a stray chunk was taken";
  } catch (const CKPostgresFailure& failure) {
    alone = failure.error().localizedDescription();
  }

  const std::array<CKPostgresStatement, 4> statements{
      CKPostgresStatement{"SELECT begin_asset($1)", CKPostgresParams().integer(1000)},
      CKPostgresStatement{kStrayChunk, {}},
      // Beyond the quota: refused too, by the server function.
      CKPostgresStatement{"SELECT begin_asset($1)", CKPostgresParams().integer(1'000'000)},
      CKPostgresStatement{"SELECT begin_asset($1)", CKPostgresParams().integer(2000)}};
  const auto outcomes = session->pipeline(statements);
  ASSERT_EQ(outcomes.size(), 4U);
  EXPECT_FALSE(outcomes[0].failed());
  EXPECT_EQ(errorOf(outcomes[1]).code(), code(CKErrorCode::PermissionFailure));
  EXPECT_EQ(errorOf(outcomes[1]).localizedDescription(), alone);
  EXPECT_EQ(errorOf(outcomes[2]).code(), code(CKErrorCode::QuotaExceeded));
  EXPECT_FALSE(outcomes[3].failed());

  // Each was a transaction of its own: the refusals took back nothing of the others.
  EXPECT_EQ(countOwnedBy("assets", account.role), 2);
  EXPECT_EQ(usedBy(account.role), 3000);
  EXPECT_TRUE(session->reusable());
  EXPECT_EQ(session->exec("SELECT 1").integer(0, 0), 1);
}

TEST_F(PostgresPipelineTest, AStatementThatEndsTheSessionGivesTheConnectionUp) {
  const auto account = newAccount();
  const auto session = sessionOf(account);
  const std::array<CKPostgresStatement, 3> statements{
      CKPostgresStatement{"SELECT 1", {}},
      CKPostgresStatement{"SELECT pg_terminate_backend(pg_backend_pid())", {}},
      CKPostgresStatement{"SELECT 1", {}}};
  EXPECT_THROW(session->pipeline(statements), CKPostgresFailure);
  EXPECT_FALSE(session->reusable());
  EXPECT_THROW(session->exec("SELECT 1"), CKPostgresFailure) << "a connection given up is not used";
}

struct DurabilityCase {
  const char* name;
  CKDurability durability;
  bool fails;
};

class PostgresWriteDurabilityTest : public ::testing::TestWithParam<DurabilityCase> {};

// The write itself runs with the commit the durability asks for, and the connection's commits
// wait again right after it, whether it succeeds or fails.
TEST_P(PostgresWriteDurabilityTest, TheWriteAloneCommitsAsItsDurabilityAsks) {
  const auto session = sessionOf(newAccount());
  const auto waiting = session->exec("SHOW synchronous_commit").text(0, 0);
  ASSERT_NE(waiting, "off");
  const bool later = GetParam().durability == CKDurability::WithNextWriteOnDisk;
  std::vector<CKPostgresStatement> then;
  then.push_back({"SHOW synchronous_commit", {}});
  auto written =
      CKPostgresWrite(*session,
                      {GetParam().fails ? "SELECT current_setting('synchronous_commit')::int"
                                        : "SELECT current_setting('synchronous_commit')",
                       {}},
                      GetParam().durability, std::move(then));
  ASSERT_EQ(written.write.failed(), GetParam().fails);
  if (!GetParam().fails) {
    EXPECT_EQ(written.write.rows().text(0, 0), later ? "off" : waiting);
  }
  ASSERT_EQ(written.then.size(), 1U);
  EXPECT_EQ(written.then[0].rows().text(0, 0), waiting);
  EXPECT_TRUE(session->reusable());
  EXPECT_EQ(session->exec("SHOW synchronous_commit").text(0, 0), waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Durabilities, PostgresWriteDurabilityTest,
    ::testing::Values(DurabilityCase{"OnDisk", CKDurability::OnDisk, false},
                      DurabilityCase{"OnDiskFailing", CKDurability::OnDisk, true},
                      DurabilityCase{"WithNext", CKDurability::WithNextWriteOnDisk, false},
                      DurabilityCase{"WithNextFailing", CKDurability::WithNextWriteOnDisk, true}),
    [](const ::testing::TestParamInfo<DurabilityCase>& param) {
      return std::string(param.param.name);
    });

// A device frozen (or cut off) once it has sent a pipeline, before it reads a single answer:
// each statement ended with its Sync, so the server holds nothing for it.
TEST_F(PostgresPipelineTest, AClientThatStopsReadingMidPipelineHoldsUpNoOtherDevice) {
  const auto account = newAccount();
  const Device other(account.url);
  const auto old = Device::saveGame(folder_, "slot.sav", patternBytes(1000));
  ASSERT_FALSE(other.save(old).error);

  const auto stopped = sessionOf(account);
  PGconn* raw = stopped->handle();
  ASSERT_EQ(PQenterPipelineMode(raw), 1);
  const auto bytes = patternBytes(500'000);
  const std::string size = std::to_string(bytes.size());
  const std::array<const char*, 2> values{size.c_str(),
                                          reinterpret_cast<const char*>(bytes.data())};
  const std::array<int, 2> lengths{0, static_cast<int>(bytes.size())};
  const std::array<int, 2> formats{0, 1};
  for (int upload = 0; upload < 3; ++upload) {
    ASSERT_EQ(PQsendQueryParams(raw,
                                "INSERT INTO asset_chunks (asset, seq, bytes) "
                                "SELECT begin_asset($1), 0, $2 RETURNING asset",
                                2, nullptr, values.data(), lengths.data(), formats.data(), 0),
              1);
    ASSERT_EQ(PQpipelineSync(raw), 1);
  }
  while (PQflush(raw) == 1) {
  }
  // The server has run them all (and reserved their room) by the time the quota shows it.
  ASSERT_TRUE(eventually([&] { return countOwnedBy("assets", account.role) == 4; }));

  const auto saved = other.save(Device::saveGame(folder_, "slot.sav", patternBytes(2000)));
  EXPECT_FALSE(saved.error) << saved.error->localizedDescription();
  const auto removed = other.remove(old->recordID());
  EXPECT_FALSE(removed.error) << removed.error->localizedDescription();
  EXPECT_EQ(other.query("slot.sav").value.size(), 1U);
}

}  // namespace
