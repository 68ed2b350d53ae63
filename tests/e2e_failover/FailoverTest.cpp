// The cloud outlives the loss of its primary: a replicated server (a primary and synchronous
// standbys under Patroni) whose primary is crashed, left without its standby, or cut off,
// while two devices of one player upload. No save that was acknowledged is ever lost, none is
// acknowledged that only one machine has, and the devices find the new primary by themselves.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "tests/e2e_failover/TestCluster.h"
#include "tests/e2e_server/Device.h"
#include "tests/support/JsonLines.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TestServer.h"

namespace {

using namespace std::chrono_literals;

// A save large enough to be on the wire when its primary is lost: 8 MiB at 2 MiB/s.
constexpr std::size_t kLargeSave = 8U << 20U;
constexpr const char* kSlowBandwidth = "2097152";
// However the primary is lost, the request in flight has ended by then...
constexpr auto kRequestMustEndWithin = 20s;
// ...and a standby has taken over by then.
constexpr auto kStandbyMustLeadWithin = 30s;

bool uploaded(const ProcessResult& result) {
  return result.exitCode == 0 && logged(result, "Upload completed successfully.");
}

struct Pair {
  std::string save;
  std::string screenshot;
};

// The account holds one whole pair, that one: a fresh device downloads its very bytes, and
// the listing has one "SaveGame" and the "Screenshot" that names it, nothing else.
void expectTheStoredPairIs(const std::string& account, const Pair& expected,
                           const std::string& when) {
  SCOPED_TRACE(when);
  const Device fresh(account);
  const auto download = fresh.download();
  EXPECT_EQ(completionMessages(download), 1) << download.out;
  EXPECT_TRUE(fresh.save() == expected.save) << "the acknowledged save is not the stored one\n"
                                             << download.err;
  EXPECT_TRUE(fresh.screenshot() == expected.screenshot) << download.err;
  const auto listing = fresh.list();
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const auto records = parseJsonLines(listing.out);
  ASSERT_EQ(records.size(), 2U) << listing.out;
  std::map<std::string, nlohmann::json> byType;
  for (const auto& record : records) byType[record.value("recordType", "")] = record;
  ASSERT_EQ(byType.count("SaveGame"), 1U) << listing.out;
  ASSERT_EQ(byType.count("Screenshot"), 1U) << listing.out;
  EXPECT_NE(listing.out.find(byType["SaveGame"].value("recordName", "?")), std::string::npos);
}

// A node that rejoins makes the cluster settle (the primary takes it on as its synchronous
// standby), and a request in that moment may fail cleanly, as any request during a failover
// may; what matters is what is stored once requests go through again.
bool awaitAccountReachable(const std::string& account, std::chrono::seconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  const Device probe(account);
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe.list().exitCode == 0) return true;
    std::this_thread::sleep_for(1s);
  }
  return false;
}

void expectFailedOnce(const ProcessResult& result) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signal, 0) << result.err;
  EXPECT_EQ(completionMessages(result), 1) << result.out;
  EXPECT_TRUE(loggedStartingWith(result, "Upload failed with error: ")) << result.err;
  EXPECT_FALSE(logged(result, "Upload completed successfully.")) << result.err;
}

// Starts a slow upload of a large changed save and waits until it streams into the primary.
std::future<ProcessResult> startLargeUpload(const TestCluster& cluster, const Device& device,
                                            const std::string& account, unsigned seed) {
  device.write(randomBytes(kLargeSave, seed), "screenshot of large save " + std::to_string(seed));
  auto upload = std::async(std::launch::async, [&device] {
    return device.upload({{"GAMESHELL_CLOUD_BANDWIDTH", kSlowBandwidth}});
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!accountIsWriting(cluster, account)) {
    if (upload.wait_for(0s) == std::future_status::ready ||
        std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the large upload never started writing to the primary";
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  return upload;
}

// 30 rounds in which one of two devices uploads a changed save and the other downloads it;
// in six of them the primary is crashed while a large save streams into it.
TEST(FailoverTest, ThirtyRoundsOfUploadsFromTwoDevicesLoseNothingThroughCrashesOfThePrimary) {
  const TestCluster cluster(2);
  ASSERT_TRUE(cluster.running());
  const auto account = cluster.addAccount("player");
  ASSERT_FALSE(account.empty());
  const Device a(account);
  const Device b(account);
  const std::array devices{&a, &b};
  std::optional<Pair> acknowledged;
  int crashes = 0;

  for (unsigned round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Device& device = *devices[round % 2];
    const Device& other = *devices[(round + 1) % 2];
    if (round % 5 == 3) {
      const auto lost = cluster.primary();
      ASSERT_TRUE(lost) << "no primary before the crash";
      auto upload = startLargeUpload(cluster, device, account, round);
      ASSERT_TRUE(cluster.crash(*lost));
      ++crashes;
      ASSERT_EQ(upload.wait_for(kRequestMustEndWithin), std::future_status::ready)
          << "the request in flight had not ended " << kRequestMustEndWithin.count()
          << " s after its primary was lost";
      const auto result = upload.get();
      // Its commit may have reached the standby before the crash: then it is stored, and the
      // device was told so or not; if it says so, the save must be there.
      if (uploaded(result)) acknowledged = Pair{device.save(), device.screenshot()};
      const auto next = cluster.awaitPrimaryOtherThan(*lost, kStandbyMustLeadWithin);
      ASSERT_TRUE(next) << "no standby took over within " << kStandbyMustLeadWithin.count()
                        << " s of the primary's loss";
      if (acknowledged) expectTheStoredPairIs(account, *acknowledged, "after the failover");

      // The next upload finds the new primary by itself.
      device.write("saved after crash " + std::to_string(crashes), "its screenshot");
      const auto after = device.upload();
      ASSERT_TRUE(uploaded(after)) << after.err;
      acknowledged = Pair{device.save(), device.screenshot()};
      expectTheStoredPairIs(account, *acknowledged, "the first upload after the failover");
      // The other device takes it, as in every round: it uploads next, over what it has seen.
      const auto taken = other.download();
      EXPECT_EQ(completionMessages(taken), 1) << taken.out;
      EXPECT_TRUE(other.save() == acknowledged->save) << taken.err;

      // The lost node comes back, as a standby of the new primary.
      ASSERT_TRUE(cluster.rejoin());
      EXPECT_TRUE(cluster.awaitRole(*lost, "standby", 60s)) << *lost << " did not rejoin";
      EXPECT_EQ(cluster.primary(), next);
      continue;
    }
    device.write("round " + std::to_string(round) + "\n" + randomBytes(4096, round),
                 "screenshot of round " + std::to_string(round));
    const auto result = device.upload();
    ASSERT_TRUE(uploaded(result)) << result.err;
    acknowledged = Pair{device.save(), device.screenshot()};
    const auto download = other.download();
    EXPECT_EQ(completionMessages(download), 1) << download.out;
    EXPECT_TRUE(other.save() == acknowledged->save) << download.err;
    EXPECT_TRUE(other.screenshot() == acknowledged->screenshot) << download.err;
  }
  EXPECT_EQ(crashes, 6);
  ASSERT_TRUE(acknowledged);
  expectTheStoredPairIs(account, *acknowledged, "at the end");
}

// With its only standby lost, the primary acknowledges nothing: a commit waits for a standby
// that does not come, and the request fails rather than report a save one machine has.
TEST(FailoverTest, WithTheOnlyStandbyLostUploadsFailRatherThanBeAcknowledgedUnreplicated) {
  const TestCluster cluster(1);
  ASSERT_TRUE(cluster.running());
  const auto account = cluster.addAccount("player");
  ASSERT_FALSE(account.empty());
  const Device device(account);
  device.write("level = 1\n", "the first screenshot");
  ASSERT_TRUE(uploaded(device.upload()));
  const Pair first{device.save(), device.screenshot()};
  const auto primary = cluster.primary();
  ASSERT_TRUE(primary);
  const std::string standby = *primary == "node1" ? "node2" : "node1";
  ASSERT_TRUE(cluster.crash(standby));

  // Left alone, the commit waits until the client gives up on it.
  device.write("level = 2\n", "the second screenshot");
  expectFailedOnce(device.upload());

  // Cut short by a cancel, the server reports the commit done with only a warning that no
  // standby has it: that is a failure too.
  device.write("level = 3\n", "the third screenshot");
  auto upload = std::async(std::launch::async, [&device] { return device.upload(); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool cancelled = false;
  while (!cancelled && std::chrono::steady_clock::now() < deadline &&
         upload.wait_for(200ms) != std::future_status::ready) {
    const auto result = cluster.superuserSql(
        "SELECT count(pg_cancel_backend(pid)) FROM pg_stat_activity WHERE wait_event = 'SyncRep'");
    cancelled = result.exitCode == 0 && lastLineOf(result.out) != "0";
  }
  EXPECT_TRUE(cancelled) << "no commit waited for the standby";
  expectFailedOnce(upload.get());

  // Once the standby is back, saves go through again.
  ASSERT_TRUE(cluster.rejoin());
  device.write("level = 4\n", "the fourth screenshot");
  const auto again = device.upload();
  ASSERT_TRUE(uploaded(again)) << again.err;
  expectTheStoredPairIs(account, {device.save(), device.screenshot()},
                        "after the standby's return");
  EXPECT_NE(device.save(), first.save);
}

// The primary cut off from the rest: a device on its side of the cut cannot save to it (no
// split brain), the other side promotes a standby and carries on, and once the link is back
// the old primary follows the new one.
TEST(FailoverTest, APrimaryCutOffTakesNoSaveAndTheOtherSideCarriesOn) {
  const TestCluster cluster(2, TestCluster::Node1::InItsOwnNamespace);
  ASSERT_TRUE(cluster.running());
  ASSERT_EQ(cluster.primary(), "node1");
  const auto account = cluster.addAccount("player");
  ASSERT_FALSE(account.empty());
  const Device here(account);
  const Device there(account, cluster.node1Launcher());
  here.write("level = 1\n", "the first screenshot");
  const auto first = here.upload();
  ASSERT_TRUE(uploaded(first)) << first.err;
  // The other side has that save: what it sends next goes over a pair it has seen.
  ASSERT_EQ(there.download().exitCode, 0);

  ASSERT_TRUE(cluster.cut());
  there.write("level = 2 (cut off)\n", "the cut-off screenshot");
  const auto cutOff = there.upload();
  expectFailedOnce(cutOff);

  const auto next = cluster.awaitPrimaryOtherThan("node1", kStandbyMustLeadWithin);
  ASSERT_TRUE(next) << "no standby took over from the cut-off primary";
  // The new primary keeps no acknowledged save on its own: its commits wait until the other
  // standby follows it as its synchronous one, which a loaded machine may take a minute to do.
  ASSERT_TRUE(cluster.awaitSynchronousStandby(120s))
      << "the new primary found no synchronous standby";
  here.write("level = 3\n", "the third screenshot");
  const auto carriedOn = here.upload();
  ASSERT_TRUE(uploaded(carriedOn)) << carriedOn.err;
  const Pair stored{here.save(), here.screenshot()};

  ASSERT_TRUE(cluster.heal());
  EXPECT_TRUE(cluster.awaitRole("node1", "standby", 90s)) << "node1 did not follow the new primary";
  EXPECT_EQ(cluster.primary(), next);
  ASSERT_TRUE(awaitAccountReachable(account, 30s)) << "the account stayed out of reach";
  expectTheStoredPairIs(account, stored, "after the link is back");
}

}  // namespace
