#pragma once
// One running total over the assets of a request's uploads, which the cloud store reports
// asset by asset, so that the request's bar rises once across all of them.

#include <cstdint>

class CumulativeTransfer {
 public:
  struct Totals {
    std::int64_t bytesSent;  // since the previous report
    std::int64_t totalBytesSent;
    std::int64_t totalBytesExpected;
  };

  // `expectedBytes`: the sizes of all the request's files together.
  explicit CumulativeTransfer(std::int64_t expectedBytes) : expectedBytes_(expectedBytes) {}

  // One asset's progress after a chunk: bytes done so far and bytes expected for it. A report
  // that does not continue the current asset (it had finished, or this one starts lower)
  // begins the next. Not for concurrent use: a request uploads one asset after another.
  Totals add(std::int64_t assetBytesDone, std::int64_t assetBytesExpected);

 private:
  std::int64_t expectedBytes_;
  std::int64_t earlierAssetsBytes_ = 0;
  std::int64_t currentAssetDone_ = 0;
  std::int64_t currentAssetExpected_ = 0;
  std::int64_t reportedBytes_ = 0;
};
