/*
 * Keeps the total and completed unit counts of some work in two separate atomics, so threads can
 * update and read them without a lock, though not both as one step.
 */
#pragma once

#include <Foundation/NSObject.h>

#include <atomic>
#include <cstdint>
#include <memory>

class NSProgress : public NSObject {
 public:
  static std::shared_ptr<NSProgress> progressWithTotalUnitCount(std::int64_t unitCount);

  std::int64_t totalUnitCount() const { return total_.load(); }
  void setTotalUnitCount(std::int64_t count) { total_.store(count); }
  std::int64_t completedUnitCount() const { return completed_.load(); }
  void setCompletedUnitCount(std::int64_t count) { completed_.store(count); }
  double fractionCompleted() const;

 private:
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> completed_{0};
};
