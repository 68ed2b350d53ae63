// The one end of a request: one completion message whatever a step does, and a step that
// throws is logged as a failed request.
#include <Foundation/NSLog.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "sync/RequestEnd.h"
#include "tests/support/RecordingEngine.h"

namespace {

class RequestEndTest : public ::testing::Test {
 public:
  NSLogCapture log_;
  RecordingEngine engine_;
};

TEST_F(RequestEndTest, AThrowingStepIsLoggedAndEndsTheRequestOnce) {
  RequestEnd end(RequestKind::Upload, "CloudSave");
  end.runStep([](RequestEnd&) { throw std::runtime_error("disk on fire"); });
  end.complete();

  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Upload request failed: disk on fire"});
  ASSERT_EQ(engine_.count(), 1U);
  EXPECT_EQ(engine_.messages()[0].method, "OnTaskCompleted");
}

TEST_F(RequestEndTest, AStepThatHandedTheEndOnLeavesItToTheHandler) {
  RequestEnd end(RequestKind::Download, "CloudSave");
  std::optional<RequestEnd> pending;
  end.runStep([&](RequestEnd& stepEnd) {
    pending.emplace(std::move(stepEnd));
    throw std::runtime_error("after handing on");
  });
  EXPECT_EQ(engine_.count(), 0U);
  EXPECT_TRUE(log_.lines().empty());
  pending->complete();
  EXPECT_EQ(engine_.count(), 1U);
}

TEST_F(RequestEndTest, AnEndDroppedBeforeItEndedStillEndsTheRequest) {
  { RequestEnd dropped(RequestKind::Download, "CloudSave"); }
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                              "Download request failed: the request was dropped before it ended"});
  EXPECT_EQ(engine_.count(), 1U);
}

TEST_F(RequestEndTest, CompletingTwiceSendsOneMessage) {
  RequestEnd end(RequestKind::Upload, "CloudSave");
  end.complete();
  end.complete();
  end.fail("late");
  EXPECT_EQ(engine_.count(), 1U);
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
