#pragma once
// How one operation moves asset bytes: in chunks, at most at the configured bandwidth,
// telling the database's observer of each chunk once it has gone through that limit, and
// halting halfway when a fault rule says so. Waits happen on the operation's own thread and
// end early when it is asked to stop.

#include <CloudKit/CKDatabase.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

class CKFileDescriptor;

// The time a transfer paces itself by, and its way of waiting; tests put a clock of their own.
class CKTransferClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~CKTransferClock() = default;
  virtual TimePoint now() const = 0;
  // Returns after `duration`, or earlier once `stop` is requested.
  virtual void waitFor(Duration duration, const std::stop_token& stop) const = 0;

  // The monotonic clock, waiting on a condition variable.
  static std::shared_ptr<const CKTransferClock> steady();
};

class CKTransfer {
 public:
  // A chunk is about this share of the whole, so that a bar moves in steps under 1 %, but no
  // smaller than kChunkSize nor larger than kLargestChunk: a large file's copy makes few calls.
  static constexpr std::int64_t kChunksPerTransfer = 128;
  static constexpr std::size_t kChunkSize = std::size_t{64} * 1024;
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 20U;
  // With a bandwidth limit a chunk holds at most this share of a second's bytes, so that the
  // observer hears of the transfer several times a second.
  static constexpr std::int64_t kReportsPerSecond = 8;

  CKTransfer(std::shared_ptr<const CKTransferObserver> observer, std::int64_t bytesPerSecond,
             std::optional<std::chrono::milliseconds> stall, std::stop_token stop,
             std::shared_ptr<const CKTransferClock> clock = CKTransferClock::steady());

  // What a transfer made later for the same operation needs, such as the copy of a queried
  // asset that its handler asks for: the observer and the bandwidth (no stall, no stop).
  struct Settings {
    std::shared_ptr<const CKTransferObserver> observer;
    std::int64_t bytesPerSecond = 0;
  };
  explicit CKTransfer(const Settings& settings);
  Settings settings() const { return {observer_, bytesPerSecond_}; }

  // Whether bytes must move in pieces of nextChunkSize(): someone watches, or a bandwidth
  // limit or a stall applies. Otherwise a copy may take any size of piece.
  bool movesInChunks() const;

  // The bytes the whole operation will move, so that a stall can come halfway.
  void expectTotal(std::int64_t bytes) { total_ = bytes; }
  // After each chunk of one asset has been copied: waits until the bandwidth allows those
  // bytes, then reports them, then stalls once half has been moved.
  void advanced(CKTransferDirection direction, std::int64_t chunkBytes, std::int64_t assetDone,
                std::int64_t assetExpected);
  // How much the next chunk may hold: a few reports' worth at the bandwidth limit, and no more
  // than a pending stall leaves before halfway.
  std::size_t nextChunkSize() const;
  // At the end of the operation: a stall that found no halfway point (nothing moved) now.
  void finish();

 private:
  void pace();
  void wait(std::chrono::steady_clock::duration duration);

  std::shared_ptr<const CKTransferClock> clock_;
  std::shared_ptr<const CKTransferObserver> observer_;
  std::int64_t bytesPerSecond_;
  std::optional<std::chrono::milliseconds> stall_;
  std::stop_token stop_;
  std::int64_t total_ = 0;
  std::int64_t moved_ = 0;
  std::chrono::steady_clock::time_point paceStart_;
};

// The buffer a copy of an asset of `expected` bytes moves them through: no larger than the asset
// (nor than kLargestChunk), so that a small asset's copy does not touch a megabyte of memory,
// and no smaller than kChunkSize, so that a file that grew meanwhile is still read in pieces.
std::size_t CKCopyBufferSize(std::int64_t expected);

using CKChunkReader = std::function<std::optional<std::size_t>(std::span<std::uint8_t>)>;
using CKChunkWriter = std::function<bool(std::span<const std::uint8_t>)>;

struct CKCopyResult {
  enum class Failure { None, Read, Write };
  std::int64_t bytes = 0;
  Failure failure = Failure::None;
  int errnoValue = 0;
};

// Copies everything `read` yields to `write`, chunk by chunk, through `transfer`.
CKCopyResult CKCopyInChunks(const CKChunkReader& read, const CKChunkWriter& write,
                            CKTransferDirection direction, std::int64_t expected,
                            CKTransfer& transfer);

CKChunkReader CKReadFrom(const CKFileDescriptor& file);

// Reports `bytes` of one asset that its store holds already (staged as they were read) as if
// they moved now: in chunks, through the bandwidth limit, the reports and a stall.
void CKReportMoved(CKTransfer& transfer, CKTransferDirection direction, std::int64_t bytes);
