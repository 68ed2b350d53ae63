// Requests that end in the entry, before any cloud call: bad arguments, file names that
// would leave the directory, a directory that is not there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/download/DownloadFixture.h"

namespace {

using ::testing::ElementsAre;
using Contents = std::map<std::string, std::string>;

class DownloadEntryTest : public DownloadFixture {};

TEST_F(DownloadEntryTest, UnreachableDirectoryEndsAfterTheFirstLineWithoutACloudCall) {
  // With a record to be found in the cloud, only the missing directory can be what ends the
  // request.
  seed("SaveGame", kSaveName, "new save");

  downloadInto(gameFolder() / "missing", kSaveName, kScreenshotName);

  EXPECT_THAT(log.lines(), ElementsAre(kAttemptLine));
  expectEndedInEntry();
  EXPECT_EQ(localFiles(), Contents{});
}

struct ArgumentsCase {
  // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
  // digits and underscores.
  const char* name;
  const char* directory;  // "GAME" stands for the test's folder
  const char* saveFileName;
  const char* screenshotFileName;
  const char* engineObjectName;
  const char* expectedLine;
  // How many messages the engine gets: 1 where its object name is usable, and 0 where that name is
  // itself the bad argument and there is no object to address.
  std::size_t expectedMessages;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ArgumentsCase& testCase, std::ostream* out) {
  *out << testCase.name;
}

class InvalidArgumentsTest : public DownloadFixture,
                             public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(InvalidArgumentsTest, AreRefusedWithoutTouchingFilesOrCloud) {
  const ArgumentsCase& testCase = GetParam();
  writeLocal(kSaveName, "old save");
  seed("SaveGame", kSaveName, "new save");
  const std::string game = gameFolder().string();
  // The null check comes first because building a std::string from a null pointer is undefined.
  // The folder's path is held in a local, so its c_str() stays valid through the call.
  const char* directory = testCase.directory != nullptr && std::string(testCase.directory) == "GAME"
                              ? game.c_str()
                              : testCase.directory;

  // Called directly with raw pointers, since null and broken UTF-8 are the very things under test.
  DownloadSaveGameFromCloud(directory, testCase.saveFileName, testCase.screenshotFileName,
                            testCase.engineObjectName, nullptr);

  // The refusal is the only line: these arguments are checked before the attempt is logged, unlike
  // the bad file names further down.
  EXPECT_THAT(log.lines(), ElementsAre(testCase.expectedLine));
  expectEndedInEntry(testCase.expectedMessages);
  // The first message is looked at only where one is expected; with none there would be nothing at
  // index 0.
  if (testCase.expectedMessages == 1) {
    EXPECT_EQ(engine.messages()[0].object, kEngineObject);
  }
  EXPECT_EQ(localFiles(), (Contents{{kSaveName, "old save"}}));
}

// Each case spoils a single argument. The UTF-8 cases cover bytes that cannot occur at all (0xff,
// 0xfe), a two-byte character cut off after its first byte (0xc3), and an encoded surrogate (0xed
// 0xa0 0x80), which has the shape of a character but is not allowed.
INSTANTIATE_TEST_SUITE_P(
    , InvalidArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"NullDirectory", nullptr, kSaveName, kScreenshotName, kEngineObject,
                      "Invalid download request: the directory path is missing", 1},
        ArgumentsCase{"NullSaveFileName", "GAME", nullptr, kScreenshotName, kEngineObject,
                      "Invalid download request: the save-file name is missing", 1},
        ArgumentsCase{"NullScreenshotFileName", "GAME", kSaveName, nullptr, kEngineObject,
                      "Invalid download request: the screenshot-file name is missing", 1},
        ArgumentsCase{"NullEngineObjectName", "GAME", kSaveName, kScreenshotName, nullptr,
                      "Invalid download request: the engine object name is missing", 0},
        ArgumentsCase{"DirectoryNotUtf8", "/tmp/\xff", kSaveName, kScreenshotName, kEngineObject,
                      "Invalid download request: the directory path is not valid UTF-8", 1},
        ArgumentsCase{"SaveFileNameNotUtf8", "GAME", "save\xc3", kScreenshotName, kEngineObject,
                      "Invalid download request: the save-file name is not valid UTF-8", 1},
        ArgumentsCase{"ScreenshotFileNameNotUtf8", "GAME", kSaveName, "\xed\xa0\x80.png",
                      kEngineObject,
                      "Invalid download request: the screenshot-file name is not valid UTF-8", 1},
        ArgumentsCase{"EngineObjectNameNotUtf8", "GAME", kSaveName, kScreenshotName, "Cloud\xfe",
                      "Invalid download request: the engine object name is not valid UTF-8", 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct FileNameCase {
  const char* name;
  std::string saveFileName;
  std::string screenshotFileName;
  // Whichever of the two names is the bad one, as the log must quote it.
  std::string refusedName;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const FileNameCase& testCase, std::ostream* out) {
  *out << testCase.name;
}

class InvalidFileNameTest : public DownloadFixture,
                            public ::testing::WithParamInterface<FileNameCase> {};

// The game's folder sits one level down, so that a name leading out of it would have
// somewhere to write to.
TEST_P(InvalidFileNameTest, IsRefusedBeforeAnyFileOrCloudAccess) {
  const FileNameCase& testCase = GetParam();
  // The subfolder exists, so "sub/save.dat" could really be written there: it is refused for its
  // form, not for a missing folder.
  std::filesystem::create_directories(gameFolder() / "game" / "sub");
  // Records under the bad names themselves, so a lookup that did take place would find something
  // to download.
  seed("SaveGame", testCase.saveFileName, "new save");
  seed("Screenshot", testCase.screenshotFileName, "new shot");

  downloadInto(gameFolder() / "game", testCase.saveFileName, testCase.screenshotFileName);

  // Both names are logged as given before they are checked, so the attempt line comes first even
  // for a refused request.
  EXPECT_THAT(log.lines(),
              ElementsAre("Attempting to download files: " + testCase.saveFileName +
                              " (save game) and " + testCase.screenshotFileName + " (screenshot)",
                          "Invalid file name: " + testCase.refusedName));
  expectEndedInEntry();
  // The listing starts one level above the target folder, so a file written through "../save.dat"
  // would show up beside "game".
  EXPECT_EQ(localFiles(), (Contents{{"game", "<dir>"}, {"game/sub", "<dir>"}}));
}

// One name is bad in each case and the other is the usual one. An absolute name needs refusing as
// much as "..": joining it to a folder with std::filesystem's / drops the folder and leaves
// "/tmp/shot.png".
INSTANTIATE_TEST_SUITE_P(
    , InvalidFileNameTest,
    ::testing::Values(
        FileNameCase{"EmptySaveName", "", kScreenshotName, ""},
        FileNameCase{"DotSaveName", ".", kScreenshotName, "."},
        FileNameCase{"DotDotSaveName", "..", kScreenshotName, ".."},
        FileNameCase{"SaveNameLeavingTheFolder", "../save.dat", kScreenshotName, "../save.dat"},
        FileNameCase{"SaveNameInASubfolder", "sub/save.dat", kScreenshotName, "sub/save.dat"},
        FileNameCase{"AbsoluteScreenshotName", kSaveName, "/tmp/shot.png", "/tmp/shot.png"},
        FileNameCase{"ScreenshotNameLeavingTheFolder", kSaveName, "../shot.png", "../shot.png"},
        FileNameCase{"EmptyScreenshotName", kSaveName, "", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
