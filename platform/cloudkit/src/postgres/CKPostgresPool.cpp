#include "postgres/CKPostgresPool.h"

#include "postgres/CKPostgresSchema.h"

CKPostgresPool::CKPostgresPool(CKPostgresTarget target, std::string database)
    : target_(std::move(target)), database_(std::move(database)) {}

CKPostgresPool::Lease::~Lease() {
  if (connection_) pool_->give(std::move(connection_));
}

CKPostgresPool::Lease CKPostgresPool::take() {
  std::unique_lock lock(mutex_);
  const auto patienceEnds = std::chrono::steady_clock::now() + kPatience;
  while (true) {
    // The first connection is opened at once; a further one only once the busy ones have kept
    // this operation waiting for kPatience.
    freed_.wait_until(lock, patienceEnds, [this] { return !idle_.empty() || open_ == 0; });
    freed_.wait(lock, [this] { return !idle_.empty() || open_ < kMaxConnections; });
    if (idle_.empty()) break;
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    if (!connection->closedWhileIdle()) return {*this, std::move(connection)};
    // The server went away meanwhile: so did every other idle connection.
    open_ -= 1 + idle_.size();
    idle_.clear();
  }
  ++open_;
  lock.unlock();
  try {
    auto connection = std::make_unique<CKPostgresConnection>(target_, database_);
    CKPostgresCheckSchema(*connection);
    return {*this, std::move(connection)};
  } catch (...) {
    lock.lock();
    --open_;
    freed_.notify_one();
    throw;
  }
}

void CKPostgresPool::give(std::unique_ptr<CKPostgresConnection> connection) {
  std::lock_guard lock(mutex_);
  if (connection->reusable()) {
    idle_.push_back(std::move(connection));
  } else {
    --open_;
  }
  freed_.notify_one();
}
