#pragma once

#include <UIKit/UIView.h>
#include <dispatch/block.h>

#include <memory>

class UIViewController : public UIResponder {
 public:
  UIViewController();

  // The root view, made (and viewDidLoad called) on first access.
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const;
  // Called once, right after the root view has been made. Overrides call the base first.
  virtual void viewDidLoad();
  // Called each time the view is about to go on screen: as a window's root, or presented.
  // Overrides call the base first.
  virtual void viewWillAppear(bool animated);

  std::shared_ptr<UIViewController> presentedViewController() const;
  std::shared_ptr<UIViewController> presentingViewController() const;
  // Presents `controller` over this one. When this controller already presents something,
  // or `controller` is already presented, nothing is shown and the attempt is logged, as on
  // the device. `completion` runs on the main queue once presented.
  void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                             Block<void()> completion);
  // Dismisses what this controller presents (or, when it presents nothing, itself), with
  // everything presented above it. `completion` runs on the main queue afterwards, also when
  // there was nothing to dismiss.
  void dismissViewControllerAnimated(bool animated, Block<void()> completion);

 private:
  // Called once this controller is on screen, presented over another one.
  virtual void didPresent() {}

  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
};
