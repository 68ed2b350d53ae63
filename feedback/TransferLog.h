#pragma once
// A long transfer's progress in the log, so that a large save shows more than its start and
// its end: nothing while it takes under a second, then about one line a second, for
// instance "Downloading save.dat: 37% (96.0 MiB of 256.0 MiB)".

#include <CloudKit/CKDatabase.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TransferLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kInterval{1};

  // `what`: the transfer as the line begins, "Downloading save.dat".
  explicit TransferLog(std::string what, Clock clock = std::chrono::steady_clock::now);

  // Bytes done so far of those expected. The first report starts the clock. Not for
  // concurrent use: one request moves one asset after another.
  void report(std::int64_t bytesDone, std::int64_t bytesExpected);

 private:
  std::string what_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> nextLine_;
};

// An observer for `database` that logs, as `what`, its transfers in `direction`.
CKTransferObserver logTransfers(CKTransferDirection direction, std::string what);
