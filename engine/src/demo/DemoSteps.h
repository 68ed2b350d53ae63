#pragma once
// The demo's walk through the save service: each step, what it should do, and how to tell
// from the request's outcome and the local files what it did.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// UploadReplacing: the upload as the player sends it on purpose over a conflict.
enum class DemoRequest { None, Upload, UploadReplacing, Download };

// What one step saw: the completion messages its request sent, and the outcome the app handed
// over for the game object when the first one came (its JSON; none when there was none).
struct DemoObservation {
  int completions = 0;
  std::optional<std::string> outcome;
};

// The save and screenshot the demo works on, and the bytes each should have.
struct DemoFiles {
  std::filesystem::path folder;
  std::string saveName = "save.dat";
  std::string screenshotName = "screenshot.ppm";
  std::string saveBytes;
  std::string screenshotBytes;
  // The device the folder is on: where it keeps its sync state, and the name it uploads under.
  std::filesystem::path stateFolder;
  std::string deviceName;

  std::filesystem::path savePath() const { return folder / saveName; }
  std::filesystem::path screenshotPath() const { return folder / screenshotName; }
};

struct DemoStep {
  std::string title;
  std::string expected;
  // Local work before the request; throws std::runtime_error when it cannot be done.
  std::function<void()> prepare;
  DemoRequest request = DemoRequest::None;
  // What happened, in the words of `expected` when it went as it should.
  std::function<std::string(const DemoObservation&)> judge;
  // The folder the request works on (the device's, in the two-device walk).
  const DemoFiles* files = nullptr;
};

// The cloud's history of the save name, as `cloudctl history` prints it (one JSON object a
// line); throws std::runtime_error when it cannot be had.
using DemoHistoryReader = std::function<std::string()>;

// Create, upload (new), upload (unchanged), change and upload (replaced), delete locally,
// download and compare; then a second device downloads the pair, falls behind the first, and
// its upload is stopped as a conflict until it is sent on purpose, the first device's pair
// still in the history. The steps keep `files` and `secondDevice` by reference.
std::vector<DemoStep> makeDemoSteps(DemoFiles& files, DemoFiles& secondDevice,
                                    DemoHistoryReader history);

// One player's two devices, each on its own folder: A creates and uploads a pair, B
// downloads it, changes it and uploads, A downloads B's version, and A's upload of it is
// then skipped as unchanged; A plays on and uploads, and B's stale upload is stopped as a
// conflict until it is sent on purpose.
std::vector<DemoStep> makeTwoDeviceDemoSteps(DemoFiles& deviceA, DemoFiles& deviceB,
                                             DemoHistoryReader history);

// How an upload went, from its outcome.
std::string describeUpload(const DemoObservation& observation);
