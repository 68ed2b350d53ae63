// Every way an upload request fails: what it logs, what it shows, and that it still ends with
// exactly one completion message.
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "tests/upload/UploadFixture.h"

namespace upload_test {
namespace {

using Lines = std::vector<std::string>;

// What a failed request must leave behind: an arrange function fills it in and
// LogsAlertsAndEndsOnce checks it. The flags stand last with defaults, so lookupFailed, which
// names neither, describes a request that ends off the main thread after showing the bar.
struct ExpectedFailure {
  std::string logLine;
  std::string alertTitle;
  std::string alertMessage;
  // The test calls upload() on the main thread, so this is also the value expected of the
  // message's onMainThread.
  bool endsOnCallersThread = false;
  // Judged by the bar's progress having left 0.5; its hidden flag cannot tell, since the bar is
  // hidden both before and after a request.
  bool progressBarShown = true;
};

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only letters and digits.
struct AlertedFailureCase {
  const char* name;
  // Prepares the files and the cloud, and says what the request must report.
  std::function<ExpectedFailure(UploadTest&)> arrange;
  // GoogleTest finds this by argument-dependent lookup; without it a failing case would be
  // described by the raw bytes of the struct.
  friend void PrintTo(const AlertedFailureCase& testCase, std::ostream* out) {
    *out << testCase.name;
  }
};

// WithParamInterface only adds GetParam(). TestWithParam would bring in a second ::testing::Test
// base beside the one UploadTest already has.
class AlertedFailureTest : public UploadTest,
                           public ::testing::WithParamInterface<AlertedFailureCase> {};

TEST_P(AlertedFailureTest, LogsAlertsAndEndsOnce) {
  // Must run before upload(), since it puts the files and faults in place. It runs per test
  // because the expected texts hold paths in this test's own temporary directory.
  const ExpectedFailure expected = GetParam().arrange(*this);
  upload();
  // These checks must come before settle(), which plays the main queue and would let the posted
  // alert appear.
  if (expected.endsOnCallersThread) {
    // Ended inside the call; the alert is posted, not waited for.
    const auto messages = engine_.messages();
    // Stops the test here on a missing message, as messages[0] would then be out of range.
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].thread, std::this_thread::get_id());
    EXPECT_EQ(presentedAlert(), nullptr);
  }
  settle();

  // The failure must be the last thing logged, and the count below shows it was not logged earlier
  // as well.
  EXPECT_EQ(log_.lines().back(), expected.logLine);
  EXPECT_EQ(log_.count(expected.logLine), 1U);
  expectAlert(expected.alertTitle, expected.alertMessage);
  EXPECT_EQ(onlyMessage().onMainThread, expected.endsOnCallersThread);
  // A failed save also counts as an operation, so zero means that none was even tried.
  EXPECT_EQ(cloud_.operationCount("save"), 0U);
  EXPECT_EQ(barWasShown(), expected.progressBarShown);
  EXPECT_TRUE(bar_->isHidden()) << "the bar stayed up after the request";
}

// Only the screenshot is written, which leaves the missing save file as the one thing wrong. The
// request ends inside the call, before the bar is shown.
ExpectedFailure saveFileMissing(UploadTest& test) {
  writeFile(test.file("save.png"), "shot");
  const std::string path = test.file("save.dat").string();
  return {"File not found at path: " + path, "File Not Found",
          "The file at path " + path + " could not be found.", true, false};
}

ExpectedFailure saveFileUnreadable(UploadTest& test) {
  // A directory exists at the path, so the request gets past the "not found" answer and fails at
  // loading instead.
  std::filesystem::create_directory(test.file("save.dat"));
  return {"Failed to load save file.", "Error", "Failed to load the save game file.", true, false};
}

ExpectedFailure noContainer(UploadTest& test) {
  test.writeSave();
  // With no entitled container the request still ends inside the call, but the files were good, so
  // the bar has already been shown. That is why both flags are true here.
  test.cloud_.setEntitledContainers({});
  return {"Error: Invalid CKContainer.", "iCloud Error",
          "The Cloud container could not be found. Please check your iCloud settings.", true, true};
}

ExpectedFailure lookupFailed(UploadTest& test) {
  test.writeSave();
  // A fault names the operation, the record type and the error. The same error text must then
  // appear in the log and in the alert, each with its own lead-in.
  test.cloud_.addFaults("query:SaveGame=networkFailure");
  const auto error = errorText(CKErrorCode::NetworkFailure);
  return {"Error querying for existing record: " + error, "Query Error",
          "Failed to query for existing save game: " + error};
}

// The records that come with the error must not be looked at: the stored save differs, so
// reading them would delete it and upload.
ExpectedFailure lookupFailedWithRecords(UploadTest& test) {
  test.writeSave();
  // The file holds "abc" and this record carries the hash of "abcd", so a request that used the
  // record would go on to save. The shared check for zero saves would catch that.
  test.seedSaveGame("save.dat", kAbcdHash);
  test.cloud_.addFaults("query:SaveGame=partialFailure");
  const auto error = errorText(CKErrorCode::PartialFailure);
  return {"Error querying for existing record: " + error, "Query Error",
          "Failed to query for existing save game: " + error};
}

// Only regular files are read: a FIFO would block the read for good, a device has effects.
ExpectedFailure saveFileIsAFifo(UploadTest& test) {
  writeFile(test.file("save.png"), "shot");
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in
  // functions returning void.
  EXPECT_EQ(::mkfifo(test.file("save.dat").c_str(), 0600), 0);
  return {"Failed to load save file.", "Error", "Failed to load the save game file.", true, false};
}

ExpectedFailure saveFileIsADevice(UploadTest& test) {
  writeFile(test.file("save.png"), "shot");
  // Reading /dev/zero never reaches an end, so a request that read it through this link would not
  // finish.
  std::filesystem::create_symlink("/dev/zero", test.file("save.dat"));
  return {"Failed to load save file.", "Error", "Failed to load the save game file.", true, false};
}

// The last argument names each test after its case instead of its index, as in
// Failures/AlertedFailureTest.LogsAlertsAndEndsOnce/SaveFileMissing.
INSTANTIATE_TEST_SUITE_P(
    Failures, AlertedFailureTest,
    ::testing::Values(AlertedFailureCase{"SaveFileMissing", saveFileMissing},
                      AlertedFailureCase{"SaveFileUnreadable", saveFileUnreadable},
                      AlertedFailureCase{"NoContainer", noContainer},
                      AlertedFailureCase{"LookupFailed", lookupFailed},
                      AlertedFailureCase{"LookupFailedWithRecords", lookupFailedWithRecords},
                      AlertedFailureCase{"SaveFileIsAFifo", saveFileIsAFifo},
                      AlertedFailureCase{"SaveFileIsADevice", saveFileIsADevice}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(UploadTest, LocalFailuresMakeNoCloudCall) {
  upload();  // no save file
  // The second local failure: the path exists but is no regular file. The first was a path with
  // nothing there.
  std::filesystem::create_directory(file("dir.dat"));
  upload("dir.dat");
  // Messages add up over the whole test, so two requests need a wait for two.
  settle(2);
  EXPECT_EQ(cloud_.operationCount(), 0U);
}

// Whatever the send of a changed save runs into, the pair stored before it stays whole: the
// old records go only once the new pair is stored.
TEST_F(UploadTest, ChangedSaveWhoseSendFailsKeepsThePreviousPair) {
  writeSave();
  // The stored hash is that of "abcd" while the file holds "abc", so the lookup finds a changed
  // save and the request goes on to send it.
  const auto oldSave = seedSaveGame("save.dat", kAbcdHash);
  const auto oldShot = seedScreenshot("save.png");
  // Hits the new save game, the first record to be sent, so no new record is stored and there is
  // nothing to roll back.
  cloud_.addFaults("save:SaveGame=quotaExceeded");
  upload();
  settle();

  const auto error = errorText(CKErrorCode::QuotaExceeded);
  EXPECT_TRUE(
      loggedInOrder({"Existing record found: " + oldSave->recordID()->description(),
                     "Error uploading save game: " + error, "Upload failed with error: " + error}));
  EXPECT_EQ(cloud_.operationCount("delete"), 0U);
  // The whole list is compared, so this fails both if the old record is gone and if a new one was
  // left beside it.
  EXPECT_EQ(recordNames("SaveGame", "save.dat"), Lines{oldSave->recordID()->recordName()});
  EXPECT_EQ(recordNames("Screenshot", "save.png"), Lines{oldShot->recordID()->recordName()});
  EXPECT_EQ(presentedAlert(), nullptr) << "no alert comes after the lookup";
  // Called for the checks it makes; the returned message is not needed.
  onlyMessage();
}

TEST_F(UploadTest, FailedSaveGameSaveIsLoggedWithoutAlert) {
  writeSave();
  cloud_.addFaults("save:SaveGame=quotaExceeded");
  upload();
  settle();
  const auto error = errorText(CKErrorCode::QuotaExceeded);
  // Compares the complete log, so an extra line fails the test too. The cloud starts empty here,
  // hence the "no existing record" line.
  EXPECT_EQ(log_.lines(),
            (Lines{"No existing record found, uploading new record.",
                   "Error uploading save game: " + error, "Upload failed with error: " + error}));
  // The failed attempt counts as one. A second would mean the screenshot was sent although its
  // save game was not stored.
  EXPECT_EQ(cloud_.operationCount("save"), 1U);
  // One query looks for the save game and one for the screenshot.
  EXPECT_EQ(cloud_.operationCount("query"), 2U);  // the lookup's two
  EXPECT_TRUE(cloud_.records().empty());
  EXPECT_EQ(presentedAlert(), nullptr);
  // The request ends when the cloud answers, not inside the call, so the message comes from
  // another thread.
  EXPECT_FALSE(onlyMessage().onMainThread);
}

TEST_F(UploadTest, FailedScreenshotSaveTakesTheNewSaveBackAndKeepsTheStoredPair) {
  writeSave();
  const auto oldSave = seedSaveGame("save.dat", kAbcdHash);
  const auto oldShot = seedScreenshot("save.png");
  // The save game goes first and is stored; only then does the screenshot fail. The new save game
  // has to be deleted again, or it would stand without a screenshot.
  cloud_.addFaults("save:Screenshot=quotaExceeded");
  upload();
  settle();

  const auto error = errorText(CKErrorCode::QuotaExceeded);
  EXPECT_TRUE(
      loggedInOrder({"Save game uploaded successfully.", "Error uploading screenshot: " + error,
                     "Upload failed with error: " + error}));
  EXPECT_FALSE(log_.contains("Upload completed successfully."));
  // Equal to the old name alone: the new save game was taken back and the old one was not touched.
  EXPECT_EQ(recordNames("SaveGame", "save.dat"), Lines{oldSave->recordID()->recordName()});
  EXPECT_EQ(recordNames("Screenshot", "save.png"), Lines{oldShot->recordID()->recordName()});
  EXPECT_EQ(cloud_.operationCount("query"), 2U);   // the lookup's; no replacement queries
  EXPECT_EQ(cloud_.operationCount("delete"), 1U);  // the unpaired save game's
  EXPECT_EQ(presentedAlert(), nullptr);
  EXPECT_FALSE(onlyMessage().onMainThread);
}

TEST_F(UploadTest, RetryAfterAFailedScreenshotSaveStoresBoth) {
  writeSave();
  seedSaveGame("save.dat", kAbcdHash);
  seedScreenshot("save.png");
  // The #1 limits the fault to the first screenshot save, so the retry's own screenshot save goes
  // through.
  cloud_.addFaults("save:Screenshot#1=quotaExceeded");
  upload();
  settle();
  // The first request has settled by now, so its rollback is done before this one looks up what is
  // stored.
  upload();
  settle(2);

  EXPECT_EQ(log_.count("Upload completed successfully."), 1U);
  // Had the first attempt left its save game behind, the retry would find the hash of "abc"
  // already stored, skip the upload and never store the screenshot.
  EXPECT_FALSE(log_.contains("File has not changed. Skipping upload."));
  // The seeded records hold "old save" and "old shot", so this also shows that the retry replaced
  // them.
  expectOnlyPair("abc", "shot");
}

TEST_F(UploadTest, UnpairedSaveGameThatCannotBeDeletedIsLogged) {
  writeSave();
  // Two faults separated by a comma: the first makes the rollback necessary, the second makes it
  // fail.
  cloud_.addFaults("save:Screenshot=quotaExceeded,delete:SaveGame=networkFailure");
  upload();
  settle();

  const auto error = errorText(CKErrorCode::QuotaExceeded);
  // The failed rollback is logged before the screenshot error that caused it, and the request
  // still ends with the screenshot's error, not the deletion's.
  EXPECT_TRUE(loggedInOrder(
      {"Save game uploaded successfully.",
       "Error deleting unpaired save game record: " + errorText(CKErrorCode::NetworkFailure),
       "Error uploading screenshot: " + error, "Upload failed with error: " + error}));
  onlyMessage();
}

TEST_F(UploadTest, MissingScreenshotFileFailsAtTheScreenshotSaveAndStoresNothing) {
  // No save.png is written, and its absence shows only after the save game has been stored.
  writeFile(file("save.dat"), "abc");
  upload();
  settle();
  EXPECT_TRUE(log_.contains("Save game uploaded successfully."));
  EXPECT_TRUE(cloud_.records().empty());
  const auto lines = log_.lines();
  // Guards size() - 2 below, which would wrap around on a shorter log.
  ASSERT_GE(lines.size(), 2U);
  const std::string screenshotPrefix = "Error uploading screenshot: ";
  // The error text is not spelled out, only where it stands. rfind with position 0 matches at the
  // start alone, so if the line before last is the prefix plus X, the last must be "Upload failed
  // with error: X".
  ASSERT_EQ(lines[lines.size() - 2].rfind(screenshotPrefix, 0), 0U) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(),
            "Upload failed with error: " + lines[lines.size() - 2].substr(screenshotPrefix.size()));
  onlyMessage();
}

// A FIFO is never opened for reading: the screenshot save fails at once, and the pair is
// rolled back as for any failed screenshot.
TEST_F(UploadTest, ScreenshotThatIsAFifoFailsTheUploadWithoutHanging) {
  writeFile(file("save.dat"), "abc");
  ASSERT_EQ(::mkfifo(file("save.png").c_str(), 0600), 0);
  upload();
  settle();
  EXPECT_TRUE(log_.contains("Save game uploaded successfully."));
  const auto lines = log_.lines();
  // Only the prefix is checked, as the wording of the error is not what this test is about.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Error uploading screenshot: ");
  }));
  EXPECT_TRUE(cloud_.records().empty());
  onlyMessage();
}

// --- File names that are not one path component, refused before anything is touched ---

struct InvalidNameCase {
  const char* name;
  std::string saveFileName;
  std::string screenshotFileName;
  // The name that the log and the alert must quote. When both names are bad it is the save file's:
  // ".." with "a/b" reports "..".
  std::string refused;
  friend void PrintTo(const InvalidNameCase& testCase, std::ostream* out) { *out << testCase.name; }
};

// A class of its own, because an instantiated table applies to every TEST_P of its suite.
class InvalidFileNameTest : public UploadTest,
                            public ::testing::WithParamInterface<InvalidNameCase> {};

TEST_P(InvalidFileNameTest, IsRefusedBeforeAnyFileOrCloudAccess) {
  // The request runs in `inner`; every name below would reach a real file without the check.
  const auto inner = file("inner");
  std::filesystem::create_directories(inner / "sub");
  // Lies beside inner, so "../escape.dat" asked from inner leads to a file that exists.
  writeFile(file("escape.dat"), "abc");
  writeFile(inner / "sub" / "save.dat", "abc");
  // Good files under the plain names, so that in each case the name under test is the only reason
  // to fail.
  writeFile(inner / "save.dat", "abc");
  writeFile(inner / "save.png", "shot");

  uploadFrom(inner, GetParam().saveFileName, GetParam().screenshotFileName);
  // Counted before settle(), which shows that the refusal has sent its message by the time the
  // call returns.
  ASSERT_EQ(engine_.count(), 1U);
  settle();

  // An empty name is quoted as it is, so the line ends right after "Invalid file name: ".
  EXPECT_EQ(log_.lines(), Lines{"Invalid file name: " + GetParam().refused});
  expectAlert("Invalid File Name", "The file name " + GetParam().refused + " is not valid.");
  EXPECT_EQ(cloud_.operationCount(), 0U);
  EXPECT_TRUE(bar_->isHidden());
  EXPECT_TRUE(onlyMessage().onMainThread);
}

// An absolute name is listed because std::filesystem's operator/ drops the directory when the
// right side is absolute.
INSTANTIATE_TEST_SUITE_P(
    Names, InvalidFileNameTest,
    ::testing::Values(InvalidNameCase{"EmptySave", "", "save.png", ""},
                      InvalidNameCase{"DotSave", ".", "save.png", "."},
                      InvalidNameCase{"DotDotSave", "..", "save.png", ".."},
                      InvalidNameCase{"ParentSave", "../escape.dat", "save.png", "../escape.dat"},
                      InvalidNameCase{"NestedSave", "sub/save.dat", "save.png", "sub/save.dat"},
                      InvalidNameCase{"AbsoluteSave", "/etc/hostname", "save.png", "/etc/hostname"},
                      InvalidNameCase{"ParentScreenshot", "save.dat", "../escape.dat",
                                      "../escape.dat"},
                      InvalidNameCase{"EmptyScreenshot", "save.dat", "", ""},
                      InvalidNameCase{"SaveNamedFirst", "..", "a/b", ".."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Arguments that are missing or not UTF-8 ---

struct InvalidArgumentCase {
  const char* name;
  // nullopt passes a null pointer; "<dir>" stands for the test's directory.
  std::optional<std::string> directory, saveFileName, screenshotFileName, engineObject;
  // The text after "Invalid upload request: " in the log.
  std::string problem;
  // False where the engine object name itself is null or malformed, since there is then no object
  // to address the message to.
  bool messageSent;
  friend void PrintTo(const InvalidArgumentCase& testCase, std::ostream* out) {
    *out << testCase.name;
  }
};

class InvalidArgumentTest : public UploadTest,
                            public ::testing::WithParamInterface<InvalidArgumentCase> {};

TEST_P(InvalidArgumentTest, IsLoggedWithoutCrashing) {
  // Puts good files in place, so the argument is the only thing that can stop the request.
  writeSave();
  const auto& param = GetParam();
  // Filled in here because the directory exists only once the fixture does. An empty optional
  // never equals "<dir>", so a null case stays null.
  const auto directory =
      param.directory == "<dir>" ? std::optional(directory_.path().string()) : param.directory;
  // The pointer leads into the optional passed in, so that optional must outlive the call below;
  // this is why directory is a named local.
  const auto cString = [](const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
  };
  // Calls the entry directly, as upload() takes std::string and cannot pass a null pointer.
  UploadSaveGameToCloud(cString(directory), cString(param.saveFileName),
                        cString(param.screenshotFileName), cString(param.engineObject), nullptr);
  // Not settle(), which waits for a message that some of these cases never send.
  settleWork();

  // A single line even when several arguments are bad: AllNull reports the directory only.
  EXPECT_EQ(log_.lines(), Lines{"Invalid upload request: " + param.problem});
  EXPECT_EQ(cloud_.operationCount(), 0U);
  EXPECT_EQ(presentedAlert(), nullptr);
  if (param.messageSent) {
    onlyMessage();
  } else {
    EXPECT_EQ(engine_.count(), 0U);
  }
}

const std::string kDir = "<dir>";
// The byte 0xFF occurs nowhere in UTF-8. The dot also ends the hex escape, which would otherwise
// take in any hex digits that follow.
const std::string kBadUtf8 = "save\xff.dat";

// The malformed bytes differ in kind: 0xC3 and 0xED each open a longer sequence that the next
// character does not continue, while 0xC0 0xAF is "/" (0x2F) spelled in two bytes, which UTF-8
// forbids.
INSTANTIATE_TEST_SUITE_P(
    Arguments, InvalidArgumentTest,
    ::testing::Values(
        InvalidArgumentCase{"NullDirectory", std::nullopt, "save.dat", "save.png", kEngineObject,
                            "the directory path is missing", true},
        InvalidArgumentCase{"NullSaveFileName", kDir, std::nullopt, "save.png", kEngineObject,
                            "the save-file name is missing", true},
        InvalidArgumentCase{"NullScreenshotFileName", kDir, "save.dat", std::nullopt, kEngineObject,
                            "the screenshot-file name is missing", true},
        InvalidArgumentCase{"NullEngineObject", kDir, "save.dat", "save.png", std::nullopt,
                            "the engine object name is missing", false},
        InvalidArgumentCase{"BadDirectory", "/tmp/\xc3(", "save.dat", "save.png", kEngineObject,
                            "the directory path is not valid UTF-8", true},
        InvalidArgumentCase{"BadSaveFileName", kDir, kBadUtf8, "save.png", kEngineObject,
                            "the save-file name is not valid UTF-8", true},
        InvalidArgumentCase{"OverlongScreenshotFileName", kDir, "save.dat", "\xc0\xaf",
                            kEngineObject, "the screenshot-file name is not valid UTF-8", true},
        InvalidArgumentCase{"BadEngineObject", kDir, "save.dat", "save.png", "Cloud\xedSave",
                            "the engine object name is not valid UTF-8", false},
        InvalidArgumentCase{"AllNull", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            "the directory path is missing", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(UploadTest, ControllerThatNobodyHoldsIsRefused) {
  writeSave();
  // Lives on the stack, so no shared_ptr owns it and the request has no way to keep it alive for a
  // later alert.
  UIViewController unheld;
  upload("save.dat", "save.png", kEngineObject, &unheld);
  settleWork();
  EXPECT_EQ(log_.lines(), Lines{"Invalid upload request: the presenting controller is not held"});
  EXPECT_EQ(cloud_.operationCount(), 0U);
  // The engine object name is good, so the message is still sent.
  onlyMessage();
}

// --- Where alerts go ---

TEST_F(UploadTest, AlertGoesToThePresentingControllerWhenGiven) {
  auto otherWindow = UIWindow::initWithFrame(CGRectMake(0, 0, 390, 844));
  auto presenting = std::make_shared<UIViewController>();
  // This window is never made key, so an alert can reach its controller only through the argument
  // of upload().
  otherWindow->setRootViewController(presenting);
  // No files were written, which makes this the "file not found" failure and its alert.
  upload("save.dat", "save.png", kEngineObject, presenting.get());
  settle();
  expectAlert("File Not Found",
              "The file at path " + file("save.dat").string() + " could not be found.", presenting);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(UploadTest, AlertGoesToTheTopMostControllerWithoutOne) {
  auto shown = std::make_shared<UIViewController>();
  root_->presentViewController(shown, false, nullptr);
  // Lets the presentation finish, so that shown is on top before the request looks for a
  // controller.
  settleWork();
  upload();
  settle();
  expectAlert("File Not Found",
              "The file at path " + file("save.dat").string() + " could not be found.", shown);
}

TEST_F(UploadTest, WithoutKeyWindowNoAlertIsShownAndTheRequestStillEnds) {
  // Undoes the key window from SetUp. The fixture still holds root_, so it can be asked afterwards
  // whether anything was presented on it.
  UIApplication::sharedApplication()->resetWindowsForTesting();
  writeSave();
  cloud_.addFaults("query:SaveGame=networkFailure");
  upload();
  settle();
  EXPECT_TRUE(log_.contains("Error querying for existing record: " +
                            errorText(CKErrorCode::NetworkFailure)));
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  onlyMessage();
}

}  // namespace
}  // namespace upload_test
