#include "postgres/CKPostgresPool.h"

#include <system_error>
#include <utility>

#include "postgres/CKPostgresSchema.h"

CKPostgresPool::CKPostgresPool(CKPostgresTarget target, std::string database)
    : target_(std::move(target)), database_(std::move(database)) {}

CKPostgresPool::Lease::~Lease() {
  if (connection_) pool_->give(std::move(connection_));
}

CKPostgresPool::Lease CKPostgresPool::take() {
  std::unique_lock lock(mutex_);
  if (connectingAhead_) {
    freed_.wait(lock, [this] { return !connectingAhead_; });
    if (aheadFailure_) std::rethrow_exception(std::exchange(aheadFailure_, nullptr));
  }
  // What no operation waited for is old news: the server may be back since.
  aheadFailure_ = nullptr;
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
    return {*this, connect()};
  } catch (...) {
    lock.lock();
    --open_;
    freed_.notify_one();
    throw;
  }
}

void CKPostgresPool::connectAhead() {
  std::lock_guard lock(mutex_);
  if (open_ != 0 || connectingAhead_) return;
  ++open_;
  connectingAhead_ = true;
  try {
    ahead_ = std::jthread([this] {
      std::unique_ptr<CKPostgresConnection> connection;
      std::exception_ptr failure;
      try {
        connection = connect();
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard done(mutex_);
      if (connection) {
        idle_.push_back(std::move(connection));
      } else {
        --open_;
        aheadFailure_ = failure;
      }
      connectingAhead_ = false;
      freed_.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the first operation connects, as it would have.
    --open_;
    connectingAhead_ = false;
  }
}

std::unique_ptr<CKPostgresConnection> CKPostgresPool::connect() const {
  auto connection = std::make_unique<CKPostgresConnection>(target_, database_);
  CKPostgresCheckSchema(*connection);
  return connection;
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
