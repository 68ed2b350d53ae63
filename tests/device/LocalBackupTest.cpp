// Backups of a local save about to be replaced: linked where the state folder shares the
// save's filesystem, copied where it does not, the last few kept.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "device/LocalBackup.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link would be reported as itself and not as the file it points to. A
// failed call fails the test but still returns a zeroed status.
struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Takes the path out of a result. An error becomes a test failure plus an empty path, since
// gtest's ASSERT macros cannot be used in a function that returns a value; tests that go on to
// open the backup check for the empty path first.
fs::path backupPath(const ValueOrError<fs::path>& kept) {
  if (!kept.ok()) {
    ADD_FAILURE() << kept.error().localizedDescription();
    return {};
  }
  return kept.value();
}

// A save replaced as a download replaces it: a new file renamed over it.
void replaceAsADownloadDoes(const fs::path& save, const std::string& content) {
  writeFile(save.string() + ".new", content);
  fs::rename(save.string() + ".new", save);
}

class LocalBackupTest : public ::testing::Test {
 public:
  // Made from the folder and the file name, so it stays the same while the save's content and
  // inode change from round to round.
  SaveFileKey key() const { return SaveFileKey::of(games_.path(), "save.dat"); }
  fs::path save() const { return games_ / "save.dat"; }

  // The link test needs this folder and the games folder on one filesystem, because a hard link
  // cannot cross from one to another.
  TemporaryDirectory state_{"gameshell-state"};
  TemporaryDirectory games_{"gameshell-games"};
};

TEST_F(LocalBackupTest, OnTheSaveFilesystemTheBackupIsALinkThatKeepsTheReplacedBytes) {
  writeFile(save(), "forty hours");
  // Taken before the backup is made: the same number on the backup later shows it is a second name
  // for this very file.
  const auto inode = statusOf(save()).st_ino;

  const fs::path backup = backupPath(keepLocalBackup(state_.path(), key(), save()));
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(backup.parent_path(), localBackupFolder(state_.path(), key()));
  EXPECT_TRUE(backup.parent_path().string().starts_with((state_ / "backups").string()));
  EXPECT_EQ(statusOf(backup).st_ino, inode) << "linked, not copied";

  // The rename puts a new inode under the save's name, and the link keeps the old one. Writing
  // into the save in place would have changed the backup too.
  replaceAsADownloadDoes(save(), "ten minutes");
  EXPECT_EQ(readFile(backup), "forty hours");
  EXPECT_EQ(readFile(save()), "ten minutes");
}

TEST_F(LocalBackupTest, KeepsTheLastFiveOfEachSaveOldestGoingFirst) {
  std::vector<fs::path> kept;
  // Eight rounds with five kept drop rounds 0 to 2 and leave 3 to 7. The replacement ending each
  // round gives the save a new inode, so the next write does not reach the backup just linked.
  for (int round = 0; round < 8; ++round) {
    writeFile(save(), "round " + std::to_string(round));
    kept.push_back(backupPath(keepLocalBackup(state_.path(), key(), save())));
    replaceAsADownloadDoes(save(), "downloaded");
  }
  const auto backups = localBackups(state_.path(), key());
  ASSERT_EQ(backups.size(), kLocalBackupsKept);
  EXPECT_EQ(backups, std::vector<fs::path>(kept.end() - kLocalBackupsKept, kept.end()));
  EXPECT_EQ(readFile(backups.front()), "round 3");
  EXPECT_EQ(readFile(backups.back()), "round 7");

  // Another save's backups are counted apart.
  writeFile(games_ / "other.dat", "other");
  const auto otherKey = SaveFileKey::of(games_.path(), "other.dat");
  backupPath(keepLocalBackup(state_.path(), otherKey, games_ / "other.dat"));
  EXPECT_EQ(localBackups(state_.path(), otherKey).size(), 1U);
  EXPECT_EQ(localBackups(state_.path(), key()).size(), kLocalBackupsKept);
}

TEST_F(LocalBackupTest, OnAnotherFilesystemTheBackupIsACopyOfItsOwn) {
  // /dev/shm is a memory filesystem of its own on Linux.
  std::string pattern = "/dev/shm/gameshell-state-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so after this the pattern holds the real path.
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern.data()) == nullptr) {
    GTEST_SKIP() << "no /dev/shm to hold a state folder on another filesystem";
  }
  const fs::path otherState = pattern;
  // Removes the folder however the test ends: GTEST_SKIP and a failed ASSERT both return early,
  // and the destructor still runs.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{otherState};
  writeFile(save(), "forty hours");
  // On a shared filesystem a link would do, and the copy would go untested.
  if (statusOf(otherState).st_dev == statusOf(save()).st_dev) {
    GTEST_SKIP() << "/dev/shm is on the save's filesystem here";
  }

  const fs::path backup = backupPath(keepLocalBackup(otherState, key(), save()));
  ASSERT_FALSE(backup.empty());
  EXPECT_NE(statusOf(backup).st_dev, statusOf(save()).st_dev);
  EXPECT_EQ(readFile(backup), "forty hours");
  EXPECT_EQ(statusOf(backup).st_mode & 0777, 0600U);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(backup.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), 1U) << "no partial copy stays behind";
}

TEST_F(LocalBackupTest, AnythingButARegularFileIsRefusedAndNothingIsKept) {
  // Opening a FIFO for reading normally blocks until a writer comes, so the file's type has to be
  // found out without such an open, or this test would hang.
  ASSERT_EQ(::mkfifo(save().c_str(), 0600), 0);
  const auto kept = keepLocalBackup(state_.path(), key(), save());
  ASSERT_FALSE(kept.ok());
  EXPECT_NE(kept.error().localizedDescription().find("not a regular file"), std::string::npos);
  EXPECT_TRUE(localBackups(state_.path(), key()).empty());
}

TEST_F(LocalBackupTest, AStateFolderThatCannotBeMadeIsAnErrorNotACrash) {
  writeFile(save(), "forty hours");
  // A regular file in the path stops folders being made below it even for root, whom permission
  // bits would not stop.
  writeFile(state_ / "blocked", "a file where the state folder should be");
  const auto kept = keepLocalBackup(state_ / "blocked", key(), save());
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(readFile(save()), "forty hours");
}

}  // namespace
