#pragma once
// The game's named objects, the receivers of UnitySendMessage. Main thread only.

#include <functional>
#include <string>

using GameObjectReceiver = std::function<void(const std::string& method, const std::string& text)>;

void registerGameObject(const std::string& name, GameObjectReceiver receiver);
void unregisterGameObject(const std::string& name);
// Hands the message to the object of that name; nothing happens when there is none.
void deliverToGameObject(const std::string& name, const std::string& method,
                         const std::string& text);
