#include "shell/LoadUnityFramework.h"

#include <Foundation/NSBundle.h>
#include <elf.h>
#include <link.h>

#include "shell/EngineMessaging.h"

// The executable's own ELF header, placed by the linker: our counterpart of the image header.
extern "C" const ElfW(Ehdr) __ehdr_start;  // NOLINT(bugprone-reserved-identifier)

std::shared_ptr<UnityFramework> loadUnityFramework() {
  std::string bundlePath = NSBundle::mainBundle()->bundlePath();
  bundlePath += "/Frameworks/UnityFramework.framework";

  auto bundle = NSBundle::bundleWithPath(bundlePath);
  if (!bundle) return nullptr;
  if (!bundle->isLoaded()) bundle->load();

  auto principalClass = std::dynamic_pointer_cast<UnityFrameworkClass>(bundle->principalClass());
  if (!principalClass) return nullptr;
  auto ufw = principalClass->getInstance();
  if (!ufw) return nullptr;

  // Linking to the engine happens here rather than at build time, so that the app still
  // starts when the engine is missing.
  engine_link::bindSendMessage(reinterpret_cast<engine_link::SendMessageFunction>(
      bundle->functionPointerForName("UnitySendMessage")));

  if (!ufw->appController()) ufw->setExecuteHeader(&__ehdr_start);
  return ufw;
}
