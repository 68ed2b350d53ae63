/*
 * Runs the app and cloudctl as child processes on behalf of a device. Each operation builds an
 * argument list, puts the launcher in front and passes it to runProcess with the environment from
 * options(), so both programs see the same account and folders. Results are then checked by
 * reading the game folder back or by searching the captured output with the free functions at the
 * end.
 */
#include "tests/e2e_server/Device.h"

#include <sstream>

namespace fs = std::filesystem;

Device::Device(std::string accountUrl, std::vector<std::string> launcher)
    : accountUrl_(std::move(accountUrl)), launcher_(std::move(launcher)) {
  fs::create_directories(folder_ / "game");
}

Device::Device(std::string accountUrl, std::string name, std::vector<std::string> launcher)
    : Device(std::move(accountUrl), std::move(launcher)) {
  // Assigned in the body because a delegating constructor can't initialize members itself.
  name_ = std::move(name);
}

void Device::write(const std::string& save, const std::string& screenshot) const {
  writeFile(folder_ / "game" / kSaveName, save);
  writeFile(folder_ / "game" / kScreenshotName, screenshot);
}

namespace {

// A file that is not there reads as such, so that a failed comparison says so.
std::string contentOrMissing(const fs::path& path) {
  // With an error code exists() doesn't throw, so a path that can't be examined also reads as "(no
  // file save.dat)".
  std::error_code error;
  if (!fs::exists(path, error)) return "(no file " + path.filename().string() + ")";
  return readFile(path);
}

}  // namespace

std::string Device::save() const {
  return contentOrMissing(folder_ / "game" / kSaveName);
}

std::string Device::screenshot() const {
  return contentOrMissing(folder_ / "game" / kScreenshotName);
}

ProcessOptions Device::options(const std::map<std::string, std::string>& environment) const {
  ProcessOptions options;
  options.environment = {{"GAMESHELL_CLOUD_URL", accountUrl_},
                         {"GAMESHELL_CLOUD_DIR", (folder_ / "embedded-cloud").string()},
                         {"GAMESHELL_STATE_DIR", (folder_ / "state").string()},
                         {"GAMESHELL_DEVICE_NAME", name_}};
  options.unsetEnvironment = {"GAMESHELL_CLOUD_BANDWIDTH", "GAMESHELL_CLOUD_ACCOUNT"};
  setCloudFaults(options, "");
  // Comes last, so a caller's value replaces a default of the same name.
  for (const auto& [name, value] : environment) options.environment[name] = value;
  return options;
}

std::vector<std::string> Device::command(std::vector<std::string> argv) const {
  // A launcher {"ip", "netns"} and argv {"app", "upload"} give {"ip", "netns", "app", "upload"};
  // an empty launcher leaves argv as it is.
  argv.insert(argv.begin(), launcher_.begin(), launcher_.end());
  return argv;
}

ProcessResult Device::upload(const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& extraArguments,
                             const std::function<void(int)>& started) const {
  std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, "upload", (folder_ / "game").string(),
                                kSaveName, kScreenshotName};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  // `this->` is needed because the local variable hides the method of the same name, even in its
  // own initializer.
  auto options = this->options(environment);
  options.started = started;
  return runProcess(command(std::move(argv)), options);
}

ProcessResult Device::download(const std::vector<std::string>& extraArguments) const {
  std::vector<std::string> argv{GAMESHELL_APP_EXECUTABLE, "download", (folder_ / "game").string(),
                                kSaveName, kScreenshotName};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  return runProcess(command(std::move(argv)), options({}));
}

// The account's URL reaches cloudctl in its environment (see options()), never its arguments.
ProcessResult Device::list() const {
  return cloudctl({"list"});
}

ProcessResult Device::cloudctl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{GAMESHELL_CLOUDCTL};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess(command(argv), options({}));
}

int completionMessages(const ProcessResult& result) {
  int count = 0;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // The whole line must match, so a message with other text around it isn't counted.
    if (line == R"(UnitySendMessage("CloudSave", "OnTaskCompleted", ""))") ++count;
  }
  return count;
}

bool logged(const ProcessResult& result, const std::string& line) {
  // The "] " ends the log prefix and the newline ends the message, so longer messages that merely
  // begin or end with `line` don't match.
  return result.err.find("] " + line + "\n") != std::string::npos;
}

bool loggedStartingWith(const ProcessResult& result, const std::string& start) {
  // No newline is required, so a varying reason may follow `start`.
  return result.err.find("] " + start) != std::string::npos;
}
