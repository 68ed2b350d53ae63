#pragma once
// A controllable clock, a captured log, an active bar and a fresh uploader for each case.
// The last reported fraction is process-wide and never reset by the system, so every case
// sets the value it starts from.

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <memory>

#include "feedback/ActiveProgressView.h"
#include "sync/ProgressDelegate.h"

class ProgressFixture : public ::testing::Test {
 protected:
  static constexpr double kStart = 1'700'000'000.0;

  void SetUp() override {
    UIApplication::sharedApplication()->resetWindowsForTesting();
    bar_ = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleDefault);
    setActiveProgressView(bar_);
    startFrom(0.0F);
    uploader_ = ProgressDelegate::initWithCurrentVC(nullptr);
    ASSERT_NE(uploader_, nullptr);
  }

  void TearDown() override {
    dispatch_main_queue_drain();
    setActiveProgressView(nullptr);
    UIApplication::sharedApplication()->resetWindowsForTesting();
  }

  static void startFrom(float progress) { lastReportedProgress.store(progress); }

  // Main-queue posts made by `action`.
  template <class Action>
  static std::uint64_t postsMadeBy(Action&& action) {
    const std::uint64_t before = dispatch_main_queue_posted_total();
    action();
    return dispatch_main_queue_posted_total() - before;
  }

  NSDateTestClock clock_{kStart};
  NSLogCapture log_;
  std::shared_ptr<UIProgressView> bar_;
  std::shared_ptr<ProgressDelegate> uploader_;
};

// The same, with a key window whose root controller is where alerts land.
class KeyWindowProgressFixture : public ProgressFixture {
 protected:
  void SetUp() override {
    ProgressFixture::SetUp();
    window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
    root_ = std::make_shared<UIViewController>();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
  }

  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIViewController> root_;
};
