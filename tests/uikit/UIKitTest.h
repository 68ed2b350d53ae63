#pragma once
// Each case starts without windows or display, and leaves no main-queue work behind.

#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

class UIKitTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    dispatch_main_queue_drain();
    reset();
  }

 private:
  static void reset() {
    const auto application = UIApplication::sharedApplication();
    application->setDisplayObserver(nullptr);
    application->resetWindowsForTesting();
  }
};
