#pragma once
// The interface of the game engine framework, as the app sees it. The framework is a shared
// library in GameShell.app/Frameworks/UnityFramework.framework; its principal class hands
// out the one engine instance.

#include <Foundation/NSObject.h>

#include <memory>

class UnityFramework : public NSObject {
 public:
  // The engine's application controller, or nullptr while there is none.
  virtual std::shared_ptr<NSObject> appController() const = 0;
  // The host executable's own image header.
  virtual void setExecuteHeader(const void* header) = 0;
  // Runs the application's main loop on the calling (main) thread until the app ends.
  virtual int runUIApplicationMainWithArgc(int argc, char** argv) = 0;
};

// The principal class of the engine bundle.
class UnityFrameworkClass : public NSClass {
 public:
  virtual std::shared_ptr<UnityFramework> getInstance() const = 0;
};

// Exported by the framework: delivers METHOD with TEXT to the game object named OBJECT on the
// main thread. Callable from any thread; returns without waiting.
extern "C" __attribute__((visibility("default"))) void UnitySendMessage(const char* object,
                                                                        const char* method,
                                                                        const char* text);
