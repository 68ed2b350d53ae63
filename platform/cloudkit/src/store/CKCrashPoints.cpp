/*
 * A process-wide atomic holds the handler; each point loads it once, so the pointer tested is the
 * one called.
 */
#include "store/CKCrashPoints.h"

#include <atomic>

namespace {
std::atomic<CKCrashPointHandler> crashPointHandler{nullptr};
}  // namespace

void CKSetCrashPointHandler(CKCrashPointHandler handler) {
  crashPointHandler.store(handler);
}

void CKCrashIfAskedAt(std::string_view point) {
  if (const auto handler = crashPointHandler.load()) handler(point);
}
