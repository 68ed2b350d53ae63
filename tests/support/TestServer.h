#pragma once
// A cloud server of the test's own (tests/e2e_server/test-server), which the test may stop as
// a crash would, restart, or cut off the network. Construction fails the test, never skips
// it, when no server can be started; the destructor removes everything it made.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

enum class ServerNetwork { Loopback, OwnNamespace };

inline const char* ServerNetworkName(ServerNetwork network) {
  return network == ServerNetwork::Loopback ? "Loopback" : "OwnNamespace";
}
// Test output names the network, not its bytes.
inline void PrintTo(ServerNetwork network, std::ostream* out) {
  *out << ServerNetworkName(network);
}

// A network namespace for one client of the server: where the server is from there, and the
// address the client comes from.
struct ClientNamespace {
  std::string name;
  std::string serverAddress;
  std::string clientAddress;
};

class TestServer {
 public:
  // `fileSystemSize`, when given: the server's folder is a file system of that size (tmpfs)
  // of its own, for tests that fill it.
  explicit TestServer(ServerNetwork network = ServerNetwork::Loopback,
                      const std::string& fileSystemSize = "");
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  // Whether it started; the constructor has recorded a test failure when not.
  bool running() const { return !adminUrl_.empty(); }
  const std::string& adminUrl() const { return adminUrl_; }

  // A new account through cloudctl (with `quota`, in `container`, when given); its URL, or
  // empty after recording a failure.
  std::string addAccount(const std::string& name, const std::string& quota = "",
                         const std::string& container = "") const;

  // Each true on success, after recording a failure otherwise.
  bool stopImmediately() const;
  bool restart() const;
  bool cutNetwork() const;
  bool healNetwork() const;

  // A client namespace of a loopback server's (made once); empty after recording a failure.
  ClientNamespace clientNamespace();
  // Drops (and lets through again) every packet of the client namespace's link.
  bool cutClient() const;
  bool healClient() const;
  // The server's own folder (its cluster, its log).
  std::filesystem::path folder() const { return folder_ / "server" / "server"; }

  // SQL run by the cluster's owner (superuser), for watching what the server is doing; in
  // `database`, or the container's database when that is "container".
  ProcessResult superuserSql(const std::string& sql,
                             const std::string& database = "postgres") const;

 private:
  ProcessResult harness(const std::vector<std::string>& arguments) const;

  TemporaryDirectory folder_{"gameshell-test-server"};
  std::string adminUrl_;
  std::optional<ClientNamespace> client_;
};

// The admin URL of the server the whole test run shares (the CTest fixture
// gameshell_store_server leaves it in $GAMESHELL_STORE_SERVER_STATE/admin.url), for tests that
// only add accounts of their own to it; empty after recording a failure when there is none.
std::string sharedTestServerAdminUrl();

// The last line of `text`, without its newline.
std::string lastLineOf(const std::string& text);
