#pragma once
// The queue object behind dispatch_queue_t. Internal to the dispatch library.

#include <dispatch/dispatch.h>

#include <asio.hpp>
#include <memory>
#include <string>

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { main, global, serial };

  DispatchQueue(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {}
  virtual ~DispatchQueue() = default;
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }
  // Schedules `block`; it runs with this queue marked as the thread's current queue.
  virtual void post(dispatch_block_t block) = 0;

 protected:
  static void runAsCurrent(const std::shared_ptr<DispatchQueue>& queue, dispatch_block_t& block);

 private:
  std::string label_;
  Kind kind_;
};

namespace dispatch_internal {
// The main queue's loop; only the main thread runs it.
asio::io_context& mainContext();
// The pool every global and serial queue, and every timer, runs on.
asio::thread_pool& sharedPool();
}  // namespace dispatch_internal
