/*
 * Creates progress objects and derives the completed fraction from their unit counts.
 */
#include <Foundation/NSProgress.h>

std::shared_ptr<NSProgress> NSProgress::progressWithTotalUnitCount(std::int64_t unitCount) {
  auto progress = std::make_shared<NSProgress>();
  progress->setTotalUnitCount(unitCount);
  return progress;
}

double NSProgress::fractionCompleted() const {
  const auto total = totalUnitCount();
  // A zero or negative total reads as no progress, avoiding division by zero.
  if (total <= 0) return 0.0;
  return static_cast<double>(completedUnitCount()) / static_cast<double>(total);
}
