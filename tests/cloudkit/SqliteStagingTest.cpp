// The embedded store's staging: a file's bytes kept as their owner reads them, so that a save
// of the staged asset stores exactly those bytes without reading the file again, and nothing
// is left of a staging that no save took. Also what a stored asset file's commit that waits for
// a later sync of the log holds meanwhile.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>

#include "CloudTestSupport.h"
#include "assets/CKSha256.h"
#include "sqlite/CKSqliteStore.h"

using namespace cloud_test;

namespace {

class SqliteStagingTest : public ::testing::Test {
 protected:
  std::shared_ptr<CKSqliteStore> open(std::int64_t bytesPerSecond = 0) {
    return std::make_shared<CKSqliteStore>(folder_.path() / "store",
                                           std::make_shared<CKFaultPlan>(), bytesPerSecond);
  }

  // Writes `bytes` to a new file and stages them in pieces as a reader would; the asset and
  // the digest the staging took.
  std::pair<std::shared_ptr<CKAsset>, std::string> stage(const std::shared_ptr<CKStore>& store,
                                                         const NSData& bytes) {
    const auto path = folder_.path() / ("save-" + std::to_string(++files_));
    writeFile(path, bytes);
    auto staging = CKDatabase(store, CKDatabaseScope::Private).stageAsset(std::ssize(bytes));
    EXPECT_TRUE(staging);
    if (!staging) return {};
    std::span<const std::uint8_t> left(bytes);
    while (!left.empty()) {
      const auto piece = left.first(std::min<std::size_t>(left.size(), 10'000));
      EXPECT_TRUE(staging->append(piece));
      left = left.subspan(piece.size());
    }
    const auto digest = staging->finish();
    const auto file = CKFileDescriptor::openForReading(path);
    return {staging->asset(path, *CKFileStateOfDescriptor(file.get())), digest};
  }

  HandlerCall<std::shared_ptr<CKRecord>> save(const std::shared_ptr<CKStore>& store,
                                              const std::shared_ptr<CKAsset>& asset,
                                              const std::shared_ptr<CKRecordID>& id = nullptr,
                                              CKDurability durability = CKDurability::OnDisk) {
    auto record =
        id ? std::make_shared<CKRecord>("SaveGame", id) : CKRecord::initWithRecordType("SaveGame");
    record->setObject(std::string("slot.sav"), "fileName");
    record->setObject(asset, "saveFile");
    HandlerCalls<std::shared_ptr<CKRecord>> calls;
    CKDatabase(store, CKDatabaseScope::Private)
        .saveRecord(record, std::nullopt, durability,
                    [&calls](std::shared_ptr<CKRecord> saved, NSErrorOrNil error) {
                      calls.record(std::move(saved), std::move(error));
                    });
    auto call = calls.only();
    EXPECT_TRUE(store->waitUntilIdle(kTimeout));
    return call;
  }

  // The bytes of every stored "slot.sav", newest first.
  std::vector<NSData> stored(const std::shared_ptr<CKStore>& store) {
    HandlerCalls<std::vector<NSData>> calls;
    CKDatabase(store, CKDatabaseScope::Private)
        .performQuery(fileNameQuery("SaveGame", "slot.sav"), nullptr,
                      [this, &calls](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                        std::vector<NSData> bytes;
                        for (const auto& record : records.value_or(CKRecordArray{})) {
                          bytes.push_back(copyOut(*CKRecordValueAsset(
                                                      record->objectForKeyedSubscript("saveFile")),
                                                  folder_.path())
                                              .first.value_or(NSData{}));
                        }
                        calls.record(std::move(bytes), std::move(error));
                      });
    auto call = calls.only();
    EXPECT_TRUE(store->waitUntilIdle(kTimeout));
    return call.value;
  }

  static bool isEmpty(const std::filesystem::path& folder) {
    return std::filesystem::is_empty(folder);
  }

  TemporaryDirectory folder_;
  int files_ = 0;
};

struct Size {
  const char* name;
  std::size_t bytes;
};

class StagedSizes : public SqliteStagingTest, public ::testing::WithParamInterface<Size> {};

// What was staged is what is stored, however the file changes after it was read, and the
// digest the owner took is the one recorded.
TEST_P(StagedSizes, ASaveStoresTheStagedBytesWithoutReadingTheFile) {
  auto store = open();
  const auto bytes = patternBytes(GetParam().bytes);
  auto [asset, digest] = stage(store, bytes);
  ASSERT_TRUE(asset);
  CKSha256 expected;
  expected.update(bytes);
  EXPECT_EQ(digest, expected.hexDigest());
  ASSERT_TRUE(asset->expectedContent());
  EXPECT_EQ(asset->expectedContent()->sha256, digest);
  // The file is no longer what was read: a save that read it would store other bytes or fail.
  std::filesystem::remove(asset->fileURL());

  ASSERT_FALSE(save(store, asset).error);
  EXPECT_EQ(stored(store), std::vector<NSData>{bytes});
  const auto listed = store->list("SaveGame", "slot.sav");
  ASSERT_EQ(listed.value().size(), 1U);
  EXPECT_EQ(listed.value().front().assets.at("saveFile").second, digest);
  asset.reset();
  EXPECT_TRUE(isEmpty(store->temporaryFolder())) << "nothing is left staged";
}

INSTANTIATE_TEST_SUITE_P(Sizes, StagedSizes,
                         ::testing::Values(Size{"Empty", 0}, Size{"Small", 1000},
                                           Size{"LargestKeptInTheDatabase", 64 * 1024},
                                           Size{"InAFile", 64 * 1024 + 1},
                                           Size{"Large", 3 * 1024 * 1024 + 7}),
                         [](const auto& size) { return std::string(size.param.name); });

TEST_F(SqliteStagingTest, AStagedAssetNoSaveTookLeavesNothing) {
  auto store = open();
  {
    const auto [asset, digest] = stage(store, patternBytes(1024 * 1024));
    ASSERT_TRUE(asset);
    EXPECT_FALSE(isEmpty(store->temporaryFolder()));
  }
  {
    // Given up before it was made into an asset.
    auto staging = CKDatabase(store, CKDatabaseScope::Private).stageAsset(1024 * 1024);
    ASSERT_TRUE(staging->append(patternBytes(100 * 1024)));
  }
  EXPECT_TRUE(isEmpty(store->temporaryFolder()));
  EXPECT_TRUE(isEmpty(store->assetFolder()));
}

// A save that does not commit (here: its record's name is taken) leaves the staged bytes to a
// later save; once a record holds them, another save of the asset reads its file as any save.
TEST_F(SqliteStagingTest, TheStagedBytesGoToTheFirstSaveThatCommits) {
  auto store = open();
  const auto other = folder_.path() / "other";
  writeFile(other, patternBytes(100));
  const auto existing = save(store, CKAsset::initWithFileURL(other));
  ASSERT_FALSE(existing.error);
  const auto bytes = patternBytes(200 * 1024);
  const auto [asset, digest] = stage(store, bytes);
  const auto refused = save(store, asset, existing.value->recordID());
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), static_cast<long>(CKErrorCode::ServerRecordChanged));

  // Rewritten since it was read: only the staged bytes can be stored now.
  writeFile(asset->fileURL(), patternBytes(200 * 1024 + 1));
  const auto taken = save(store, asset);
  ASSERT_FALSE(taken.error) << taken.error->localizedDescription();
  EXPECT_EQ(stored(store), (std::vector<NSData>{bytes, patternBytes(100)}));
  // A record names the staged file now: this save reads the file, which is not the one read.
  const auto again = save(store, asset);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->code(), static_cast<long>(CKErrorCode::AssetFileModified));
}

// A store that paces its transfers (to watch them) copies the file while it is paced.
TEST_F(SqliteStagingTest, AStoreHeldToABandwidthStagesNothing) {
  EXPECT_FALSE(CKDatabase(open(1'000'000), CKDatabaseScope::Private).stageAsset(1000));
  EXPECT_TRUE(CKDatabase(open(), CKDatabaseScope::Private).stageAsset(1000));
}

}  // namespace

namespace {

struct HeldEntryCase {
  const char* name;
  bool staged;
};

class HeldEntries : public SqliteStagingTest, public ::testing::WithParamInterface<HeldEntryCase> {
 protected:
  std::shared_ptr<CKAsset> largeAsset(const std::shared_ptr<CKStore>& store, const NSData& bytes) {
    if (GetParam().staged) return stage(store, bytes).first;
    const auto path = folder_.path() / "unstaged.sav";
    writeFile(path, bytes);
    return CKAsset::initWithFileURL(path);
  }

  static std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  }

  // Whether someone holds the lock that tells sweeps an entry's owner lives.
  static bool locked(const std::filesystem::path& entry) {
    const auto file = CKFileDescriptor::openForReading(entry);
    EXPECT_TRUE(file.valid()) << entry;
    return ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }
};

}  // namespace

// A record whose commit waits for a later sync of the log keeps its asset file's temporary
// entry, locked, until one has covered the commit: a power cut that undid the commit would
// leave the entry, and the next open's sweep would remove the file no record names then.
TEST_P(HeldEntries, ACommitLeftForALaterSyncHoldsItsAssetsEntryUntilOneCoversIt) {
  auto store = open();
  const auto bytes = patternBytes(200 * 1024);
  auto asset = largeAsset(store, bytes);
  ASSERT_TRUE(asset);
  ASSERT_FALSE(save(store, asset, nullptr, CKDurability::WithNextWriteOnDisk).error);
  asset.reset();

  const auto assets = names(store->assetFolder());
  ASSERT_EQ(assets.size(), 1U);
  EXPECT_EQ(names(store->temporaryFolder()), std::vector<std::string>{"tmp-" + assets.front()});
  EXPECT_TRUE(locked(store->temporaryFolder() / ("tmp-" + assets.front())));
  // Another opener's sweep leaves an entry whose owner lives.
  open();
  EXPECT_EQ(names(store->temporaryFolder()).size(), 1U);

  const auto small = folder_.path() / "small.sav";
  writeFile(small, patternBytes(100));
  ASSERT_FALSE(save(store, CKAsset::initWithFileURL(small)).error);
  EXPECT_TRUE(isEmpty(store->temporaryFolder()));
  EXPECT_EQ(stored(store), (std::vector<NSData>{patternBytes(100), bytes}));
}

// Closed before any later write, the store syncs the log itself: nothing is left to sweep.
TEST_P(HeldEntries, AStoreClosedBeforeALaterSyncSyncsAndLeavesNoEntry) {
  const auto bytes = patternBytes(200 * 1024);
  std::filesystem::path temporaryFolder;
  {
    auto store = open();
    temporaryFolder = store->temporaryFolder();
    ASSERT_FALSE(
        save(store, largeAsset(store, bytes), nullptr, CKDurability::WithNextWriteOnDisk).error);
    ASSERT_FALSE(isEmpty(temporaryFolder));
  }
  EXPECT_TRUE(isEmpty(temporaryFolder)) << "before any open sweeps it";
  EXPECT_EQ(stored(open()), std::vector<NSData>{bytes});
}

INSTANTIATE_TEST_SUITE_P(Assets, HeldEntries,
                         ::testing::Values(HeldEntryCase{"Staged", true},
                                           HeldEntryCase{"ReadFromItsFile", false}),
                         [](const auto& entryCase) { return std::string(entryCase.param.name); });
