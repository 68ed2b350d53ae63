// What the upload and download commands make of a request's log and completion messages.
#include <gtest/gtest.h>

#include "commands/RequestOutcome.h"

namespace {

struct OutcomeCase {
  const char* name;
  RequestCommandKind kind;
  std::vector<std::string> log;
  int completions;
  bool directoryExists;
  int exitStatus;
  std::string summary;
  friend void PrintTo(const OutcomeCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class RequestOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RequestOutcomeTest, JudgesTheRequest) {
  const auto& param = GetParam();
  const auto outcome = judgeRequest({param.kind, "/game", "save.dat", "shot.png", param.log,
                                     param.completions, param.directoryExists});
  EXPECT_EQ(outcome.exitStatus, param.exitStatus);
  EXPECT_EQ(outcome.summary, param.summary);
}

constexpr auto kUpload = RequestCommandKind::Upload;
constexpr auto kDownload = RequestCommandKind::Download;
const std::string kAttempt =
    "Attempting to download files: save.dat (save game) and shot.png (screenshot)";

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Stored",
                    kUpload,
                    {"No existing record found, uploading new record.",
                     "Save game uploaded successfully.", "Upload completed successfully.",
                     "Error deleting existing screenshot record: offline"},
                    1,
                    true,
                    0,
                    "upload: stored save.dat and shot.png"},
        OutcomeCase{"Unchanged",
                    kUpload,
                    {"Existing record found: <id>", "File has not changed. Skipping upload."},
                    1,
                    true,
                    0,
                    "upload: unchanged, skipped"},
        OutcomeCase{"SaveFailed",
                    kUpload,
                    {"No existing record found, uploading new record.",
                     "Error uploading save game: quota", "Upload failed with error: quota"},
                    1,
                    true,
                    1,
                    "upload: failed: Error uploading save game: quota"},
        OutcomeCase{"SaveChangedWhileSent",
                    kUpload,
                    {"No existing record found, uploading new record.",
                     "Save file changed while uploading: /game/save.dat",
                     "Upload failed with error: The asset file /game/save.dat changed"},
                    1,
                    true,
                    1,
                    "upload: failed: Save file changed while uploading: /game/save.dat"},
        OutcomeCase{"Superseded",
                    kUpload,
                    {"Save game uploaded successfully.",
                     "This upload's save game record moved to history: a newer upload replaced "
                     "it.",
                     "Upload superseded: a newer upload of save.dat is the save in the cloud; "
                     "this one went to its history."},
                    1,
                    true,
                    1,
                    "upload: superseded: a newer upload of save.dat won; this one went to its "
                    "history"},
        OutcomeCase{"UploadThrew",
                    kUpload,
                    {"Upload request failed: boom"},
                    1,
                    true,
                    1,
                    "upload: failed: Upload request failed: boom"},
        OutcomeCase{"NoCompletion",
                    kUpload,
                    {"Invalid upload request: the engine object name is missing"},
                    0,
                    true,
                    1,
                    "upload: failed: Invalid upload request: the engine object name is missing "
                    "(no completion message came)"},
        OutcomeCase{"TwoCompletions",
                    kUpload,
                    {"Upload completed successfully."},
                    2,
                    true,
                    1,
                    "upload: stored save.dat and shot.png (2 completion messages came)"},
        OutcomeCase{"BothDownloaded",
                    kDownload,
                    {kAttempt, "Save file downloaded and saved successfully.",
                     "Screenshot downloaded and saved successfully."},
                    1,
                    true,
                    0,
                    "download: downloaded save.dat and shot.png"},
        OutcomeCase{"ScreenshotAbsent",
                    kDownload,
                    {kAttempt, "Save file downloaded and saved successfully."},
                    1,
                    true,
                    0,
                    "download: downloaded save.dat; shot.png is not in the cloud"},
        OutcomeCase{"SaveAbsent",
                    kDownload,
                    {kAttempt, "Screenshot downloaded and saved successfully."},
                    1,
                    true,
                    1,
                    "download: save.dat is not in the cloud"},
        OutcomeCase{"CopyFailed",
                    kDownload,
                    {kAttempt, "Error saving save file to local directory: damaged"},
                    1,
                    true,
                    1,
                    "download: failed: Error saving save file to local directory: damaged"},
        OutcomeCase{"ScreenshotCopyFailed",
                    kDownload,
                    {kAttempt, "Save file downloaded and saved successfully.",
                     "Error saving screenshot to local directory: full"},
                    1,
                    true,
                    1,
                    "download: failed: Error saving screenshot to local directory: full"},
        OutcomeCase{"Unreachable",
                    kDownload,
                    {kAttempt},
                    1,
                    false,
                    1,
                    "download: /game cannot be reached"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
