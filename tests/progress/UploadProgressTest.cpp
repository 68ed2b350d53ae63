// A request's progress feedback as a whole: the bar it uses, and what its end undoes.

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <memory>

#include "feedback/ActiveProgressView.h"
#include "sync/UploadProgress.h"
#include "tests/progress/ProgressFixture.h"

namespace {

class UploadProgressTest : public ProgressFixture {
 protected:
  // The end goes through the session's queue, behind its reports, before it reaches the bar.
  static void runUntilNothingIsPending() {
    // Draining the main queue once could return before the session's queue has passed its block
    // on, hence the wait for both. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_TRUE(dispatch_main_run_until_for([] { return dispatch_blocks_pending() == 0; },
                                            std::chrono::seconds(20)));
  }

  // The uploader becomes the session's delegate. With a null queue the session makes its own for
  // the delegate's calls, so they do not run on the main queue.
  std::shared_ptr<NSURLSession> makeSession() const {
    return NSURLSession::sessionWithConfiguration(
        NSURLSessionConfiguration::defaultSessionConfiguration(), uploader_, nullptr);
  }
};

TEST_F(UploadProgressTest, TheRequestsEndHidesTheBarAndFreesTheUploader) {
  const auto session = makeSession();
  auto progress = UploadProgress::begin(session, uploader_, "/nonexistent/save", "");
  // No transfer runs here, so the position is set by hand.
  uploader_->updateProgressBarWithProgress(0.6F);
  dispatch_main_queue_drain();
  ASSERT_FALSE(bar_->isHidden());

  // Dropping the handle is what ends the request.
  progress.reset();
  runUntilNothingIsPending();
  EXPECT_TRUE(bar_->isHidden());
  EXPECT_EQ(bar_->progress(), 0.6F);
  // A session holds its delegate strongly until it is invalidated, so a null delegate shows that
  // the request's end let go of the uploader.
  EXPECT_EQ(session->delegate(), nullptr) << "the session still holds the uploader";
}

TEST_F(UploadProgressTest, AScreensOwnBarStaysUpAtItsStepOnceTheRequestHasEnded) {
  // Kept has to be set before the request ends, since it decides whether that end hides the bar.
  setActiveProgressView(bar_, ActiveBarAfterUpload::Kept);
  const auto session = makeSession();
  auto progress = UploadProgress::begin(session, uploader_, "/nonexistent/save", "");
  uploader_->updateProgressBarWithProgress(0.6F);

  progress.reset();
  runUntilNothingIsPending();
  EXPECT_FALSE(bar_->isHidden());
  EXPECT_EQ(bar_->progress(), 0.6F);
  EXPECT_EQ(session->delegate(), nullptr) << "the session still holds the uploader";

  // Another bar made active later is hidden as before.
  setActiveProgressView(bar_);
  // Leaving out the second argument puts the setting back to Hidden, so Kept does not carry over
  // from one bar to the next.
  EXPECT_EQ(activeProgressViewAfterUpload(), ActiveBarAfterUpload::Hidden);
}

TEST_F(UploadProgressTest, WithoutAnActiveBarTheKeyWindowGetsOneShownFromZero) {
  setActiveProgressView(nullptr);
  const auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
  window->setRootViewController(std::make_shared<UIViewController>());
  window->makeKeyAndVisible();

  auto progress = UploadProgress::begin(makeSession(), uploader_, "", "");
  dispatch_main_queue_drain();
  const auto bar = activeProgressView();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->superview(), window);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_EQ(bar->progress(), 0.0F);

  // The next request keeps that bar.
  auto next = UploadProgress::begin(makeSession(), uploader_, "", "");
  dispatch_main_queue_drain();
  EXPECT_EQ(activeProgressView(), bar);

  // The two requests overlap and share the bar, so its hiding is checked only after both have
  // ended.
  progress.reset();
  next.reset();
  runUntilNothingIsPending();
  EXPECT_TRUE(bar->isHidden());
}

TEST_F(UploadProgressTest, AnActiveBarIsKept) {
  const auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
  window->makeKeyAndVisible();
  auto progress = UploadProgress::begin(makeSession(), uploader_, "", "");
  dispatch_main_queue_drain();
  EXPECT_EQ(activeProgressView(), bar_);
  // A bar made for this request would have been added to the key window, so an empty window shows
  // that none was made.
  EXPECT_TRUE(window->subviews().empty());
}

}  // namespace
