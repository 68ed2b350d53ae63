/*
 * Leaves it to libdispatch to decide which thread is main.
 */
#include <Foundation/NSThread.h>
#include <dispatch/dispatch.h>

bool NSThread::isMainThread() {
  return dispatch_is_main_thread();
}
