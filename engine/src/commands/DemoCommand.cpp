// The demo runs the requests as the game would: through the app's exported entries, with a
// game object that counts "OnTaskCompleted" and reads the request's outcome when the first one
// comes. Each request is judged once it has reported and the engine is quiet, so that nothing
// of it is still running when its files are compared.

#include "commands/DemoCommand.h"

#include <Foundation/NSBundle.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "AppRequestEntries.h"
#include "GameObjects.h"
#include "demo/DemoAccount.h"
#include "demo/DemoDevices.h"
#include "demo/DemoReport.h"
#include "demo/DemoSteps.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDemoObject = "CloudSave";
constexpr auto kRequestTimeout = std::chrono::seconds(60);
// How often the demo looks whether a device's process has ended.
constexpr auto kDevicePollInterval = std::chrono::milliseconds(20);
constexpr int kUsageError = 2;

void say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  // The log goes to stderr: each line of ours must be out before the request it announces.
  std::fflush(stdout);
}

// A new, empty folder under the system's temporary folder.
fs::path makeTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "gameshell-demo-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder in " +
                             fs::temp_directory_path().string());
  }
  return pattern;
}

// The store must be fresh for the first upload to be a new one.
std::string checkFreshStoreFolder(const fs::path& folder) {
  std::error_code error;
  const auto status = fs::status(folder, error);
  if (!fs::exists(status)) return {};
  if (!fs::is_directory(status)) return folder.string() + " is not a folder";
  if (!fs::is_empty(folder, error) || error) {
    return folder.string() + " is not empty: the demo needs a fresh store";
  }
  return {};
}

// The admin URL from the first line of `file`, into `url`; what is wrong, or nothing.
std::string readServerUrlFile(const fs::path& file, std::string& url) {
  std::ifstream in(file);
  if (!in || !std::getline(in, url)) {
    return "cannot read an admin URL from --server-url-file " + file.string();
  }
  if (url.empty()) return "--server-url-file " + file.string() + " holds no admin URL";
  return {};
}

class DemoCommand final : public EngineCommand {
 public:
  CLI::App* configure(CLI::App& parser) override {
    CLI::App* command = parser.add_subcommand(
        "demo", "Walk through the cloud save service on a fresh store, step by step");
    auto* cloudDir = command->add_option(
        "--cloud-dir", cloudFolderOption_,
        "Keep the store in this new or empty folder (default: a temporary one, removed "
        "afterwards)");
    cloudDir->option_text("DIR");
    command
        ->add_option("--server-url", serverUrl_,
                     "Run the steps on two devices of one player whose account is added to the "
                     "cloud server at this admin URL (and removed afterwards)")
        ->option_text("ADMIN_URL")
        ->excludes(cloudDir)
        ->check(CLI::Validator(
            [](const std::string& url) { return url.empty() ? "the admin URL is empty" : ""; },
            ""));
    // The admin URL holds a password, which every local user could read on a command line.
    command
        ->add_option("--server-url-file", serverUrlFile_,
                     "As --server-url, with the admin URL read from the first line of this file")
        ->option_text("FILE")
        ->excludes(cloudDir)
        ->excludes("--server-url");
    return command;
  }

  void start(EngineSession& session) override {
    session_ = &session;
    try {
      if (!setUp()) return;
    } catch (const std::exception& error) {
      return fail(error.what(), 1);
    }
    registerGameObject(kDemoObject, [this](const std::string& method, const std::string&) {
      if (method != "OnTaskCompleted") return;
      if (++completions_ == 1) outcome_ = readRequestOutcome(outcomeEntry_, kDemoObject);
    });
    steps_ = serverUrl_.empty()
                 ? makeDemoSteps(files_, secondDevice_, [this] { return readHistory({}); })
                 : makeTwoDeviceDemoSteps(deviceA_.files, deviceB_.files,
                                          [this] { return readHistory(deviceA_.environment); });
    session.finishWhen([this] { return advance(); }, [this] { return status_; });
  }

 private:
  bool setUp() {
    upload_ = findAppRequestEntry(kUploadEntryName);
    uploadReplacing_ = findAppRequestEntry(kUploadReplacingEntryName);
    download_ = findAppRequestEntry(kDownloadEntryName);
    outcomeEntry_ = findAppOutcomeEntry();
    if (upload_ == nullptr || uploadReplacing_ == nullptr || download_ == nullptr ||
        outcomeEntry_ == nullptr) {
      fail("the app does not export its request entries", 1);
      return false;
    }
    if (!serverUrlFile_.empty()) {
      if (auto problem = readServerUrlFile(serverUrlFile_, serverUrl_); !problem.empty()) {
        fail(problem, kUsageError);
        return false;
      }
    }
    if (!serverUrl_.empty()) return setUpDevices();
    fs::path cloudFolder;
    if (!cloudFolderOption_.empty()) {
      cloudFolder = fs::absolute(cloudFolderOption_);
      if (auto problem = checkFreshStoreFolder(cloudFolder); !problem.empty()) {
        fail(problem, kUsageError);
        return false;
      }
      fs::create_directories(cloudFolder);
    }
    temporary_ = makeTemporaryFolder();
    if (cloudFolder.empty()) cloudFolder = temporary_ / "cloud";
    files_.folder = temporary_ / "saves";
    fs::create_directories(files_.folder);
    // Each device keeps its sync state in a folder of its own, gone with the demo.
    files_.stateFolder = temporary_ / "state";
    files_.deviceName = "device A";
    secondDevice_.folder = temporary_ / "device-B" / "saves";
    secondDevice_.stateFolder = temporary_ / "device-B" / "state";
    secondDevice_.deviceName = "device B";
    fs::create_directories(secondDevice_.folder);
    // Read when the first container is opened, which no request has done yet.
    ::setenv("GAMESHELL_CLOUD_DIR", cloudFolder.c_str(), 1);

    say("GameShell demo: a save file and its screenshot go to a fresh cloud store and back.\n");
    say("  cloud store: " + cloudFolder.string() +
        (cloudFolderOption_.empty() ? " (temporary)\n" : "\n"));
    say("  local files (device A): " + files_.folder.string() + " (temporary)\n");
    say("  a second device's files (device B): " + secondDevice_.folder.string() +
        " (temporary)\n");
    say("The log (stderr) shows what each request does as it runs.\n");
    return true;
  }

  // Two devices of one player, each the app in a process of its own on its own folder, both
  // signed in to a fresh account on the server.
  bool setUpDevices() {
    app_ = fs::read_symlink("/proc/self/exe");
    const fs::path cloudctl =
        fs::path(NSBundle::mainBundle()->bundlePath()).parent_path() / "cloudctl";
    say("GameShell demo: one player's save goes from device A to the cloud server, on to device "
        "B, and back.\n");
    account_ = std::make_unique<DemoAccount>(cloudctl, serverUrl_);
    temporary_ = makeTemporaryFolder();
    deviceA_ = makeDemoDevice("A", temporary_ / "device-A", account_->url());
    deviceB_ = makeDemoDevice("B", temporary_ / "device-B", account_->url());
    say("  player's account: " + account_->name() +
        " (new, on the server given by --server-url)\n");
    say("  device A: " + deviceA_.files.folder.string() + " (temporary)\n");
    say("  device B: " + deviceB_.files.folder.string() + " (temporary)\n");
    say("Each device is the app run as a process of its own (GameShell upload|download); "
        "the log (stderr) shows what each request does as it runs.\n");
    return true;
  }

  // Called by the run loop between main-queue blocks, where it can tell that a request is
  // over: it has reported back and nothing is queued or in flight.
  bool advance() {
    if (done_) return true;
    if (waiting_) {
      if (!requestIsOver()) {
        if (std::chrono::steady_clock::now() < deadline_) return false;
        device_.reset();
        record((serverUrl_.empty() ? "no completion message within "
                                   : "the device did not finish within ") +
               std::to_string(kRequestTimeout.count()) + " s");
        return finish();
      }
      waiting_ = false;
      record(steps_[next_].judge(device_ ? observeDeviceRequest(*device_, kDemoObject)
                                         : observation()));
      device_.reset();
      ++next_;
    }
    while (next_ < steps_.size()) {
      const DemoStep& step = steps_[next_];
      try {
        if (begin(step)) return false;
        record(step.judge(observation()));
      } catch (const std::exception& error) {
        record(std::string("could not be done: ") + error.what());
      }
      ++next_;
    }
    return finish();
  }

  // A device's request is over when its process has ended; one of ours once it has reported
  // and nothing is queued or in flight.
  bool requestIsOver() {
    if (device_) {
      if (device_->finished()) return true;
      lookAgainSoon();
      return false;
    }
    return completions_ > 0 && engineIsQuiet();
  }

  // Nothing of ours tells the sleeping run loop that another process has ended: while a device
  // runs, a timer wakes it to look again shortly.
  void lookAgainSoon() {
    if (*lookAgainScheduled_) return;
    *lookAgainScheduled_ = true;
    dispatch_after(
        dispatch_time(DISPATCH_TIME_NOW, std::chrono::nanoseconds(kDevicePollInterval).count()),
        dispatch_get_main_queue(), [scheduled = lookAgainScheduled_] { *scheduled = false; });
  }

  // Starts the step; true when it now waits for its request.
  bool begin(const DemoStep& step) {
    say("\n[" + std::to_string(next_ + 1) + "/" + std::to_string(steps_.size()) + "] " +
        step.title + " (expected: " + step.expected + ")\n");
    completions_ = 0;
    outcome_.reset();
    if (step.prepare) step.prepare();
    if (step.request == DemoRequest::None) return false;
    deadline_ = std::chrono::steady_clock::now() + kRequestTimeout;
    // The run loop sleeps while nothing happens: an empty block at the deadline wakes it.
    dispatch_after(
        dispatch_time(DISPATCH_TIME_NOW, std::chrono::nanoseconds(kRequestTimeout).count()),
        dispatch_get_main_queue(), [] {});
    if (!serverUrl_.empty()) {
      const DemoDevice& device = step.files == &deviceA_.files ? deviceA_ : deviceB_;
      device_ = startDeviceRequest(app_, device, step.request, kDemoObject);
      waiting_ = true;
      lookAgainSoon();
      return true;
    }
    const AppRequestEntry entry = step.request == DemoRequest::Upload            ? upload_
                                  : step.request == DemoRequest::UploadReplacing ? uploadReplacing_
                                                                                 : download_;
    waiting_ = true;
    const DemoFiles& files = *step.files;
    // A request reads its device when it starts; nothing of the previous one runs any more.
    ::setenv("GAMESHELL_STATE_DIR", files.stateFolder.c_str(), 1);
    ::setenv("GAMESHELL_DEVICE_NAME", files.deviceName.c_str(), 1);
    entry(files.folder.c_str(), files.saveName.c_str(), files.screenshotName.c_str(), kDemoObject,
          nullptr);
    return true;
  }

  DemoObservation observation() const { return {completions_, outcome_}; }

  // cloudctl history of the demo's save, as a device with `environment` sees the cloud.
  std::string readHistory(const ChildProcess::Environment& environment) const {
    const fs::path cloudctl =
        fs::path(NSBundle::mainBundle()->bundlePath()).parent_path() / "cloudctl";
    ChildProcess process(
        {cloudctl.string(), "history", "--type", "SaveGame", "--name", files_.saveName},
        environment, /*echoStderr=*/false);
    process.waitUntilFinished(kRequestTimeout);
    if (process.exitStatus() != 0) {
      throw std::runtime_error("cloudctl history failed: " + process.errorOutput());
    }
    return process.output();
  }

  void record(std::string happened) {
    const DemoStep& step = steps_[next_];
    const bool asExpected = happened == step.expected;
    say("  -> " + happened + (asExpected ? "\n" : "  FAIL\n"));
    reports_.push_back({step.title, step.expected, std::move(happened), asExpected});
  }

  bool finish() {
    done_ = true;
    for (std::size_t i = reports_.size(); i < steps_.size(); ++i) {
      reports_.push_back({steps_[i].title, steps_[i].expected, {}, false});
    }
    const auto failed = static_cast<std::size_t>(std::count_if(
        reports_.begin(), reports_.end(), [](const auto& report) { return !report.asExpected; }));
    say("\n" + formatDemoReport(reports_));
    if (failed == 0) {
      say("All " + std::to_string(reports_.size()) + " steps did what they should.\n");
    } else {
      say(std::to_string(failed) + " of " + std::to_string(reports_.size()) +
          " steps did not do what they should.\n");
    }
    if (account_) {
      const auto problem = account_->remove();
      say(problem.empty() ? "The player's account is removed from the server again.\n"
                          : "The player's account could not be removed: " + problem + "\n");
    } else if (cloudFolderOption_.empty()) {
      say("The store is gone with the temporary folder; pass --cloud-dir DIR to keep it and look "
          "into it with cloudctl.\n");
    }
    status_ = failed == 0 ? 0 : 1;
    cleanUp();
    return true;
  }

  void fail(const std::string& problem, int status) {
    std::fprintf(stderr, "GameShell demo: %s\n", problem.c_str());
    cleanUp();
    session_->finish(status);
  }

  // Here rather than in a destructor: a failing app ends through exit(), past destructors.
  void cleanUp() {
    unregisterGameObject(kDemoObject);
    device_.reset();
    if (account_) account_->remove();
    if (temporary_.empty()) return;
    std::error_code ignored;
    fs::remove_all(temporary_, ignored);
    temporary_.clear();
  }

  EngineSession* session_ = nullptr;
  std::string cloudFolderOption_;
  std::string serverUrl_;  // holds the admin password: never shown
  fs::path serverUrlFile_;
  fs::path app_;
  std::unique_ptr<DemoAccount> account_;
  DemoDevice deviceA_;
  DemoDevice deviceB_;
  std::unique_ptr<ChildProcess> device_;  // the device request in flight
  AppRequestEntry upload_ = nullptr;
  AppRequestEntry uploadReplacing_ = nullptr;
  AppRequestEntry download_ = nullptr;
  fs::path temporary_;
  DemoFiles files_;
  DemoFiles secondDevice_;
  std::vector<DemoStep> steps_;
  std::vector<DemoStepReport> reports_;
  AppOutcomeEntry outcomeEntry_ = nullptr;
  std::size_t next_ = 0;
  int completions_ = 0;                 // main thread only
  std::optional<std::string> outcome_;  // main thread only
  bool waiting_ = false;
  // Shared with the timer's block, which may outlive the command. Main thread only.
  std::shared_ptr<bool> lookAgainScheduled_ = std::make_shared<bool>(false);
  bool done_ = false;
  int status_ = 1;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

std::unique_ptr<EngineCommand> makeDemoCommand() {
  return std::make_unique<DemoCommand>();
}
