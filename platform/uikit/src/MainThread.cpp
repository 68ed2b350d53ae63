#include <Foundation/NSThread.h>
#include <UIKit/UIApplication.h>

#include <cstdio>
#include <cstdlib>

void UIKitRequireMainThread(const char* call) {
  if (NSThread::isMainThread()) return;
  // One write, so the message stays whole even while other threads log.
  std::fprintf(stderr, "UIKit: %s must be used from the main thread only\n", call);
  std::abort();
}
