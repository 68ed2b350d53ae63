/*
 * Checks that a Block runs once, lets go of its captures by the time the call returns and aborts
 * on a second call, and that a CompletionHandler given a function must be called before it is
 * destroyed.
 */
#include <dispatch/block.h>
#include <gtest/gtest.h>

#include <memory>

TEST(Block, RunsOnceAndReleasesWhatItCapturedBeforeReturning) {
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  // The move leaves the block as the sole owner, so watch expires as soon as the block drops its
  // function.
  Block<int(int)> block = [held = std::move(captured)](int x) { return *held + x; };
  EXPECT_TRUE(block);
  EXPECT_EQ(block(1), 8);
  EXPECT_FALSE(block);
  EXPECT_TRUE(watch.expired());
}

TEST(BlockDeathTest, SecondCallAborts) {
  Block<void()> block = [] {};
  block();
  EXPECT_DEATH(block(), "called twice");
}

#ifndef NDEBUG
TEST(BlockDeathTest, CompletionHandlerDroppedUncalledAborts) {
  EXPECT_DEATH({ CompletionHandler<void()> handler = [] {}; }, "destroyed without being called");
}
#endif

TEST(Block, NilCompletionHandlerMayBeDropped) {
  CompletionHandler<void(bool)> handler;
  EXPECT_FALSE(handler);
}
