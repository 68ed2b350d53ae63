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
//
// A process that opens a store mostly uses it at once: connectAhead() lets the first login
// run while the caller still prepares its first operation, which then takes that connection
// (or, when it waited for it, its failure).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

  // Starts opening the first connection on a thread of its own, unless one is open or being
  // opened already. A failure goes to an operation that waited for it; one that comes later
  // connects anew.
  void connectAhead();

  const CKPostgresTarget& target() const { return target_; }
  const std::string& database() const { return database_; }

 private:
  void give(std::unique_ptr<CKPostgresConnection> connection);
  // A new connection whose schema this version works with.
  std::unique_ptr<CKPostgresConnection> connect() const;

  CKPostgresTarget target_;
  std::string database_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<CKPostgresConnection>> idle_;
  std::size_t open_ = 0;
  bool connectingAhead_ = false;
  std::exception_ptr aheadFailure_;
  // Last, so that it is joined before the members it uses go.
  std::jthread ahead_;
};
