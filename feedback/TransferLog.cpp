/*
 * Turns frequent transfer reports into log lines at least partly spaced by a fixed interval, using
 * a deadline that each printed line moves on.
 */
#include "feedback/TransferLog.h"

#include <Foundation/NSByteCountFormatter.h>
#include <Foundation/NSLog.h>

#include <cmath>
#include <memory>
#include <utility>

TransferLog::TransferLog(std::string what, Clock clock)
    : what_(std::move(what)), clock_(std::move(clock)) {}

void TransferLog::report(std::int64_t bytesDone, std::int64_t bytesExpected) {
  const auto now = clock_();
  // The first report only sets the deadline, one interval ahead.
  if (!nextLine_) {
    nextLine_ = now + kInterval;
    return;
  }
  // The end says itself (the request's own line), and a transfer that ends within its first
  // second says nothing more.
  if (now < *nextLine_ || bytesDone >= bytesExpected || bytesExpected <= 0) return;
  while (*nextLine_ <= now) *nextLine_ += kInterval;
  // Rounded down, so an unfinished transfer does not read 100%: 999 of 1000 bytes gives 99.
  const auto percent = static_cast<int>(
      std::floor(100.0 * static_cast<double>(bytesDone) / static_cast<double>(bytesExpected)));
  NSLog("%@: %@%% (%@ of %@)", what_, std::to_string(percent),
        NSByteCountFormatter::stringFromByteCount(bytesDone),
        NSByteCountFormatter::stringFromByteCount(bytesExpected));
}

CKTransferObserver logTransfers(CKTransferDirection direction, std::string what) {
  // The log is held by shared pointer, so copies of the observer share one deadline.
  return [direction, log = std::make_shared<TransferLog>(std::move(what))](
             CKTransferDirection moved, std::int64_t bytesDone, std::int64_t bytesExpected) {
    if (moved == direction) log->report(bytesDone, bytesExpected);
  };
}
