// Two devices of one player, one save: a device never replaces, unasked, a cloud pair it has
// not seen, nor a local save that changed while the cloud's did too. Each request still ends
// with exactly one "OnTaskCompleted".

#include <gmock/gmock.h>

#include "device/LocalBackup.h"
#include "tests/conflicts/TwoDevicesFixture.h"

namespace conflict_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ConflictRequestsTest : public TwoDevicesTest {
 public:
  // A uploads level 1, B downloads it: both have synced with the same pair.
  void bothSyncedWithLevelOne() {
    deviceA_.writeSave("level 1");
    upload(deviceA_);
    download(deviceB_);
    ASSERT_EQ(readFile(deviceB_.save()), "level 1");
    ASSERT_EQ(loggedStartingWith("Save conflict: "), 0U);
  }

  void expectConflictAlert(const std::string& keep, const std::string& replace) const {
    const auto alert = presentedAlert();
    ASSERT_NE(alert, nullptr) << "no alert presented";
    EXPECT_EQ(alert->title(), "Save Conflict");
    const auto actions = alert->actions();
    ASSERT_EQ(actions.size(), 2U);
    EXPECT_EQ(actions[0]->title(), keep);
    EXPECT_EQ(actions[0]->style(), UIAlertActionStyleCancel);
    EXPECT_EQ(actions[1]->title(), replace);
    EXPECT_EQ(actions[1]->style(), UIAlertActionStyleDefault);
  }
};

TEST_F(ConflictRequestsTest, AStaleDevicesUploadStopsAndTheNewerProgressStays) {
  bothSyncedWithLevelOne();
  deviceA_.writeSave("forty hours");
  upload(deviceA_);
  ASSERT_EQ(cloudSave(), "forty hours") << "A's own base: replaced as before";
  const auto fortyHours = cloudSaveGame();

  deviceB_.writeSave("ten minutes");
  upload(deviceB_);

  EXPECT_EQ(cloudSave(), "forty hours");
  EXPECT_EQ(cloudSaveGame()->recordID()->recordName(), fortyHours->recordID()->recordName());
  EXPECT_EQ(logged("Upload completed successfully."), 2U);
  const auto lines = log_.lines();
  const auto conflict = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Save conflict: ");
  });
  ASSERT_NE(conflict, lines.end());
  // Both sides: who uploaded the cloud's and how large it is, how large this device's is.
  EXPECT_THAT(*conflict, StartsWith("Save conflict: the cloud's save.dat is from Device A, "
                                    "uploaded "));
  EXPECT_THAT(*conflict, HasSubstr(", 11 bytes; this device's is from "));
  EXPECT_THAT(*conflict, HasSubstr("UTC, 11 bytes"));
  expectConflictAlert("Keep Cloud Save", "Use This Device's Save");
  EXPECT_THAT(presentedAlert()->message(), HasSubstr("Device A"));
}

TEST_F(ConflictRequestsTest, KeepCloudSaveChangesNothingAndUseThisDevicesSaveReplacesIt) {
  bothSyncedWithLevelOne();
  deviceA_.writeSave("forty hours");
  upload(deviceA_);
  deviceB_.writeSave("ten minutes");
  upload(deviceB_);
  const auto operationsBefore = cloud_.operationCount();

  ASSERT_TRUE(tap("Keep Cloud Save"));
  settle();
  EXPECT_EQ(presentedAlert(), nullptr);
  EXPECT_EQ(cloud_.operationCount(), operationsBefore) << "keeping asks nothing of the cloud";
  EXPECT_EQ(engine_.count(), expectedMessages_) << "no request was started";
  EXPECT_EQ(cloudSave(), "forty hours");

  upload(deviceB_);
  ASSERT_TRUE(tap("Use This Device's Save"));
  settleAnotherMessage();  // the player's choice is a request of its own, with its own end
  EXPECT_EQ(cloudSave(), "ten minutes");
  EXPECT_EQ(presentedAlert(), nullptr);

  // Now A is the one that has not seen the cloud's pair.
  deviceA_.writeSave("forty-one hours");
  upload(deviceA_);
  EXPECT_EQ(cloudSave(), "ten minutes");
  expectConflictAlert("Keep Cloud Save", "Use This Device's Save");
}

// The player chose to replace the pair the alert showed; one that came meanwhile is another
// conflict.
TEST_F(ConflictRequestsTest, UseThisDevicesSaveReplacesOnlyThePairTheAlertShowed) {
  bothSyncedWithLevelOne();
  deviceA_.writeSave("forty hours");
  upload(deviceA_);
  deviceB_.writeSave("ten minutes");
  upload(deviceB_);
  const auto alert = presentedAlert();
  ASSERT_NE(alert, nullptr);
  alert->dismissViewControllerAnimated(false, nullptr);

  deviceA_.writeSave("forty-one hours");
  upload(deviceA_);
  ASSERT_EQ(cloudSave(), "forty-one hours");

  as(deviceB_);
  alert->tapActionAtIndex(1);
  settleAnotherMessage();
  EXPECT_EQ(cloudSave(), "forty-one hours");
  expectConflictAlert("Keep Cloud Save", "Use This Device's Save");
}

// The new phone: no base at all, and the cloud holds another device's long game.
TEST_F(ConflictRequestsTest, ANewDeviceDoesNotReplaceAnotherDevicesPair) {
  deviceA_.writeSave("forty hours");
  upload(deviceA_);
  deviceB_.writeSave("fresh game");
  upload(deviceB_);
  EXPECT_EQ(cloudSave(), "forty hours");
  EXPECT_EQ(loggedStartingWith("Save conflict: the cloud's save.dat is from Device A"), 1U);
}

// Records written before devices were told apart name none: replaced as they always were.
TEST_F(ConflictRequestsTest, APairThatNamesNoDeviceIsReplacedByADeviceWithoutABase) {
  cloud_.seed("SaveGame", {{"fileName", std::string(kSave)},
                           {"saveFile", NSData{'o', 'l', 'd'}},
                           {"fileHash", std::string(64, 'a')}});
  cloud_.seed("Screenshot", {{"fileName", std::string(kShot)}, {"saveFile", NSData{'s'}}});
  deviceB_.writeSave("mine");
  upload(deviceB_);
  EXPECT_EQ(cloudSave(), "mine");
  EXPECT_EQ(loggedStartingWith("Save conflict: "), 0U);
  EXPECT_EQ(CKRecordValueString(cloudSaveGame()->objectForKeyedSubscript("deviceName")),
            "Device B");
}

TEST_F(ConflictRequestsTest, OneDevicesUploadsAndDownloadsOfItsOwnPairNeverConflict) {
  deviceA_.writeSave("one");
  upload(deviceA_);
  deviceA_.writeSave("two");
  upload(deviceA_);
  upload(deviceA_);  // unchanged
  download(deviceA_);
  deviceA_.writeSave("three");
  upload(deviceA_);
  download(deviceA_);
  EXPECT_EQ(cloudSave(), "three");
  EXPECT_EQ(readFile(deviceA_.save()), "three");
  EXPECT_EQ(loggedStartingWith("Save conflict: "), 0U);
  EXPECT_EQ(logged("File has not changed. Skipping upload."), 1U);
  EXPECT_EQ(presentedAlert(), nullptr);
}

TEST_F(ConflictRequestsTest, ADownloadOverUnsyncedLocalProgressStopsUntilThePlayerChooses) {
  bothSyncedWithLevelOne();
  deviceA_.writeSave("forty hours");
  upload(deviceA_);
  deviceB_.writeSave("ten minutes");

  download(deviceB_);
  EXPECT_EQ(readFile(deviceB_.save()), "ten minutes");
  EXPECT_EQ(loggedStartingWith("Save conflict: the cloud's save.dat is from Device A"), 1U);
  expectConflictAlert("Keep This Device's Save", "Use Cloud Save");

  ASSERT_TRUE(tap("Keep This Device's Save"));
  settle();
  EXPECT_EQ(readFile(deviceB_.save()), "ten minutes");

  download(deviceB_);
  ASSERT_TRUE(tap("Use Cloud Save"));
  settleAnotherMessage();
  EXPECT_EQ(readFile(deviceB_.save()), "forty hours");
  // What it replaced is kept.
  const auto backups =
      localBackups(deviceB_.state.path(), SaveFileKey::of(deviceB_.game.path(), kSave));
  ASSERT_FALSE(backups.empty());
  EXPECT_EQ(readFile(backups.back()), "ten minutes");

  // B now holds the cloud's pair: its next upload is its own base's successor.
  deviceB_.writeSave("forty hours and ten minutes");
  upload(deviceB_);
  EXPECT_EQ(cloudSave(), "forty hours and ten minutes");
}

// Only both sides changed is a conflict: a device that only played, or only fell behind,
// goes ahead (the replaced local save kept in its backups).
TEST_F(ConflictRequestsTest, ADownloadWithOnlyOneSideChangedGoesAhead) {
  bothSyncedWithLevelOne();
  deviceA_.writeSave("forty hours");
  upload(deviceA_);
  download(deviceB_);
  EXPECT_EQ(readFile(deviceB_.save()), "forty hours");

  deviceB_.writeSave("played on B");
  download(deviceB_);  // the cloud has not moved since B's base
  EXPECT_EQ(readFile(deviceB_.save()), "forty hours");
  EXPECT_EQ(loggedStartingWith("Save conflict: "), 0U);
  const auto backups =
      localBackups(deviceB_.state.path(), SaveFileKey::of(deviceB_.game.path(), kSave));
  ASSERT_EQ(backups.size(), 2U);
  EXPECT_EQ(readFile(backups.back()), "played on B");
}

// Without any controller to ask, nothing is replaced, and the request still ends once.
TEST_F(ConflictRequestsTest, WithoutAKeyWindowAConflictReplacesNothing) {
  bothSyncedWithLevelOne();
  deviceA_.writeSave("forty hours");
  upload(deviceA_);
  UIApplication::sharedApplication()->resetWindowsForTesting();
  deviceB_.writeSave("ten minutes");
  upload(deviceB_);
  download(deviceB_);
  EXPECT_EQ(cloudSave(), "forty hours");
  EXPECT_EQ(readFile(deviceB_.save()), "ten minutes");
  EXPECT_EQ(loggedStartingWith("Save conflict: "), 2U);
}

}  // namespace
}  // namespace conflict_test
