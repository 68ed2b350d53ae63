/*
 * Passes the completion notice through engine_link, which drops it while unbound.
 */
#include "shell/CompletionMessage.h"

#include "shell/EngineMessaging.h"

void sendCompletionMessage(const std::string& engineObjectName) {
  engine_link::sendMessage(engineObjectName.c_str(), "OnTaskCompleted", "");
}
