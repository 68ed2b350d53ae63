#pragma once
// The app's progress bar as one line of a terminal. The bar is the progress view that the
// app puts in its key window (a direct subview of the window); while it is visible, the
// line shows its position, and once it is hidden or gone the line is erased.

#include <UIKit/UIKit.h>

#include <memory>
#include <optional>
#include <string>

class ProgressLine {
 public:
  // Draws on `fd` only when it is a terminal; otherwise stays silent.
  explicit ProgressLine(int fd);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line if one is drawn.
  ~ProgressLine();

  // Main thread, after a visible change: draws the key window's bar if its look has changed.
  void redraw();

  // The line for a bar at `progress` (0 to 1), without control characters.
  static std::string render(float progress);
  // The first visible progress view among the window's own subviews, if any.
  static std::shared_ptr<UIProgressView> findBar(const UIWindow& window);

 private:
  void write(const std::string& text) const;

  int fd_;
  bool terminal_;
  std::optional<std::string> drawn_;
};

// Main thread: draws the key window's bar on `fd` at every visible change while the returned
// line lives.
std::shared_ptr<ProgressLine> showProgressOnTerminal(int fd);
