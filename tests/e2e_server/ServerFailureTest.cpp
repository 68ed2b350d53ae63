// The server crashing, or its network going silent, while a large save is on its way: the
// request fails once, in good time, with its log line, and the pair stored before is whole.

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "tests/e2e_server/Device.h"
#include "tests/support/JsonLines.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLargeSave = 64U << 20U;
// 64 MiB at 4 MiB/s: some 16 s on the wire, so that the fault lands while it streams.
constexpr const char* kSlowBandwidth = "4194304";
// However the connection dies, the request must have ended by then.
constexpr auto kRequestMustEndWithin = 20s;

std::string roleOf(const std::string& url) {
  const auto start = url.find("://") + 3;
  return url.substr(start, url.find_first_of(":@", start) - start);
}

class ServerFailureTest : public ::testing::TestWithParam<ServerNetwork> {
 protected:
  // A stored pair, then the upload of a large changed save under way.
  void storePairThenStartLargeUpload() {
    ASSERT_TRUE(server_.running());
    account_ = server_.addAccount("player");
    ASSERT_FALSE(account_.empty());
    device_ = std::make_unique<Device>(account_);
    device_->write("level = 1\n", "the first screenshot");
    const auto first = device_->upload();
    ASSERT_TRUE(logged(first, "Upload completed successfully.")) << first.err;
    const auto listing = device_->list();
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    before_ = parseJsonLines(listing.out);
    ASSERT_EQ(before_.size(), 2U);

    device_->write(randomBytes(kLargeSave, 12), "the second screenshot");
    upload_ = std::async(std::launch::async, [this] {
      return device_->upload({{"GAMESHELL_CLOUD_BANDWIDTH", kSlowBandwidth}});
    });
    ASSERT_TRUE(waitUntilTheUploadWrites()) << "the upload never started writing to the server";
  }

  // An asset of the account's is being stored, with bytes in it already: the save streams.
  bool waitUntilTheUploadWrites() const {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    const std::string sql = "SELECT count(*) FROM assets WHERE owner = '" + roleOf(account_) +
                            "' AND pending AND stored > 0";
    while (std::chrono::steady_clock::now() < deadline) {
      if (upload_.wait_for(0s) == std::future_status::ready) return false;
      const auto result = server_.superuserSql(sql, "container");
      if (result.exitCode != 0) {
        ADD_FAILURE() << "cannot watch the server: " << result.err;
        return false;
      }
      if (lastLineOf(result.out) != "0") return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Ended in time, with the failure in its log and one completion message.
  void expectTheUploadFailedOnce() {
    ASSERT_EQ(upload_.wait_for(kRequestMustEndWithin), std::future_status::ready)
        << "the request had not ended " << kRequestMustEndWithin.count()
        << " s after the connection died";
    const auto result = upload_.get();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(completionMessages(result), 1) << result.out;
    EXPECT_TRUE(loggedStartingWith(result, "Error uploading save game: ")) << result.err;
    EXPECT_TRUE(loggedStartingWith(result, "Upload failed with error: ")) << result.err;
    EXPECT_FALSE(logged(result, "Upload completed successfully.")) << result.err;
  }

  // What was stored before is there, byte for byte.
  void expectThePreviousPairWhole() const {
    const auto listing = device_->list();
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_EQ(parseJsonLines(listing.out), before_);
    const Device another(account_);
    const auto download = another.download();
    EXPECT_EQ(completionMessages(download), 1) << download.out;
    EXPECT_EQ(another.save(), "level = 1\n") << download.err;
    EXPECT_EQ(another.screenshot(), "the first screenshot") << download.err;
  }

  TestServer server_{GetParam()};
  std::string account_;
  std::unique_ptr<Device> device_;
  std::vector<nlohmann::json> before_;
  std::future<ProcessResult> upload_;
};

class ServerStopTest : public ServerFailureTest {};

TEST_P(ServerStopTest, StoppedMidUploadFailsOnceAndAfterARestartTheUploadSucceeds) {
  storePairThenStartLargeUpload();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(server_.stopImmediately());
  expectTheUploadFailedOnce();

  ASSERT_TRUE(server_.restart());
  expectThePreviousPairWhole();
  const auto again = device_->upload();
  EXPECT_TRUE(logged(again, "Upload completed successfully.")) << again.err;
  const Device another(account_);
  const auto download = another.download();
  EXPECT_EQ(completionMessages(download), 1) << download.out;
  EXPECT_TRUE(another.save() == device_->save()) << "the large save did not come back whole";
}

std::string networkName(const ::testing::TestParamInfo<ServerNetwork>& info) {
  return ServerNetworkName(info.param);
}

INSTANTIATE_TEST_SUITE_P(OnLoopback, ServerStopTest, ::testing::Values(ServerNetwork::Loopback),
                         networkName);

class NetworkCutTest : public ServerFailureTest {};

TEST_P(NetworkCutTest, LinkDroppedMidUploadEndsTheRequestAndLosesNothing) {
  storePairThenStartLargeUpload();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(server_.cutNetwork());
  expectTheUploadFailedOnce();

  ASSERT_TRUE(server_.healNetwork());
  expectThePreviousPairWhole();
}

INSTANTIATE_TEST_SUITE_P(InItsOwnNamespace, NetworkCutTest,
                         ::testing::Values(ServerNetwork::OwnNamespace), networkName);

}  // namespace
