// Dispatch groups: a count of outstanding work and the blocks waiting for it to reach zero.

#include <mutex>
#include <vector>

#include "DispatchQueue.h"

class DispatchGroup {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }

  void leave() {
    // Waiters are moved here under the lock and posted after it is released, so mutex_ is never
    // held during dispatch_async.
    std::vector<Waiter> ready;
    {
      std::lock_guard lock(mutex_);
      // The count is unsigned: decrementing it at 0 would wrap to a huge value and strand later
      // waiters.
      if (outstanding_ == 0) {
        std::fprintf(stderr, "dispatch: unbalanced dispatch_group_leave\n");
        std::abort();
      }
      // After two enters, the first leave goes from 2 to 1 and posts nothing; the second reaches 0
      // and takes all waiters. The swap empties waiters_, so each block is posted once and the
      // group can be used again.
      if (--outstanding_ == 0) ready.swap(waiters_);
    }
    for (auto& waiter : ready) dispatch_async(waiter.queue, std::move(waiter.block));
  }

  void notify(const dispatch_queue_t& queue, dispatch_block_t block) {
    {
      std::lock_guard lock(mutex_);
      // Checked and queued under one lock, so the last leave cannot slip in between and miss this
      // block.
      if (outstanding_ != 0) {
        waiters_.push_back({queue, std::move(block)});
        return;
      }
    }
    dispatch_async(queue, std::move(block));
  }

 private:
  struct Waiter {
    dispatch_queue_t queue;
    dispatch_block_t block;
  };
  std::mutex mutex_;
  std::size_t outstanding_ = 0;
  std::vector<Waiter> waiters_;
};

dispatch_group_t dispatch_group_create() {
  return std::make_shared<DispatchGroup>();
}
void dispatch_group_enter(const dispatch_group_t& group) {
  group->enter();
}
void dispatch_group_leave(const dispatch_group_t& group) {
  group->leave();
}
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block) {
  group->notify(queue, std::move(block));
}
