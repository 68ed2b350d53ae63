#pragma once
// The player's devices in the two-device demo: each one the app run as a process of its own,
// on a game folder of its own, signed in to the same account on the cloud server. They share
// nothing but the server.

#include <filesystem>
#include <memory>
#include <string>

#include "demo/ChildProcess.h"
#include "demo/DemoSteps.h"

struct DemoDevice {
  std::string name;  // "A", "B"
  DemoFiles files;
  ChildProcess::Environment environment;
};

// A device signed in to the account at `accountUrl`, its game folder, its sync state and a
// (never used) embedded store of its own under `folder`, so that nothing can pass between
// devices but through the server.
DemoDevice makeDemoDevice(std::string name, const std::filesystem::path& folder,
                          const std::string& accountUrl);

// Runs `GameShell upload|download` of the device's save and screenshot (`upload --replace`
// for UploadReplacing), its log passed on to our stderr as it comes.
std::unique_ptr<ChildProcess> startDeviceRequest(const std::filesystem::path& app,
                                                 const DemoDevice& device, DemoRequest request,
                                                 const std::string& gameObject);

// What the request showed on stdout: the completion messages its game object received and
// the outcome the device read for it.
DemoObservation observeDeviceRequest(const ChildProcess& process, const std::string& gameObject);
