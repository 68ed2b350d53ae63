/*
 * Checks that a window shows its root controller's view as content, and that the application
 * tracks its windows and which one is key. UIKitTest clears the windows around each case, so a
 * case can start with no key window.
 */
#include <UIKit/UIKit.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "UIKitTest.h"

namespace {

using WindowTest = UIKitTest;

TEST_F(WindowTest, InstallsTheRootControllersViewAsItsContent) {
  const auto window = UIWindow::initWithFrame(CGRectMake(10, 20, 300, 600));
  const auto first = std::make_shared<UIViewController>();
  window->setRootViewController(first);
  EXPECT_EQ(window->rootViewController(), first);
  ASSERT_TRUE(first->isViewLoaded());
  EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<UIView>>{first->view()});
  // Only the size carries over: the window's origin of (10, 20) becomes (0, 0) for its content.
  EXPECT_EQ(first->view()->frame(), CGRectMake(0, 0, 300, 600));

  const auto second = std::make_shared<UIViewController>();
  window->setRootViewController(second);
  EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<UIView>>{second->view()});
  EXPECT_EQ(first->view()->superview(), nullptr);
}

TEST_F(WindowTest, TheWindowMadeKeyLastIsTheKeyWindow) {
  const auto application = UIApplication::sharedApplication();
  EXPECT_EQ(application->keyWindow(), nullptr);
  const auto a = UIWindow::initWithFrame(CGRectZero);
  const auto b = UIWindow::initWithFrame(CGRectZero);
  a->makeKeyAndVisible();
  b->makeKeyAndVisible();
  EXPECT_EQ(application->keyWindow(), b);
  EXPECT_TRUE(b->isKeyWindow());
  EXPECT_FALSE(a->isKeyWindow());
  a->makeKeyAndVisible();
  EXPECT_TRUE(a->isKeyWindow());
  // Making a key again neither moves it nor lists it twice.
  EXPECT_EQ(application->windows(), (std::vector<std::shared_ptr<UIWindow>>{a, b}));

  application->resetWindowsForTesting();
  EXPECT_EQ(application->keyWindow(), nullptr);
  EXPECT_TRUE(application->windows().empty());
  // Resetting drops the windows but keeps the same application object.
  EXPECT_EQ(UIApplication::sharedApplication(), application);
}

}  // namespace
