#pragma once
// A replicated cloud server of the test's own (tests/e2e_failover/test-cluster): a primary and
// synchronous standbys under Patroni, whose nodes the test may crash, bring back or cut off.
// Construction fails the test, never skips it, when no cluster can be started; the destructor
// kills and removes everything it made.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

class TestCluster {
 public:
  enum class Node1 { OnLoopback, InItsOwnNamespace };

  TestCluster(int standbys, Node1 node1 = Node1::OnLoopback);
  TestCluster(const TestCluster&) = delete;
  TestCluster& operator=(const TestCluster&) = delete;
  ~TestCluster();

  bool running() const { return !adminUrl_.empty(); }
  const std::string& adminUrl() const { return adminUrl_; }
  // A new account through cloudctl; its URL, or empty after recording a failure.
  std::string addAccount(const std::string& name) const;

  // Each node's role as `cloud-server status` reports it (primary, standby, down, monitor).
  std::map<std::string, std::string> roles() const;
  std::optional<std::string> primary() const;
  // Waits until a node other than `lost` is the primary; its name, or none by `within`.
  std::optional<std::string> awaitPrimaryOtherThan(const std::string& lost,
                                                   std::chrono::seconds within) const;
  // Waits until `node` has `role`.
  bool awaitRole(const std::string& node, const std::string& role,
                 std::chrono::seconds within) const;
  // Waits until the primary has a synchronous standby: until then every commit waits for one.
  bool awaitSynchronousStandby(std::chrono::seconds within) const;

  // Each true on success, after recording a failure otherwise.
  bool crash(const std::string& node) const;
  bool rejoin() const;
  bool cut() const;
  bool heal() const;

  // SQL as the superuser on the primary, in `database`.
  ProcessResult superuserSql(const std::string& sql,
                             const std::string& database = "postgres") const;
  // What runs a program inside node1's namespace, as one of that side's clients.
  std::vector<std::string> node1Launcher() const;

 private:
  ProcessResult harness(const std::vector<std::string>& arguments,
                        std::chrono::seconds timeout = std::chrono::seconds(240)) const;
  std::string dir() const { return (folder_ / "cluster").string(); }

  TemporaryDirectory folder_{"gameshell-test-cluster"};
  std::string adminUrl_;
};

// Whether the account's session has written in an open transaction: its save is streaming.
bool accountIsWriting(const TestCluster& cluster, const std::string& accountUrl);
