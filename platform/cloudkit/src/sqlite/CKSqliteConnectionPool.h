#pragma once
// The connections of one embedded store, each used by one operation at a time and kept for
// the next.

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "sqlite/CKSqlite.h"

class CKSqliteConnectionPool {
 public:
  explicit CKSqliteConnectionPool(std::filesystem::path database)
      : database_(std::move(database)) {}

  std::unique_ptr<CKSqliteConnection> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
      }
    }
    return std::make_unique<CKSqliteConnection>(database_);
  }

  void give(std::unique_ptr<CKSqliteConnection> connection) {
    connection->checkpointIfGrown();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }

 private:
  std::filesystem::path database_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CKSqliteConnection>> idle_;
};

// One connection, given back to its pool when this goes.
class CKSqliteLease {
 public:
  explicit CKSqliteLease(CKSqliteConnectionPool* from) : pool_(from), connection_(from->take()) {}
  CKSqliteLease(const CKSqliteLease&) = delete;
  CKSqliteLease& operator=(const CKSqliteLease&) = delete;
  ~CKSqliteLease() { pool_->give(std::move(connection_)); }
  CKSqliteConnection& operator*() const { return *connection_; }
  CKSqliteConnection* operator->() const { return connection_.get(); }

 private:
  CKSqliteConnectionPool* pool_;
  std::unique_ptr<CKSqliteConnection> connection_;
};
