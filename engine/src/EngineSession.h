#pragma once
// What a running command sees of the engine: the key window, and how to end the app.

#include <UIKit/UIKit.h>

#include <functional>
#include <memory>
#include <optional>

class EngineSession {
 public:
  explicit EngineSession(std::shared_ptr<UIWindow> keyWindow) : keyWindow_(std::move(keyWindow)) {}

  const std::shared_ptr<UIWindow>& keyWindow() const { return keyWindow_; }

  // The app ends with `status` once `condition` holds; checked on the main thread after
  // every block (on any queue) and every end of a cloud operation. The main thread sleeps in
  // between, so a condition on the clock needs a timer to wake it (dispatch_after).
  void finishWhen(std::function<bool()> condition, std::function<int()> status);
  void finish(int status);

  bool isFinished() const;
  int exitStatus() const;

 private:
  std::shared_ptr<UIWindow> keyWindow_;
  std::function<bool()> condition_;
  std::function<int()> status_;
  std::optional<int> finishedWith_;
};

// The main queue is idle and no cloud operation is in flight.
bool engineIsQuiet();
