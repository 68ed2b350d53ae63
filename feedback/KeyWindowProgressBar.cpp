/*
 * Gives uploads a bar at the bottom of the key window when none is active.
 */
#include "feedback/KeyWindowProgressBar.h"

#include <UIKit/UIKit.h>

#include "feedback/ActiveProgressView.h"

void useKeyWindowProgressBarIfNone() {
  if (activeProgressView()) return;
  const auto window = UIApplication::sharedApplication()->keyWindow();
  if (!window) return;

  auto bar = UIProgressView::initWithProgressViewStyle(UIProgressViewStyleBar);
  const CGRect bounds = window->frame();
  // A strip 4 points high along the bottom edge: y is 476 in a window 480 high.
  bar->setFrame(CGRectMake(0, bounds.size.height - 4, bounds.size.width, 4));
  window->addSubview(bar);
  setActiveProgressView(std::move(bar));
  showProgressBar();
}
