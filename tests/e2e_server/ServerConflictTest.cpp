// Two devices of one player on the cloud server, each with a state folder of its own: the one
// that fell behind never replaces the other's newer save unasked, in either direction, and what
// it replaces on purpose stays restorable.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e_server/Device.h"
#include "tests/support/JsonLines.h"
#include "tests/support/TestServer.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kConflictStatus = 3;

// The device named by the cloud's current save game, and that save's size.
std::pair<std::string, std::int64_t> cloudSave(const Device& device) {
  const auto listed = device.cloudctl({"list", "--type", "SaveGame", "--name", kSaveName});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const auto saves = parseJsonLines(listed.out);
  if (saves.empty()) return {"<none>", 0};
  return {saves.back()["deviceName"].get<std::string>(),
          saves.back()["saveFile"]["size"].get<std::int64_t>()};
}

TEST(ServerConflictTest, TheStaleDeviceStopsBothWaysAndReplacesOnlyOnPurpose) {
  TestServer server;
  ASSERT_TRUE(server.running());
  const auto account = server.addAccount("player");
  ASSERT_FALSE(account.empty());
  const Device a(account, "device A");
  const Device b(account, "device B");

  a.write("level 1", "a");
  ASSERT_EQ(a.upload().exitCode, 0);
  ASSERT_EQ(b.download().exitCode, 0);
  a.write("forty hours", "a castle");
  ASSERT_EQ(a.upload().exitCode, 0);
  b.write("ten minutes", "a meadow");

  const auto upload = b.upload();
  EXPECT_EQ(upload.exitCode, kConflictStatus) << upload.err;
  EXPECT_EQ(completionMessages(upload), 1);
  EXPECT_THAT(summaryOf(upload),
              StartsWith("upload: conflict: the cloud's save.dat is from device A, uploaded "));
  EXPECT_THAT(summaryOf(upload), HasSubstr("11 bytes; this device's is from "));
  EXPECT_EQ(cloudSave(a), (std::pair<std::string, std::int64_t>{"device A", 11}));

  const auto download = b.download();
  EXPECT_EQ(download.exitCode, kConflictStatus) << download.err;
  EXPECT_EQ(completionMessages(download), 1);
  EXPECT_EQ(b.save(), "ten minutes");

  // B's player chooses B's save: A's forty hours go to the history, whole.
  ASSERT_EQ(b.upload({}, {"--replace"}).exitCode, 0);
  EXPECT_EQ(cloudSave(a), (std::pair<std::string, std::int64_t>{"device B", 11}));
  const auto history = a.cloudctl({"history", "--type", "SaveGame", "--name", kSaveName});
  ASSERT_EQ(history.exitCode, 0) << history.err;
  const auto past = parseJsonLines(history.out);
  ASSERT_FALSE(past.empty());
  EXPECT_EQ(past[0]["deviceName"], "device A");
  EXPECT_EQ(past[0]["screenshotFileName"], kScreenshotName);

  // Now A is behind: its next upload stops, and its download brings B's save only over a
  // local save it has not changed since.
  a.write("forty-one hours", "a tower");
  EXPECT_EQ(a.upload().exitCode, kConflictStatus);
  const auto taken = a.download({"--replace"});
  EXPECT_EQ(taken.exitCode, 0) << taken.err;
  EXPECT_EQ(a.save(), "ten minutes");
  EXPECT_THAT(summaryOf(taken), HasSubstr("the replaced save.dat is kept as "));
}

}  // namespace
