// The engine's one entry for native code: a message to a named game object.

#include <UnityFramework/UnityFramework.h>
#include <dispatch/dispatch.h>

#include <cstdio>
#include <string>

#include "GameObjects.h"

extern "C" void UnitySendMessage(const char* object, const char* method, const char* text) {
  // The strings belong to the caller: copy them before returning.
  std::string objectName = object != nullptr ? object : "";
  std::string methodName = method != nullptr ? method : "";
  std::string messageText = text != nullptr ? text : "";
  dispatch_async(dispatch_get_main_queue(),
                 [objectName = std::move(objectName), methodName = std::move(methodName),
                  messageText = std::move(messageText)] {
                   std::printf("UnitySendMessage(\"%s\", \"%s\", \"%s\")\n", objectName.c_str(),
                               methodName.c_str(), messageText.c_str());
                   std::fflush(stdout);
                   deliverToGameObject(objectName, methodName, messageText);
                 });
}
