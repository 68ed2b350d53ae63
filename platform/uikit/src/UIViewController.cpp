/*
 * Creates a controller's view on first use and keeps the chain of modal presentations. The
 * presenter owns the controller it presents through presented_, which points back weakly through
 * presenting_, and one controller presents at most one other. Presenting links the two, loads the
 * view, runs the appearance steps and notifies the application; dismissing cuts the links from the
 * presenter upwards. Completions go to the main queue.
 */
#include <Foundation/NSLog.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIViewController.h>
#include <dispatch/dispatch.h>

#include <utility>

#include "ObjectDescription.h"

namespace {

constexpr CGRect kDefaultScreenFrame = CGRect{{0, 0}, {390, 844}};

// Queued rather than called, so the completion does not run inside the present or dismiss call. An
// empty one posts nothing.
void postCompletion(Block<void()> completion) {
  if (completion) dispatch_async(dispatch_get_main_queue(), std::move(completion));
}

}  // namespace

UIViewController::UIViewController() {
  UIKitRequireMainThread("-[UIViewController init]");
}

std::shared_ptr<UIView> UIViewController::view() {
  UIKitRequireMainThread("-[UIViewController view]");
  if (view_) return view_;
  const auto keyWindow = UIApplication::sharedApplication()->keyWindow();
  view_ = UIView::initWithFrame(keyWindow ? keyWindow->frame() : kDefaultScreenFrame);
  // Called after view_ is set, so that code in viewDidLoad asking for view() gets this view
  // instead of starting the load again.
  viewDidLoad();
  return view_;
}

bool UIViewController::isViewLoaded() const {
  UIKitRequireMainThread("-[UIViewController isViewLoaded]");
  // Tests the field directly, since calling view() would create the view.
  return view_ != nullptr;
}

void UIViewController::viewDidLoad() {
  UIKitRequireMainThread("-[UIViewController viewDidLoad]");
}

void UIViewController::viewWillAppear(bool /*animated*/) {
  UIKitRequireMainThread("-[UIViewController viewWillAppear:]");
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
  UIKitRequireMainThread("-[UIViewController presentedViewController]");
  return presented_;
}

std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
  UIKitRequireMainThread("-[UIViewController presentingViewController]");
  return presenting_.lock();
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller,
                                             bool /*animated*/, Block<void()> completion) {
  UIKitRequireMainThread("-[UIViewController presentViewController:animated:completion:]");
  // A refused presentation changes no links and returns without posting the completion; this holds
  // for the refusals below too.
  if (!controller) {
    NSLog("Application tried to present a nil modal view controller on target %@.",
          UIKitDescribe(*this));
    return;
  }
  if (presented_) {
    NSLog("Attempt to present %@ on %@ which is already presenting %@", UIKitDescribe(*controller),
          UIKitDescribe(*this), UIKitDescribe(*presented_));
    return;
  }
  const auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
  // Already on screen: presented by another controller, or this one or one of its presenters
  // (it would end up presenting itself).
  bool active = !controller->presenting_.expired();
  // Starts at this controller, so presenting itself is refused. With A presenting B, B presenting
  // A is caught here: A has no presenter, but the walk goes from B to A.
  for (auto below = self; below && !active; below = below->presenting_.lock()) {
    active = below == controller;
  }
  if (active) {
    NSLog("Application tried to present modally an active controller %@.",
          UIKitDescribe(*controller));
    return;
  }

  // Both links are set before the view loads, so viewDidLoad and viewWillAppear can already ask
  // for the presenting controller.
  presented_ = controller;
  controller->presenting_ = self;
  controller->view();
  controller->viewWillAppear(true);
  controller->didPresent();
  UIApplication::sharedApplication()->notifyDisplay();
  postCompletion(std::move(completion));
}

void UIViewController::dismissViewControllerAnimated(bool /*animated*/, Block<void()> completion) {
  UIKitRequireMainThread("-[UIViewController dismissViewControllerAnimated:completion:]");
  // The presenter dismisses; a presented controller asks its presenter.
  auto presenter = presented_ ? std::static_pointer_cast<UIViewController>(shared_from_this())
                              : presenting_.lock();
  // With neither a presented controller nor a presenter there is nothing to dismiss, yet the
  // completion is still posted.
  if (presenter) {
    // Everything presented above goes with it.
    auto dismissed = std::exchange(presenter->presented_, nullptr);
    // With A presenting B and B presenting C, a call on A removes B and C, while a call on B or C
    // removes only C. The exchange takes hold of the next controller before the current one is let
    // go.
    while (dismissed) {
      dismissed->presenting_.reset();
      dismissed = std::exchange(dismissed->presented_, nullptr);
    }
    UIApplication::sharedApplication()->notifyDisplay();
  }
  postCompletion(std::move(completion));
}
