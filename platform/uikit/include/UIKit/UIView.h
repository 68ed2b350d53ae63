#pragma once

#include <UIKit/UIGeometry.h>
#include <UIKit/UIResponder.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class UIWindow;

class UIView : public UIResponder {
 public:
  static std::shared_ptr<UIView> initWithFrame(CGRect frame);
  explicit UIView(CGRect frame = CGRectZero);

  CGRect frame() const;
  void setFrame(CGRect frame);
  bool isHidden() const;
  void setHidden(bool hidden);
  // What the view is called to whoever cannot see it (a screen reader; the terminal display
  // writes it beside the view). Empty: nothing.
  std::string accessibilityLabel() const;
  void setAccessibilityLabel(std::string label);

  // Subviews in the order they were added; a view has at most one superview.
  std::vector<std::shared_ptr<UIView>> subviews() const;
  void addSubview(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();
  std::shared_ptr<UIView> superview() const;
  // The window this view is in, or nullptr.
  std::shared_ptr<UIWindow> window() const;

 protected:
  // Tells the display (see UIApplication::setDisplayObserver) that something visible changed.
  void setNeedsDisplay() const;

 private:
  CGRect frame_;
  bool hidden_ = false;
  std::string accessibilityLabel_;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};
