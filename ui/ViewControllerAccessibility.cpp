// What the screen's views are called to whoever cannot see them: a screen reader, or the
// terminal display, which writes the names beside the views. Named as the screen comes on,
// so that the screen's own loading stays as it is.

#include "ui/ViewController.h"

void ViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (uploadProgressView()) uploadProgressView()->setAccessibilityLabel("Upload");
  if (downloadProgressView()) downloadProgressView()->setAccessibilityLabel("Download");
  if (statusLabel()) statusLabel()->setAccessibilityLabel("Status");
}
