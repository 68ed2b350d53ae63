#include "feedback/CumulativeTransfer.h"

#include <algorithm>

CumulativeTransfer::Totals CumulativeTransfer::add(std::int64_t assetBytesDone,
                                                   std::int64_t assetBytesExpected) {
  const bool currentFinished = currentAssetDone_ >= currentAssetExpected_;
  if (currentFinished || assetBytesDone <= currentAssetDone_) {
    earlierAssetsBytes_ += currentAssetDone_;
  }
  currentAssetDone_ = assetBytesDone;
  currentAssetExpected_ = assetBytesExpected;

  const std::int64_t total = earlierAssetsBytes_ + assetBytesDone;
  // A file that grew since the request measured it must not carry the bar past the end.
  expectedBytes_ = std::max(expectedBytes_, earlierAssetsBytes_ + assetBytesExpected);
  const Totals totals{total - reportedBytes_, total, expectedBytes_};
  reportedBytes_ = total;
  return totals;
}
