// The app installed without the server store's library: the embedded store never needs it,
// and a server URL makes each request fail as with any unusable store, naming the file the
// app looked for beside its own libCloudKit.so. No crash, and nothing else is loaded instead.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

constexpr const char* kPassword = "s3cr3t";

class ServerLibraryMissingTest : public ::testing::Test {
 protected:
  // A bundle like the build's, whose lib folder holds every library but the server store's.
  // The executable is a copy (its $ORIGIN is where the file really is); the rest are links.
  void SetUp() override {
    const std::filesystem::path built(GAMESHELL_APP_EXECUTABLE);
    const auto app = install_.path() / "GameShell.app";
    std::filesystem::create_directories(app);
    std::filesystem::copy_file(built, app / "GameShell");
    for (const auto* part : {"Info.json", "Entitlements.json", "Frameworks"}) {
      std::filesystem::create_symlink(built.parent_path() / part, app / part);
    }
    std::filesystem::create_directories(install_.path() / "lib");
    for (const auto& library :
         std::filesystem::directory_iterator(std::filesystem::path(GAMESHELL_BUILD_DIR) / "lib")) {
      if (library.path().filename() == "libCloudKitServer.so") continue;
      std::filesystem::create_symlink(library.path(),
                                      install_.path() / "lib" / library.path().filename());
    }
    writeFile(saves_ / "save.dat", "abc");
    writeFile(saves_ / "save.png", "shot");
  }

  ProcessResult upload(const std::map<std::string, std::string>& environment) const {
    ProcessOptions options;
    options.environment = environment;
    if (!environment.contains("GAMESHELL_CLOUD_URL")) {
      options.unsetEnvironment.emplace_back("GAMESHELL_CLOUD_URL");
    }
    setCloudFaults(options, "");
    return runProcess({(install_.path() / "GameShell.app" / "GameShell").string(), "upload",
                       saves_.path().string(), "save.dat", "save.png"},
                      options);
  }

  TemporaryDirectory install_{"gameshell-e2e-install"};
  TemporaryDirectory saves_{"gameshell-e2e-saves"};
  TemporaryDirectory cloud_{"gameshell-e2e-cloud"};
};

TEST_F(ServerLibraryMissingTest, ServerUrlFailsTheRequestNamingTheLibrary) {
  const auto result = upload(
      {{"GAMESHELL_CLOUD_URL", std::string("postgresql://player:") + kPassword + "@127.0.0.1:1/"}});
  EXPECT_EQ(result.signal, 0) << result.err;
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const auto missing =
      (install_.path() / "GameShell.app" / ".." / "lib" / "libCloudKitServer.so").string();
  EXPECT_NE(result.err.find("upload: failed at saveGameLookup: The cloud server store cannot be "
                            "used: " +
                            missing + " cannot be loaded: "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("No such file"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("alert \"Query Error\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("UnitySendMessage(\"CloudSave\", \"OnTaskCompleted\", \"\")"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.err.find(kPassword), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find(kPassword), std::string::npos) << result.out;
}

TEST_F(ServerLibraryMissingTest, EmbeddedStoreDoesNotNeedIt) {
  const auto result = upload({{"GAMESHELL_CLOUD_DIR", (cloud_ / "store").string()},
                              {"GAMESHELL_CLOUD_ACCOUNT", "player"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("upload: stored save.dat and save.png"), std::string::npos)
      << result.err;
}

}  // namespace
