#pragma once

#include <UIKit/UIView.h>
#include <UIKit/UIViewController.h>

class UIWindow : public UIView {
 public:
  static std::shared_ptr<UIWindow> initWithFrame(CGRect frame);
  explicit UIWindow(CGRect frame = CGRectMake(0, 0, 390, 844));

  std::shared_ptr<UIViewController> rootViewController() const;
  // Installs the controller's root view as the window's content (loading it).
  void setRootViewController(const std::shared_ptr<UIViewController>& controller);
  // Makes this the application's key window.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

 private:
  std::shared_ptr<UIViewController> root_;
};
