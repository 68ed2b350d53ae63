#include "demo/DemoDevices.h"

#include <sstream>

#include "AppRequestEntries.h"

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
  const std::string completion =
      "UnitySendMessage(\"" + gameObject + "\", \"OnTaskCompleted\", \"\")";
  std::istringstream output(process.output());
  for (std::string line; std::getline(output, line);) {
    if (line == completion) ++observation.completions;
    if (auto outcome = requestOutcomeFromLine(line, gameObject)) observation.outcome = outcome;
  }
  return observation;
}
