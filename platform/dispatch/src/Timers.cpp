// dispatch_after and timer sources, on Asio steady timers in the shared pool.

#include <atomic>
#include <mutex>

#include "DispatchQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

// A dispatch_time_t other than DISPATCH_TIME_NOW is read as nanoseconds on the steady clock, so
// changes to the wall clock do not move a deadline.
Clock::time_point toTimePoint(dispatch_time_t when) {
  if (when == DISPATCH_TIME_NOW) return Clock::now();
  return Clock::time_point(std::chrono::nanoseconds(when));
}

}  // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta_ns) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  const auto base = toTimePoint(when).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(base).count() + delta_ns;
  // Clamps a result at or before the clock's epoch: a base of 500 with a delta of -800 gives -300,
  // returned as 1, a deadline already past.
  return ns <= 0 ? 1 : static_cast<dispatch_time_t>(ns);
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
  if (when == DISPATCH_TIME_FOREVER || !queue || !block) return;
  auto timer =
      std::make_shared<asio::steady_timer>(dispatch_internal::sharedPool(), toTimePoint(when));
  // The handler holds the timer, which would otherwise be destroyed on return and its wait
  // aborted. On expiry the block is only handed to its queue, so it runs under that queue's
  // ordering.
  timer->async_wait([timer, queue, body = std::move(block)](const asio::error_code&) mutable {
    dispatch_async(queue, std::move(body));
  });
}

// A repeating timer. Timer operations go through a strand because Asio timers are not safe
// to use from several threads at once.
class DispatchSource : public std::enable_shared_from_this<DispatchSource> {
 public:
  explicit DispatchSource(dispatch_queue_t queue)
      : queue_(std::move(queue)),
        strand_(asio::make_strand(dispatch_internal::sharedPool().get_executor())),
        timer_(strand_) {}

  void setTimer(dispatch_time_t start, std::uint64_t intervalNs) {
    std::lock_guard lock(mutex_);
    start_ = start;
    interval_ = std::chrono::nanoseconds(intervalNs);
  }

  void setHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    // Held by shared_ptr so that fire() copies just the pointer under the lock; a block already
    // posted keeps the handler it was posted with.
    handler_ = std::make_shared<std::function<void()>>(std::move(handler));
  }

  void resume() {
    // Only the first call arms the timer. The start time is read here once, so a later setTimer
    // changes just the interval, which fire() reads each time.
    if (resumed_.exchange(true)) return;
    dispatch_time_t start = 0;
    {
      std::lock_guard lock(mutex_);
      start = start_;
    }
    asio::post(strand_, [self = shared_from_this(), start] { self->arm(toTimePoint(start)); });
  }

  void cancel() {
    // The flag is set before the post so that an arm() still queued, or a wait that has already
    // completed without error, also stops.
    cancelled_.store(true);
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  void arm(Clock::time_point when) {
    if (cancelled_.load()) return;
    timer_.expires_at(when);
    // The pending wait owns the source, so a repeating timer keeps running after the caller drops
    // its pointer, until it is cancelled.
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->cancelled_.load()) return;
      self->fire();
    });
  }

  void fire() {
    std::shared_ptr<std::function<void()>> handler;
    std::chrono::nanoseconds interval{};
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
      interval = interval_;
    }
    if (handler) {
      dispatch_async(queue_, [self = shared_from_this(), handler] {
        // Checked again because cancel() may come between the post and the block's turn on the
        // queue.
        if (!self->cancelled_.load()) (*handler)();
      });
    }
    // The next deadline counts from now: with a 100 ms interval, a firing at 105 ms sets the next
    // for 205 ms. An interval of 0 makes the timer one-shot.
    if (interval.count() > 0) arm(Clock::now() + interval);
  }

  dispatch_queue_t queue_;
  // Must stay declared before timer_, which is constructed from it.
  asio::strand<asio::thread_pool::executor_type> strand_;
  asio::steady_timer timer_;
  std::mutex mutex_;
  dispatch_time_t start_ = DISPATCH_TIME_NOW;
  std::chrono::nanoseconds interval_{0};
  std::shared_ptr<std::function<void()>> handler_;
  std::atomic<bool> resumed_{false};
  std::atomic<bool> cancelled_{false};
};

dispatch_source_t dispatch_source_create(dispatch_source_type_t /*type*/, std::uintptr_t /*handle*/,
                                         unsigned long /*mask*/, const dispatch_queue_t& queue) {
  return std::make_shared<DispatchSource>(queue);
}

void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               std::uint64_t interval_ns, std::uint64_t /*leeway_ns*/) {
  source->setTimer(start, interval_ns);
}

void dispatch_source_set_event_handler(const dispatch_source_t& source,
                                       std::function<void()> handler) {
  source->setHandler(std::move(handler));
}

void dispatch_resume(const dispatch_source_t& source) {
  source->resume();
}

void dispatch_source_cancel(const dispatch_source_t& source) {
  source->cancel();
}
