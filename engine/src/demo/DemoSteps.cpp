/*
 * Builds the demo's scripts as lists of steps: a title, the expected text, an optional
 * preparation, the request to make, a function that judges the result, and the files concerned.
 * The preparation has to run before the request and the judge after it, since the judge compares
 * the disk with the bytes the preparation left in DemoFiles. A judge that is satisfied returns the
 * expected text word for word, otherwise what went wrong. The steps build on one another's local
 * and cloud state, so their order matters.
 */
#include "demo/DemoSteps.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// describeUpload returns these texts and the steps expect them, so both sides must go on using the
// same constants.
constexpr const char* kStoredAsNew = "stored as new records";
constexpr const char* kSkipped = "skipped: save unchanged";
constexpr const char* kReplaced = "replaced the stored pair";
constexpr const char* kBothBack = "both back, same bytes";
constexpr const char* kStoppedAtConflict = "conflict: nothing stored";

// The outcome's JSON object; null when there was none or it is no object.
nlohmann::json outcomeOf(const DemoObservation& observation) {
  if (!observation.outcome) return nullptr;
  auto outcome = nlohmann::json::parse(*observation.outcome, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse gives a discarded value instead of an exception; it is no object
  // either and so becomes null as well.
  return outcome.is_object() ? outcome : nlohmann::json();
}

std::string field(const nlohmann::json& outcome, const char* key) {
  // find on a null value gives end(), so a missing outcome reads as empty text here and callers
  // need no check of their own.
  const auto found = outcome.find(key);
  return found != outcome.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// "failed at saveGameLookup: ...", "ended as notInCloud", for an outcome not expected.
std::string describeOther(const nlohmann::json& outcome) {
  if (outcome.is_null()) return "no outcome came";
  if (field(outcome, "outcome") == "failed") {
    return "failed at " + field(outcome, "step") + ": " + field(outcome, "error");
  }
  return "ended as " + field(outcome, "outcome");
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first makes an error in the buffered bytes show in the test below, instead of going
  // unnoticed when the file closes.
  file.flush();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// None means the file could not be opened; an empty file gives an empty string, so the two are
// told apart.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A small picture (plain PPM) whose colours depend on `tint`, so that each version differs.
std::string screenshot(int tint) {
  constexpr int kSide = 24;
  std::string image = "P3\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Red wraps to stay within the 255 the header declares: at x = 23 with tint 40, 230 + 40 =
      // 270 becomes 14. Blue is the tint itself, so the tint must lie between 0 and 255.
      image += std::to_string((x * 10 + tint) % 256) + " " + std::to_string((y * 10) % 256) + " " +
               std::to_string(tint) + "\n";
    }
  }
  return image;
}

std::string completionProblem(const DemoObservation& observation) {
  if (observation.completions == 1) return {};
  return std::to_string(observation.completions) + " completion messages instead of one";
}

// "save file missing; screenshot differs", or empty when both are as they should be.
std::string fileProblems(const DemoFiles& files) {
  std::string problems;
  // Adds at most one problem per file and goes on to the next, so a single report can name both.
  // Equal sizes with different bytes still count as a difference.
  const auto check = [&](const fs::path& path, const std::string& expected, const char* what) {
    const auto bytes = readFile(path);
    std::string problem;
    if (!bytes) {
      problem = std::string(what) + " missing";
    } else if (*bytes != expected) {
      problem = std::string(what) + " differs (" + std::to_string(bytes->size()) + " bytes, " +
                std::to_string(expected.size()) + " expected)";
    }
    if (problem.empty()) return;
    problems += (problems.empty() ? "" : "; ") + problem;
  };
  check(files.savePath(), files.saveBytes, "save file");
  check(files.screenshotPath(), files.screenshotBytes, "screenshot");
  return problems;
}

// Memory and disk change together: fileProblems and the later downloads are checked against the
// bytes kept in `files`.
void writeVersion(DemoFiles& files, std::string save, int tint) {
  files.saveBytes = std::move(save);
  files.screenshotBytes = screenshot(tint);
  writeFile(files.savePath(), files.saveBytes);
  writeFile(files.screenshotPath(), files.screenshotBytes);
}

// Judges a download into `files` by the bytes that should have arrived.
std::function<std::string(const DemoObservation&)> judgeDownload(const DemoFiles& files,
                                                                 std::string asExpected) {
  // `files` is held by reference and read when the step is judged, so it sees the bytes set by the
  // preparation; it must outlive the steps. The expected text is a copy.
  return [&files, asExpected = std::move(asExpected)](const DemoObservation& observation) {
    if (auto problem = completionProblem(observation); !problem.empty()) return problem;
    const auto outcome = outcomeOf(observation);
    // The app's word that it downloaded is needed but not enough: the files on disk are compared
    // as well.
    if (field(outcome, "outcome") != "downloaded") return describeOther(outcome);
    const auto problems = fileProblems(files);
    return problems.empty() ? asExpected : problems;
  };
}

}  // namespace

// The count of completion messages is judged before the outcome, so an upload that stored its
// files but sent two messages is still reported as a problem.
std::string describeUpload(const DemoObservation& observation) {
  if (auto problem = completionProblem(observation); !problem.empty()) return problem;
  const auto outcome = outcomeOf(observation);
  const std::string kind = field(outcome, "outcome");
  if (kind == "conflict") return kStoppedAtConflict;
  if (kind == "unchanged") return kSkipped;
  if (kind != "stored") return describeOther(outcome);
  const auto replaced = outcome.find("replaced");
  // A "replaced" that is absent or anything but true counts as a first upload.
  return replaced != outcome.end() && *replaced == true ? kReplaced : kStoredAsNew;
}

namespace {

constexpr const char* kRestorable = "A's pair, restorable";

// The pair `first` last uploaded is in the history, whole: its device, its size and a
// screenshot of its own.
DemoStep historyKeeps(const DemoFiles& first, DemoHistoryReader history) {
  return {"history",
          kRestorable,
          nullptr,
          DemoRequest::None,
          [&first, history = std::move(history)](const DemoObservation&) {
            // The marks are compared as plain text and must all be on one line, so they depend on
            // the history being compact JSON with the size first in "saveFile". The comma closes
            // the number: a size of 33 does not match 330. The size is taken when the step is
            // judged, after `first` has written its last version.
            const std::string device = "\"deviceName\":\"" + first.deviceName + "\"";
            const std::string size =
                "\"saveFile\":{\"size\":" + std::to_string(first.saveBytes.size()) + ",";
            std::istringstream lines(history());
            for (std::string line; std::getline(lines, line);) {
              if (line.find(device) != std::string::npos && line.find(size) != std::string::npos &&
                  line.find("\"screenshotFileName\"") != std::string::npos) {
                return std::string(kRestorable);
              }
            }
            return std::string("the history has no pair of ") + first.deviceName + " of " +
                   std::to_string(first.saveBytes.size()) + " bytes";
          },
          &first};
}

// The second device downloads what the first uploaded, the first plays on and uploads, and
// the second, still on the older pair, plays too: its upload stops at the conflict, and goes
// only when sent on purpose (the first device's pair goes to the history).
void addStaleDeviceSteps(std::vector<DemoStep>& steps, DemoFiles& first, DemoFiles& second,
                         const std::string& firstName, const std::string& secondName,
                         DemoHistoryReader history) {
  const std::string asPairFromFirst = firstName + "'s pair, same bytes";
  steps.push_back({secondName + ": download", asPairFromFirst,
                   [&first, &second] {
                     // Only the expected bytes are set, nothing is written to disk, so the files
                     // have to come from the download. They are copied when the step runs, because
                     // `first` has no such bytes yet while the list is being built.
                     second.saveBytes = first.saveBytes;
                     second.screenshotBytes = first.screenshotBytes;
                   },
                   DemoRequest::Download, judgeDownload(second, asPairFromFirst), &second});
  steps.push_back({firstName + ": play, upload", kReplaced,
                   [&first] { writeVersion(first, "level = 3\ngold = 900\nsword = yes\n", 120); },
                   DemoRequest::Upload, describeUpload, &first});
  // The second device last synced before the upload above, so the cloud now holds a save it has
  // not seen. Without that upload in between there would be no conflict.
  steps.push_back({secondName + ": play, upload", kStoppedAtConflict,
                   [&second] { writeVersion(second, "level = 2\ngold = 260\n", 60); },
                   DemoRequest::Upload, describeUpload, &second});
  // No preparation: the files the stopped upload left on disk are sent again, this time with the
  // replacing request.
  steps.push_back({secondName + ": replace it", kReplaced, nullptr, DemoRequest::UploadReplacing,
                   describeUpload, &second});
  steps.push_back(historyKeeps(first, std::move(history)));
}

}  // namespace

// One device goes through create, upload, skip, change, delete and download, then the second one
// joins for the conflict. The steps keep references to both DemoFiles, so these must outlive the
// returned list.
std::vector<DemoStep> makeDemoSteps(DemoFiles& files, DemoFiles& secondDevice,
                                    DemoHistoryReader history) {
  std::vector<DemoStep> steps;
  steps.push_back({"create the files", "both files written",
                   [&files] {
                     files.saveBytes = "level = 1\ngold = 100\n";
                     files.screenshotBytes = screenshot(40);
                     writeFile(files.savePath(), files.saveBytes);
                     writeFile(files.screenshotPath(), files.screenshotBytes);
                   },
                   DemoRequest::None,
                   [&files](const DemoObservation&) {
                     const auto problems = fileProblems(files);
                     return problems.empty() ? std::string("both files written") : problems;
                   }});
  steps.push_back({"upload", kStoredAsNew, nullptr, DemoRequest::Upload, describeUpload});
  // Nothing is written between the two uploads, which is why this one is expected to be skipped.
  steps.push_back({"upload again", kSkipped, nullptr, DemoRequest::Upload, describeUpload});
  steps.push_back({"change, upload", kReplaced,
                   [&files] {
                     files.saveBytes = "level = 2\ngold = 250\nsword = yes\n";
                     files.screenshotBytes = screenshot(200);
                     writeFile(files.savePath(), files.saveBytes);
                     writeFile(files.screenshotPath(), files.screenshotBytes);
                   },
                   DemoRequest::Upload, describeUpload});
  steps.push_back({"delete the files", "no local files left",
                   [&files] {
                     // Only the disk is cleared; the bytes in `files` stay, and the download that
                     // follows is judged by them.
                     fs::remove(files.savePath());
                     fs::remove(files.screenshotPath());
                   },
                   DemoRequest::None,
                   [&files](const DemoObservation&) {
                     std::error_code ignored;
                     const bool gone = !fs::exists(files.savePath(), ignored) &&
                                       !fs::exists(files.screenshotPath(), ignored);
                     return std::string(gone ? "no local files left"
                                             : "a local file is still there");
                   }});
  steps.push_back(
      {"download", kBothBack, nullptr, DemoRequest::Download, judgeDownload(files, kBothBack)});
  // This has to come before the stale-device steps are added: those name their own device, and
  // this loop would point the second device's steps at `files`.
  for (auto& step : steps) step.files = &files;
  addStaleDeviceSteps(steps, files, secondDevice, "A", "B", std::move(history));
  return steps;
}

// The devices take turns, each downloading the other's pair before it changes anything, so the
// uploads replace without conflict until B plays on an older pair. Both DemoFiles are held by
// reference and must outlive the list.
std::vector<DemoStep> makeTwoDeviceDemoSteps(DemoFiles& deviceA, DemoFiles& deviceB,
                                             DemoHistoryReader history) {
  constexpr const char* kAsPairFromA = "A's pair, same bytes";
  constexpr const char* kAsPairFromB = "B's pair, same bytes";
  std::vector<DemoStep> steps;
  steps.push_back({"A: create the files", "both files written",
                   [&deviceA] { writeVersion(deviceA, "level = 1\ngold = 100\n", 40); },
                   DemoRequest::None,
                   [&deviceA](const DemoObservation&) {
                     const auto problems = fileProblems(deviceA);
                     return problems.empty() ? std::string("both files written") : problems;
                   },
                   &deviceA});
  steps.push_back(
      {"A: upload", kStoredAsNew, nullptr, DemoRequest::Upload, describeUpload, &deviceA});
  // B starts with an empty folder: what it gets can only have come through the server.
  steps.push_back({"B: download", kAsPairFromA,
                   [&deviceA, &deviceB] {
                     deviceB.saveBytes = deviceA.saveBytes;
                     deviceB.screenshotBytes = deviceA.screenshotBytes;
                   },
                   DemoRequest::Download, judgeDownload(deviceB, kAsPairFromA), &deviceB});
  // B downloaded A's pair just before, so it has seen what the cloud holds and its upload replaces
  // that instead of stopping.
  steps.push_back(
      {"B: change, upload", kReplaced,
       [&deviceB] { writeVersion(deviceB, "level = 2\ngold = 250\nsword = yes\n", 200); },
       DemoRequest::Upload, describeUpload, &deviceB});
  steps.push_back({"A: download", kAsPairFromB,
                   [&deviceA, &deviceB] {
                     // A's disk still holds its first version, 21 bytes, while the expected bytes
                     // become B's 33, so a download that changed nothing would be reported as a
                     // difference.
                     deviceA.saveBytes = deviceB.saveBytes;
                     deviceA.screenshotBytes = deviceB.screenshotBytes;
                   },
                   DemoRequest::Download, judgeDownload(deviceA, kAsPairFromB), &deviceA});
  // A's save is now the one in the cloud: nothing to send.
  steps.push_back(
      {"A: upload again", kSkipped, nullptr, DemoRequest::Upload, describeUpload, &deviceA});
  // A's new version leaves B behind: B last synced with its own upload, so its next one must stop
  // at the conflict.
  steps.push_back(
      {"A: play, upload", kReplaced,
       [&deviceA] { writeVersion(deviceA, "level = 3\ngold = 900\nsword = yes\n", 120); },
       DemoRequest::Upload, describeUpload, &deviceA});
  steps.push_back({"B: play, upload", kStoppedAtConflict,
                   [&deviceB] { writeVersion(deviceB, "level = 2\ngold = 260\n", 60); },
                   DemoRequest::Upload, describeUpload, &deviceB});
  steps.push_back({"B: replace it", kReplaced, nullptr, DemoRequest::UploadReplacing,
                   describeUpload, &deviceB});
  // This comes last because A's pair is expected in the history only after B's replacing upload
  // has taken its place.
  steps.push_back(historyKeeps(deviceA, std::move(history)));
  return steps;
}
