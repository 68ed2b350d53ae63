// The history on the cloud server: a pair one device replaced is restored for both, and the
// quota, which counts the history, gives up its oldest pairs before it refuses an upload.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e_server/Device.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TestServer.h"

namespace {

std::vector<nlohmann::json> historyOf(const Device& device) {
  const auto result = device.cloudctl({"history", "--name", kSaveName});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return parseJsonLines(result.out);
}

TEST(ServerHistoryTest, APairAnotherDeviceReplacedIsRestoredForBoth) {
  TestServer server;
  ASSERT_TRUE(server.running());
  const auto account = server.addAccount("player");
  ASSERT_FALSE(account.empty());
  const Device a(account, "device A");
  const Device b(account, "device B");

  a.write("40 hours of play\n", "a castle");
  ASSERT_EQ(a.upload().exitCode, 0);
  // B has never seen A's pair: it replaces it only when told to.
  b.write("a fresh start\n", "a meadow");
  ASSERT_EQ(b.upload().exitCode, 3);
  ASSERT_EQ(b.upload({}, {"--replace"}).exitCode, 0);

  const auto history = historyOf(a);
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0]["fileName"], kSaveName);
  EXPECT_EQ(history[0]["screenshotFileName"], kScreenshotName);
  EXPECT_EQ(history[0]["saveFile"]["size"], std::string("40 hours of play\n").size());
  const std::string version = history[0]["version"];

  const auto restored = b.cloudctl({"restore", "--name", kSaveName, "--version", version});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  ASSERT_EQ(b.download().exitCode, 0);
  EXPECT_EQ(b.save(), "40 hours of play\n");
  EXPECT_EQ(b.screenshot(), "a castle");
  EXPECT_EQ(summaryOf(a.upload()), "upload: unchanged, skipped");
  const auto after = historyOf(a);
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0]["saveFile"]["size"], std::string("a fresh start\n").size());
}

TEST(ServerHistoryTest, TheQuotaGivesUpTheOldestHistoryBeforeItRefuses) {
  TestServer server;
  ASSERT_TRUE(server.running());
  constexpr std::size_t kPair = 2000;  // bytes of a save and its screenshot
  const auto account = server.addAccount("player", std::to_string(3 * kPair));
  ASSERT_FALSE(account.empty());
  const Device device(account);

  for (const char tag : {'a', 'b', 'c', 'd'}) {
    device.write(std::string(kPair / 2, tag), std::string(kPair / 2, tag));
    const auto upload = device.upload();
    EXPECT_EQ(upload.exitCode, 0) << upload.err;
  }
  // The current pair and the two most recently replaced fill the quota.
  const auto kept = historyOf(device);
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_GT(kept[0]["replacedAt"].get<std::string>(), kept[1]["replacedAt"].get<std::string>());

  // Beyond the quota however much of the history went.
  device.write(std::string(5 * kPair / 2, 'e'), "e");
  const auto refused = device.upload();
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(summaryOf(refused).find("full"), std::string::npos) << refused.err;
  EXPECT_EQ(historyOf(device), kept) << "nothing given up for an upload that cannot fit";
  ASSERT_EQ(device.download().exitCode, 0);
  EXPECT_EQ(device.save(), std::string(kPair / 2, 'd'));
}

}  // namespace
