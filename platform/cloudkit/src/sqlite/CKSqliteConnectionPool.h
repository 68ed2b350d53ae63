#pragma once
// The connections of one embedded store, each used by one operation at a time and kept for
// the next. An operation holds one for a few statements (an asset's bytes are copied before),
// where opening another reads the schema anew: so one that finds every connection busy waits
// for one first, and opens its own only when none has come back within kPatience.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "sqlite/CKSqlite.h"

class CKSqliteConnectionPool {
 public:
  explicit CKSqliteConnectionPool(std::filesystem::path database)
      : database_(std::move(database)) {}

  static constexpr std::chrono::milliseconds kPatience{20};

  std::unique_ptr<CKSqliteConnection> take() {
    {
      std::unique_lock lock(mutex_);
      freed_.wait_for(lock, kPatience, [this] { return !idle_.empty() || open_ == 0; });
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
      }
      ++open_;
    }
    try {
      return std::make_unique<CKSqliteConnection>(database_);
    } catch (...) {
      std::lock_guard lock(mutex_);
      --open_;
      throw;
    }
  }

  void give(std::unique_ptr<CKSqliteConnection> connection) {
    connection->checkpointIfGrown();
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(connection));
    }
    freed_.notify_one();
  }

 private:
  std::filesystem::path database_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<CKSqliteConnection>> idle_;
  std::size_t open_ = 0;  // idle or in use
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
