/*
 * Drives a replicated test server by running an external harness program, one process per command,
 * against a folder the object owns. Starting it yields an admin URL, which stays empty if the
 * start failed and is what later account creation connects with. Nothing about the nodes is
 * cached: roles are asked for anew on each call, and the waiting methods poll those answers or an
 * SQL query until a deadline. Crashing, cutting and healing record a test failure and also return
 * it, so that a test can stop there.
 */
#include "tests/e2e_failover/TestCluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tests/support/TestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// On failure the admin URL stays empty, which is how running() tells the test not to go on.
TestCluster::TestCluster(int standbys, Node1 node1) {
  // The cluster runs as the unprivileged postgres user, who must reach its folder.
  fs::permissions(folder_.path(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  std::vector<std::string> arguments{"start",      dir(),
                                     "--standbys", std::to_string(standbys),
                                     "--owner",    std::to_string(::getpid())};
  if (node1 == Node1::InItsOwnNamespace) arguments.emplace_back("--netns");
  const auto result = harness(arguments, 420s);
  if (result.exitCode != 0) {
    ADD_FAILURE() << "cannot start a replicated cloud server for the test:\n" << result.err;
    return;
  }
  adminUrl_ = lastLineOf(result.out);
}

// Runs after a failed start too. The folder is a member, so it is still there while the harness
// takes the cluster down.
TestCluster::~TestCluster() {
  const auto result = harness({"destroy", dir()});
  EXPECT_EQ(result.exitCode, 0) << "cannot take down the test's cluster:\n" << result.err;
}

ProcessResult TestCluster::harness(const std::vector<std::string>& arguments,
                                   std::chrono::seconds timeout) const {
  std::vector<std::string> argv{GAMESHELL_TEST_CLUSTER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.timeout = timeout;
  return runProcess(argv, options);
}

std::string TestCluster::addAccount(const std::string& name) const {
  const auto result = runProcess({GAMESHELL_CLOUDCTL, "--url", adminUrl_, "account", "add", name});
  if (result.exitCode != 0) {
    ADD_FAILURE() << "cloudctl account add " << name << " failed:\n" << result.err;
    return {};
  }
  return lastLineOf(result.out);
}

// Keeps lines with at least four fields, such as "node1 primary 5432 812", which gives node1 the
// role primary; shorter lines and the URL line are passed over.
std::map<std::string, std::string> TestCluster::roles() const {
  const auto result = harness({"status", dir()}, 30s);
  std::map<std::string, std::string> roles;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, role, port, pid;
    if (fields >> name >> role >> port >> pid && !name.starts_with("postgresql:")) {
      roles[name] = role;
    }
  }
  return roles;
}

// The map is ordered by name, so if two nodes report themselves primary, the first by name is
// returned.
std::optional<std::string> TestCluster::primary() const {
  for (const auto& [name, role] : roles()) {
    if (role == "primary") return name;
  }
  return std::nullopt;
}

std::optional<std::string> TestCluster::awaitPrimaryOtherThan(const std::string& lost,
                                                              std::chrono::seconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  do {
    // Mid-failover there may be no primary, or still the lost one; both mean asking again.
    if (const auto now = primary(); now && *now != lost) return now;
    std::this_thread::sleep_for(250ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool TestCluster::awaitRole(const std::string& node, const std::string& role,
                            std::chrono::seconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  do {
    // A node missing from the status gets an empty role here, so it counts as not there yet.
    if (roles()[node] == role) return true;
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool TestCluster::awaitSynchronousStandby(std::chrono::seconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  do {
    const auto result =
        superuserSql("SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'");
    // The exit code is checked first because a failed query's last line is not "0" either.
    if (result.exitCode == 0 && lastLineOf(result.out) != "0") return true;
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

namespace {

// EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
bool succeeded(const ProcessResult& result, const std::string& what) {
  EXPECT_EQ(result.exitCode, 0) << what << ":\n" << result.err;
  return result.exitCode == 0;
}

}  // namespace

bool TestCluster::crash(const std::string& node) const {
  return succeeded(harness({"crash", dir(), node}), "crash " + node);
}

bool TestCluster::rejoin() const {
  return succeeded(harness({"rejoin", dir()}), "rejoin");
}

bool TestCluster::cut() const {
  return succeeded(harness({"cut", dir()}), "cut");
}

bool TestCluster::heal() const {
  return succeeded(harness({"heal", dir()}), "heal");
}

ProcessResult TestCluster::superuserSql(const std::string& sql, const std::string& database) const {
  return harness({"sql", dir(), sql, database}, 30s);
}

// A prefix for a command line: the program to run and its arguments go after it.
std::vector<std::string> TestCluster::node1Launcher() const {
  return {GAMESHELL_TEST_CLUSTER, "in-netns", dir()};
}

bool accountIsWriting(const TestCluster& cluster, const std::string& accountUrl) {
  const auto start = accountUrl.find("://") + 3;
  const auto role = accountUrl.substr(start, accountUrl.find_first_of(":@", start) - start);
  const auto path = accountUrl.find('/', start);
  const auto database = accountUrl.substr(path + 1, accountUrl.find('?', path) - path - 1);
  // Each chunk is a statement of its own, so no transaction stays open to be seen: an asset of
  // the account's being stored, with bytes in it already, is the upload under way.
  const auto result = cluster.superuserSql(
      "SELECT count(*) FROM assets WHERE owner = '" + role + "' AND pending AND stored > 0",
      database);
  return result.exitCode == 0 && lastLineOf(result.out) != "0";
}
