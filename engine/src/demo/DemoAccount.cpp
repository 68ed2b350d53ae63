#include "demo/DemoAccount.h"

#include <random>
#include <sstream>
#include <stdexcept>

#include "demo/ChildProcess.h"

namespace {

constexpr auto kCloudctlTimeout = std::chrono::seconds(60);

// Fresh on a server that other runs have used: letters and digits only, as role names like.
std::string freshAccountName() {
  std::random_device random;
  std::ostringstream name;
  name << "demo_player_" << std::hex << random() << random();
  return name.str();
}

std::string lastLine(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Runs cloudctl against the admin URL; its stdout, or throws with its last words. The URL
// holds the admin's password, so it goes in cloudctl's environment, not on its command line,
// where any local user could read it.
std::string runCloudctl(const std::filesystem::path& cloudctl, const std::string& adminUrl,
                        const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{cloudctl.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess process(argv, {{"GAMESHELL_CLOUD_URL", adminUrl}}, /*echoStderr=*/false);
  process.waitUntilFinished(kCloudctlTimeout);
  if (process.exitStatus() != 0) {
    auto why = lastLine(process.errorOutput());
    throw std::runtime_error("cloudctl " + arguments.front() + " " + arguments.at(1) + " failed" +
                             (why.empty() ? "" : ": " + why));
  }
  return process.output();
}

}  // namespace

DemoAccount::DemoAccount(std::filesystem::path cloudctl, std::string adminUrl)
    : cloudctl_(std::move(cloudctl)), adminUrl_(std::move(adminUrl)), name_(freshAccountName()) {
  url_ = lastLine(runCloudctl(cloudctl_, adminUrl_, {"account", "add", name_}));
  if (url_.empty()) throw std::runtime_error("cloudctl account add printed no account URL");
}

DemoAccount::~DemoAccount() {
  try {
    remove();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor has no one to tell
  }
}

std::string DemoAccount::remove() {
  if (removed_) return {};
  removed_ = true;
  try {
    runCloudctl(cloudctl_, adminUrl_, {"account", "remove", name_});
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}
