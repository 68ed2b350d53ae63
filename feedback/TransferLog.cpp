#include "feedback/TransferLog.h"

#include <Foundation/NSLog.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

TransferLog::TransferLog(std::string what, Clock clock)
    : what_(std::move(what)), clock_(std::move(clock)) {}

void TransferLog::report(std::int64_t bytesDone, std::int64_t bytesExpected) {
  const auto now = clock_();
  if (!nextLine_) {
    nextLine_ = now + kInterval;
    return;
  }
  // The end says itself (the request's own line), and a transfer that ends within its first
  // second says nothing more.
  if (now < *nextLine_ || bytesDone >= bytesExpected || bytesExpected <= 0) return;
  while (*nextLine_ <= now) *nextLine_ += kInterval;
  const auto percent = static_cast<int>(
      std::floor(100.0 * static_cast<double>(bytesDone) / static_cast<double>(bytesExpected)));
  NSLog("%@: %@%% (%@ of %@)", what_, std::to_string(percent), describeBytes(bytesDone),
        describeBytes(bytesExpected));
}

CKTransferObserver logTransfers(CKTransferDirection direction, std::string what) {
  return [direction, log = std::make_shared<TransferLog>(std::move(what))](
             CKTransferDirection moved, std::int64_t bytesDone, std::int64_t bytesExpected) {
    if (moved == direction) log->report(bytesDone, bytesExpected);
  };
}

std::string describeBytes(std::int64_t bytes) {
  static constexpr std::array<const char*, 3> kUnits{"KiB", "MiB", "GiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  auto value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}
