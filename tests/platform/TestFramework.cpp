// A tiny bundle for the loader tests: registers its principal class when it is loaded.
#include <Foundation/NSObject.h>

namespace {
class TestPrincipal : public NSObject {};
const NSClassRegistration<TestPrincipal> registration("TestPrincipal");
}  // namespace

extern "C" int TestFrameworkAnswer() {
  return 42;
}
