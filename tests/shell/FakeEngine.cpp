// An engine that records what the app asks of it.

#include "FakeEngine.h"

#include <UnityFramework/UnityFramework.h>

#include <cstring>

namespace {

// The engine's methods and UnitySendMessage write here, and the tests read and reset it through
// the pointer from fakeEngineLog().
FakeEngineLog engineLog;

class FakeEngine final : public UnityFramework {
 public:
  std::shared_ptr<NSObject> appController() const override {
    return engineLog.hasAppController ? std::make_shared<NSObject>() : nullptr;
  }
  void setExecuteHeader(const void* header) override {
    ++engineLog.setExecuteHeaderCalls;
    engineLog.executeHeader = header;
  }
  int runUIApplicationMainWithArgc(int argc, char** argv) override {
    ++engineLog.runCalls;
    engineLog.runArgc = argc;
    engineLog.runArgv = argv;
    return 7;
  }
};

class FakePrincipal final : public UnityFrameworkClass {
 public:
  std::string_view name() const override { return "UnityFramework"; }
  std::shared_ptr<NSObject> newInstance() const override { return getInstance(); }
  // The static makes each call return the same engine, so tests can compare the pointers of two
  // loads.
  std::shared_ptr<UnityFramework> getInstance() const override {
    static const auto engine = std::make_shared<FakeEngine>();
    return engine;
  }
};

// Its constructor runs when the library is loaded, which registers the class before anyone asks
// the bundle for it.
const struct Registration {
  Registration() { NSRegisterClass(std::make_shared<FakePrincipal>()); }
} registration;

// Copies at most 63 characters. The last byte is never written and keeps its initial zero, so the
// text stays terminated.
void copyText(char (&to)[64], const char* from) {
  std::strncpy(to, from != nullptr ? from : "(null)", sizeof to - 1);
}

}  // namespace

// C linkage keeps the name unmangled for the lookup by name.
extern "C" FakeEngineLog* fakeEngineLog() {
  return &engineLog;
}

extern "C" void UnitySendMessage(const char* object, const char* method, const char* text) {
  ++engineLog.messages;
  copyText(engineLog.lastObject, object);
  copyText(engineLog.lastMethod, method);
  copyText(engineLog.lastText, text);
}
