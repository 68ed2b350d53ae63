// A device of the player's that freezes (SIGSTOP) or loses its network (nftables, in a
// namespace of its own) in the middle of a large upload: the player's other device uploads all
// the same, at once, and the lost device's session is gone from the server soon after.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include "tests/e2e_server/Device.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLargeSave = 64U << 20U;
// 64 MiB at 4 MiB/s: some 16 s on the wire, so that the device is lost while it streams.
constexpr const char* kSlowBandwidth = "4194304";
// Generous bounds on what must happen, not timings: the other device waits for nothing, and
// the server's keepalives end a silent session within about 30 s.
constexpr auto kOtherDeviceMustBeDoneWithin = 15s;
constexpr auto kLostSessionMustEndWithin = 60s;

template <class Predicate>
bool within(std::chrono::seconds limit, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return done();
}

class DeviceLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    account_ = server_.addAccount("player");
    ASSERT_FALSE(account_.empty());
  }

  void TearDown() override {
    if (const int pid = pid_.load(); pid > 0) ::kill(pid, SIGKILL);
    if (upload_.valid()) upload_.wait();
  }

  // Device A's large upload, under way: its bytes are reaching the server.
  void startLargeUpload(const Device& device) {
    device.write(randomBytes(kLargeSave, 21), "A's screenshot");
    upload_ = std::async(std::launch::async, [this, &device] {
      return device.upload({{"GAMESHELL_CLOUD_BANDWIDTH", kSlowBandwidth}}, {},
                           [this](int pid) { pid_ = pid; });
    });
    ASSERT_TRUE(within(90s, [this] {
      const auto streaming = server_.superuserSql(
          "SELECT count(*) FROM assets WHERE pending AND stored > 0", "container");
      return upload_.wait_for(0s) != std::future_status::ready && streaming.exitCode == 0 &&
             lastLineOf(streaming.out) != "0";
    })) << "the upload never started sending its bytes";
  }

  // Device B changes its save and uploads it as if A were not there.
  void expectTheOtherDeviceUploadsAtOnce() const {
    const Device other(account_);
    other.write("level = 2\n", "B's screenshot");
    const auto started = std::chrono::steady_clock::now();
    const auto result = other.upload();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(logged(result, "Upload completed successfully.")) << result.err;
    EXPECT_LT(took, kOtherDeviceMustBeDoneWithin) << result.err;
    const Device third(account_);
    third.download();
    EXPECT_EQ(third.save(), "level = 2\n");
    EXPECT_EQ(third.screenshot(), "B's screenshot");
  }

  TestServer server_;
  std::string account_;
  std::atomic<int> pid_{0};
  std::future<ProcessResult> upload_;
};

TEST_F(DeviceLossTest, AFrozenDeviceHoldsUpNoOtherDeviceOfThePlayer) {
  const Device frozen(account_);
  startLargeUpload(frozen);
  if (HasFatalFailure()) return;
  ASSERT_EQ(::kill(pid_.load(), SIGSTOP), 0);
  expectTheOtherDeviceUploadsAtOnce();
}

TEST_F(DeviceLossTest, ADeviceCutOffHoldsUpNoOtherDeviceAndItsSessionEnds) {
  const auto client = server_.clientNamespace();
  ASSERT_FALSE(client.name.empty());
  auto url = account_;
  const auto at = url.find("@127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << "the account URL names no loopback server";
  url.replace(at + 1, std::string("127.0.0.1").size(), client.serverAddress);
  const Device cutOff(url, {"/usr/bin/ip", "netns", "exec", client.name});
  startLargeUpload(cutOff);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(server_.cutClient());

  expectTheOtherDeviceUploadsAtOnce();
  const auto sessionsOfTheCutDevice = [&] {
    const auto result = server_.superuserSql(
        "SELECT count(*) FROM pg_stat_activity WHERE client_addr = '" + client.clientAddress + "'");
    return result.exitCode == 0 ? lastLineOf(result.out) : "?";
  };
  EXPECT_TRUE(within(kLostSessionMustEndWithin, [&] { return sessionsOfTheCutDevice() == "0"; }))
      << "the server still holds the cut device's session";
  // The cut device's own request gave up, and said so.
  ASSERT_EQ(upload_.wait_for(60s), std::future_status::ready);
  pid_ = 0;
  const auto result = upload_.get();
  EXPECT_TRUE(loggedStartingWith(result, "Error uploading save game: ")) << result.err;
  EXPECT_TRUE(server_.healClient());
}

}  // namespace
