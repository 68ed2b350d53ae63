// The device state store: what a device remembers of its syncs survives, orders itself by the
// sync that began last, and a store that is missing or damaged reads as nothing known.

#include <Foundation/NSLog.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceStateStore.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;

// Exercises the on-disk record of a device's syncs: for each save file a base pair, recently noted
// uploads and a kept fingerprint. Every call of store() makes a new object on the same folder, so
// what one writes and another reads has gone through the SQLite database. Writes carry a ticket
// that orders syncs by when they began, whatever order they are recorded in. The tests cover that
// order, equal keys for equal folders, damage to the file, a folder that cannot be made and many
// writers at once. Log lines are captured, because failures are reported there and by a false
// result.
class DeviceStateStoreTest : public ::testing::Test {
 public:
  SaveFileKey key(const std::string& saveName = "save.dat") const {
    return SaveFileKey::of(games_.path(), saveName);
  }
  DeviceStateStore store() const { return DeviceStateStore(state_ / "device"); }

  NSLogCapture log_;
  TemporaryDirectory state_{"gameshell-state"};
  TemporaryDirectory games_{"gameshell-games"};
};

TEST_F(DeviceStateStoreTest, NothingIsKnownWithoutAStoreAndReadingMakesNone) {
  const auto state = store().read(key());
  EXPECT_FALSE(state.base);
  EXPECT_TRUE(state.notedUploads.empty());
  // Reading must not create the folder as a side effect, nor log anything: a missing store is an
  // ordinary state.
  EXPECT_FALSE(fs::exists(state_ / "device"));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DeviceStateStoreTest, KeepsTheBaseAndTheNotedUploadsOfEachSaveFile) {
  const auto devices = store();
  // The last argument is the sync's ticket; a higher one began later.
  ASSERT_TRUE(devices.noteUpload(key(), {"v1", "hash1"}, 10));
  ASSERT_TRUE(devices.noteUpload(key(), {"v2", "hash2"}, 20));
  ASSERT_TRUE(devices.recordBase(key(), {"v1", "hash1"}, 10));
  ASSERT_TRUE(devices.recordBase(key("other.dat"), {"w1", "hashw"}, 30));

  // A fresh object on the same path, so the values must come from disk and not from the memory of
  // `devices`.
  const auto state = DeviceStateStore(state_ / "device").read(key());
  ASSERT_TRUE(state.base);
  EXPECT_EQ(*state.base, (SyncedPair{"v1", "hash1"}));
  // Highest ticket first: v2 with 20 stands before v1 with 10. Recording v1 as the base does not
  // take it off the list.
  EXPECT_EQ(state.notedUploads, (std::vector<SyncedPair>{{"v2", "hash2"}, {"v1", "hash1"}}));
  // seen() finds a version that was merely noted, v2, although the base is v1.
  EXPECT_EQ(state.seen("v2"), (SyncedPair{"v2", "hash2"}));
  EXPECT_EQ(state.seen("v1"), (SyncedPair{"v1", "hash1"}));
  EXPECT_FALSE(state.seen("w1")) << "another save file's base is not this one's";
  EXPECT_EQ(store().read(key("other.dat")).base, (SyncedPair{"w1", "hashw"}));
  // It holds copies of the player's saves: for the user alone.
  struct stat status {};
  ASSERT_EQ(::stat((state_ / "device").c_str(), &status), 0);
  // The mask strips the file type and leaves the permission bits, which must allow the owner and
  // nobody else.
  EXPECT_EQ(status.st_mode & 0777, 0700U);
}

TEST_F(DeviceStateStoreTest, ASyncThatBeganEarlierNeverOverwritesALaterOnesBase) {
  const auto devices = store();
  ASSERT_TRUE(devices.recordBase(key(), {"later", "h2"}, 200));
  // The late write still returns true: being overtaken by a later sync is not an error, and the
  // base simply stays.
  ASSERT_TRUE(devices.recordBase(key(), {"earlier", "h1"}, 100));
  EXPECT_EQ(devices.read(key()).base, (SyncedPair{"later", "h2"}));
  ASSERT_TRUE(devices.recordBase(key(), {"latest", "h3"}, 300));
  EXPECT_EQ(devices.read(key()).base, (SyncedPair{"latest", "h3"}));
}

TEST_F(DeviceStateStoreTest, OneFolderIsOneKeyHoweverItIsWritten) {
  fs::create_directories(games_ / "saves");
  fs::create_symlink(games_ / "saves", games_ / "link");
  const auto canonical = SaveFileKey::of(games_ / "saves", "save.dat");
  // A trailing slash, a dot, a detour through a folder that does not exist, and a symbolic link
  // must all reduce to one path. Otherwise one save file would have several separate states.
  for (const fs::path& spelling :
       {games_ / "saves/", games_ / "saves/./", games_ / "other/../saves", games_ / "link"}) {
    EXPECT_EQ(SaveFileKey::of(spelling, "save.dat").directory, canonical.directory) << spelling;
  }
  // This folder was never created, yet it still gets a key of its own.
  EXPECT_NE(SaveFileKey::of(games_ / "saves2", "save.dat").directory, canonical.directory);
  EXPECT_TRUE(fs::path(canonical.directory).is_absolute());
}

TEST_F(DeviceStateStoreTest, KeepsOnlyTheLatestNotedUploads) {
  const auto devices = store();
  // Tickets run from 100 to 139, so v39 is the newest.
  for (int upload = 0; upload < 40; ++upload) {
    ASSERT_TRUE(devices.noteUpload(key(), {"v" + std::to_string(upload), "h"}, 100 + upload));
  }
  const auto noted = devices.read(key()).notedUploads;
  ASSERT_FALSE(noted.empty());
  // The exact limit is left open: v30 must still be there, so at least the latest 10 are kept, and
  // fewer than 40.
  EXPECT_LT(noted.size(), 40U);
  EXPECT_EQ(noted.front().version, "v39");
  EXPECT_TRUE(devices.read(key()).seen("v30"));
  EXPECT_FALSE(devices.read(key()).seen("v0"));
}

// The store's file damaged as a failing disk or another program would leave it.
struct Damage {
  const char* name;
  // A plain function pointer, so the lambdas below can capture nothing. They get a copy of the
  // file's bytes and return the damaged ones.
  std::string (*apply)(std::string bytes);
};

// The fingerprint last taken of a save file goes with a write of its base or of a noted
// upload, with the file's identity and times whole (inode and device numbers to the last bit).
TEST_F(DeviceStateStoreTest, KeepsTheFingerprintLastTakenOfEachSaveFile) {
  const auto devices = store();
  // The last two values are 2^64 - 1 and 2^63. Neither fits in SQLite's signed 64-bit integer as a
  // positive number, so they show that the conversion there and back loses no bit.
  const KeptFingerprint first{"h1", {10, 11, 12, ~std::uint64_t{0}, std::uint64_t{1} << 63U}, 13};
  ASSERT_TRUE(devices.noteUpload(key(), {"v1", "h1"}, 1, first));
  EXPECT_EQ(devices.read(key()).kept, first);
  // The fingerprint belongs to one save file and must not appear under another key.
  EXPECT_FALSE(devices.read(key("other.dat")).kept);

  const KeptFingerprint second{"h2", {20, 21, 22, 23, 24}, 25};
  ASSERT_TRUE(devices.recordBase(key(), {"v2", "h2"}, 2, second));
  const auto state = devices.read(key());
  // recordBase replaces the fingerprint that noteUpload left: there is one per save file, not one
  // per kind of write.
  EXPECT_EQ(state.kept, second);
  EXPECT_EQ(state.base, (SyncedPair{"v2", "h2"}));
  // A write that read nothing new leaves it as it was.
  ASSERT_TRUE(devices.recordBase(key(), {"v3", "h3"}, 3));
  // The base has moved on to v3 while the fingerprint is still the one given with v2.
  EXPECT_EQ(devices.read(key()).kept, second);
}

class DamagedStateStoreTest : public DeviceStateStoreTest,
                              public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStateStoreTest, ReadsAsNothingKnownAndIsSetAsideByTheNextWrite) {
  const auto devices = store();
  ASSERT_TRUE(devices.recordBase(key(), {"v1", "h1"}, 1));
  // The log stays between writes: what it holds goes into the database file first, so that
  // the damage meets what is read.
  sqlite3* db = nullptr;
  // A separate connection, used just to empty the write-ahead log into the database file.
  ASSERT_EQ(sqlite3_open(devices.databasePath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the file is rewritten, so that no open connection works on bytes changed behind
  // its back.
  sqlite3_close(db);
  writeFile(devices.databasePath(), GetParam().apply(readFile(devices.databasePath())));

  // Damage must look like an empty store to a reader, not like an error it has to handle.
  const auto state = devices.read(key());
  EXPECT_FALSE(state.base);
  EXPECT_TRUE(state.notedUploads.empty());

  // The write has to move the damaged file away, start a new database and still store its own
  // value, all within this one call.
  EXPECT_TRUE(devices.recordBase(key(), {"v2", "h2"}, 2));
  EXPECT_EQ(devices.read(key()).base, (SyncedPair{"v2", "h2"}));
  const fs::path setAside = devices.databasePath().string() + ".damaged";
  EXPECT_TRUE(fs::exists(setAside)) << "the damaged store is kept, not deleted";
  EXPECT_TRUE(log_.contains("Device state was damaged: kept as " + setAside.string() +
                            ", starting afresh."));
}

// SQLite's file header is 100 bytes long. Garbage overwrites just that, so the file is no database
// at all; CutShort ends in the middle of the first page; PagesZeroed leaves the header valid and
// wipes everything after it, so the damage shows only once the pages are read.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedStateStoreTest,
    ::testing::Values(Damage{"Garbage",
                             [](std::string bytes) { return bytes.replace(0, 100, 100, 'x'); }},
                      Damage{"CutShort", [](std::string bytes) { return bytes.substr(0, 200); }},
                      Damage{"PagesZeroed",
                             [](std::string bytes) {
                               return bytes.replace(100, bytes.size() - 100, bytes.size() - 100,
                                                    '\0');
                             }}),
    [](const ::testing::TestParamInfo<Damage>& damage) { return std::string(damage.param.name); });

TEST_F(DeviceStateStoreTest, AnUnwritableStateFolderFailsTheWriteWithoutThrowing) {
  // A file in the folder's place makes creating the folder fail for any user, while permission
  // bits would not stop root.
  writeFile(state_ / "device", "a file where the folder should be");
  EXPECT_FALSE(store().noteUpload(key(), {"v1", "h1"}, 1));
  EXPECT_FALSE(store().recordBase(key(), {"v1", "h1"}, 1));
  EXPECT_FALSE(store().read(key()).base);
  EXPECT_FALSE(log_.lines().empty());
}

// Several processes of one device write at once; each write is its own connection.
TEST_F(DeviceStateStoreTest, WritersAtOnceAllGetTheirTurn) {
  constexpr int kWriters = 8;
  constexpr int kWrites = 10;
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // `writer` is captured by value because the loop changes it while the threads run; the other
    // names outlive the threads, which are joined below.
    writers.emplace_back([&, writer] {
      const auto devices = store();
      for (int write = 0; write < kWrites; ++write) {
        const std::string version = "w" + std::to_string(writer) + "-" + std::to_string(write);
        // Gives each write its own ticket: writer 2, write 3 gets 1000 + 2 * 10 + 3 = 1023.
        const SyncTicket ticket = 1000 + writer * kWrites + write;
        // All threads note uploads under the same key, so they contend for the same save file.
        // Failures are counted in an atomic and checked after the join, since a fatal assertion
        // here would merely leave the lambda.
        if (!devices.noteUpload(key(), {version, "h"}, ticket)) ++failed;
        // The base goes under a key of the writer's own, so its final value does not depend on how
        // the threads interleave.
        if (!devices.recordBase(key("s" + std::to_string(writer)), {version, "h"}, ticket)) {
          ++failed;
        }
      }
    });
  }
  // Every thread must be done before the count and the store are read.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failed.load(), 0) << ::testing::PrintToString(log_.lines());
  for (int writer = 0; writer < kWriters; ++writer) {
    // A writer's tickets rise with its writes, so its last one must remain as the base, such as
    // w3-9 for writer 3.
    EXPECT_EQ(store().read(key("s" + std::to_string(writer))).base->version,
              "w" + std::to_string(writer) + "-" + std::to_string(kWrites - 1));
  }
}

}  // namespace
