#pragma once

#include <UIKit/UIWindow.h>

#include <functional>
#include <memory>
#include <vector>

class UIApplication : public UIResponder {
 public:
  static std::shared_ptr<UIApplication> sharedApplication();

  // The window made key last, or nullptr when there is none.
  std::shared_ptr<UIWindow> keyWindow() const;
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  // Forgets every window (tests start each case without a key window).
  void resetWindowsForTesting();

  // The display: called on the main thread after any visible change to a view or to what is
  // presented (a terminal renderer redraws from it). nullptr: no display.
  void setDisplayObserver(std::function<void()> observer);
  void notifyDisplay() const;

 private:
  friend class UIWindow;
  void makeKey(const std::shared_ptr<UIWindow>& window);

  std::vector<std::shared_ptr<UIWindow>> windows_;
  std::weak_ptr<UIWindow> keyWindow_;
  std::function<void()> displayObserver_;
  mutable bool notifyingDisplay_ = false;
};

// Aborts with "UIKit: CALL must be used from the main thread only" off the main thread.
void UIKitRequireMainThread(const char* call);
