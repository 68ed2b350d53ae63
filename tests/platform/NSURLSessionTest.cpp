/*
 * Checks which queue a session calls its delegate on and how long it keeps that delegate. Given no
 * queue, the session makes a serial one of its own, and progress reports arrive there in the order
 * they were made. It holds the delegate strongly until it is invalidated.
 */
#include <Foundation/NSURLSession.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace std::chrono_literals;

namespace {
class Recorder : public NSObject, public NSURLSessionDataDelegate {
 public:
  void URLSession_task(const std::shared_ptr<NSURLSession>& session,
                       const std::shared_ptr<NSURLSessionTask>&, std::int64_t, std::int64_t total,
                       std::int64_t) override {
    // The session's own queue calls, one at a time: the vector needs no lock.
    queues.push_back(dispatch_get_current_queue_for_testing() == session->delegateQueue());
    totals.push_back(total);
    // Counted last, after both pushes: once the main thread reads 50 from this atomic, every entry
    // is in place and it can read the vectors without a lock.
    calls.fetch_add(1);
  }
  std::vector<bool> queues;
  std::vector<std::int64_t> totals;
  std::atomic<int> calls{0};
};
}  // namespace

TEST(NSURLSession, WithoutAQueueCallsItsDelegateOnASerialQueueOfItsOwnInOrder) {
  auto recorder = std::make_shared<Recorder>();
  auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), recorder, nullptr);
  ASSERT_NE(session->delegateQueue(), nullptr);
  EXPECT_NE(session->delegateQueue(), dispatch_get_main_queue());
  auto task = session->makeUploadTask();
  for (std::int64_t i = 1; i <= 50; ++i) session->reportBodyDataSent(task, 1, i, 50);
  ASSERT_TRUE(dispatch_main_run_until_for([&] { return recorder->calls == 50; }, 10s));
  for (std::size_t i = 0; i < 50; ++i) {
    EXPECT_TRUE(recorder->queues[i]);
    EXPECT_EQ(recorder->totals[i], static_cast<std::int64_t>(i + 1));
  }
}

TEST(NSURLSession, InvalidatedSessionLetsGoOfItsDelegate) {
  auto recorder = std::make_shared<Recorder>();
  std::weak_ptr<Recorder> watch = recorder;
  auto session = NSURLSession::sessionWithConfiguration(
      NSURLSessionConfiguration::defaultSessionConfiguration(), recorder, nullptr);
  recorder.reset();
  // The test has given up its own pointer, so the session's reference is what keeps the recorder
  // alive here.
  EXPECT_FALSE(watch.expired());
  session->invalidateAndCancel();
  EXPECT_TRUE(watch.expired());
}
