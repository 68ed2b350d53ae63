/*
 * Turns a demo device into a command line and environment for the app, and turns the app's stdout
 * back into something a step can judge. makeDemoDevice comes first, startDeviceRequest runs one
 * request with what it set up, and observeDeviceRequest reads the output, which is complete only
 * once the process has finished.
 */
#include "demo/DemoDevices.h"

#include <sstream>

#include "AppRequestEntries.h"

namespace fs = std::filesystem;

DemoDevice makeDemoDevice(std::string name, const fs::path& folder, const std::string& accountUrl) {
  DemoDevice device;
  device.name = std::move(name);
  device.files.folder = folder / "game";
  device.files.stateFolder = folder / "state";
  device.files.deviceName = "device " + device.name;
  fs::create_directories(device.files.folder);
  // These override what the demo itself inherited; the entry without a value removes that
  // variable, so an inherited account cannot reach the device.
  device.environment = {
      {"GAMESHELL_CLOUD_URL", accountUrl},
      {"GAMESHELL_CLOUD_DIR", (folder / "embedded-cloud").string()},
      {"GAMESHELL_CLOUD_ACCOUNT", std::nullopt},
      {"GAMESHELL_STATE_DIR", device.files.stateFolder.string()},
      {"GAMESHELL_DEVICE_NAME", device.files.deviceName},
  };
  return device;
}

std::unique_ptr<ChildProcess> startDeviceRequest(const fs::path& app, const DemoDevice& device,
                                                 DemoRequest request,
                                                 const std::string& gameObject) {
  // Both kinds of upload share the verb and differ in the flag added below. Any value but Download
  // ends up as an upload.
  const char* verb = request == DemoRequest::Download ? "download" : "upload";
  std::vector<std::string> arguments{app.string(),
                                     verb,
                                     device.files.folder.string(),
                                     device.files.saveName,
                                     device.files.screenshotName,
                                     "--object",
                                     gameObject};
  if (request == DemoRequest::UploadReplacing) arguments.emplace_back("--replace");
  return std::make_unique<ChildProcess>(std::move(arguments), device.environment,
                                        /*echoStderr=*/true);
}

DemoObservation observeDeviceRequest(const ChildProcess& process, const std::string& gameObject) {
  DemoObservation observation;
  const std::string completion =
      "UnitySendMessage(\"" + gameObject + "\", \"OnTaskCompleted\", \"\")";
  std::istringstream output(process.output());
  for (std::string line; std::getline(output, line);) {
    // The whole line has to match, so a message to another object is not counted. Of several
    // outcome lines the last one stays.
    if (line == completion) ++observation.completions;
    if (auto outcome = requestOutcomeFromLine(line, gameObject)) observation.outcome = outcome;
  }
  return observation;
}
