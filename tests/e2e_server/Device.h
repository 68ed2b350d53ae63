#pragma once
// One of a player's devices: the app run as a process on a game folder of its own, signed in
// to an account on the cloud server, with a state folder and a name of its own, and an
// embedded store of its own that must stay unused.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TemporaryDirectory.h"

class Device {
 public:
  // `launcher`, when given, runs each of the device's programs (a network namespace's, say).
  explicit Device(std::string accountUrl, std::vector<std::string> launcher = {});
  // `name`: what the device calls itself in its uploads ("a device" when none is given).
  Device(std::string accountUrl, std::string name, std::vector<std::string> launcher = {});

  // Writes the device's save and screenshot.
  void write(const std::string& save, const std::string& screenshot) const;
  std::string save() const;
  std::string screenshot() const;

  // `started` is told the upload's process id once it runs.
  ProcessResult upload(const std::map<std::string, std::string>& environment = {},
                       const std::vector<std::string>& extraArguments = {},
                       const std::function<void(int)>& started = {}) const;
  ProcessResult download(const std::vector<std::string>& extraArguments = {}) const;
  const std::string& name() const { return name_; }
  // cloudctl list as the device's account.
  ProcessResult list() const;
  // cloudctl with `arguments`, as the device's account.
  ProcessResult cloudctl(const std::vector<std::string>& arguments) const;

 private:
  ProcessOptions options(const std::map<std::string, std::string>& environment) const;
  std::vector<std::string> command(std::vector<std::string> argv) const;

  std::string accountUrl_;
  std::vector<std::string> launcher_;
  std::string name_ = "a device";
  TemporaryDirectory folder_{"gameshell-device"};
};

inline constexpr const char* kSaveName = "save.dat";
inline constexpr const char* kScreenshotName = "screenshot.ppm";

// How many "OnTaskCompleted" messages the app's game object received.
int completionMessages(const ProcessResult& result);
// Whether the log holds `line` as a whole message.
bool logged(const ProcessResult& result, const std::string& line);
// Whether some log message starts with `start`.
bool loggedStartingWith(const ProcessResult& result, const std::string& start);
