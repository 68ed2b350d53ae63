/*
 * Copies asset bytes in chunks while reporting progress, holding to a bandwidth and, if asked,
 * halting once. CKCopyInChunks asks the transfer for a chunk size, reads and writes that much,
 * then calls advanced, which paces, reports and may stall. The transfer keeps one running byte
 * count for pacing and stalling, while progress is reported per asset. CKReportMoved sends bytes
 * through the same steps without copying them. Waiting goes through a replaceable clock and ends
 * early on a stop request.
 */
#include "assets/CKAssetTransfer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "assets/CKFileDescriptor.h"

namespace {

// The mutex and condition belong to the call and nobody notifies them. As the condition's test is
// always false, a wait ends only when the time is up or a stop is requested.
class SteadyTransferClock final : public CKTransferClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void waitFor(Duration duration, const std::stop_token& stop) const override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
  }
};

}  // namespace

std::shared_ptr<const CKTransferClock> CKTransferClock::steady() {
  static const auto clock = std::make_shared<const SteadyTransferClock>();
  return clock;
}

// The clock must not be null, and clock_ must be declared before paceStart_, because members are
// set in declaration order and paceStart_ reads the clock.
CKTransfer::CKTransfer(std::shared_ptr<const CKTransferObserver> observer,
                       std::int64_t bytesPerSecond, std::optional<std::chrono::milliseconds> stall,
                       std::stop_token stop, std::shared_ptr<const CKTransferClock> clock)
    : clock_(std::move(clock)),
      observer_(std::move(observer)),
      bytesPerSecond_(bytesPerSecond),
      stall_(stall),
      stop_(std::move(stop)),
      paceStart_(clock_->now()) {}

// An empty stop token can never be triggered, so waits of a transfer made this way run their full
// length.
CKTransfer::CKTransfer(const Settings& settings)
    : CKTransfer(settings.observer, settings.bytesPerSecond, std::nullopt, std::stop_token()) {}

bool CKTransfer::movesInChunks() const {
  return (observer_ && *observer_) || bytesPerSecond_ > 0 || stall_.has_value();
}

std::size_t CKTransfer::nextChunkSize() const {
  auto size = std::clamp(total_ / kChunksPerTransfer, static_cast<std::int64_t>(kChunkSize),
                         static_cast<std::int64_t>(kLargestChunk));
  if (bytesPerSecond_ > 0) {
    // At least one byte, even at a very low rate: a read into an empty buffer would return zero
    // and look like the end of the file.
    size = std::min(size, std::max<std::int64_t>(bytesPerSecond_ / kReportsPerSecond, 1));
  }
  const std::int64_t half = total_ / 2;
  // Ends a chunk exactly at the halfway point, where the stall belongs. With a total of 1000 and
  // 450 moved, the chunk is at most 50 bytes.
  if (stall_ && moved_ < half) size = std::min(size, half - moved_);
  return static_cast<std::size_t>(size);
}

void CKTransfer::advanced(CKTransferDirection direction, std::int64_t chunkBytes,
                          std::int64_t assetDone, std::int64_t assetExpected) {
  moved_ += chunkBytes;
  // Bytes count as moved once the bandwidth has let them through: reported earlier, the bar
  // would run ahead of the transfer and then stand still while the pacing catches up.
  pace();
  if (observer_ && *observer_) (*observer_)(direction, assetDone, assetExpected);
  // A total of 0 or 1 has no halfway point, so its stall is left to finish. The reset below makes
  // the stall happen once only.
  if (stall_ && total_ / 2 > 0 && moved_ >= total_ / 2) {
    // The halt is measured and not taken from the setting, since a stop request may cut it short.
    const auto stalledAt = clock_->now();
    wait(*stall_);
    stall_.reset();
    // The halt is not bandwidth the transfer may make up for afterwards.
    paceStart_ += clock_->now() - stalledAt;
  }
}

// The due time comes from all bytes moved so far, so small errors in single waits do not add up.
// At 1000 bytes per second, 3000 bytes are due 3 s after the start; if 2.2 s have passed, it waits
// 0.8 s. A transfer running late does not wait.
void CKTransfer::pace() {
  if (bytesPerSecond_ <= 0) return;
  const std::chrono::duration<double> owed(static_cast<double>(moved_) /
                                           static_cast<double>(bytesPerSecond_));
  const auto due =
      paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(owed);
  const auto now = clock_->now();
  if (due > now) wait(due - now);
}

// Carries out a stall that has not happened yet because the halfway point was never reached. After
// a stall in advanced this does nothing.
void CKTransfer::finish() {
  if (!stall_) return;
  wait(*stall_);
  stall_.reset();
}

// A stop request ends the wait and not the transfer: nothing is returned, and the copy loop
// carries on.
void CKTransfer::wait(std::chrono::steady_clock::duration duration) {
  clock_->waitFor(duration, stop_);
}

std::size_t CKCopyBufferSize(std::int64_t expected) {
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(expected, static_cast<std::int64_t>(CKTransfer::kChunkSize),
                               static_cast<std::int64_t>(CKTransfer::kLargestChunk)));
}

CKCopyResult CKCopyInChunks(const CKChunkReader& read, const CKChunkWriter& write,
                            CKTransferDirection direction, std::int64_t expected,
                            CKTransfer& transfer) {
  const std::size_t capacity = CKCopyBufferSize(expected);
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  const std::span<std::uint8_t> chunk(buffer.get(), capacity);
  CKCopyResult result;
  while (true) {
    // The chunk size follows the transfer's total, which may differ from this copy's expected
    // size, so it is capped to the buffer.
    const auto count = read(chunk.first(std::min(capacity, transfer.nextChunkSize())));
    // errno is stored at once, before another call can change it. The byte count covers only
    // chunks that were fully written.
    if (!count) return {result.bytes, CKCopyResult::Failure::Read, errno};
    if (*count == 0) return result;
    if (!write(chunk.first(*count))) {
      return {result.bytes, CKCopyResult::Failure::Write, errno};
    }
    result.bytes += static_cast<std::int64_t>(*count);
    // A source longer than expected raises the expected size with it: 130 bytes copied of 100
    // expected are reported as 130 of 130.
    transfer.advanced(direction, static_cast<std::int64_t>(*count), result.bytes,
                      std::max(expected, result.bytes));
  }
}

// The reader keeps a reference, so the file must outlive it.
CKChunkReader CKReadFrom(const CKFileDescriptor& file) {
  return [&file](std::span<std::uint8_t> buffer) { return file.read(buffer); };
}

void CKReportMoved(CKTransfer& transfer, CKTransferDirection direction, std::int64_t bytes) {
  std::int64_t done = 0;
  while (done < bytes) {
    // The need for chunks is checked anew each round, because a finished stall can end it, and the
    // rest then goes as one piece. If chunks are 100 bytes, 250 bytes are reported as 100, 200 and
    // 250.
    const auto piece =
        transfer.movesInChunks()
            ? std::min(bytes - done, static_cast<std::int64_t>(transfer.nextChunkSize()))
            : bytes - done;
    done += piece;
    transfer.advanced(direction, piece, done, bytes);
  }
}
