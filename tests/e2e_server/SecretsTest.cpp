// Passwords stay out of what every local user can read: the process list, while the admin
// adds an account and the account's devices use it as the README says to.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "tests/e2e_server/Device.h"
#include "tests/support/TestServer.h"

namespace {

using namespace std::chrono_literals;

std::string passwordOf(const std::string& url) {
  const auto colon = url.find(':', std::string("postgresql://").size());
  return url.substr(colon + 1, url.find('@') - colon - 1);
}

// Collects the command line of every process of ours, as `ps` shows them, until stopped.
class ProcessListWatch {
 public:
  ProcessListWatch() : thread_([this] { watch(); }) {}
  ProcessListWatch(const ProcessListWatch&) = delete;
  ProcessListWatch& operator=(const ProcessListWatch&) = delete;
  // A failed ASSERT leaves the test before it calls stop(), and destroying a thread that is still
  // joinable would end the whole program.
  ~ProcessListWatch() { stop(); }

  // The flag has to be cleared before the join, or the loop would never end. A second call, as
  // from the destructor, finds nothing to join and just returns the set again.
  std::set<std::string> stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void watch() {
    while (running_) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line;
        try {
          std::ifstream file(entry.path() / "cmdline", std::ios::binary);
          line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
          continue;  // the process ended while its command line was read
        }
        // The kernel separates arguments with NUL bytes; as spaces they let the test search for
        // "cloudctl put" as one piece of text.
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find("cloudctl") == std::string::npos &&
            line.find("GameShell") == std::string::npos) {
          continue;
        }
        // Taken per line and not around the scan, so the lock is never held while reading /proc or
        // sleeping.
        std::lock_guard lock(mutex_);
        seen_.insert(line);
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::set<std::string> seen_;
  // Declared last, because the thread starts during construction and uses the three members above
  // at once.
  std::thread thread_;
};

bool anyHolds(const std::set<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&part](const std::string& line) {
    return line.find(part) != std::string::npos;
  });
}

TEST(SecretsTest, NoPasswordShowsInTheProcessListWhileTheAdminAndTheDevicesWork) {
  TestServer server;
  ASSERT_TRUE(server.running());
  TemporaryDirectory folder;
  const auto adminFile = folder / "admin.url";
  writeFile(adminFile, server.adminUrl() + "\n");
  ::chmod(adminFile.c_str(), 0600);
  writeFile(folder / "save.dat", std::string(3U << 20U, 's'));

  ProcessListWatch watch;
  ProcessOptions quiet;
  quiet.unsetEnvironment = {"GAMESHELL_CLOUD_URL", "GAMESHELL_CLOUD_FAULTS"};
  // The admin's URL reaches cloudctl through a file, so its command line holds only the path.
  const auto added = runProcess(
      {GAMESHELL_CLOUDCTL, "--url-file", adminFile.string(), "account", "add", "alice"}, quiet);
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const auto account = lastLineOf(added.out);
  // Slowed down, so that the watch cannot miss them.
  ProcessOptions asAlice = quiet;
  // At 1 MiB/s the 3 MiB save takes about 3 s, against a pause of 2 ms between scans. The
  // account's URL travels in the environment, which is not part of the command line.
  asAlice.environment = {{"GAMESHELL_CLOUD_URL", account},
                         {"GAMESHELL_CLOUD_BANDWIDTH", "1048576"}};
  const auto put = runProcess({GAMESHELL_CLOUDCTL, "put", "--type", "SaveGame", "--name",
                               "slot.sav", "--file", (folder / "save.dat").string()},
                              asAlice);
  EXPECT_EQ(put.exitCode, 0) << put.err;
  const Device device(account);
  device.write(std::string(2U << 20U, 'd'), "a screenshot");
  const auto uploaded = device.upload({{"GAMESHELL_CLOUD_BANDWIDTH", "1048576"}});
  EXPECT_TRUE(logged(uploaded, "Upload completed successfully.")) << uploaded.err;
  const auto seen = watch.stop();

  // A watch that caught nothing would pass the password checks below, so both programs must have
  // been seen first.
  ASSERT_TRUE(anyHolds(seen, "cloudctl put")) << "the watch saw no cloudctl at work";
  ASSERT_TRUE(anyHolds(seen, "GameShell upload")) << "the watch saw no upload";
  for (const auto& password : {passwordOf(server.adminUrl()), passwordOf(account)}) {
    EXPECT_FALSE(anyHolds(seen, password)) << "a password showed in the process list";
  }
  EXPECT_EQ(added.err.find(passwordOf(server.adminUrl())), std::string::npos);
}

}  // namespace
