#include "api/CKOperationThreads.h"

#include <CommonCrypto/CommonDigest.h>
#include <dispatch/dispatch.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace {

// A thread that finished its operation waits for the next one instead of ending: a request's
// operations mostly run one after the other, and starting a thread costs more than a short
// operation's work. A new thread starts only when every living one is busy, so no operation
// ever waits for another to end.
class OperationThreads {
 public:
  OperationThreads() {
    // Operation threads post to the global pool and hash with OpenSSL. Starting both before
    // this object means their exit-time teardown runs after these threads have been joined.
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [] {});
    std::array<unsigned char, CC_SHA256_DIGEST_LENGTH> digest{};
    CC_SHA256("", 0, digest.data());
  }
  OperationThreads(const OperationThreads&) = delete;
  OperationThreads& operator=(const OperationThreads&) = delete;

  ~OperationThreads() {
    std::list<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.request_stop();
    // Joined as `threads` goes out of scope, once each has run what was handed to it.
  }

  void start(Block<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      // Started while the process exits: nobody is left to join it.
      std::jthread(std::move(body)).detach();
      return;
    }
    pending_.push_back(std::move(body));
    if (idle_ >= pending_.size()) {
      // Every waiting thread looks: one woken for an earlier operation may not have taken it yet.
      more_.notify_all();
      return;
    }
    threads_.emplace_back([this](const std::stop_token& stop) { serve(stop); });
  }

 private:
  // Runs what is handed over until the process exits; an operation handed over before that
  // still runs (it sees the stop requested, as a running one does).
  void serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
      if (pending_.empty()) {
        ++idle_;
        const bool handed = more_.wait(lock, stop, [this] { return !pending_.empty(); });
        --idle_;
        if (!handed) return;
      }
      auto body = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      body(stop);  // lets go of what the operation held before the thread waits again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any more_;
  bool stopping_ = false;
  std::deque<Block<void(std::stop_token)>> pending_;
  std::size_t idle_ = 0;  // threads waiting for an operation
  std::list<std::jthread> threads_;
};

OperationThreads& operationThreads() {
  static OperationThreads threads;
  return threads;
}

}  // namespace

void CKStartOperationThread(Block<void(std::stop_token)> body) {
  operationThreads().start(std::move(body));
}
