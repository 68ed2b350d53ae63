#pragma once

#include <string>

// Tells the engine object `engineObjectName` that its save request has ended: the message
// "OnTaskCompleted" with an empty text, sent from the calling thread.
void sendCompletionMessage(const std::string& engineObjectName);
