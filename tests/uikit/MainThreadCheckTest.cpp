/*
 * Verifies that using UIKit away from the main thread aborts the process with a message naming the
 * call. A table pairs each expected name with a closure, and the test runs every closure on a new
 * thread inside a death test.
 */
#include <UIKit/UIKit.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Joining makes sure the call has finished, or has aborted the process, before the death test's
// statement ends.
void runOnAnotherThread(const std::function<void()>& call) {
  std::thread(call).join();
}

// The names contain characters with a meaning in a regex: "-[UIView frame]" has to become
// "-\[UIView frame\]" to match literally.
std::string escapedForRegex(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (std::string_view("[](){}.*+?^$|\\").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

struct OffMainCall {
  std::string name;
  std::function<void()> call;
};

// Made on the main thread, then used from another one.
std::vector<OffMainCall> offMainCalls() {
  // The closures below copy these shared pointers, which keeps the objects alive after this
  // function returns.
  auto view = UIView::initWithFrame(CGRectZero);
  auto progressView = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleBar);
  auto label = UILabel::initWithFrame(CGRectZero);
  auto controller = std::make_shared<UIViewController>();
  auto alert = UIAlertController::alertControllerWithTitle("T", "M", UIAlertControllerStyleAlert);
  auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 10, 10));
  return {
      {"-[UIView setHidden:]", [view] { view->setHidden(true); }},
      {"-[UIView frame]", [view] { (void)view->frame(); }},
      {"-[UIView subviews]", [view] { (void)view->subviews(); }},
      {"-[UIProgressView setProgress:animated:]",
       [progressView] { progressView->setProgress(0.5F, true); }},
      {"-[UIProgressView progress]", [progressView] { (void)progressView->progress(); }},
      {"-[UILabel setText:]", [label] { label->setText("x"); }},
      {"-[UIViewController view]", [controller] { (void)controller->view(); }},
      {"-[UIViewController presentViewController:animated:completion:]",
       [controller, alert] { controller->presentViewController(alert, true, nullptr); }},
      {"-[UIViewController presentedViewController]",
       [controller] { (void)controller->presentedViewController(); }},
      {"-[UIAlertController title]", [alert] { (void)alert->title(); }},
      {"-[UIWindow makeKeyAndVisible]", [window] { window->makeKeyAndVisible(); }},
      {"+[UIApplication sharedApplication]", [] { (void)UIApplication::sharedApplication(); }},
      {"-[UIViewController init]", [] { (void)std::make_shared<UIViewController>(); }},
  };
}

TEST(UIKitMainThreadCheck, AbortsNamingTheCallOffTheMainThread) {
  // The threadsafe style runs the test binary afresh for each death test instead of continuing
  // from a fork, so the child builds the objects on its own main thread too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& [name, call] : offMainCalls()) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(runOnAnotherThread(call),
                 escapedForRegex("UIKit: " + name + " must be used from the main thread only"));
  }
}

}  // namespace
