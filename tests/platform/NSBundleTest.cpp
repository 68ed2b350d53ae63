/*
 * Opens bundles by path and checks that a path with nothing there gives null, that a folder
 * without an executable gives a bundle that will not load, and that a loaded bundle hands out its
 * principal class and its exported functions.
 */
#include <Foundation/NSBundle.h>
#include <gtest/gtest.h>

#include <filesystem>

TEST(NSBundle, MainBundleIsTheFolderOfTheRunningExecutable) {
  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(NSBundle::mainBundle()->bundlePath(), executable.parent_path().string());
}

TEST(NSBundle, BundleWithPathYieldsNoneWhereNothingIs) {
  EXPECT_EQ(NSBundle::bundleWithPath("/nonexistent/Nothing.framework"), nullptr);
  EXPECT_EQ(NSBundle::bundleWithPath(""), nullptr);
}

TEST(NSBundle, LoadsOnceAndFindsThePrincipalClassAndFunctions) {
  auto bundle = NSBundle::bundleWithPath(TEST_BUNDLE_DIR);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("NSPrincipalClass"), "TestPrincipal");
  EXPECT_TRUE(bundle->load());
  EXPECT_TRUE(bundle->isLoaded());
  // A second lookup of the same path reports loaded without a load call of its own, so the loaded
  // state is not tied to the object that loaded it.
  EXPECT_TRUE(NSBundle::bundleWithPath(TEST_BUNDLE_DIR)->isLoaded());
  auto principal = bundle->principalClass();
  ASSERT_NE(principal, nullptr);
  EXPECT_EQ(principal->name(), "TestPrincipal");
  EXPECT_NE(principal->newInstance(), nullptr);
  using Answer = int (*)();
  auto answer = reinterpret_cast<Answer>(bundle->functionPointerForName("TestFrameworkAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
}

TEST(NSBundle, ABundleWithoutAnExecutableDoesNotLoad) {
  const auto dir = std::filesystem::temp_directory_path() / "gameshell-empty.framework";
  // The folder has to exist, or bundleWithPath would return null and there would be no bundle to
  // try loading.
  std::filesystem::create_directories(dir);
  auto bundle = NSBundle::bundleWithPath(dir.string());
  ASSERT_NE(bundle, nullptr);
  EXPECT_FALSE(bundle->isLoaded());
  EXPECT_FALSE(bundle->load());
  EXPECT_EQ(bundle->principalClass(), nullptr);
  std::filesystem::remove_all(dir);
}
