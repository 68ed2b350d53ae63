#pragma once
// Stands in for the engine in unit tests: records every message the system sends, and the
// outcome the app hands over for its object at that moment, as a game would read it.

#include <Foundation/NSThread.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/EngineMessaging.h"
#include "sync/SaveGameCloudRequests.h"

struct EngineMessage {
  std::string object;
  std::string method;
  std::string text;
  bool onMainThread = false;
  std::thread::id thread;
  std::optional<std::string> outcome;  // CopySaveGameRequestOutcome(object) when it came
};

class RecordingEngine {
 public:
  RecordingEngine() {
    std::lock_guard lock(mutex());
    current() = this;
    engine_link::bindSendMessage(&RecordingEngine::receive);
  }
  RecordingEngine(const RecordingEngine&) = delete;
  RecordingEngine& operator=(const RecordingEngine&) = delete;
  ~RecordingEngine() {
    std::lock_guard lock(mutex());
    engine_link::bindSendMessage(nullptr);
    current() = nullptr;
  }

  std::vector<EngineMessage> messages() const {
    std::lock_guard lock(mutex());
    return messages_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex());
    return messages_.size();
  }
  std::size_t countTo(const std::string& object) const {
    std::lock_guard lock(mutex());
    return static_cast<std::size_t>(std::count_if(
        messages_.begin(), messages_.end(), [&](const auto& m) { return m.object == object; }));
  }

  // Plays the main thread until `n` messages have arrived; false on timeout.
  bool waitForMessages(std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return dispatch_main_run_until_for([&] { return count() >= n; }, timeout);
  }

 private:
  static void receive(const char* object, const char* method, const char* text) {
    const std::unique_ptr<char, decltype(&std::free)> outcome(CopySaveGameRequestOutcome(object),
                                                              &std::free);
    std::lock_guard lock(mutex());
    if (current() == nullptr) return;
    current()->messages_.push_back(
        {object, method, text, NSThread::isMainThread(), std::this_thread::get_id(),
         outcome ? std::optional<std::string>(outcome.get()) : std::nullopt});
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static RecordingEngine*& current() {
    static RecordingEngine* engine = nullptr;
    return engine;
  }

  std::vector<EngineMessage> messages_;
};
