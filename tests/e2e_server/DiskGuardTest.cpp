// A server whose disk is nearly full refuses saves before it fills up, and keeps running: it
// never stops on a full disk, after which it could not start again.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <random>

#include "tests/support/ProcessRunner.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestServer.h"

namespace {

// Fills a 256 MiB server with 16 MiB saves, one cloudctl process per put, until a put is refused.
// The number stored before that is what the later listing must show, and the listing itself is
// what must come back unchanged after an immediate stop and a restart.
constexpr std::size_t kSaveBytes = 16U << 20U;

ProcessResult cloudctlAs(const std::string& url, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{GAMESHELL_CLOUDCTL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.environment = {{"GAMESHELL_CLOUD_URL", url}};
  setCloudFaults(options, "");
  // A bandwidth limit inherited from the caller's environment would slow every put.
  options.unsetEnvironment = {"GAMESHELL_CLOUD_BANDWIDTH"};
  return runProcess(argv, options);
}

std::uint64_t freeBytes(const std::filesystem::path& folder) {
  struct statvfs status {};
  // Zero on failure makes the free-space check below fail instead of passing on an unknown value.
  if (::statvfs(folder.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

TEST(DiskGuardTest, ANearlyFullDiskRefusesSavesAndTheServerStaysUpAndStartsAgain) {
  TestServer server(ServerNetwork::Loopback, "256m");
  ASSERT_TRUE(server.running());
  // Without a quota on the account, a refusal can only come from the disk's side.
  const auto account = server.addAccount("hoarder", "unlimited");
  ASSERT_FALSE(account.empty());
  TemporaryDirectory files;
  writeFile(files / "save.dat", randomBytes(kSaveBytes, 7));

  int stored = 0;
  ProcessResult refused;
  // 20 saves of 16 MiB make 320 MiB, more than the disk holds, so a put has to be refused on the
  // way. Each slot has its own name, so that no put replaces an earlier one.
  for (int save = 0; save < 20; ++save) {
    const auto put = cloudctlAs(
        account, {"put", "--type", "SaveGame", "--name", "slot" + std::to_string(save) + ".sav",
                  "--file", (files / "save.dat").string()});
    if (put.exitCode != 0) {
      refused = put;
      break;
    }
    ++stored;
  }
  ASSERT_NE(refused.exitCode, 0) << "20 saves of 16 MiB fit into 256 MiB";
  EXPECT_GE(stored, 1);
  EXPECT_NE(refused.err.find("the cloud server is unavailable: the cloud server is short of disk "
                             "space"),
            std::string::npos)
      << refused.err;
  // 32 MiB is room for two more of these saves.
  EXPECT_GE(freeBytes(server.folder()), 32U << 20U) << "the disk was left without room";

  const auto listed = cloudctlAs(account, {"list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The listing prints one line per save, so a refused put that left a record behind would show
  // here.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), stored);
  ASSERT_TRUE(server.stopImmediately());
  ASSERT_TRUE(server.restart());
  const auto again = cloudctlAs(account, {"list"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, listed.out);
  EXPECT_EQ(readFile(server.folder() / "server.log").find("PANIC"), std::string::npos);
}

}  // namespace
