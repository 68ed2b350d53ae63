#pragma once
// The app's link to the engine's UnitySendMessage. The executable starts without the engine
// present, so the function is looked up when the engine bundle loads, not at link time.

namespace engine_link {

using SendMessageFunction = void (*)(const char* object, const char* method, const char* text);

// Binds the function messages go to; nullptr unbinds (messages are then dropped).
void bindSendMessage(SendMessageFunction function);
// Sends through the bound function.
void sendMessage(const char* object, const char* method, const char* text);

}  // namespace engine_link
