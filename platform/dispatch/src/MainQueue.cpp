// The main queue: an io_context that only the main thread runs. It holds a work guard, so
// the run loop sleeps in the context until a block, a fired timer or a wake is posted to it.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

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
      ++ran_;
    });
  }

  // Posts one empty handler, so that a sleeping run loop returns and checks its condition.
  // Wakes that come while one is still queued are folded into it: the flag is cleared when
  // the handler runs, before the loop checks, so a change made after the clear posts anew and
  // a change made before it is seen by that check.
  void wake() {
    if (wakeQueued_.exchange(true)) return;
    asio::post(context_, [this] { wakeQueued_.store(false); });
  }

  asio::io_context& context() { return context_; }
  std::size_t pending() const { return pending_.load(); }
  std::uint64_t postedTotal() const { return postedTotal_.load(); }
  // Blocks run so far (wakes not counted); main thread only.
  std::uint64_t ran() const { return ran_; }

 private:
  asio::io_context context_;
  // Keeps run_one() waiting for work instead of returning when the queue is empty.
  asio::executor_work_guard<asio::io_context::executor_type> keepWaiting_ =
      asio::make_work_guard(context_);
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::uint64_t> postedTotal_{0};
  std::atomic<bool> wakeQueued_{false};
  std::uint64_t ran_ = 0;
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

// Runs main-queue blocks until `done` holds or `deadline` passes, sleeping while none is
// queued: `done` is checked again after each block and each wake (dispatch_main_wake).
bool runMainQueue(const std::function<bool()>& done,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto& context = mainQueue()->context();
  context.restart();
  while (!done()) {
    if (!deadline) {
      context.run_one();
      continue;
    }
    if (std::chrono::steady_clock::now() >= *deadline) return false;
    context.run_one_until(*deadline);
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
  // The process's first thread has the process's id as its thread id. Asked on every dispatch,
  // so each thread asks the kernel once; a child process's thread asks again (its ids differ).
  thread_local pid_t askedIn = 0;
  thread_local bool isMain = false;
  if (const pid_t process = getpid(); process != askedIn) {
    askedIn = process;
    isMain = static_cast<pid_t>(syscall(SYS_gettid)) == process;
  }
  return isMain;
}

void dispatch_main_run_until(const std::function<bool()>& done) {
  requireMainThread("dispatch_main_run_until");
  runMainQueue(done, std::nullopt);
}

bool dispatch_main_run_until_for(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
  requireMainThread("dispatch_main_run_until_for");
  return runMainQueue(done, std::chrono::steady_clock::now() + timeout);
}

void dispatch_main_wake() {
  mainQueue()->wake();
}

std::size_t dispatch_main_queue_drain() {
  requireMainThread("dispatch_main_queue_drain");
  auto& context = mainQueue()->context();
  const std::uint64_t before = mainQueue()->ran();
  context.restart();
  while (context.poll() != 0) {
  }
  return static_cast<std::size_t>(mainQueue()->ran() - before);
}

std::size_t dispatch_main_queue_pending() {
  return mainQueue()->pending();
}

std::uint64_t dispatch_main_queue_posted_total() {
  return mainQueue()->postedTotal();
}
