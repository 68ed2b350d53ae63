// What the upload and download commands make of a request's outcome and completion messages.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "commands/RequestOutcome.h"

namespace {

// One row of the table: the kind, outcome and completion count go into judgeRequest, and the exit
// status and summary are what must come out.
struct VerdictCase {
  const char* name;
  RequestCommandKind kind;
  // No value means that the app reported nothing. That is a different case from a text that is no
  // JSON object, and each has its own summary.
  std::optional<std::string> outcome;
  // One completion message is the normal count. Any other count tried here, 0 or 2, gives status 1
  // and a note in brackets at the end of the summary, even when the outcome itself was a success.
  int completions;
  // 0 stands for stored, unchanged or downloaded, and 3 for a conflict, each with exactly one
  // completion. The rest give 1, so a conflict whose completion never came ends with 1 and not 3.
  int exitStatus;
  std::string summary;
  // GoogleTest finds this friend through the argument's type and prints the case by name instead
  // of dumping its bytes.
  friend void PrintTo(const VerdictCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class RequestVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RequestVerdictTest, JudgesTheRequest) {
  const auto& param = GetParam();
  // Both file names are passed in every case, whatever the outcome lists. A stored upload is
  // summed up with these names even when its JSON has no files entry, as in TwoCompletions.
  const auto verdict =
      judgeRequest({param.kind, "save.dat", "shot.png", param.outcome, param.completions});
  EXPECT_EQ(verdict.exitStatus, param.exitStatus);
  EXPECT_EQ(verdict.summary, param.summary);
}

constexpr auto kUpload = RequestCommandKind::Upload;
constexpr auto kDownload = RequestCommandKind::Download;

// For a finished download the reported files decide the wording: with only save.dat listed, the
// summary adds that shot.png is not in the cloud and the status stays 0. A missing save.dat is a
// failure with status 1, even though shot.png was copied. A backup path adds a clause saying where
// the replaced save is kept. The function at the end turns each case name into part of the test's
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestVerdictTest,
    ::testing::Values(
        VerdictCase{"Stored", kUpload,
                    R"({"request":"upload","outcome":"stored","replaced":true,
                        "files":["save.dat","shot.png"]})",
                    1, 0, "upload: stored save.dat and shot.png"},
        VerdictCase{"Unchanged", kUpload, R"({"request":"upload","outcome":"unchanged"})", 1, 0,
                    "upload: unchanged, skipped"},
        VerdictCase{"Failed", kUpload,
                    R"({"request":"upload","outcome":"failed","step":"store",
                        "error":"quota","files":[]})",
                    1, 1, "upload: failed at store: quota"},
        VerdictCase{"Superseded", kUpload,
                    R"({"request":"upload","outcome":"superseded","files":[]})", 1, 1,
                    "upload: superseded: a newer upload of save.dat won; this one went to its "
                    "history"},
        VerdictCase{"NoCompletionButAnOutcome", kUpload,
                    R"({"request":"upload","outcome":"failed","step":"arguments",
                        "error":"the engine object name is not valid UTF-8","files":[]})",
                    0, 1,
                    "upload: failed at arguments: the engine object name is not valid UTF-8 "
                    "(no completion message came)"},
        VerdictCase{"NothingAtAll", kUpload, std::nullopt, 0, 1,
                    "upload: failed: the app reported no outcome (no completion message came)"},
        VerdictCase{"TwoCompletions", kUpload, R"({"request":"upload","outcome":"stored"})", 2, 1,
                    "upload: stored save.dat and shot.png (2 completion messages came)"},
        VerdictCase{"UploadConflict", kUpload,
                    R"({"request":"upload","outcome":"conflict",
                        "description":"the cloud's is B's; this is A's","files":[]})",
                    1, 3,
                    "upload: conflict: the cloud's is B's; this is A's; nothing stored "
                    "(--replace stores it all the same)"},
        VerdictCase{"DownloadConflict", kDownload,
                    R"({"request":"download","outcome":"conflict",
                        "description":"the cloud's is B's; this is A's","files":[]})",
                    1, 3,
                    "download: conflict: the cloud's is B's; this is A's; nothing copied "
                    "(--replace copies it all the same)"},
        VerdictCase{"ConflictWithoutItsCompletion", kUpload,
                    R"({"request":"upload","outcome":"conflict","description":"both changed"})", 0,
                    1,
                    "upload: conflict: both changed; nothing stored (--replace stores it all the "
                    "same) (no completion message came)"},
        VerdictCase{"DownloadedOverALocalSave", kDownload,
                    R"({"request":"download","outcome":"downloaded",
                        "backup":"/state/backups/b1","files":["save.dat","shot.png"]})",
                    1, 0,
                    "download: downloaded save.dat and shot.png; the replaced save.dat is kept as "
                    "/state/backups/b1"},
        VerdictCase{"NoJsonObject", kUpload, "stored", 1, 1,
                    "upload: failed: the app's outcome is no JSON object"},
        VerdictCase{"AKindThisEngineDoesNotKnow", kUpload,
                    R"({"request":"upload","outcome":"mended"})", 1, 1,
                    "upload: ended as \"mended\", which this engine does not know"},
        VerdictCase{"BothDownloaded", kDownload,
                    R"({"request":"download","outcome":"downloaded",
                        "files":["save.dat","shot.png"]})",
                    1, 0, "download: downloaded save.dat and shot.png"},
        VerdictCase{"ScreenshotAbsent", kDownload,
                    R"({"request":"download","outcome":"downloaded","files":["save.dat"]})", 1, 0,
                    "download: downloaded save.dat; shot.png is not in the cloud"},
        VerdictCase{"SaveAbsent", kDownload,
                    R"({"request":"download","outcome":"notInCloud","files":["shot.png"]})", 1, 1,
                    "download: save.dat is not in the cloud"},
        VerdictCase{"ScreenshotCopyFailed", kDownload,
                    R"({"request":"download","outcome":"failed","step":"screenshotCopy",
                        "error":"full","files":["save.dat"]})",
                    1, 1, "download: failed at screenshotCopy: full"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The interactive app's bottom line: the same outcome in a few words.
TEST(OutcomeInBrief, TellsEachEndingInAFewWords) {
  // Only the outcome text is passed here, so the file name must come from its files list; of two
  // files, just the first is named. A failure shows its error but leaves out the step. A conflict
  // has no wording of its own and falls back to the quoted outcome, and text that is not JSON
  // gives an empty line instead of an error.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"request":"upload","outcome":"stored","replaced":false,
           "files":["save_game_file_name","save_game_file_name.screenshot"]})",
       "Upload: stored save_game_file_name"},
      {R"({"request":"upload","outcome":"unchanged","files":[]})", "Upload: unchanged, skipped"},
      {R"({"request":"upload","outcome":"failed","step":"saveFile",
           "error":"The file at path a/b could not be found.","files":[]})",
       "Upload failed: The file at path a/b could not be found."},
      {R"({"request":"download","outcome":"downloaded","files":["save.dat"]})",
       "Download: downloaded save.dat"},
      {R"({"request":"download","outcome":"notInCloud","files":[]})", "Download: not in the cloud"},
      {R"({"request":"download","outcome":"conflict"})", "Download: ended as \"conflict\""},
      {"not json", ""},
  };
  // EXPECT rather than ASSERT, so one wrong wording does not keep the remaining cases from being
  // checked.
  for (const auto& [outcome, words] : cases) EXPECT_EQ(describeOutcomeBriefly(outcome), words);
}

}  // namespace
