/*
 * Checks what the app hands to its engine when it loads it and when it sends a completion message.
 * The fake engine is a framework in the main bundle, so its log is reached by looking up a
 * function by name in the loaded library. Each test starts from a cleared log, calls the app's own
 * functions and then reads what arrived.
 */
#include <Foundation/NSBundle.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "shell/CompletionMessage.h"
#include "shell/LoadUnityFramework.h"
#include "tests/shell/FakeEngine.h"

namespace {

std::string engineBundlePath() {
  return NSBundle::mainBundle()->bundlePath() + "/Frameworks/UnityFramework.framework";
}

FakeEngineLog& fakeLog() {
  auto bundle = NSBundle::bundleWithPath(engineBundlePath());
  bundle->load();
  auto function =
      reinterpret_cast<FakeEngineLogFunction>(bundle->functionPointerForName("fakeEngineLog"));
  return *function();
}

class StartUp : public testing::Test {
 protected:
  // The library and its log outlive a single test, so counts would add up without this. Fetching
  // the log also loads the bundle.
  void SetUp() override { fakeLog() = FakeEngineLog{}; }
};

}  // namespace

TEST_F(StartUp, LoadsTheEngineAndPassesTheExecutablesOwnElfHeader) {
  auto ufw = loadUnityFramework();
  ASSERT_NE(ufw, nullptr);
  EXPECT_EQ(fakeLog().setExecuteHeaderCalls, 1);
  const auto* header = static_cast<const unsigned char*>(fakeLog().executeHeader);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(std::memcmp(header, ELFMAG, SELFMAG), 0);
  // It is this executable's own image, not some library's.
  Dl_info info{};
  ASSERT_NE(dladdr(fakeLog().executeHeader, &info), 0);
  // dladdr reports where the image holding the address begins; equality means the pointer is the
  // image's very start.
  EXPECT_EQ(info.dli_fbase, fakeLog().executeHeader);
  EXPECT_EQ(std::string(info.dli_fname).find("UnityFramework"), std::string::npos);
}

TEST_F(StartUp, AnAlreadyLoadedEngineIsUsedAsIs) {
  ASSERT_TRUE(NSBundle::bundleWithPath(engineBundlePath())->load());
  auto first = loadUnityFramework();
  auto second = loadUnityFramework();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // The fake has no app controller by default, so each of the two loads passes the header.
  EXPECT_EQ(fakeLog().setExecuteHeaderCalls, 2);
}

TEST_F(StartUp, NoHeaderIsPassedWhenTheEngineHasAnAppController) {
  fakeLog().hasAppController = true;
  ASSERT_NE(loadUnityFramework(), nullptr);
  EXPECT_EQ(fakeLog().setExecuteHeaderCalls, 0);
}

TEST_F(StartUp, CompletionMessageGoesToTheEngineWithAnEmptyText) {
  ASSERT_NE(loadUnityFramework(), nullptr);
  sendCompletionMessage("CloudSave");
  EXPECT_EQ(fakeLog().messages, 1);
  EXPECT_STREQ(fakeLog().lastObject, "CloudSave");
  EXPECT_STREQ(fakeLog().lastMethod, "OnTaskCompleted");
  EXPECT_STREQ(fakeLog().lastText, "");
}
