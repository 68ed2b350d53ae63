/*
 * A view that shows its root controller's view as a subview and can become the application's key
 * window. Which window is key is kept by the application, not here.
 */
#include <UIKit/UIApplication.h>
#include <UIKit/UIWindow.h>

std::shared_ptr<UIWindow> UIWindow::initWithFrame(CGRect frame) {
  UIKitRequireMainThread("+[UIWindow initWithFrame:]");
  return std::make_shared<UIWindow>(frame);
}

UIWindow::UIWindow(CGRect frame) : UIView(frame) {}

std::shared_ptr<UIViewController> UIWindow::rootViewController() const {
  UIKitRequireMainThread("-[UIWindow rootViewController]");
  return root_;
}

void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& controller) {
  UIKitRequireMainThread("-[UIWindow setRootViewController:]");
  if (controller == root_) return;
  // Asked first because view() would load a view only to remove it.
  if (root_ && root_->isViewLoaded()) {
    const auto oldContent = root_->view();
    // The old content may have been moved to another parent since; then it stays there.
    if (oldContent->superview().get() == this) oldContent->removeFromSuperview();
  }
  root_ = controller;
  if (!root_) return;
  // The content fills the window.
  const auto content = root_->view();
  // Takes only the window's size: a window at {10, 20} sized 390 by 844 gives content at {0, 0}
  // with that size.
  content->setFrame(CGRect{CGPoint{}, frame().size});
  root_->viewWillAppear(false);
  addSubview(content);
}

void UIWindow::makeKeyAndVisible() {
  UIKitRequireMainThread("-[UIWindow makeKeyAndVisible]");
  setHidden(false);
  UIApplication::sharedApplication()->makeKey(
      std::static_pointer_cast<UIWindow>(shared_from_this()));
}

bool UIWindow::isKeyWindow() const {
  UIKitRequireMainThread("-[UIWindow isKeyWindow]");
  return UIApplication::sharedApplication()->keyWindow().get() == this;
}
