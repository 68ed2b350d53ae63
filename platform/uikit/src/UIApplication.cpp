#include <UIKit/UIApplication.h>

#include <algorithm>
#include <utility>

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  UIKitRequireMainThread("+[UIApplication sharedApplication]");
  static const auto application = std::make_shared<UIApplication>();
  return application;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  UIKitRequireMainThread("-[UIApplication keyWindow]");
  return keyWindow_.lock();
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  UIKitRequireMainThread("-[UIApplication windows]");
  return windows_;
}

void UIApplication::resetWindowsForTesting() {
  UIKitRequireMainThread("-[UIApplication resetWindowsForTesting]");
  // Moved out first: controllers that go away with their windows may still ask for them.
  const auto forgotten = std::exchange(windows_, {});
  keyWindow_.reset();
  notifyDisplay();
}

void UIApplication::setDisplayObserver(std::function<void()> observer) {
  UIKitRequireMainThread("-[UIApplication setDisplayObserver:]");
  displayObserver_ = std::move(observer);
}

void UIApplication::notifyDisplay() const {
  UIKitRequireMainThread("-[UIApplication notifyDisplay]");
  // Changes the display makes while it redraws are its own: they start no redraw inside
  // this one.
  if (notifyingDisplay_ || !displayObserver_) return;
  struct Redrawing {
    bool& flag;
    explicit Redrawing(bool& f) : flag(f) { flag = true; }
    Redrawing(const Redrawing&) = delete;
    Redrawing& operator=(const Redrawing&) = delete;
    ~Redrawing() { flag = false; }
  } redrawing(notifyingDisplay_);
  // A copy, so an observer that replaces itself does not destroy the function that runs.
  const auto observer = displayObserver_;
  observer();
}

void UIApplication::makeKey(const std::shared_ptr<UIWindow>& window) {
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
    windows_.push_back(window);
  }
  keyWindow_ = window;
  notifyDisplay();
}
