// Global (concurrent) and serial queues on one shared thread pool.

#include <atomic>
#include <cstddef>

#include "DispatchQueue.h"

namespace {

constexpr std::size_t kSharedPoolThreads = 4;

thread_local DispatchQueue* currentQueue = nullptr;  // not owning: the running block's queue

// Blocks posted to any queue that have not finished running (captures released included).
std::atomic<std::size_t> blocksPending{0};

class GlobalQueue final : public DispatchQueue {
 public:
  GlobalQueue() : DispatchQueue("com.apple.root.default-qos", Kind::global) {}
  void post(dispatch_block_t block) override {
    asio::post(dispatch_internal::sharedPool(),
               [self = shared_from_this(), body = std::move(block)]() mutable {
                 runAsCurrent(self, body);
               });
  }
};

class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label)
      : DispatchQueue(std::move(label), Kind::serial),
        strand_(asio::make_strand(dispatch_internal::sharedPool().get_executor())) {}
  void post(dispatch_block_t block) override {
    asio::post(strand_, [self = shared_from_this(), body = std::move(block)]() mutable {
      runAsCurrent(self, body);
    });
  }

 private:
  asio::strand<asio::thread_pool::executor_type> strand_;
};

// A concurrent queue of our own is as concurrent as the global one; only the label differs.
class ConcurrentQueue final : public DispatchQueue {
 public:
  explicit ConcurrentQueue(std::string label) : DispatchQueue(std::move(label), Kind::global) {}
  void post(dispatch_block_t block) override {
    asio::post(dispatch_internal::sharedPool(),
               [self = shared_from_this(), body = std::move(block)]() mutable {
                 runAsCurrent(self, body);
               });
  }
};

}  // namespace

void DispatchQueue::runAsCurrent(const std::shared_ptr<DispatchQueue>& queue,
                                 dispatch_block_t& block) {
  DispatchQueue* const outer = currentQueue;
  currentQueue = queue.get();
  block();
  currentQueue = outer;
  blocksPending.fetch_sub(1);
  // The main run loop checks its condition after each of its own blocks anyway.
  if (queue->kind() != Kind::main) dispatch_main_wake();
}

namespace dispatch_internal {
asio::thread_pool& sharedPool() {
  // The main queue is made first so that it is destroyed after the pool's threads are joined.
  (void)dispatch_get_main_queue();
  // Blocks on these queues are short steps that never wait for one another (there is no
  // dispatch_sync), and cloud operations wait on threads of their own; a thread per processor
  // cost every short request process a dozen more threads to start and join, for nothing.
  static asio::thread_pool pool(kSharedPoolThreads);
  return pool;
}
}  // namespace dispatch_internal

dispatch_queue_t dispatch_get_global_queue(long /*identifier*/, unsigned long /*flags*/) {
  static const dispatch_queue_t queue = std::make_shared<GlobalQueue>();
  return queue;
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
  std::string name = label != nullptr ? label : "";
  if (attr == DISPATCH_QUEUE_CONCURRENT) return std::make_shared<ConcurrentQueue>(std::move(name));
  return std::make_shared<SerialQueue>(std::move(name));
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) {
  return queue ? queue->label().c_str() : "";
}

dispatch_queue_t dispatch_get_current_queue_for_testing() {
  return currentQueue != nullptr ? currentQueue->shared_from_this() : nullptr;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) {
  if (!queue || !block) return;
  blocksPending.fetch_add(1);
  queue->post(std::move(block));
}

std::size_t dispatch_blocks_pending() {
  return blocksPending.load();
}
