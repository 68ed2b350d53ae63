/*
 * Drives a cloud server by running two command-line programs, the server harness and cloudctl, and
 * reading their exit codes and output. The constructor starts the server and keeps its admin URL;
 * adding an account hands that URL to cloudctl, while the other operations name the server's
 * folder to the harness. Apart from superuserSql, a command that exits non-zero is recorded as a
 * test failure, and the caller learns of it from the returned value.
 */
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Trailing newlines are skipped first, so "a\nb\n\n" gives "b". Text that is empty or holds only
// newlines gives an empty string.
std::string lastLineOf(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto newline = text.rfind('\n', end);
  const auto start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

std::string sharedTestServerAdminUrl() {
  const char* state = std::getenv("GAMESHELL_STORE_SERVER_STATE");
  if (state == nullptr) {
    ADD_FAILURE() << "GAMESHELL_STORE_SERVER_STATE is not set: run the test through ctest, whose "
                     "fixture gameshell_store_server starts the run's server";
    return {};
  }
  std::ifstream file(fs::path(state) / "admin.url");
  std::string url;
  std::getline(file, url);
  // A file that cannot be opened leaves url empty too, so this one check covers both cases.
  if (url.empty()) ADD_FAILURE() << "the run's test server left no admin URL in " << state;
  return url;
}

TestServer::TestServer(ServerNetwork network, const std::string& fileSystemSize) {
  // The server runs as the unprivileged cluster owner, who must reach its folder.
  fs::permissions(folder_.path(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  // The later harness calls pass this same "server" folder, which is how they refer to this
  // server.
  std::vector<std::string> arguments{"start", (folder_ / "server").string(), "--owner",
                                     std::to_string(::getpid())};
  if (network == ServerNetwork::OwnNamespace) arguments.emplace_back("--netns");
  if (!fileSystemSize.empty()) arguments.insert(arguments.end(), {"--tmpfs", fileSystemSize});
  const auto result = harness(arguments);
  if (result.exitCode != 0) {
    ADD_FAILURE() << "cannot start a cloud server for the test:\n" << result.err;
    return;
  }
  // Set only after a successful start: an empty URL is what makes running() false.
  adminUrl_ = lastLineOf(result.out);
}

// Runs after a failed start as well. folder_ is destroyed only after this body, so the folder
// still exists while the harness works on it.
TestServer::~TestServer() {
  const auto result = harness({"destroy", (folder_ / "server").string()});
  EXPECT_EQ(result.exitCode, 0) << "cannot take down the test's cloud server:\n" << result.err;
}

// Puts the harness program in front of the arguments and returns the result unjudged; each caller
// decides what a non-zero exit means.
ProcessResult TestServer::harness(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{GAMESHELL_TEST_SERVER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.timeout = std::chrono::minutes(3);
  return runProcess(argv, options);
}

std::string TestServer::addAccount(const std::string& name, const std::string& quota,
                                   const std::string& container) const {
  std::vector<std::string> argv{GAMESHELL_CLOUDCTL, "account", "add", name};
  if (!quota.empty()) argv.insert(argv.end(), {"--quota", quota});
  if (!container.empty()) argv.insert(argv.end(), {"--container", container});
  ProcessOptions options;
  // The admin URL travels in the environment, not among the arguments.
  options.environment = {{"GAMESHELL_CLOUD_URL", adminUrl_}};
  const auto result = runProcess(argv, options);
  if (result.exitCode != 0) {
    ADD_FAILURE() << "cloudctl account add " << name << " failed:\n" << result.err;
    return {};
  }
  return lastLineOf(result.out);
}

bool TestServer::stopImmediately() const {
  const auto result = harness({"stop", (folder_ / "server").string(), "--immediate"});
  // EXPECT_EQ records the failure but carries on, so the returned value is what lets the test stop
  // early.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

bool TestServer::restart() const {
  const auto result = harness({"restart", (folder_ / "server").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

bool TestServer::cutNetwork() const {
  const auto result = harness({"cut", (folder_ / "server").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

bool TestServer::healNetwork() const {
  const auto result = harness({"heal", (folder_ / "server").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

// Only a complete answer is kept in client_; after a failure the next call asks the harness again.
ClientNamespace TestServer::clientNamespace() {
  if (client_) return *client_;
  const auto result = harness({"client-netns", (folder_ / "server").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::istringstream line(lastLineOf(result.out));
  ClientNamespace made;
  line >> made.name >> made.serverAddress >> made.clientAddress;
  // clientAddress is read last, so it stays empty when any of the three fields is missing, as in a
  // line of just two words.
  if (result.exitCode != 0 || made.clientAddress.empty()) return {};
  client_ = made;
  return made;
}

bool TestServer::cutClient() const {
  const auto result = harness({"cut-client", (folder_ / "server").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

bool TestServer::healClient() const {
  const auto result = harness({"heal-client", (folder_ / "server").string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0;
}

// Records no failure itself, so the caller has to check exitCode.
ProcessResult TestServer::superuserSql(const std::string& sql, const std::string& database) const {
  return harness({"sql", (folder_ / "server").string(), sql, database});
}
