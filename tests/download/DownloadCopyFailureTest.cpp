// A copy that fails part way, as on a full disk: the process may write no file larger than a
// limit, so a downloaded file above it fails after its first bytes have been written. The old
// local file must come through whole, and no partial copy may stay behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "tests/download/DownloadFixture.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;
using Contents = std::map<std::string, std::string>;

constexpr rlim_t kFileSizeLimit = 16 * 1024;

// While it lives, no file of the process can grow past the limit; a write past it fails with
// EFBIG instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

std::string contentLargerThanTheLimit(const std::string& word) {
  std::string content;
  while (content.size() < 4 * kFileSizeLimit)
    content += word + " " + std::to_string(content.size());
  return content;
}

class DownloadCopyFailureTest : public DownloadFixture {
 public:
  void downloadUnderTheLimit() {
    const FileSizeLimit limit(kFileSizeLimit);
    download();
    waitForEnd();
  }
};

TEST_F(DownloadCopyFailureTest, SaveFileFailingMidwayKeepsTheOldSaveAndSkipsTheScreenshot) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, contentLargerThanTheLimit("save"));
  seed("Screenshot", kScreenshotName, "new shot");

  downloadUnderTheLimit();

  EXPECT_THAT(
      log.lines(),
      ElementsAre(kAttemptLine, AllOf(StartsWith("Error saving save file to local directory: "),
                                      EndsWith(std::strerror(EFBIG)))));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "old save"}, {kScreenshotName, "old shot"}}));
  EXPECT_EQ(cloud.operationCount("query"), 1U);
}

TEST_F(DownloadCopyFailureTest, SaveFileFailingMidwayLeavesNoPartialFileWhereThereWasNone) {
  seed("SaveGame", kSaveName, contentLargerThanTheLimit("save"));

  downloadUnderTheLimit();

  EXPECT_THAT(log.lines(),
              ElementsAre(kAttemptLine, StartsWith("Error saving save file to local directory: ")));
  EXPECT_EQ(localFiles(), Contents{});
}

TEST_F(DownloadCopyFailureTest, ScreenshotFailingMidwayKeepsTheOldScreenshot) {
  writeLocal(kSaveName, "old save");
  writeLocal(kScreenshotName, "old shot");
  seed("SaveGame", kSaveName, "new save");
  seed("Screenshot", kScreenshotName, contentLargerThanTheLimit("shot"));

  downloadUnderTheLimit();

  EXPECT_THAT(log.lines(),
              ElementsAre(kAttemptLine, "Old save game file deleted successfully.",
                          "Save file downloaded and saved successfully.",
                          AllOf(StartsWith("Error saving screenshot to local directory: "),
                                EndsWith(std::strerror(EFBIG)))));
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "new save"}, {kScreenshotName, "old shot"}}));
}

}  // namespace
