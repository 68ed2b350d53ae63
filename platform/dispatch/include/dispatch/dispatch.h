#pragma once
// Queues, groups and timers in the shape of libdispatch, on standalone Asio.
//
// - The main queue is drained only on the main thread: by dispatch_main_run_until() (the
//   application's run loop) or, in tests, by dispatch_main_queue_drain() and friends.
// - Global queues run blocks concurrently on a shared thread pool.
// - Serial queues run their blocks one at a time, in order, on that pool.

#include <dispatch/block.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DispatchQueue;
class DispatchGroup;
class DispatchSource;

using dispatch_queue_t = std::shared_ptr<DispatchQueue>;
using dispatch_group_t = std::shared_ptr<DispatchGroup>;
using dispatch_source_t = std::shared_ptr<DispatchSource>;
using dispatch_block_t = Block<void()>;
using dispatch_time_t = std::uint64_t;

enum class dispatch_queue_attr_t { serial, concurrent };
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = dispatch_queue_attr_t::serial;
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT =
    dispatch_queue_attr_t::concurrent;

inline constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
inline constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
inline constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ULL;
inline constexpr std::int64_t NSEC_PER_SEC = 1'000'000'000;
inline constexpr std::int64_t NSEC_PER_MSEC = 1'000'000;

dispatch_queue_t dispatch_get_main_queue();
// Priorities are accepted and ignored: every global queue shares one pool.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);

// The queue whose block is running on this thread; nullptr outside any queue.
dispatch_queue_t dispatch_get_current_queue_for_testing();
bool dispatch_is_main_thread();

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);

// A time on the monotonic clock, `delta_ns` after `when` (DISPATCH_TIME_NOW: now).
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta_ns);
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);

dispatch_group_t dispatch_group_create();
void dispatch_group_enter(const dispatch_group_t& group);
void dispatch_group_leave(const dispatch_group_t& group);
// Runs `block` on `queue` once every enter has been matched by a leave.
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue,
                           dispatch_block_t block);

// Timer sources: dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue).
enum class dispatch_source_type_t { timer };
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_TIMER = dispatch_source_type_t::timer;
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, std::uintptr_t handle,
                                         unsigned long mask, const dispatch_queue_t& queue);
void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start,
                               std::uint64_t interval_ns, std::uint64_t leeway_ns);
// The handler runs on the source's queue at every tick until the source is cancelled.
void dispatch_source_set_event_handler(const dispatch_source_t& source,
                                       std::function<void()> handler);
void dispatch_resume(const dispatch_source_t& source);
// No tick starts after this returns; a tick already running finishes.
void dispatch_source_cancel(const dispatch_source_t& source);

// --- The main run loop (what UIApplicationMain runs on the main thread) ---

// Runs main-queue blocks on the calling thread, which must be the main thread, until
// `done()` is true. The thread sleeps while nothing is queued; `done` is checked after every
// main-queue block and after every wake (below), so it may read state of other threads only
// when whoever changes that state wakes the loop: blocks on other queues do (each one wakes it
// once it has finished, see dispatch_blocks_pending), and so must any other counter a
// condition reads.
void dispatch_main_run_until(const std::function<bool()>& done);
// Runs every block already on the main queue, and those they post, until none is left.
// Returns how many ran. Main thread only.
std::size_t dispatch_main_queue_drain();
// Like dispatch_main_run_until, giving up after `timeout`. Returns whether `done()` held.
bool dispatch_main_run_until_for(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout);
// Makes the main run loop check its `done` condition again soon; any thread may call it.
// Cheap when a wake is already on its way: wakes that come close together run as one.
void dispatch_main_wake();
// Number of blocks posted to the main queue that have not finished running.
std::size_t dispatch_main_queue_pending();
// Total number of blocks ever posted to the main queue (for counting UI posts).
std::uint64_t dispatch_main_queue_posted_total();
// Number of blocks posted to any queue that have not finished running: zero when the process
// has nothing left to do but wait (timers aside). A block that finishes off the main queue
// wakes the main run loop, so a condition reading this count is seen to change.
std::size_t dispatch_blocks_pending();
