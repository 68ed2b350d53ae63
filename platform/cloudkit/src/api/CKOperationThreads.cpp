#include "api/CKOperationThreads.h"

#include <CommonCrypto/CommonDigest.h>
#include <dispatch/dispatch.h>

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace {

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
    std::list<Entry> running;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      running.swap(threads_);
    }
    for (auto& entry : running) entry.thread.request_stop();
    // Joined as `running` goes out of scope.
  }

  void start(Block<void(std::stop_token)> body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto run = [finished, body = std::move(body)](std::stop_token stop) mutable {
      body(std::move(stop));
      finished->store(true);
    };
    std::list<Entry> done;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      // Started while the process exits: nobody is left to join it.
      std::jthread(std::move(run)).detach();
      return;
    }
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (it->finished->load()) done.splice(done.end(), threads_, it);
      it = next;
    }
    threads_.push_back({std::jthread(std::move(run)), std::move(finished)});
  }

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  std::mutex mutex_;
  bool stopping_ = false;
  std::list<Entry> threads_;
};

OperationThreads& operationThreads() {
  static OperationThreads threads;
  return threads;
}

}  // namespace

void CKStartOperationThread(Block<void(std::stop_token)> body) {
  operationThreads().start(std::move(body));
}
