#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(MainQueue, RunsOnlyWhenTheMainThreadDrainsIt) {
  std::atomic<bool> ran{false};
  std::thread poster([&] { dispatch_async(dispatch_get_main_queue(), [&] { ran = true; }); });
  poster.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(dispatch_main_queue_pending(), 1U);
  EXPECT_EQ(dispatch_main_queue_drain(), 1U);
  EXPECT_TRUE(ran);
  EXPECT_EQ(dispatch_main_queue_pending(), 0U);
}

TEST(MainQueue, BlocksRunInPostingOrderOnTheMainThreadAsTheCurrentQueue) {
  std::vector<int> order;
  bool allOnMain = true;
  for (int i = 0; i < 5; ++i) {
    dispatch_async(dispatch_get_main_queue(), [&, i] {
      order.push_back(i);
      allOnMain = allOnMain && dispatch_is_main_thread() &&
                  dispatch_get_current_queue_for_testing() == dispatch_get_main_queue();
    });
  }
  dispatch_main_queue_drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(GlobalQueue, RunsBlocksConcurrentlyOffTheMainThread) {
  // Two blocks that each wait for the other can only finish if they run at the same time.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  std::atomic<bool> offMain{true};
  for (int i = 0; i < 2; ++i) {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
      offMain = offMain && !dispatch_is_main_thread();
      ++arrived;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (arrived < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      ++finished;
    });
  }
  EXPECT_TRUE(dispatch_main_run_until_for([&] { return finished == 2; }, 20s));
  EXPECT_EQ(arrived, 2);
  EXPECT_TRUE(offMain);
}

TEST(SerialQueue, RunsBlocksOneAtATimeInOrder) {
  auto queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  EXPECT_STREQ(dispatch_queue_get_label(queue), "test.serial");
  std::vector<int> order;  // written only by the queue's blocks, one at a time
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    dispatch_async(queue, [&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
      done.fetch_add(1);
    });
  }
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return done == 200; }, 20s));
  EXPECT_FALSE(overlapped);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(DispatchGroup, NotifiesOnTheGivenQueueOnceEveryEnterIsLeft) {
  auto group = dispatch_group_create();
  std::atomic<int> left{0};
  bool notified = false;
  bool notifiedAfterAll = false;
  for (int i = 0; i < 3; ++i) dispatch_group_enter(group);
  dispatch_group_notify(group, dispatch_get_main_queue(), [&] {
    notified = true;
    notifiedAfterAll = left == 3 && dispatch_is_main_thread();
  });
  for (int i = 0; i < 3; ++i) {
    dispatch_async(dispatch_get_global_queue(0, 0), [&, group] {
      ++left;
      dispatch_group_leave(group);
    });
  }
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return notified; }, 20s));
  EXPECT_TRUE(notifiedAfterAll);
}

TEST(DispatchGroup, NotifyOnAnEmptyGroupRunsAtOnce) {
  bool notified = false;
  dispatch_group_notify(dispatch_group_create(), dispatch_get_main_queue(),
                        [&] { notified = true; });
  EXPECT_TRUE(dispatch_main_run_until_for([&] { return notified; }, 5s));
}

TEST(DispatchAfter, RunsNoEarlierThanAsked) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ranAt{};
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                 [&] { ranAt = std::chrono::steady_clock::now(); });
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return ranAt != decltype(ranAt){}; }, 10s));
  EXPECT_GE(ranAt - start, 50ms);
}

TEST(TimerSource, TicksUntilCancelledAndNotAfter) {
  auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
  int ticks = 0;
  dispatch_source_set_timer(source, dispatch_time(DISPATCH_TIME_NOW, 0), 5 * NSEC_PER_MSEC, 0);
  dispatch_source_set_event_handler(source, [&] { ++ticks; });
  dispatch_resume(source);
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return ticks >= 3; }, 10s));
  dispatch_source_cancel(source);
  const int atCancel = ticks;
  dispatch_main_run_until_for([] { return false; }, 50ms);
  EXPECT_EQ(ticks, atCancel);
}

// The run loop sleeps while nothing is queued: it checks its condition once per block or
// wake, not on a clock.
TEST(MainRunLoop, ChecksItsConditionOnlyWhenSomethingHappens) {
  dispatch_main_queue_drain();
  int checks = 0;
  EXPECT_FALSE(dispatch_main_run_until_for(
      [&] {
        ++checks;
        return false;
      },
      300ms));
  // The first check, and the one after the deadline; a stray timer of an earlier test may add
  // one. A loop polling every few milliseconds would count dozens.
  EXPECT_LE(checks, 4);
}

// Whether the run loop saw `condition` hold before its deadline: at the deadline it checks
// once more anyway, so only an early return shows that something woke it.
bool noticedBeforeTheDeadline(const std::function<bool()>& condition) {
  constexpr auto kTimeout = 15s;
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  return dispatch_main_run_until_for(condition, kTimeout) &&
         std::chrono::steady_clock::now() < deadline;
}

TEST(MainRunLoop, WakesWhenABlockOnAnotherQueueFinishes) {
  auto queue = dispatch_queue_create("test.waker", DISPATCH_QUEUE_SERIAL);
  std::atomic<bool> changed{false};
  dispatch_async(queue, [&] { changed = true; });
  EXPECT_TRUE(noticedBeforeTheDeadline([&] { return changed.load(); }));
}

TEST(MainRunLoop, WakesWhenAnotherThreadAsksItTo) {
  std::atomic<bool> changed{false};
  std::thread changer([&] {
    std::this_thread::sleep_for(20ms);
    changed = true;
    dispatch_main_wake();
  });
  EXPECT_TRUE(noticedBeforeTheDeadline([&] { return changed.load(); }));
  changer.join();
}

TEST(MainRunLoop, SeesEveryChangeWhenWakesComeFasterThanItRuns) {
  // Folded wakes must never lose the last change: each change is followed by a wake, and the
  // loop must end up seeing the final value whatever the interleaving.
  constexpr int kChanges = 20000;
  std::atomic<int> value{0};
  std::thread changer([&] {
    for (int i = 1; i <= kChanges; ++i) {
      value = i;
      dispatch_main_wake();
    }
  });
  EXPECT_TRUE(noticedBeforeTheDeadline([&] { return value.load() == kChanges; }));
  changer.join();
}

TEST(MainRunLoop, AWakeIsNoBlock) {
  dispatch_main_queue_drain();
  const auto posted = dispatch_main_queue_posted_total();
  dispatch_main_wake();
  EXPECT_EQ(dispatch_main_queue_drain(), 0U);
  EXPECT_EQ(dispatch_main_queue_pending(), 0U);
  EXPECT_EQ(dispatch_main_queue_posted_total(), posted);
}
