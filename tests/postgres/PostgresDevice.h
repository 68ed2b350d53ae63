#pragma once
// One device of an account on the test run's shared server (a server store and its database),
// and what the server store's tests look at behind its back.

#include <CloudKit/CloudKit.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "CloudTestSupport.h"
#include "PostgresTestServer.h"
#include "postgres/CKPostgresStore.h"

namespace postgres_test {

using cloud_test::HandlerCall;
using cloud_test::HandlerCalls;
using cloud_test::eventually;
using cloud_test::fileNameQuery;
using cloud_test::kTimeout;

inline long code(CKErrorCode value) {
  return static_cast<long>(value);
}

// One device of an account: a store on the server and its database.
class Device {
 public:
  explicit Device(const std::string& url, std::int64_t bytesPerSecond = 0,
                  const std::string& container = postgres_test::kContainer)
      : store_(std::make_shared<CKPostgresStore>(CKPostgresTarget::parse(url),
                                                 CKContainerDatabaseName(container),
                                                 std::make_shared<CKFaultPlan>(), bytesPerSecond)),
        database_(std::make_shared<CKDatabase>(store_, CKDatabaseScope::Private)) {}
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() { EXPECT_TRUE(store_->waitUntilIdle(kTimeout)); }

  CKStore& store() const { return *store_; }
  CKDatabase& database() const { return *database_; }

  // A "SaveGame" record named `fileName` holding `bytes`, made in `folder`.
  static std::shared_ptr<CKRecord> saveGame(const TemporaryDirectory& folder,
                                            const std::string& fileName, const NSData& bytes) {
    static std::atomic<int> files{0};
    const auto path = folder.path() / ("upload-" + std::to_string(++files));
    cloud_test::writeFile(path, bytes);
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject(fileName, "fileName");
    record->setObject(CKAsset::initWithFileURL(path), "saveFile");
    return record;
  }

  HandlerCall<std::shared_ptr<CKRecord>> save(const std::shared_ptr<CKRecord>& record) const {
    HandlerCalls<std::shared_ptr<CKRecord>> calls;
    database_->saveRecord(record, [&calls](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
      calls.record(std::move(saved), std::move(error));
    });
    auto call = calls.only();
    EXPECT_TRUE(store_->waitUntilIdle(kTimeout));
    EXPECT_EQ(calls.count(), 1U) << "the handler runs once";
    return call;
  }

  HandlerCall<CKRecordArray> query(const std::string& fileName) const {
    HandlerCalls<CKRecordArray> calls;
    database_->performQuery(fileNameQuery("SaveGame", fileName), nullptr,
                            [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                              calls.record(records.value_or(CKRecordArray{}), std::move(error));
                            });
    auto call = calls.only();
    EXPECT_TRUE(store_->waitUntilIdle(kTimeout));
    EXPECT_EQ(calls.count(), 1U) << "the handler runs once";
    return call;
  }

  HandlerCall<std::shared_ptr<CKRecordID>> remove(const std::shared_ptr<CKRecordID>& id) const {
    HandlerCalls<std::shared_ptr<CKRecordID>> calls;
    database_->deleteRecordWithID(
        id, [&calls](std::shared_ptr<CKRecordID> removed, NSErrorOrNil error) {
          calls.record(std::move(removed), std::move(error));
        });
    auto call = calls.only();
    EXPECT_TRUE(store_->waitUntilIdle(kTimeout));
    return call;
  }

 private:
  std::shared_ptr<CKStore> store_;
  std::shared_ptr<CKDatabase> database_;
};

inline std::string withPassword(const std::string& url, const std::string& password) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  const auto at = url.find('@');
  return url.substr(0, colon + 1) + password + url.substr(at);
}

inline std::string passwordOf(const std::string& url) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  return url.substr(colon + 1, url.find('@') - colon - 1);
}

inline std::string withoutPassword(const std::string& url) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  return url.substr(0, colon) + url.substr(url.find('@'));
}

// A loopback port nothing listens on (bound and let go again).
inline int unusedPort() {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socketFd);
  return ntohs(address.sin_port);
}

// Rows of `table` that `owner` has, counted by the admin.
inline std::int64_t countOwnedBy(const std::string& table, const std::string& owner) {
  const auto sql = "SELECT count(*) FROM " + table + " WHERE owner = $1";
  return adminConnection()->exec(sql.c_str(), CKPostgresParams().text(owner)).integer(0, 0);
}

// What an account uses: the bytes of its assets (against the quota) and what its records take
// (against their allowance).
struct Use {
  std::int64_t assets = 0;
  std::int64_t records = 0;
  bool operator==(const Use&) const = default;
};

inline void PrintTo(const Use& use, std::ostream* out) {
  *out << use.assets << " asset bytes, " << use.records << " record bytes";
}

// What the account's row says it uses.
inline Use useOf(const std::string& role) {
  const auto row = adminConnection()->exec(
      "SELECT used, records_used FROM accounts WHERE name = $1", CKPostgresParams().text(role));
  return {row.integer(0, 0), row.integer(0, 1)};
}

inline std::int64_t usedBy(const std::string& role) {
  return useOf(role).assets;
}

// What its rows add up to, as the server counts them: each asset at the room reserved for it,
// each record at its cost, each asset's row besides.
inline Use recountedUseOf(const std::string& role) {
  const auto row = adminConnection()->exec(
      "SELECT coalesce((SELECT sum(declared) FROM assets WHERE owner = $1), 0), "
      "coalesce((SELECT sum(cost) FROM records WHERE owner = $1), 0) + "
      "512 * (SELECT count(*) FROM assets WHERE owner = $1)",
      CKPostgresParams().text(role));
  return {row.integer(0, 0), row.integer(0, 1)};
}

// Ends the account's sessions from the admin's side, as a server restart would, and waits
// until they are gone.
inline void endSessionsOf(const std::string& account) {
  const auto admin = adminConnection();
  admin->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
              CKPostgresParams().text(account));
  EXPECT_TRUE(eventually([&] {
    return admin
               ->exec("SELECT count(*) FROM pg_stat_activity WHERE usename = $1",
                      CKPostgresParams().text(account))
               .integer(0, 0) == 0;
  }));
}

}  // namespace postgres_test
