#pragma once
// Draws what the key window shows onto a canvas.

#include <UIKit/UIKit.h>

#include "display/Canvas.h"

// The window's bounds in points are scaled to `area`'s cells, each view drawn at its frame:
// a progress bar as its track filled to its progress, a label as its text; other views only
// hold their subviews. Hidden views and what they hold are not drawn. What the root
// controller presents is drawn over it, an alert as a box in the middle with its buttons.
// Main thread only.
void drawWindow(Canvas& canvas, const CellRect& area, UIWindow& window);
