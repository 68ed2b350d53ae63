// The main queue: an io_context that only the main thread runs.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "DispatchQueue.h"

namespace {

class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue("com.apple.main-thread", Kind::main) {}

  void post(dispatch_block_t block) override {
    pending_.fetch_add(1);
    postedTotal_.fetch_add(1);
    asio::post(context_, [self = shared_from_this(), this, body = std::move(block)]() mutable {
      runAsCurrent(self, body);
      pending_.fetch_sub(1);
    });
  }

  asio::io_context& context() { return context_; }
  std::size_t pending() const { return pending_.load(); }
  std::uint64_t postedTotal() const { return postedTotal_.load(); }

 private:
  asio::io_context context_;
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::uint64_t> postedTotal_{0};
};

const std::shared_ptr<MainQueue>& mainQueue() {
  // Made before the shared pool (see sharedPool), so it outlives the pool's threads at exit.
  static const std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  return queue;
}

void requireMainThread(const char* call) {
  if (dispatch_is_main_thread()) return;
  std::fprintf(stderr, "dispatch: %s must be called on the main thread\n", call);
  std::abort();
}

// Runs main-queue blocks until `done` holds or `deadline` passes.
bool runMainQueue(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                  std::chrono::milliseconds poll) {
  auto& context = mainQueue()->context();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto slice = std::min<std::chrono::steady_clock::duration>(poll, deadline - now);
    context.restart();
    context.run_one_for(slice);
  }
  return true;
}

}  // namespace

namespace dispatch_internal {
asio::io_context& mainContext() {
  return mainQueue()->context();
}
}  // namespace dispatch_internal

dispatch_queue_t dispatch_get_main_queue() {
  return mainQueue();
}

bool dispatch_is_main_thread() {
  // The process's first thread has the process's id as its thread id.
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void dispatch_main_run_until(const std::function<bool()>& done, std::chrono::milliseconds poll) {
  requireMainThread("dispatch_main_run_until");
  runMainQueue(done, std::chrono::steady_clock::time_point::max(), poll);
}

bool dispatch_main_run_until_for(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  requireMainThread("dispatch_main_run_until_for");
  return runMainQueue(done, std::chrono::steady_clock::now() + timeout,
                      std::chrono::milliseconds(10));
}

std::size_t dispatch_main_queue_drain() {
  requireMainThread("dispatch_main_queue_drain");
  auto& context = mainQueue()->context();
  std::size_t ran = 0;
  for (;;) {
    context.restart();
    const std::size_t batch = context.poll();
    if (batch == 0) return ran;
    ran += batch;
  }
}

std::size_t dispatch_main_queue_pending() {
  return mainQueue()->pending();
}

std::uint64_t dispatch_main_queue_posted_total() {
  return mainQueue()->postedTotal();
}
