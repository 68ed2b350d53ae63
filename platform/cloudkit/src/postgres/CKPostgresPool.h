#pragma once
// The connections of one store (and of the assets its queries hand out), made when first
// needed and kept for the next operation. A connection that failed is never handed out
// again; one found closed by the server while idle (a restart) is replaced before use, so
// the operation after a failure connects anew. At most kMaxConnections are open at once;
// further operations wait for one.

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
