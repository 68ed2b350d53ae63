#pragma once
// Runs an uploader's stall check at a steady pace while a request is in flight.

#include <dispatch/dispatch.h>

#include <chrono>
#include <memory>

#include "sync/ProgressDelegate.h"

class InactivityProbe {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{1000};

  // Ticks on the main queue, where the alerts it may bring live, until destroyed. Holds the
  // uploader weakly: once it is gone there is nothing left to probe.
  explicit InactivityProbe(const std::shared_ptr<ProgressDelegate>& uploader,
                           std::chrono::milliseconds interval = kDefaultInterval);
  InactivityProbe(const InactivityProbe&) = delete;
  InactivityProbe& operator=(const InactivityProbe&) = delete;
  // No tick starts afterwards; callable from any thread.
  ~InactivityProbe();

 private:
  dispatch_source_t timer_;
};
