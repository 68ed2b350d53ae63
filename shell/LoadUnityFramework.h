#pragma once

#include <UnityFramework/UnityFramework.h>

#include <memory>

// Loads the engine framework from the app bundle and returns its instance, or nullptr when
// the engine cannot be reached.
std::shared_ptr<UnityFramework> loadUnityFramework();
