// `cmake --install` into a temporary prefix, as a user installs: the tools land on the
// prefix's bin/, run from there and find their libraries in the installed tree (also once
// the tree is moved), and bash completes both.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto installed = runProcess(
        {GAMESHELL_CMAKE_COMMAND, "--install", GAMESHELL_BUILD_DIR, "--prefix", prefix().string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  }

  fs::path prefix() const { return folder_ / "prefix"; }

  // Runs an installed program with nothing of the build folder in its environment.
  ProcessResult run(std::vector<std::string> argv) const {
    ProcessOptions options;
    options.environment = {{"GAMESHELL_CLOUD_DIR", (folder_ / "cloud").string()},
                           {"GAMESHELL_CLOUD_ACCOUNT", "player"}};
    options.unsetEnvironment = {"LD_LIBRARY_PATH", "GAMESHELL_CLOUD_FAULTS",
                                "GAMESHELL_CLOUD_BANDWIDTH", "GAMESHELL_CLOUD_URL"};
    options.workingDirectory = folder_.path().string();
    return runProcess(argv, options);
  }

  // What bash completes for `words`, the last one being completed, with the installed script.
  std::string complete(const fs::path& root, const std::string& words) const {
    const std::string script =
        "source '" + (root / "share/bash-completion/completions/cloudctl").string() +
        "'; COMP_WORDS=(" + words +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _gameshell_complete; echo \"${COMPREPLY[*]}\"";
    const auto result = run({"/bin/bash", "-c", script});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  }

  // Uploads with the installed app and lists with the installed cloudctl.
  void expectAnUploadToBeListed(const fs::path& root) const {
    const auto game = folder_ / "game";
    fs::create_directories(game);
    writeFile(game / "save.dat", "a save of " + root.string());
    writeFile(game / "shot.ppm", "its screenshot");
    const auto upload =
        run({(root / "bin/GameShell").string(), "upload", game.string(), "save.dat", "shot.ppm"});
    EXPECT_EQ(upload.exitCode, 0) << upload.err;
    const auto listed = run({(root / "bin/cloudctl").string(), "list", "--name", "save.dat"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("\"fileName\":\"save.dat\""), std::string::npos) << listed.out;
  }

  TemporaryDirectory folder_{"gameshell-install"};
};

TEST_F(InstallTest, PutsTheToolsOnBinAndTheBundleUnderLib) {
  for (const char* file :
       {"bin/GameShell", "bin/cloudctl", "bin/gameshell-cloud-server",
        "lib/gameshell/GameShell.app/GameShell", "lib/gameshell/GameShell.app/Info.json",
        "lib/gameshell/GameShell.app/Entitlements.json",
        "lib/gameshell/GameShell.app/Frameworks/UnityFramework.framework/"
        "UnityFramework",
        "lib/gameshell/cloudctl", "lib/gameshell/lib/libCloudKit.so",
        "lib/gameshell/lib/libCloudKitServer.so", "share/bash-completion/completions/GameShell",
        "share/bash-completion/completions/cloudctl"}) {
    EXPECT_TRUE(fs::exists(prefix() / file)) << file;
  }
  // The server script runs from there: without arguments it says how to call it.
  const auto server = run({(prefix() / "bin/gameshell-cloud-server").string()});
  EXPECT_EQ(server.exitCode, 2) << server.err;
  EXPECT_NE(server.err.find("start DIR"), std::string::npos) << server.err;
  // Its helper came along: a command that needs it gets past the usage check.
  EXPECT_TRUE(fs::exists(prefix() / "lib/gameshell/scripts/lib/replicated-server.sh"));
  const auto status = run({(prefix() / "bin/gameshell-cloud-server").string(), "status",
                           (folder_ / "no-server").string()});
  EXPECT_EQ(status.exitCode, 1) << status.err;
  EXPECT_NE(status.err.find("no server in"), std::string::npos) << status.err;
}

TEST_F(InstallTest, TheInstalledToolsRunAndFindTheirLibrariesInTheInstalledTree) {
  EXPECT_EQ(run({(prefix() / "bin/GameShell").string(), "--version"}).out,
            std::string("GameShell ") + GAMESHELL_VERSION + "\n");
  EXPECT_EQ(run({(prefix() / "bin/cloudctl").string(), "--version"}).out,
            std::string("cloudctl (GameShell) ") + GAMESHELL_VERSION + "\n");
  const auto serveHelp = run({(prefix() / "bin/cloudctl").string(), "serve", "--help"});
  EXPECT_EQ(serveHelp.exitCode, 0) << serveHelp.err;
  EXPECT_NE(serveHelp.out.find("--port"), std::string::npos) << serveHelp.out;
  expectAnUploadToBeListed(prefix());

  // Each of our libraries resolves inside the prefix, never in the build folder.
  const std::regex ours(
      R"((lib(CloudKit|CloudKitServer|Foundation|UIKit|dispatch|CommonCrypto)\.so) => (\S+))");
  for (const char* file :
       {"lib/gameshell/GameShell.app/GameShell", "lib/gameshell/cloudctl",
        "lib/gameshell/GameShell.app/Frameworks/UnityFramework.framework/UnityFramework",
        "lib/gameshell/lib/libCloudKitServer.so"}) {
    const auto linked = run({"/usr/bin/ldd", (prefix() / file).string()});
    ASSERT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_EQ(linked.out.find("not found"), std::string::npos) << file << ":\n" << linked.out;
    int found = 0;
    for (auto match = std::sregex_iterator(linked.out.begin(), linked.out.end(), ours);
         match != std::sregex_iterator(); ++match, ++found) {
      const auto resolved = fs::weakly_canonical((*match)[3].str());
      EXPECT_EQ(resolved, fs::weakly_canonical(prefix() / "lib/gameshell/lib" / (*match)[1].str()))
          << file << ":\n"
          << linked.out;
    }
    EXPECT_GT(found, 0) << file << ":\n" << linked.out;
  }

  // Moved as a whole, the tree still works: nothing in it names where it was put.
  const auto moved = folder_ / "moved";
  fs::rename(prefix(), moved);
  expectAnUploadToBeListed(moved);
}

TEST_F(InstallTest, BashCompletesTheCommandsAndOptionsOfBothTools) {
  const std::string app = (prefix() / "bin/GameShell").string();
  const std::string cloudctl = (prefix() / "bin/cloudctl").string();
  EXPECT_EQ(complete(prefix(), "'" + app + "' ''"), "upload download demo\n");
  EXPECT_EQ(complete(prefix(), "'" + app + "' dow"), "download\n");
  EXPECT_EQ(complete(prefix(), "'" + app + "' upload dir save shot --o"), "--object\n");
  EXPECT_EQ(complete(prefix(), "'" + app + "' demo --"),
            "--cloud-dir --server-url --server-url-file --help\n");
  EXPECT_EQ(complete(prefix(), "'" + cloudctl + "' account ''"), "add remove list\n");
  // The store options go with every command, before it or after.
  EXPECT_EQ(complete(prefix(), "'" + cloudctl + "' --dir /tmp put --type SaveGame --f"),
            "--file\n");
  EXPECT_EQ(complete(prefix(), "'" + cloudctl + "' list --d"), "--dir\n");
  EXPECT_EQ(complete(prefix(), "'" + cloudctl + "' reset --"),
            "--yes --help --dir --container --account --url --url-file\n");
}

}  // namespace
