/*
 * Keeps the view tree and the basic properties of a view. A parent owns its children through
 * subviews_, while superview_ is a weak link back, so the two directions form no ownership cycle;
 * addSubview and removeFromSuperview must change both together. Setters skip equal values and
 * otherwise report through setNeedsDisplay to the shared application. Views must be held by a
 * shared_ptr, since the tree methods call shared_from_this.
 */
#include <Foundation/NSLog.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>

#include <algorithm>
#include <utility>

#include "ObjectDescription.h"

std::shared_ptr<UIView> UIView::initWithFrame(CGRect frame) {
  UIKitRequireMainThread("+[UIView initWithFrame:]");
  return std::make_shared<UIView>(frame);
}

UIView::UIView(CGRect frame) : frame_(frame) {
  UIKitRequireMainThread("-[UIView initWithFrame:]");
}

CGRect UIView::frame() const {
  UIKitRequireMainThread("-[UIView frame]");
  return frame_;
}

void UIView::setFrame(CGRect frame) {
  UIKitRequireMainThread("-[UIView setFrame:]");
  if (frame_ == frame) return;
  frame_ = frame;
  setNeedsDisplay();
}

bool UIView::isHidden() const {
  UIKitRequireMainThread("-[UIView isHidden]");
  return hidden_;
}

void UIView::setHidden(bool hidden) {
  UIKitRequireMainThread("-[UIView setHidden:]");
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  setNeedsDisplay();
}

std::string UIView::accessibilityLabel() const {
  UIKitRequireMainThread("-[UIView accessibilityLabel]");
  return accessibilityLabel_;
}

void UIView::setAccessibilityLabel(std::string label) {
  UIKitRequireMainThread("-[UIView setAccessibilityLabel:]");
  if (accessibilityLabel_ == label) return;
  accessibilityLabel_ = std::move(label);
  setNeedsDisplay();
}

std::vector<std::shared_ptr<UIView>> UIView::subviews() const {
  UIKitRequireMainThread("-[UIView subviews]");
  // Returns a copy of the list, so a caller can add or remove subviews while looping over the
  // result.
  return subviews_;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  UIKitRequireMainThread("-[UIView addSubview:]");
  if (!view) return;
  // A view inside itself would own itself: refused, and the tree stays as it was.
  bool isSelfOrAncestor = view.get() == this;
  // Climbs from this view's parent to the top. With A holding B and B holding C, adding A to C
  // checks B, then A, and stops at the match.
  for (auto ancestor = superview_.lock(); ancestor && !isSelfOrAncestor;
       ancestor = ancestor->superview_.lock()) {
    isSelfOrAncestor = ancestor == view;
  }
  if (isSelfOrAncestor) {
    NSLog("Can't add %@ as a subview of %@: it would contain itself", UIKitDescribe(*view),
          UIKitDescribe(*this));
    return;
  }
  // A copy on purpose: detaching may drop the caller's last other reference.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const std::shared_ptr<UIView> moved = view;
  // The old parent may be this very view: adding a again to [a, b, c] gives [b, c, a]. The erase
  // must come before the push_back, or it would take out the new entry as well.
  if (const auto previous = moved->superview_.lock()) {
    std::erase(previous->subviews_, moved);
  }
  subviews_.push_back(moved);
  moved->superview_ = std::static_pointer_cast<UIView>(shared_from_this());
  setNeedsDisplay();
}

void UIView::removeFromSuperview() {
  UIKitRequireMainThread("-[UIView removeFromSuperview]");
  const auto superview = superview_.lock();
  if (!superview) return;
  // Holds the view alive through the erase: the parent's reference may be the last one, and the
  // lines after it still use this object.
  const auto self = std::static_pointer_cast<UIView>(shared_from_this());
  std::erase(superview->subviews_, self);
  superview_.reset();
  setNeedsDisplay();
}

std::shared_ptr<UIView> UIView::superview() const {
  UIKitRequireMainThread("-[UIView superview]");
  return superview_.lock();
}

std::shared_ptr<UIWindow> UIView::window() const {
  UIKitRequireMainThread("-[UIView window]");
  // The search starts at this view itself, so a window returns itself; a tree with no window above
  // yields null. The const cast is needed because shared_from_this in a const method gives a
  // pointer to const.
  auto view =
      std::const_pointer_cast<UIView>(std::static_pointer_cast<const UIView>(shared_from_this()));
  while (view) {
    if (auto window = std::dynamic_pointer_cast<UIWindow>(view)) return window;
    view = view->superview_.lock();
  }
  return nullptr;
}

void UIView::setNeedsDisplay() const {
  UIApplication::sharedApplication()->notifyDisplay();
}
