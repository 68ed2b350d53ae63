/*
 * Exercises how view controllers load their views, hear that they are about to appear, present one
 * another and are dismissed. Most cases build a chain upwards from the fixture's root, using
 * present(), which also drains the main queue because completions are posted there. A refused
 * presentation shows in three ways: the completion does not run, a line is logged, and the links
 * between the controllers stay as they were.
 */
#include <Foundation/NSLog.h>
#include <UIKit/UIKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UIKitTest.h"

namespace {

// Each override calls the base version first and then records what it finds, for the tests to
// compare.
class CountingController : public UIViewController {
 public:
  void viewDidLoad() override {
    UIViewController::viewDidLoad();
    ++loads;
    // Asking for the view here must not start a second load; the count in loads would show it.
    loadedView = view();  // the view is there once it has loaded
  }
  void viewWillAppear(bool animated) override {
    UIViewController::viewWillAppear(animated);
    // isViewLoaded() has to come first: view() loads a missing view, which would hide that it had
    // not been loaded yet.
    appearances.push_back(isViewLoaded() && view()->superview() == nullptr);
  }
  int loads = 0;
  std::shared_ptr<UIView> loadedView;
  // One for each time it was about to appear: whether its view was loaded and not yet shown.
  std::vector<bool> appearances;
};

class PresentationTest : public UIKitTest {
 protected:
  // The message follows from the title, so "First" carries "Message of First".
  std::shared_ptr<UIAlertController> alert(const std::string& title) {
    return UIAlertController::alertControllerWithTitle(title, "Message of " + title,
                                                       UIAlertControllerStyleAlert);
  }
  // Presents on `presenter`; returns whether the completion ran once the main queue drained.
  static bool present(const std::shared_ptr<UIViewController>& presenter,
                      const std::shared_ptr<UIViewController>& controller) {
    // The completion writes to this local by reference, so the queue is drained before the
    // function returns.
    bool completed = false;
    presenter->presentViewController(controller, true, [&completed] { completed = true; });
    EXPECT_FALSE(completed) << "the completion is posted, not run inside the call";
    dispatch_main_queue_drain();
    return completed;
  }

  const std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
};

TEST_F(PresentationTest, LoadsTheViewLazilyAndOnce) {
  const auto controller = std::make_shared<CountingController>();
  EXPECT_FALSE(controller->isViewLoaded());
  EXPECT_EQ(controller->loads, 0);
  const auto view = controller->view();
  EXPECT_TRUE(controller->isViewLoaded());
  EXPECT_EQ(controller->view(), view);
  EXPECT_EQ(controller->loadedView, view);
  EXPECT_EQ(controller->loads, 1);
  // No window exists yet, so the view gets a default size. Once the window below is key, a new
  // controller's view takes that window's 320 by 480 frame instead.
  EXPECT_EQ(view->frame(), CGRectMake(0, 0, 390, 844));

  const auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
  window->makeKeyAndVisible();
  EXPECT_EQ(std::make_shared<UIViewController>()->view()->frame(), window->frame());
}

TEST_F(PresentationTest, AControllerHearsItIsAboutToAppearAsRootAndWhenPresented) {
  const auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
  const auto shown = std::make_shared<CountingController>();
  // Becoming the root is enough to be told; the window is not made key here.
  window->setRootViewController(shown);
  EXPECT_EQ(shown->appearances, std::vector<bool>{true});

  const auto presented = std::make_shared<CountingController>();
  EXPECT_TRUE(present(shown, presented));
  EXPECT_EQ(presented->appearances, std::vector<bool>{true});
  // Being covered does not count as appearing again, so the presenter keeps its single entry.
  EXPECT_EQ(shown->appearances.size(), 1U) << "the presenter stays where it is";
}

TEST_F(PresentationTest, PresentsAnAlertAndPrintsOneLine) {
  const auto shown = alert("Upload failed");
  testing::internal::CaptureStdout();
  const bool completed = present(root, shown);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "alert \"Upload failed\": Message of Upload failed\n");
  EXPECT_TRUE(completed);
  EXPECT_EQ(root->presentedViewController(), shown);
  EXPECT_EQ(shown->presentingViewController(), root);
  EXPECT_TRUE(shown->isViewLoaded());
}

// Nothing drains the queue before the output is read, so the line has to be printed within the
// call itself. The line break in the message comes out as a backslash followed by n.
TEST_F(PresentationTest, KeepsAMultiLineMessageOnOneLine) {
  testing::internal::CaptureStdout();
  root->presentViewController(
      UIAlertController::alertControllerWithTitle("T", "one\ntwo", UIAlertControllerStyleAlert),
      false, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "alert \"T\": one\\ntwo\n");
}

TEST_F(PresentationTest, PresentingOverAPresentingControllerFailsAndIsLogged) {
  const auto first = alert("First");
  ASSERT_TRUE(present(root, first));
  const auto second = alert("Second");
  // Capturing starts after the first presentation, so the log and the output hold only what the
  // refused attempt produced.
  NSLogCapture log;
  testing::internal::CaptureStdout();
  const bool completed = present(root, second);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "not shown";
  EXPECT_FALSE(completed);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Attempt to present <UIAlertController> on "
                                                  "<UIViewController> which is already "
                                                  "presenting <UIAlertController>"});
  EXPECT_EQ(root->presentedViewController(), first);
  EXPECT_EQ(second->presentingViewController(), nullptr);
}

// Presenting middle from other would give it two presenters, presenting root from middle would
// close a loop, and presenting other from itself would be a loop of one. All three are refused.
TEST_F(PresentationTest, PresentingAnActiveControllerFailsAndIsLogged) {
  const auto middle = std::make_shared<CountingController>();
  ASSERT_TRUE(present(root, middle));
  const auto other = std::make_shared<UIViewController>();
  // Already presented by another; the presenter of the one presenting; itself.
  const std::vector<std::pair<std::shared_ptr<UIViewController>, std::shared_ptr<UIViewController>>>
      attempts = {{other, middle}, {middle, root}, {other, other}};
  for (const auto& [presenter, controller] : attempts) {
    // A new capture for each attempt ties exactly one log line to each refusal.
    NSLogCapture log;
    EXPECT_FALSE(present(presenter, controller));
    EXPECT_EQ(log.lines().size(), 1U);
    // The presenters tried are other and middle, and neither presents anything before or after.
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
  }
  EXPECT_EQ(root->presentedViewController(), middle);
  EXPECT_EQ(middle->presentingViewController(), root);
  // The count stays at one, so the refused attempts did not load the view again.
  EXPECT_EQ(middle->loads, 1);
}

// The chain is root, middle, top. top presents nothing, so dismissing it takes top itself off
// middle and leaves the link from root to middle alone.
TEST_F(PresentationTest, APresentedControllerDismissesItself) {
  const auto middle = std::make_shared<UIViewController>();
  const auto top = alert("Top");
  ASSERT_TRUE(present(root, middle));
  ASSERT_TRUE(present(middle, top));

  bool completed = false;
  top->dismissViewControllerAnimated(true, [&] { completed = true; });
  // The links are cut inside the call, while the completion waits for the main queue to drain.
  EXPECT_EQ(middle->presentedViewController(), nullptr);
  EXPECT_EQ(top->presentingViewController(), nullptr);
  EXPECT_EQ(root->presentedViewController(), middle) << "only what it presents goes";
  EXPECT_FALSE(completed);
  dispatch_main_queue_drain();
  EXPECT_TRUE(completed);
  EXPECT_TRUE(present(middle, alert("Next"))) << "the presenter is free again";
}

// Dismissing from the bottom of the chain root, middle, top clears the links in both directions,
// including those between middle and top, which root does not present directly.
TEST_F(PresentationTest, APresenterDismissesEverythingAbove) {
  const auto middle = std::make_shared<UIViewController>();
  const auto top = alert("Top");
  ASSERT_TRUE(present(root, middle));
  ASSERT_TRUE(present(middle, top));

  root->dismissViewControllerAnimated(false, nullptr);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(middle->presentingViewController(), nullptr);
  EXPECT_EQ(middle->presentedViewController(), nullptr);
  EXPECT_EQ(top->presentingViewController(), nullptr);

  // root presents nothing by now, which makes this second dismissal the empty case.
  bool completed = false;
  root->dismissViewControllerAnimated(false, [&] { completed = true; });
  dispatch_main_queue_drain();
  EXPECT_TRUE(completed) << "with nothing to dismiss the completion still runs";
}

TEST_F(PresentationTest, TapDismissesTheAlertThenRunsTheHandler) {
  const auto shown = alert("Stalled");
  std::vector<std::string> seen;
  for (const char* title : {"Cancel", "OK"}) {
    shown->addAction(UIAlertAction::actionWithTitle(
        title, UIAlertActionStyleDefault, [&](const std::shared_ptr<UIAlertAction>& action) {
          seen.push_back(action->title());
          // Looking at root from inside the handler is what proves the order: the alert must
          // already be gone when the handler runs.
          seen.push_back(root->presentedViewController() ? "still presented" : "dismissed");
        }));
  }
  ASSERT_EQ(shown->actions().size(), 2U);
  ASSERT_TRUE(present(root, shown));

  // Index 1 is "OK", the second button added. No drain follows, so the handler has to run within
  // the tap.
  shown->tapActionAtIndex(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"OK", "dismissed"}));
  EXPECT_EQ(shown->presentingViewController(), nullptr);

  NSLogCapture log;
  // With two buttons the valid indexes are 0 and 1, so 2 is the first one out of range. It runs no
  // handler, and seen keeps its two entries.
  shown->tapActionAtIndex(2);
  EXPECT_EQ(log.lines().size(), 1U) << "a tap beside every button is logged";
  EXPECT_EQ(seen.size(), 2U);
}

}  // namespace
