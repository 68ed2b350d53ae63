// This device keeps the fingerprint it took of a save with the file's identity and times, and an
// upload uses it in place of reading the file only while the file stands exactly as it did:
// a file changed in any way (the same size rewritten in place within the same second too) is
// read again and stored.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <thread>

#include "UploadFixture.h"
#include "device/DeviceStateStore.h"

using namespace upload_test;

namespace {

using Lines = std::vector<std::string>;

// No hash of any bytes these tests write.
constexpr const char* kWrongFingerprint =
    "0000000000000000000000000000000000000000000000000000000000000000";

class KeptFingerprintTest : public UploadTest {
 protected:
  SaveFileKey key() const { return SaveFileKey::of(directory_.path(), "save.dat"); }
  DeviceStateStore deviceStore() const { return DeviceStateStore(deviceState_.path()); }

  SaveFileStamp stampOfSave() const {
    struct stat status {};
    EXPECT_EQ(::stat(file("save.dat").c_str(), &status), 0);
    return {status.st_size, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec,
            static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_dev)};
  }

  // "abc" uploaded by this device, read long enough after it was written for its fingerprint
  // to be kept as holding.
  void uploadFirstSave() {
    writeSave();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    upload();
    settle();
    ASSERT_TRUE(log_.contains("Upload completed successfully.")) << logText();
    const auto kept = deviceStore().read(key()).kept;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fingerprint, kAbcHash);
    EXPECT_EQ(kept->file, stampOfSave());
    EXPECT_TRUE(keptFingerprintHolds(*kept, stampOfSave()));
  }

  // Makes the kept fingerprint of the save as it stands now a wrong one: an upload that used
  // it would take the save for changed, and the store would refuse bytes that do not have it.
  // With `readWithinAGranule`, the wrong one reads as taken just one timestamp granule after
  // the file's last change: a write right after that read could have left the same times.
  void keepAWrongFingerprint(bool readWithinAGranule = false) {
    const auto state = deviceStore().read(key());
    ASSERT_TRUE(state.base && state.kept);
    auto wrong = *state.kept;
    wrong.fingerprint = kWrongFingerprint;
    if (readWithinAGranule) {
      wrong.readAtNanoseconds =
          std::max(wrong.file.modifiedNanoseconds, wrong.file.changedNanoseconds) +
          timestampGranuleNanoseconds(wrong.file);
    }
    ASSERT_TRUE(deviceStore().recordBase(key(), *state.base, newSyncTicket(), wrong));
  }

  void uploadAgain() {
    log_.clear();
    upload();
    settle(++uploads_);
  }

  std::string logText() const {
    std::string text;
    for (const auto& line : log_.lines()) text += line + "\n";
    return text;
  }

  std::size_t uploads_ = 1;
};

// The kept fingerprint stands in for the read: with a wrong one kept for the file as it is,
// the upload takes the save for changed, and the store, which finds other bytes, keeps none.
TEST_F(KeptFingerprintTest, IsUsedForTheFileAsItWasRead) {
  uploadFirstSave();
  uploadAgain();
  EXPECT_TRUE(log_.contains("File has not changed. Skipping upload.")) << logText();

  keepAWrongFingerprint();
  uploadAgain();
  EXPECT_FALSE(log_.contains("File has not changed. Skipping upload.")) << logText();
  EXPECT_FALSE(log_.contains("Upload completed successfully.")) << logText();
  expectOnlyPair("abc", "shot");
}

// A fingerprint kept from a read within a granule of the file's last change is never used:
// the file is read again, and found to be the stored save.
TEST_F(KeptFingerprintTest, IsNotUsedWhenTakenWithinAGranuleOfTheFilesLastChange) {
  uploadFirstSave();
  keepAWrongFingerprint(/*readWithinAGranule=*/true);
  uploadAgain();
  EXPECT_TRUE(log_.contains("File has not changed. Skipping upload.")) << logText();
  expectOnlyPair("abc", "shot");
}

struct Change {
  const char* name;
  std::function<void(const std::filesystem::path& save)> apply;
  const char* stored;  // what the cloud holds afterwards
};

class ChangedSave : public KeptFingerprintTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedSave, IsReadAgainWhateverItsKeptFingerprint) {
  uploadFirstSave();
  keepAWrongFingerprint();
  GetParam().apply(file("save.dat"));
  uploadAgain();
  EXPECT_TRUE(log_.contains(GetParam().stored == std::string("abc")
                                ? "File has not changed. Skipping upload."
                                : "Upload completed successfully."))
      << logText();
  expectOnlyPair(GetParam().stored, "shot");
}

// Puts the file's modification time back to what it was before `change`.
void withTimesKept(const std::filesystem::path& save,
                   const std::function<void(const std::filesystem::path&)>& change) {
  struct stat before {};
  ASSERT_EQ(::stat(save.c_str(), &before), 0);
  change(save);
  const std::array<timespec, 2> times{before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, save.c_str(), times.data(), 0), 0);
}

void rewriteInPlace(const std::filesystem::path& save, const std::string& bytes) {
  const int fd = ::open(save.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedSave,
    ::testing::Values(
        // At once, within the second it was uploaded in, same size, same inode.
        Change{"RewrittenInPlaceWithTheSameSize",
               [](const auto& save) { rewriteInPlace(save, "xyz"); }, "xyz"},
        Change{"RewrittenInPlaceWithItsModificationTimePutBack",
               [](const auto& save) {
                 withTimesKept(save, [](const auto& path) { rewriteInPlace(path, "xyz"); });
               },
               "xyz"},
        Change{"ReplacedByAFileOfTheSameSizeAndTimes",
               [](const auto& save) {
                 const auto other = save.parent_path() / "other.dat";
                 writeFile(other, "xyz");
                 struct stat before {};
                 ASSERT_EQ(::stat(save.c_str(), &before), 0);
                 const std::array<timespec, 2> times{before.st_atim, before.st_mtim};
                 ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times.data(), 0), 0);
                 std::filesystem::rename(other, save);
               },
               "xyz"},
        Change{"Grown", [](const auto& save) { writeFile(save, "abcd"); }, "abcd"},
        Change{"TruncatedAndWrittenBack",
               [](const auto& save) {
                 withTimesKept(save, [](const auto& path) {
                   std::filesystem::resize_file(path, 0);
                   rewriteInPlace(path, "abc");
                 });
               },
               "abc"},
        Change{
            "OnlyTouched",
            [](const auto& save) { ASSERT_EQ(::utimensat(AT_FDCWD, save.c_str(), nullptr, 0), 0); },
            "abc"}),
    [](const auto& one) { return std::string(one.param.name); });

}  // namespace
