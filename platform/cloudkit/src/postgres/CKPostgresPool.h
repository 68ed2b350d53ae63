#pragma once
// The connections of one store (and of the assets its queries hand out), made when first
// needed and kept for the next operation. A connection that failed is never handed out
// again; one found closed by the server while idle (a restart) is replaced before use, so
// the operation after a failure connects anew.
//
// A request's operations mostly run one after another, and the few that overlap (the two
// queries of a replacement, its two deletions) take a few milliseconds each, where a new
// connection costs a password login. So an operation that finds every connection busy waits
// for one first; only when none has come back within kPatience (a long transfer holds it) is
// another connection opened, up to kMaxConnections.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "postgres/CKPostgresConnection.h"
#include "postgres/CKPostgresTarget.h"

class CKPostgresPool {
 public:
  static constexpr std::size_t kMaxConnections = 8;
  static constexpr std::chrono::milliseconds kPatience{250};

  CKPostgresPool(CKPostgresTarget target, std::string database);
  CKPostgresPool(const CKPostgresPool&) = delete;
  CKPostgresPool& operator=(const CKPostgresPool&) = delete;

  // A connection, for as long as the lease lives; back to the pool afterwards when it can be
  // used again.
  class Lease {
   public:
    Lease(CKPostgresPool& pool, std::unique_ptr<CKPostgresConnection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    CKPostgresConnection& operator*() const { return *connection_; }
    CKPostgresConnection* operator->() const { return connection_.get(); }

   private:
    CKPostgresPool* pool_;
    std::unique_ptr<CKPostgresConnection> connection_;
  };

  // Throws CKPostgresFailure when no connection can be made.
  Lease take();

  const CKPostgresTarget& target() const { return target_; }
  const std::string& database() const { return database_; }

 private:
  void give(std::unique_ptr<CKPostgresConnection> connection);

  CKPostgresTarget target_;
  std::string database_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<CKPostgresConnection>> idle_;
  std::size_t open_ = 0;
};
