#pragma once

class NSThread {
 public:
  // The process's first thread, where the run loop and the UI live.
  static bool isMainThread();
};
