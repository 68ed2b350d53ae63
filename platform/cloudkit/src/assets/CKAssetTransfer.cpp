#include "assets/CKAssetTransfer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "assets/CKFileDescriptor.h"

CKTransfer::CKTransfer(std::shared_ptr<const CKTransferObserver> observer,
                       std::int64_t bytesPerSecond, std::optional<std::chrono::milliseconds> stall,
                       std::stop_token stop)
    : observer_(std::move(observer)),
      bytesPerSecond_(bytesPerSecond),
      stall_(stall),
      stop_(std::move(stop)),
      paceStart_(std::chrono::steady_clock::now()) {}

CKTransfer::CKTransfer(const Settings& settings)
    : CKTransfer(settings.observer, settings.bytesPerSecond, std::nullopt, std::stop_token()) {}

bool CKTransfer::movesInChunks() const {
  return (observer_ && *observer_) || bytesPerSecond_ > 0 || stall_.has_value();
}

std::size_t CKTransfer::nextChunkSize() const {
  const std::int64_t half = total_ / 2;
  if (stall_ && moved_ < half) {
    return static_cast<std::size_t>(std::min<std::int64_t>(half - moved_, kChunkSize));
  }
  return kChunkSize;
}

void CKTransfer::advanced(CKTransferDirection direction, std::int64_t chunkBytes,
                          std::int64_t assetDone, std::int64_t assetExpected) {
  if (observer_ && *observer_) (*observer_)(direction, assetDone, assetExpected);
  moved_ += chunkBytes;
  pace();
  if (stall_ && total_ / 2 > 0 && moved_ >= total_ / 2) {
    const auto stalledAt = std::chrono::steady_clock::now();
    wait(*stall_);
    stall_.reset();
    // The halt is not bandwidth the transfer may make up for afterwards.
    paceStart_ += std::chrono::steady_clock::now() - stalledAt;
  }
}

void CKTransfer::pace() {
  if (bytesPerSecond_ <= 0) return;
  const std::chrono::duration<double> owed(static_cast<double>(moved_) /
                                           static_cast<double>(bytesPerSecond_));
  const auto due =
      paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(owed);
  const auto now = std::chrono::steady_clock::now();
  if (due > now) wait(due - now);
}

void CKTransfer::finish() {
  if (!stall_) return;
  wait(*stall_);
  stall_.reset();
}

void CKTransfer::wait(std::chrono::steady_clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop_, duration, [] { return false; });
}

CKCopyResult CKCopyInChunks(const CKChunkReader& read, const CKChunkWriter& write,
                            CKTransferDirection direction, std::int64_t expected,
                            CKTransfer& transfer) {
  std::vector<std::uint8_t> chunk(CKTransfer::kChunkSize);
  CKCopyResult result;
  while (true) {
    const auto count = read(std::span(chunk).first(transfer.nextChunkSize()));
    if (!count) return {result.bytes, CKCopyResult::Failure::Read, errno};
    if (*count == 0) return result;
    if (!write(std::span(chunk).first(*count))) {
      return {result.bytes, CKCopyResult::Failure::Write, errno};
    }
    result.bytes += static_cast<std::int64_t>(*count);
    transfer.advanced(direction, static_cast<std::int64_t>(*count), result.bytes,
                      std::max(expected, result.bytes));
  }
}

CKChunkReader CKReadFrom(const CKFileDescriptor& file) {
  return [&file](std::span<std::uint8_t> buffer) { return file.read(buffer); };
}
