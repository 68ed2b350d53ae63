// How each download ends, as the game reads it through CopySaveGameRequestOutcome: every way
// through the request and every failure, through the real entry, read both when the
// completion message arrives and once the request has settled.

#include <CloudKit/CKError.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cloud/CloudContainer.h"
#include "tests/download/DownloadFixture.h"
#include "tests/support/RequestOutcomes.h"

namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// Both lookup failures expect this text unchanged as the outcome's error; only the step tells them
// apart.
std::string networkFailure() {
  return CKErrorMake(CKErrorCode::NetworkFailure).localizedDescription();
}

// A folder where a file is expected: nothing can be renamed over it.
void putFolderInTheWay(DownloadFixture& fixture, const std::string& name) {
  // create_directory throws if a regular file still has the name, so the file is removed first.
  // The folder stays empty here: a file cannot be renamed over a directory even then.
  std::filesystem::remove(fixture.gameFolder() / name);
  std::filesystem::create_directory(fixture.gameFolder() / name);
}

// The stored bytes of the record's asset no longer match its SHA-256.
void damageStored(DownloadFixture& fixture, const std::string& recordType,
                  const std::string& fileName) {
  const auto records = fixture.cloud.records(recordType, fileName);
  // Exactly one record must match, so that the damaged one is surely the one the download finds. A
  // failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(records.size(), 1U);
  ASSERT_TRUE(fixture.cloud.damageAsset(*records[0]));
}

// For outcomes other than "failed", step and error are not compared; those cases fill in "" and
// IsEmpty() as placeholders.
struct ExpectedOutcome {
  std::string outcome;
  std::vector<std::string> files;
  std::string step;                        // failed only
  Matcher<std::string> error = IsEmpty();  // failed only
};

// Unlike a case that only arranges, run also makes the call, so a case can choose other names,
// another folder or a null argument.
struct OutcomeCase {
  const char* name;
  // Prepares the cloud and the folder (both files seeded and present) and starts the request.
  std::function<void(DownloadFixture&)> run;
  ExpectedOutcome expected;
  friend void PrintTo(const OutcomeCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class DownloadOutcomeTest : public DownloadFixture,
                            public ::testing::WithParamInterface<OutcomeCase> {};

void expectOutcome(const json& outcome, const ExpectedOutcome& expected) {
  EXPECT_EQ(outcome["request"], "download");
  EXPECT_EQ(outcome["outcome"], expected.outcome);
  // The order counts: the save file comes before the screenshot. An empty vector becomes an empty
  // array, so "files" has to be present even when nothing was copied.
  EXPECT_EQ(outcome["files"], json(expected.files));
  if (expected.outcome == "failed") {
    EXPECT_EQ(outcome["step"], expected.step);
    EXPECT_THAT(outcome["error"].get<std::string>(), expected.error);
  } else {
    // A file missing from the cloud is no failure: "notInCloud" must come without a step, even
    // when the screenshot was copied.
    EXPECT_FALSE(outcome.contains("step"));
  }
}

TEST_P(DownloadOutcomeTest, IsThereWhenTheMessageArrives) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");
  GetParam().run(*this);
  // waitForEnd() is not used here because the message itself is needed below. A request that ended
  // inside the call has already sent it, and the wait then returns at once.
  ASSERT_TRUE(engine.waitForMessages(1)) << "no completion message";
  ASSERT_TRUE(cloud.waitUntilIdle());

  const auto messages = engine.messages();
  ASSERT_EQ(messages.size(), 1U);
  // Checked before it is dereferenced below: a message can be recorded without an outcome.
  ASSERT_TRUE(messages[0].outcome) << "no outcome when the message came";
  // This is the outcome recorded with the message, so it must have been set before the message was
  // sent. The next line reads it again after the cloud is idle, and both must agree, so nothing
  // may alter it in between.
  expectOutcome(json::parse(*messages[0].outcome), GetParam().expected);
  expectOutcome(requestOutcomeOf(kEngineObject), GetParam().expected);
}

const std::vector<std::string> kBoth{kSaveName, kScreenshotName};
const std::vector<std::string> kSaveOnly{kSaveName};
const std::vector<std::string> kNone{};

// The files column lists what was copied before the end, not what was asked for. NoSaveInTheCloud
// therefore still names shot.png, and a failure at the screenshot still names save.dat.
INSTANTIATE_TEST_SUITE_P(
    Ways, DownloadOutcomeTest,
    ::testing::Values(
        OutcomeCase{
            "BothDownloaded", [](auto& f) { f.download(); }, {"downloaded", kBoth, "", IsEmpty()}},
        OutcomeCase{"NoScreenshotInTheCloud",
                    [](auto& f) { f.download(kSaveName, "other.png"); },
                    {"downloaded", kSaveOnly, "", IsEmpty()}},
        OutcomeCase{"NoSaveInTheCloud",
                    [](auto& f) { f.download("other.dat", kScreenshotName); },
                    {"notInCloud", {kScreenshotName}, "", IsEmpty()}},
        OutcomeCase{"NothingInTheCloud",
                    [](auto& f) { f.download("other.dat", "other.png"); },
                    {"notInCloud", kNone, "", IsEmpty()}},
        OutcomeCase{"InvalidArguments",
                    [](auto& f) {
                      // Calls the entry directly, because download() takes std::string, which
                      // cannot carry a null pointer.
                      DownloadSaveGameFromCloud(f.gameFolder().c_str(), kSaveName, nullptr,
                                                kEngineObject, nullptr);
                    },
                    {"failed", kNone, "arguments", "the screenshot-file name is missing"}},
        OutcomeCase{"InvalidFileName",
                    [](auto& f) { f.download("../save.dat", kScreenshotName); },
                    {"failed", kNone, "fileName", "The file name ../save.dat is not valid."}},
        OutcomeCase{
            "DirectoryUnreachable",
            [](auto& f) { f.downloadInto(f.gameFolder() / "gone", kSaveName, kScreenshotName); },
            {"failed", kNone, "directory",
             AllOf(StartsWith("The directory /"), EndsWith("/gone cannot be reached."))}},
        OutcomeCase{"NoContainer",
                    [](auto& f) {
                      // Has to be set before the call, since the request looks for its container
                      // as it starts.
                      f.cloud.setEntitledContainers({});
                      f.download();
                    },
                    {"failed", kNone, "container", kNoContainerMessage}},
        OutcomeCase{"SaveGameQueryFails",
                    [](auto& f) {
                      // The fault is limited to queries for one record type; the screenshot lookup
                      // has its own case below.
                      f.cloud.addFaults("query:SaveGame=networkFailure");
                      f.download();
                    },
                    {"failed", kNone, "saveGameLookup", networkFailure()}},
        OutcomeCase{"OldSaveFileCannotBeReplaced",
                    [](auto& f) {
                      putFolderInTheWay(f, kSaveName);
                      f.download();
                    },
                    {"failed", kNone, "saveFileReplace", Not(IsEmpty())}},
        OutcomeCase{"SaveFileCannotBeCopied",
                    [](auto& f) {
                      // The lookup still succeeds, as the record itself is intact. The damage
                      // shows only when the file's bytes are checked, so the step is saveFileCopy
                      // and not saveGameLookup.
                      damageStored(f, "SaveGame", kSaveName);
                      f.download();
                    },
                    {"failed", kNone, "saveFileCopy", HasSubstr("do not match their SHA-256")}},
        OutcomeCase{"ScreenshotQueryFails",
                    [](auto& f) {
                      f.cloud.addFaults("query:Screenshot=networkFailure");
                      f.download();
                    },
                    // Without the screenshots no pair can be told: nothing is copied.
                    {"failed", kNone, "screenshotLookup", networkFailure()}},
        OutcomeCase{"OldScreenshotCannotBeReplaced",
                    [](auto& f) {
                      // The save file has been copied by the time the screenshot fails, and it is
                      // not taken back: "failed" comes with save.dat in files.
                      putFolderInTheWay(f, kScreenshotName);
                      f.download();
                    },
                    {"failed", kSaveOnly, "screenshotReplace", Not(IsEmpty())}},
        OutcomeCase{
            "ScreenshotCannotBeCopied",
            [](auto& f) {
              // The old screenshot can be replaced here, but the stored bytes are bad, which tells
              // screenshotCopy apart from screenshotReplace above.
              damageStored(f, "Screenshot", kScreenshotName);
              f.download();
            },
            {"failed", kSaveOnly, "screenshotCopy", HasSubstr("do not match their SHA-256")}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
