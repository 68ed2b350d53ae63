/*
 * Keeps one table of receivers by name and passes each message to the one registered. Every entry
 * point demands the main thread first, so the table needs no lock.
 */
#include "GameObjects.h"

#include <UIKit/UIApplication.h>

#include <map>

namespace {
std::map<std::string, GameObjectReceiver>& gameObjects() {
  // Built on first use, so it is ready even during static initialization.
  static std::map<std::string, GameObjectReceiver> objects;
  return objects;
}
}  // namespace

void registerGameObject(const std::string& name, GameObjectReceiver receiver) {
  UIKitRequireMainThread("registerGameObject");
  // Registering a name again replaces its receiver.
  gameObjects()[name] = std::move(receiver);
}

void unregisterGameObject(const std::string& name) {
  UIKitRequireMainThread("unregisterGameObject");
  gameObjects().erase(name);
}

void deliverToGameObject(const std::string& name, const std::string& method,
                         const std::string& text) {
  UIKitRequireMainThread("deliverToGameObject");
  auto found = gameObjects().find(name);
  if (found == gameObjects().end()) return;
  // A copy: the receiver may unregister itself.
  GameObjectReceiver receiver = found->second;
  receiver(method, text);
}
