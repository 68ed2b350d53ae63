// Where a download can fail: each failure ends the request with its log line and a single
// completion message, and loses no local file.

#include <CloudKit/CKError.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/download/DownloadFixture.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::StartsWith;
using Contents = std::map<std::string, std::string>;

// Built from the error itself, so the expected log lines follow its text instead of spelling it
// out again.
std::string networkFailure() {
  return CKErrorMake(CKErrorCode::NetworkFailure).localizedDescription();
}

// A folder where a file is expected: nothing can be renamed over it.
void putFolderInTheWay(DownloadFixture& fixture, const std::string& name) {
  // The file has to go first: create_directory throws when a regular file already has that name.
  // When nothing is there, remove does nothing.
  std::filesystem::remove(fixture.gameFolder() / name);
  std::filesystem::create_directory(fixture.gameFolder() / name);
  // With a file inside, a plain remove cannot clear the folder away, and the listing afterwards
  // shows as "<name>/keep" that its content survived.
  writeFile(fixture.gameFolder() / name / "keep", "kept");
}

struct FailureCase {
  const char* name;
  std::function<void(DownloadFixture&)> arrange;
  // Leaves out the attempt line, which the test puts in front. A plain string must match exactly;
  // StartsWith is for lines whose tail depends on the system or on a path.
  std::vector<Matcher<std::string>> logAfterAttempt;
  Contents localFilesAfter;
  // How many lookups were started before the request ended: 0 without a container, 1 when the
  // first lookup fails, otherwise 2.
  std::size_t queries;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const FailureCase& testCase, std::ostream* out) {
  *out << testCase.name;
}

class DownloadFailureTest : public DownloadFixture,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, EndsWithItsLogLineAndLosesNoFile) {
  const FailureCase& testCase = GetParam();
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, "new shot");
  // Runs after both files and both records are in place, so a case states only what differs from a
  // download that would succeed.
  testCase.arrange(*this);

  download();
  waitForEnd();

  // The match covers order and length: OldScreenshotCannotBeReplaced gives four matchers, so
  // exactly five lines must be logged, and an extra line fails the test.
  std::vector<Matcher<std::string>> expectedLog{kAttemptLine};
  expectedLog.insert(expectedLog.end(), testCase.logAfterAttempt.begin(),
                     testCase.logAfterAttempt.end());
  EXPECT_THAT(logLines(), ElementsAreArray(expectedLog));
  EXPECT_EQ(localFiles(), testCase.localFilesAfter);
  // The total and the query count must both equal the same number, which leaves no room for any
  // other kind of cloud operation, such as a save or a deletion.
  EXPECT_EQ(cloud.operationCount(), testCase.queries);
  EXPECT_EQ(cloud.operationCount("query"), testCase.queries);
}

const Contents kUnchanged{{kSaveName, "old save"}, {kScreenshotName, "old shot"}};

// Both lookups come before the first copy, so even a save file that cannot be replaced counts 2
// queries. The save is copied before the screenshot: in the last case "new save" stays in place
// although the request fails afterwards. The case names become test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , DownloadFailureTest,
    ::testing::Values(
        FailureCase{"NoContainer",
                    [](auto& f) { f.cloud.setEntitledContainers({}); },
                    {"Error: Invalid CKContainer."},
                    kUnchanged,
                    0},
        FailureCase{"SaveGameQueryFails",
                    [](auto& f) { f.cloud.addFaults("query:SaveGame=networkFailure"); },
                    {"Error querying for save game record: " + networkFailure()},
                    kUnchanged,
                    1},
        FailureCase{"OldSaveFileCannotBeReplaced",
                    [](auto& f) { putFolderInTheWay(f, kSaveName); },
                    {StartsWith("Error deleting existing save file: ")},
                    {{kSaveName, "<dir>"},
                     {std::string(kSaveName) + "/keep", "kept"},
                     {kScreenshotName, "old shot"}},
                    2},
        // The local save is kept in the device's backups before it is replaced, or not at all.
        FailureCase{"BackupCannotBeKept",
                    [](auto& f) { writeFile(f.deviceState.path() / "backups", "in the way"); },
                    {StartsWith("Error saving save file to local directory: Could not make the "
                                "backup folder ")},
                    kUnchanged,
                    2},
        // Without the screenshots the pair cannot be told: nothing is copied.
        FailureCase{"ScreenshotQueryFails",
                    [](auto& f) { f.cloud.addFaults("query:Screenshot=networkFailure"); },
                    {"Error querying for screenshot record: " + networkFailure()},
                    kUnchanged,
                    2},
        FailureCase{"OldScreenshotCannotBeReplaced",
                    [](auto& f) { putFolderInTheWay(f, kScreenshotName); },
                    {kBackupLine, "Old save game file deleted successfully.",
                     "Save file downloaded and saved successfully.",
                     StartsWith("Error deleting existing screenshot: ")},
                    {{kSaveName, "new save"},
                     {kScreenshotName, "<dir>"},
                     {std::string(kScreenshotName) + "/keep", "kept"}},
                    2}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
