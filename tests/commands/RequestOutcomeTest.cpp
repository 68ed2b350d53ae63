// What the upload and download commands make of a request's outcome and completion messages.
#include <gtest/gtest.h>

#include "commands/RequestOutcome.h"

namespace {

struct VerdictCase {
  const char* name;
  RequestCommandKind kind;
  std::optional<std::string> outcome;
  int completions;
  int exitStatus;
  std::string summary;
  friend void PrintTo(const VerdictCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class RequestVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RequestVerdictTest, JudgesTheRequest) {
  const auto& param = GetParam();
  const auto verdict =
      judgeRequest({param.kind, "save.dat", "shot.png", param.outcome, param.completions});
  EXPECT_EQ(verdict.exitStatus, param.exitStatus);
  EXPECT_EQ(verdict.summary, param.summary);
}

constexpr auto kUpload = RequestCommandKind::Upload;
constexpr auto kDownload = RequestCommandKind::Download;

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

}  // namespace
