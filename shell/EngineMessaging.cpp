/*
 * Keeps the engine's message function in one atomic pointer, so binding and sending may happen on
 * different threads.
 */
#include "shell/EngineMessaging.h"

#include <atomic>

namespace engine_link {
namespace {
std::atomic<SendMessageFunction> boundFunction{nullptr};
}

void bindSendMessage(SendMessageFunction function) {
  boundFunction.store(function);
}

void sendMessage(const char* object, const char* method, const char* text) {
  // Loaded once: an unbind in between cannot make the tested pointer null before the call.
  if (SendMessageFunction function = boundFunction.load()) function(object, method, text);
}

}  // namespace engine_link
