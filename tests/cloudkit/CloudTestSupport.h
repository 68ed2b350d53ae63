#pragma once
// Helpers of the cloud store tests: temporary folders, files, and waiting for handlers.

#include <CloudKit/CloudKit.h>
#include <Foundation/NSData.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assets/CKFileDescriptor.h"
#include "tests/support/TemporaryDirectory.h"

namespace cloud_test {

inline constexpr auto kTimeout = std::chrono::seconds(20);

inline NSData bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

inline NSData patternBytes(std::size_t size) {
  NSData bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

inline void writeFile(const std::filesystem::path& path, const NSData& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Copies the asset out into a new file in `folder`, as a download does; its bytes or the error.
inline std::pair<std::optional<NSData>, NSErrorOrNil> copyOut(const CKAsset& asset,
                                                              const std::filesystem::path& folder) {
  static std::atomic<int> copies{0};
  const auto path = folder / ("copy-" + std::to_string(++copies));
  NSErrorOrNil error;
  {
    const auto file = CKFileDescriptor::createExclusive(path);
    if (!file.valid()) return {std::nullopt, NSError::posixError(errno, "cannot make a copy")};
    error = asset.writeContentsTo(file.get());
  }
  if (error) return {std::nullopt, error};
  return {NSDataWithContentsOfURL(path), std::nullopt};
}

// What a completion handler was called with, and where.
template <class Value>
struct HandlerCall {
  Value value;
  NSErrorOrNil error;
  bool onMainThread = false;
  std::thread::id thread;
};

// Collects the calls of handlers and waits for them.
template <class Value>
class HandlerCalls {
 public:
  void record(Value value, NSErrorOrNil error) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(value), std::move(error), dispatch_is_main_thread(),
                      std::this_thread::get_id()});
    arrived_.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kTimeout, [&] { return calls_.size() >= count; });
  }
  std::vector<HandlerCall<Value>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // The one call, once it has come.
  HandlerCall<Value> only() {
    EXPECT_TRUE(waitFor(1)) << "the handler was not called";
    auto all = calls();
    EXPECT_EQ(all.size(), 1U);
    return all.empty() ? HandlerCall<Value>{} : all.front();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<HandlerCall<Value>> calls_;
};

// Waits until `done()` holds, checking now and then; false on timeout.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = kTimeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::shared_ptr<CKQuery> fileNameQuery(const std::string& type, const std::string& name) {
  return CKQuery::initWithRecordType(type,
                                     NSPredicate::predicateWithFormat("fileName == %@", name));
}

}  // namespace cloud_test
