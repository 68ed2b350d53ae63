#include "demo/DemoDevices.h"

#include <sstream>

namespace fs = std::filesystem;

DemoDevice makeDemoDevice(std::string name, const fs::path& folder, const std::string& accountUrl) {
  DemoDevice device;
  device.name = std::move(name);
  device.files.folder = folder / "game";
  fs::create_directories(device.files.folder);
  device.environment = {
      {"GAMESHELL_CLOUD_URL", accountUrl},
      {"GAMESHELL_CLOUD_DIR", (folder / "embedded-cloud").string()},
      {"GAMESHELL_CLOUD_ACCOUNT", std::nullopt},
  };
  return device;
}

std::unique_ptr<ChildProcess> startDeviceRequest(const fs::path& app, const DemoDevice& device,
                                                 DemoRequest request,
                                                 const std::string& gameObject) {
  const char* verb = request == DemoRequest::Upload ? "upload" : "download";
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{app.string(), verb, device.files.folder.string(),
                               device.files.saveName, device.files.screenshotName, "--object",
                               gameObject},
      device.environment, /*echoStderr=*/true);
}

DemoObservation observeDeviceRequest(const ChildProcess& process, const std::string& gameObject) {
  DemoObservation observation;
  std::istringstream log(process.errorOutput());
  for (std::string line; std::getline(log, line);) {
    // "2026-01-01 12:00:00.000 GameShell[pid:thread] message"
    const auto prefixEnd = line.find("] ");
    observation.log.push_back(prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 2));
  }
  const std::string completion =
      "UnitySendMessage(\"" + gameObject + "\", \"OnTaskCompleted\", \"\")";
  std::istringstream output(process.output());
  for (std::string line; std::getline(output, line);) {
    if (line == completion) ++observation.completions;
  }
  return observation;
}
