// What the persistent store adds to the contract: where and how it keeps things, accounts,
// damaged assets, what killed writers leave, a database deleted by hand, and the app's
// entitlements.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "CloudTestSupport.h"
#include "api/CKEntitlements.h"
#include "assets/CKFileDescriptor.h"
#include "sqlite/CKSqliteRetention.h"
#include "sqlite/CKSqliteStore.h"
#include "sqlite/CKStorePaths.h"

using namespace cloud_test;

namespace {

// The query plan SQLite makes for `sql` in the database at `path`, one step a line.
std::string queryPlan(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string plan;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    plan += reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
    plan += "\n";
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return plan;
}

// A write reads, of the history, only what may expire and the last versions of those names:
// every read of the retention goes through an index of the past versions, in its order.
void expectRetentionReadsThroughItsIndexes(const std::filesystem::path& path) {
  const auto plan = queryPlan(path, kCKSqliteExpiredVersionsSql);
  EXPECT_NE(plan.find("SEARCH c USING INDEX records_by_replacement (replaced<?)"),
            std::string::npos)
      << plan;
  EXPECT_NE(plan.find("SEARCH k USING INDEX records_past_by_name (recordType=? AND fileName=?)"),
            std::string::npos)
      << plan;
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777U;
}

class SqliteStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<CKSqliteStore> open(const std::filesystem::path& folder) {
    return std::make_shared<CKSqliteStore>(folder, std::make_shared<CKFaultPlan>(), 0);
  }

  static HandlerCall<std::shared_ptr<CKRecord>> save(
      const std::shared_ptr<CKStore>& store, const std::string& name,
      const std::optional<std::filesystem::path>& file) {
    auto record = CKRecord::initWithRecordType("SaveGame");
    record->setObject(name, "fileName");
    if (file) record->setObject(CKAsset::initWithFileURL(*file), "saveFile");
    HandlerCalls<std::shared_ptr<CKRecord>> calls;
    CKDatabase(store, CKDatabaseScope::Private)
        .saveRecord(record, [&calls](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
          calls.record(std::move(saved), std::move(error));
        });
    auto call = calls.only();
    EXPECT_TRUE(store->waitUntilIdle(kTimeout));
    return call;
  }

  static HandlerCall<std::optional<CKRecordArray>> query(const std::shared_ptr<CKStore>& store,
                                                         const std::string& name) {
    HandlerCalls<std::optional<CKRecordArray>> calls;
    CKDatabase(store, CKDatabaseScope::Private)
        .performQuery(fileNameQuery("SaveGame", name), nullptr,
                      [&calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                        calls.record(std::move(records), std::move(error));
                      });
    auto call = calls.only();
    EXPECT_TRUE(store->waitUntilIdle(kTimeout));
    return call;
  }

  // A file for an asset too large for the database, so that the store keeps it in a file of
  // its own: `content`, then zeros.
  std::filesystem::path upload(const std::string& content) {
    return uploadBytes(fileSized(content));
  }

  static NSData fileSized(const std::string& content) {
    auto bytes = bytesOf(content);
    bytes.resize(static_cast<std::size_t>(CKSqliteStore::kInlineAssetBytes) + 1);
    return bytes;
  }

  std::filesystem::path uploadBytes(const NSData& bytes) {
    const auto path = folder_.path() / ("upload-" + std::to_string(++uploads_));
    writeFile(path, bytes);
    return path;
  }

  std::vector<std::filesystem::path> assetFiles(const CKSqliteStore& store) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(store.assetFolder())) {
      files.push_back(entry.path());
    }
    return files;
  }

  TemporaryDirectory folder_;
  int uploads_ = 0;
};

TEST_F(SqliteStoreTest, FoldersArePrivateAndFilesOwnerOnly) {
  const auto root = folder_.path() / "cloud" / "deeper";
  auto store = std::dynamic_pointer_cast<CKSqliteStore>(
      CKOpenSqliteStore(root, "iCloud.com.example.GameShell", "player"));
  ASSERT_FALSE(save(store, "slot.sav", upload("bytes")).error);
  auto reader = open(store->folder());  // a second connection keeps the log files open
  ASSERT_FALSE(query(reader, "slot.sav").error);

  for (const auto& folder : {root.parent_path(), root, root / "iCloud.com.example.GameShell",
                             store->folder(), store->assetFolder()}) {
    EXPECT_EQ(modeOf(folder), 0700U) << folder;
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store->folder())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(modeOf(entry.path()), 0600U) << entry.path();
  }
  EXPECT_GE(files, 2U);
}

TEST_F(SqliteStoreTest, DatabaseUsesTheLogAndAnIndexForQueriesByName) {
  auto store = open(folder_.path() / "store");
  ASSERT_FALSE(save(store, "slot.sav", std::nullopt).error);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store->databasePath().c_str(), &db), SQLITE_OK);
  auto single = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const int last = sqlite3_column_count(statement) - 1;
        text += reinterpret_cast<const char*>(sqlite3_column_text(statement, last));
        text += "\n";
      }
    }
    sqlite3_finalize(statement);
    return text;
  };
  EXPECT_EQ(single("PRAGMA journal_mode"), "wal\n");
  const auto plan = single(
      "EXPLAIN QUERY PLAN SELECT id, recordName, created FROM records "
      "WHERE recordType = 'SaveGame' AND fileName = 'slot.sav' AND replaced IS NULL "
      "ORDER BY created DESC");
  EXPECT_NE(plan.find("USING INDEX records_by_type_and_name"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  sqlite3_close(db);
}

TEST_F(SqliteStoreTest, TheRetentionReadsOnlyWhatMayExpire) {
  auto store = open(folder_.path() / "store");
  ASSERT_FALSE(save(store, "slot.sav", std::nullopt).error);
  expectRetentionReadsThroughItsIndexes(store->databasePath());
}

TEST_F(SqliteStoreTest, RecordsOutliveTheStoreObject) {
  const auto folder = folder_.path() / "store";
  const auto saved = save(open(folder), "slot.sav", upload("kept"));
  ASSERT_FALSE(saved.error);
  const auto found = query(open(folder), "slot.sav");
  ASSERT_EQ(found.value->size(), 1U);
  EXPECT_TRUE(found.value->front()->recordID()->isEqual(*saved.value->recordID()));
}

// Each request is a process of its own: the log stays when the store closes, and is
// checkpointed as it grows, so that what the next open reads back from it stays short.
TEST_F(SqliteStoreTest, TheLogStaysBetweenOpensAndIsCheckpointedAsItGrows) {
  const auto folder = folder_.path() / "store";
  constexpr int kSaves = 150;
  for (int i = 0; i < kSaves; ++i) {
    ASSERT_FALSE(save(open(folder), "slot-" + std::to_string(i), std::nullopt).error);
  }
  const auto log = folder / "CloudKit.sqlite-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  // A frame is a page and its header; one save writes a few of them.
  constexpr std::uintmax_t kFrameBytes = 4096 + 24;
  EXPECT_LE(std::filesystem::file_size(log),
            32 + (CKSqliteConnection::kCheckpointFrames + 16) * kFrameBytes);
  for (const int i : {0, kSaves / 2, kSaves - 1}) {
    const auto found = query(open(folder), "slot-" + std::to_string(i));
    ASSERT_FALSE(found.error);
    EXPECT_EQ(found.value->size(), 1U) << i;
  }
}

// A small asset is kept in the database with its record: no file, and one sync of the log for
// the whole save; a larger one gets a file of its own. Both read back whole, after a reopen too,
// and an erasure takes both.
TEST_F(SqliteStoreTest, SmallAssetsLiveInTheDatabaseAndLargerOnesInFiles) {
  const auto folder = folder_.path() / "store";
  auto store = open(folder);
  const auto small = patternBytes(static_cast<std::size_t>(CKSqliteStore::kInlineAssetBytes));
  const auto large = patternBytes(static_cast<std::size_t>(CKSqliteStore::kInlineAssetBytes) + 1);
  const auto empty = NSData{};
  const auto smallSaved = save(store, "small.sav", uploadBytes(small));
  ASSERT_FALSE(smallSaved.error);
  ASSERT_FALSE(save(store, "large.sav", uploadBytes(large)).error);
  ASSERT_FALSE(save(store, "empty.sav", uploadBytes(empty)).error);
  EXPECT_EQ(assetFiles(*store).size(), 1U) << "only the large asset has a file";

  store.reset();
  store = open(folder);
  for (const auto& [name, bytes] : {std::pair{"small.sav", small}, std::pair{"large.sav", large},
                                    std::pair{"empty.sav", empty}}) {
    const auto found = query(store, name);
    ASSERT_FALSE(found.error) << name;
    ASSERT_EQ(found.value->size(), 1U) << name;
    const auto [copied, error] =
        copyOut(*CKRecordValueAsset(found.value->front()->objectForKeyedSubscript("saveFile")),
                folder_.path());
    EXPECT_FALSE(error) << name << ": " << error->localizedDescription();
    EXPECT_EQ(copied, bytes) << name;
  }
  const auto listed = store->list("SaveGame", "small.sav");
  ASSERT_EQ(listed.value().size(), 1U);
  EXPECT_EQ(listed.value().front().assets.at("saveFile").first, std::ssize(small));

  ASSERT_EQ(store->erase(smallSaved.value->recordID()->recordName()).value(), 1U);
  EXPECT_TRUE(query(store, "small.sav").value->empty());
  EXPECT_TRUE(store->history("", "small.sav").value().empty());
}

TEST_F(SqliteStoreTest, AccountsAndContainersDoNotSeeEachOthersRecords) {
  const auto root = folder_.path() / "cloud";
  auto mine = CKOpenSqliteStore(root, "iCloud.com.example.GameShell", "alice");
  auto theirs = CKOpenSqliteStore(root, "iCloud.com.example.GameShell", "bob");
  auto otherApp = CKOpenSqliteStore(root, "iCloud.com.example.Other", "alice");
  const auto saved = save(mine, "slot.sav", upload("alice's"));
  ASSERT_FALSE(saved.error);
  EXPECT_TRUE(query(theirs, "slot.sav").value->empty());
  EXPECT_TRUE(query(otherApp, "slot.sav").value->empty());
  EXPECT_EQ(query(mine, "slot.sav").value->size(), 1U);
  EXPECT_FALSE(theirs->recordTypeOf(*saved.value->recordID()));
  EXPECT_EQ(theirs->remove(*saved.value->recordID()).error().code(),
            static_cast<long>(CKErrorCode::UnknownItem));
  EXPECT_EQ(query(mine, "slot.sav").value->size(), 1U);
  EXPECT_EQ(CKOpenSqliteStore(root, "iCloud.com.example.GameShell", "alice"), mine)
      << "one store object per folder in a process";
}

TEST_F(SqliteStoreTest, NamesBecomeSafeSinglePathComponents) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"iCloud.com.example.GameShell", "iCloud.com.example.GameShell"},
      {"..", "%2E."},
      {".", "%2E"},
      {"", "%"},
      {"a/b", "a%2Fb"},
      {"../../etc", "%2E.%2F..%2Fetc"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"50%", "50%25"},
      {"player@example.com", "player@example.com"},
  };
  for (const auto& [name, component] : cases) EXPECT_EQ(CKPathComponent(name), component);
  const auto root = folder_.path() / "cloud";
  const auto folder = CKAccountStoreFolder(root, "iCloud.x/../../..", "../..");
  EXPECT_EQ(std::distance(root.begin(), root.end()) + 2,
            std::distance(folder.begin(), folder.end()));
}

// What is wrong with a stored file shows when its bytes are copied out, never in the query,
// which reads none of them: a file grown huge would otherwise hold it for minutes.
TEST_F(SqliteStoreTest, DamagedAssetFailsItsCopyOnlyAndTheQueryReadsNoBytes) {
  auto store = open(folder_.path() / "store");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"flipped.sav", [](const auto& path) { writeFile(path, fileSized("Original bytes")); },
       "do not match their SHA-256"},
      {"short.sav", [](const auto& path) { writeFile(path, bytesOf("original")); },
       "it holds 8 bytes, not the 65537 recorded"},
      {"gone.sav", [](const auto& path) { std::filesystem::remove(path); },
       "cannot be opened: No such file or directory"},
      {"fifo.sav",
       [](const auto& path) {
         std::filesystem::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "cannot be opened: not a regular file"},
      {"huge.sav",
       [](const auto& path) { std::filesystem::resize_file(path, std::uintmax_t{1} << 40U); },
       nullptr},
  };
  for (const auto& one : cases) ASSERT_FALSE(save(store, one.name, upload("original bytes")).error);
  const auto listing = store->list("SaveGame", std::nullopt);
  ASSERT_EQ(listing.value().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].damage(
        CKRecordValueAsset(listing.value()[i].record->objectForKeyedSubscript("saveFile"))
            ->fileURL());
  }

  for (const auto& one : cases) {
    const auto found = query(store, one.name);
    ASSERT_FALSE(found.error) << one.name;
    ASSERT_EQ(found.value->size(), 1U) << one.name;
    if (one.reason == nullptr) continue;  // copying a terabyte out is not this test's business
    const auto asset =
        CKRecordValueAsset(found.value->front()->objectForKeyedSubscript("saveFile"));
    const auto copy =
        CKFileDescriptor::createExclusive(folder_.path() / ("copy-" + std::string(one.name)));
    const auto error = asset->writeContentsTo(copy.get());
    ASSERT_TRUE(error) << one.name;
    EXPECT_EQ(error->code(), static_cast<long>(CKErrorCode::AssetNotAvailable));
    EXPECT_NE(error->localizedDescription().find(one.reason), std::string::npos)
        << error->localizedDescription();
  }
}

// Only what a save or a deletion was doing when killed is swept, found in the temporary folder
// by name and lock; the stored assets are never looked at.
TEST_F(SqliteStoreTest, OpenSweepsWhatKilledWritersLeftButNotWhatLiveOnesHold) {
  const auto folder = folder_.path() / "store";
  auto store = open(folder);
  ASSERT_FALSE(save(store, "slot.sav", upload("kept")).error);
  const auto kept = assetFiles(*store);
  ASSERT_EQ(kept.size(), 1U);
  const auto tmp = store->temporaryFolder();
  const auto assets = store->assetFolder();
  // A save killed before its commit: its entry and the asset it had put in place.
  writeFile(tmp / "tmp-CRASHED.asset", bytesOf("never committed"));
  ASSERT_EQ(::link((tmp / "tmp-CRASHED.asset").c_str(), (assets / "CRASHED.asset").c_str()), 0);
  // A save killed after its commit, and a deletion killed before its commit: only the entries go.
  ASSERT_EQ(
      ::link(kept.front().c_str(), (tmp / ("tmp-" + kept.front().filename().string())).c_str()), 0);
  writeFile(tmp / ("gone-" + kept.front().filename().string()), std::string());
  // A deletion killed after its commit: the asset no record names goes.
  writeFile(assets / "DELETED.asset", bytesOf("deleted record"));
  writeFile(tmp / "gone-DELETED.asset", std::string());
  // A save still writing holds its entry locked.
  writeFile(tmp / "tmp-LIVE.asset", bytesOf("in progress"));
  ASSERT_EQ(::link((tmp / "tmp-LIVE.asset").c_str(), (assets / "LIVE.asset").c_str()), 0);
  const auto writer = CKFileDescriptor::openForReading(tmp / "tmp-LIVE.asset");
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
  // Not ours, and no note names it: left alone.
  writeFile(assets / "UNNOTED.asset", bytesOf("never looked at"));
  writeFile(tmp / "notes.txt", bytesOf("not ours"));
  ASSERT_EQ(::mkfifo((tmp / "tmp-FIFO.asset").c_str(), 0600), 0);

  store.reset();
  auto reopened = open(folder);
  EXPECT_FALSE(query(reopened, "slot.sav").error);
  auto left = assetFiles(*reopened);
  std::sort(left.begin(), left.end());
  std::vector<std::filesystem::path> expected{kept.front(), assets / "LIVE.asset",
                                              assets / "UNNOTED.asset"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    entries.push_back(entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"notes.txt", "tmp-FIFO.asset", "tmp-LIVE.asset"}));
  EXPECT_EQ(query(reopened, "slot.sav").value->size(), 1U);
}

// Deleting the database by hand must not cost the player the bytes: a new database knows no
// asset, so it sets them all aside instead of deleting them, and opens none of them.
TEST_F(SqliteStoreTest, NewDatabaseSetsUnknownAssetsAsideInLostAndFound) {
  const auto folder = folder_.path() / "store";
  auto store = open(folder);
  ASSERT_FALSE(save(store, "one.sav", upload("first")).error);
  ASSERT_FALSE(save(store, "two.sav", upload("second")).error);
  auto names = assetFiles(*store);
  ASSERT_EQ(names.size(), 2U);
  ASSERT_EQ(::mkfifo((store->assetFolder() / "FIFO.asset").c_str(), 0600), 0);
  const auto lostAndFound = store->lostAndFoundFolder();
  store.reset();
  for (const auto* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(folder / (std::string("CloudKit.sqlite") + suffix));
  }

  auto reopened = open(folder);
  EXPECT_TRUE(query(reopened, "one.sav").value->empty());
  EXPECT_TRUE(assetFiles(*reopened).empty());
  std::vector<std::string> setAside;
  for (const auto& entry : std::filesystem::directory_iterator(lostAndFound)) {
    setAside.push_back(entry.path().filename().string());
  }
  std::vector<std::string> expected{"FIFO.asset"};
  for (const auto& path : names) expected.push_back(path.filename().string());
  std::sort(setAside.begin(), setAside.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(setAside, expected);
  std::set<NSData> contents;
  for (const auto& name : setAside) {
    if (name != "FIFO.asset") contents.insert(*NSDataWithContentsOfURL(lostAndFound / name));
  }
  EXPECT_EQ(contents, (std::set<NSData>{fileSized("first"), fileSized("second")}));

  // An open of a database in place sets nothing aside.
  ASSERT_FALSE(save(reopened, "three.sav", upload("third")).error);
  reopened.reset();
  EXPECT_EQ(assetFiles(*open(folder)).size(), 1U);
}

// A removal keeps the file for the history; only an erasure, asked for or the retention's,
// removes it.
TEST_F(SqliteStoreTest, OnlyAnErasureRemovesAnAssetFile) {
  auto store = open(folder_.path() / "store");
  const auto kept = save(store, "kept.sav", upload("kept"));
  const auto erased = save(store, "erased.sav", upload("erased"));
  ASSERT_EQ(assetFiles(*store).size(), 2U);
  ASSERT_TRUE(store->remove(*kept.value->recordID()).ok());
  ASSERT_TRUE(store->remove(*erased.value->recordID()).ok());
  EXPECT_EQ(assetFiles(*store).size(), 2U);

  ASSERT_EQ(store->erase(erased.value->recordID()->recordName()).value(), 1U);
  EXPECT_EQ(assetFiles(*store).size(), 1U);
  store->setHistoryRetention({0, 0});
  const auto next = save(store, "next.sav", upload("next"));
  ASSERT_FALSE(next.error);
  EXPECT_EQ(assetFiles(*store).size(), 1U) << "the history keeps nothing now";
  EXPECT_TRUE(store->history("", std::nullopt).value().empty());
  EXPECT_TRUE(std::filesystem::is_empty(store->temporaryFolder()));
}

// A store made before the history and references existed: its records stay, and read as
// they did.
TEST_F(SqliteStoreTest, AStoreOfTheFirstSchemaIsMovedForwardWithItsRecords) {
  const auto folder = folder_.path() / "store";
  std::filesystem::create_directories(folder / "assets");
  writeFile(folder / "assets" / "OLD.asset", bytesOf("old save"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "CloudKit.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, R"sql(
    CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, recordName TEXT NOT NULL UNIQUE,
      recordType TEXT NOT NULL, fileName TEXT, created REAL NOT NULL);
    CREATE INDEX records_by_type_and_name ON records (recordType, fileName, id);
    CREATE TABLE fields (record INTEGER NOT NULL REFERENCES records (id) ON DELETE CASCADE,
      name TEXT NOT NULL, text TEXT, assetFile TEXT, assetSize INTEGER, assetSha256 TEXT,
      PRIMARY KEY (record, name));
    INSERT INTO records VALUES (1, 'OLD', 'SaveGame', 'slot.sav', 1000.5);
    INSERT INTO fields VALUES (1, 'fileName', 'slot.sav', NULL, NULL, NULL);
    INSERT INTO fields VALUES (1, 'saveFile', NULL, 'OLD.asset', 8,
      'c4f05f4b3e9d5b55c4bbe7d3ac5b38b9d7a2bd0a6d5ff2e9a53c0c5ff9e4a6e5');
    PRAGMA user_version = 1;
  )sql",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto store = open(folder);
  const auto found = query(store, "slot.sav");
  ASSERT_FALSE(found.error) << found.error->localizedDescription();
  ASSERT_EQ(found.value->size(), 1U);
  EXPECT_EQ(found.value->front()->recordID()->recordName(), "OLD");
  EXPECT_EQ(found.value->front()->creationDate(), 1000.5);
  const auto newer = save(store, "slot.sav", upload("new save"));
  ASSERT_FALSE(newer.error);
  ASSERT_TRUE(store->remove(CKRecordID("OLD", nullptr)).ok());
  const auto history = store->history("SaveGame", "slot.sav");
  ASSERT_EQ(history.value().size(), 1U);
  EXPECT_EQ(history.value().front().version, "OLD");
  EXPECT_EQ(query(store, "slot.sav").value->size(), 1U);
  expectRetentionReadsThroughItsIndexes(store->databasePath());
}

TEST_F(SqliteStoreTest, UnusableStoreFailsEachOperationWithTheReason) {
  writeFile(folder_.path() / "file", bytesOf("not a folder"));
  auto store = open(folder_.path() / "file" / "store");
  const auto saved = save(store, "slot.sav", std::nullopt);
  ASSERT_TRUE(saved.error);
  EXPECT_EQ(saved.error->code(), static_cast<long>(CKErrorCode::BadDatabase));
  EXPECT_NE(saved.error->localizedDescription().find("cannot be used"), std::string::npos);
  EXPECT_TRUE(query(store, "slot.sav").error);

  const auto signedOut =
      CKOpenSqliteStore(folder_.path(), "iCloud.com.example.GameShell", std::nullopt);
  EXPECT_EQ(query(signedOut, "slot.sav").error->code(),
            static_cast<long>(CKErrorCode::NotAuthenticated));
}

TEST(EntitlementsTest, OnlyListedContainersOfAWellFormedFileCount) {
  TemporaryDirectory folder;
  const auto path = folder.path() / "Entitlements.json";
  const std::string id = "iCloud.com.example.GameShell";
  EXPECT_FALSE(CKEntitlementsListContainer(path, id)) << "missing file";
  const std::vector<std::pair<std::string, bool>> cases{
      {R"({"icloud-container-identifiers": ["iCloud.com.example.GameShell"]})", true},
      {R"({"icloud-container-identifiers": ["iCloud.a", "iCloud.com.example.GameShell"]})", true},
      {R"({"icloud-container-identifiers": ["iCloud.com.example.gameshell"]})", false},
      {R"({"icloud-container-identifiers": "iCloud.com.example.GameShell"})", false},
      {R"({"other": ["iCloud.com.example.GameShell"]})", false},
      {R"(["iCloud.com.example.GameShell"])", false},
      {R"({"icloud-container-identifiers": ["iCloud.com.example.GameShell")", false},
      {"", false},
  };
  for (const auto& [content, listed] : cases) {
    writeFile(path, bytesOf(content));
    EXPECT_EQ(CKEntitlementsListContainer(path, id), listed) << content;
  }
}

}  // namespace
