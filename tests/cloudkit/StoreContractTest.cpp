// The contract every store keeps, run against each of them.

#include <CloudKit/CloudKit.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <map>

#include "StoreContractFixture.h"
#include "assets/CKSha256.h"

using namespace cloud_test;

using namespace store_contract;

namespace {

// Record ID, type, field values and asset bytes must all survive the way through the store, and a
// field that was never set must read as unset.
TEST_P(StoreContractTest, SavedRecordIsFoundWithItsFieldsAndBytes) {
  // This makes 307217 bytes, an odd length that ends in the middle of a block, so a copy that
  // moved whole blocks only would lose the tail and fail the last comparison.
  const NSData bytes = patternBytes(300 * 1024 + 17);
  auto record = saveGame("slot1.sav", bytes, std::string(64, 'a'));
  const auto stored = saved(record);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->recordID()->isEqual(*record->recordID()));
  EXPECT_GT(stored->creationDate(), 0);

  const auto found = query("SaveGame", "slot1.sav");
  ASSERT_FALSE(found.error);
  // An ASSERT, because front() below must not be called on an empty result; the checks after it
  // may fail one by one without ending the test.
  ASSERT_EQ(found.value.records->size(), 1U);
  const auto& result = found.value.records->front();
  EXPECT_TRUE(result->recordID()->isEqual(*record->recordID()));
  EXPECT_EQ(result->recordType(), "SaveGame");
  EXPECT_EQ(CKRecordValueString(result->objectForKeyedSubscript("fileName")), "slot1.sav");
  EXPECT_EQ(CKRecordValueString(result->objectForKeyedSubscript("fileHash")), std::string(64, 'a'));
  EXPECT_FALSE(result->objectForKeyedSubscript("missing"));
  EXPECT_EQ(found.value.assetBytes.front(), bytes);
}

TEST_P(StoreContractTest, EmptyAssetAndRecordWithoutAssetRoundTrip) {
  // An asset of zero bytes is still an asset: the query has to yield empty data for it, and an
  // optional without a value would not compare equal to NSData{}.
  saved(saveGame("empty.sav", NSData{}));
  // Saved without an asset and without a hash, so both fields must be absent from the record
  // found, not present with an empty value.
  saved(saveGame("bare.sav", std::nullopt, std::nullopt));

  const auto empty = query("SaveGame", "empty.sav");
  ASSERT_EQ(empty.value.records->size(), 1U);
  EXPECT_EQ(empty.value.assetBytes.front(), NSData{});

  const auto bare = query("SaveGame", "bare.sav");
  ASSERT_EQ(bare.value.records->size(), 1U);
  EXPECT_FALSE(bare.value.records->front()->objectForKeyedSubscript("saveFile"));
  EXPECT_FALSE(bare.value.records->front()->objectForKeyedSubscript("fileHash"));
}

// Every reader takes the first record found for the latest one.
TEST_P(StoreContractTest, ResultsComeNewestFirstAndMatchTypeAndExactName) {
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) {
    // Inserting at the front turns the order of saving into the order expected of a query: after
    // v0 to v3 the list holds the names of v3, v2, v1, v0.
    expected.insert(
        expected.begin(),
        saved(saveGame("slot.sav", bytesOf("v" + std::to_string(i))))->recordID()->recordName());
  }
  // These two differ from slot.sav only in case and by a trailing space, which a comparison that
  // folds case or trims would take for the same name.
  saved(saveGame("Slot.sav"));
  saved(saveGame("slot.sav "));
  // The same fileName under another type: it must turn up for Screenshot and stay out of the
  // SaveGame results.
  auto screenshot = CKRecord::initWithRecordType("Screenshot");
  screenshot->setObject(std::string("slot.sav"), "fileName");
  saved(screenshot);

  EXPECT_EQ(namesFound("SaveGame", "slot.sav"), expected);
  const auto found = query("SaveGame", "slot.sav");
  ASSERT_EQ(found.value.assetBytes.size(), 4U);
  // Bytes are checked beside the names, so that an asset attached to the wrong one of four records
  // with the same fileName is noticed.
  EXPECT_EQ(found.value.assetBytes[0], bytesOf("v3"));
  EXPECT_EQ(found.value.assetBytes[3], bytesOf("v0"));
  EXPECT_EQ(namesFound("Screenshot", "slot.sav"),
            std::vector<std::string>{screenshot->recordID()->recordName()});
  EXPECT_TRUE(namesFound("SaveGame", "nothing.sav").empty());
}

// A file name is data, to be matched whole and literally. Each kind of character here would take
// on a meaning if the name were spliced into SQL or used as a pattern: as a LIKE pattern "1_0.sav"
// also matches "1x0.sav", and "%" matches everything.
TEST_P(StoreContractTest, NamesWithQuotesWildcardsAndSqlFindExactlyTheirRecords) {
  const std::vector<std::string> names{"it's.sav",
                                       "say \"hi\".sav",
                                       "100%.sav",
                                       "1_0.sav",
                                       "*.sav",
                                       "a%",
                                       "x' OR '1'='1",
                                       "'; DROP TABLE records; --",
                                       "back\\slash",
                                       "ünïcødé 存档.sav",
                                       "%",
                                       "_",
                                       "",
                                       "[a-z]*?"};
  // Remembers the one record saved under each name. The names in the list are all distinct, so no
  // entry overwrites another.
  std::map<std::string, std::string> recordNames;
  for (const auto& name : names) {
    recordNames[name] = saved(saveGame(name))->recordID()->recordName();
  }
  // Near misses that a pattern match or splice would pick up as well.
  saved(saveGame("its.sav"));
  saved(saveGame("1000.sav"));
  saved(saveGame("100X.sav"));
  saved(saveGame("1x0.sav"));
  saved(saveGame("a.sav"));
  for (const auto& name : names) {
    // Comparing the whole list proves two things at once: the right record is found, and nothing
    // else is, not even for the empty name or a lone "%".
    EXPECT_EQ(namesFound("SaveGame", name), std::vector<std::string>{recordNames[name]})
        << "name: " << name;
  }
}

TEST_P(StoreContractTest, SaveKeepsTheBytesTheFileHeldWhenItRan) {
  auto record = saveGame("slot.sav", bytesOf("first"));
  saved(record);
  // Rewrites the very file the asset points to once the save is done. A store that had kept only
  // the path would now answer with "changed later".
  writeFile(CKRecordValueAsset(record->objectForKeyedSubscript("saveFile"))->fileURL(),
            bytesOf("changed later"));
  EXPECT_EQ(query("SaveGame", "slot.sav").value.assetBytes.front(), bytesOf("first"));
}

// A FIFO with no writer, or a device without end, would hold a reader for ever: neither is read.
TEST_P(StoreContractTest, SaveOfUnreadableAssetFailsAndStoresNothing) {
  const auto fifo = folder_.path() / "fifo.sav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each path comes with the reason expected in the message. Only the first is absent and takes
  // the system's text for ENOENT; the folder, the FIFO and the device do exist, so the store has
  // to look at the kind of file and not just at whether it is there.
  const std::vector<std::pair<std::filesystem::path, std::string>> badFiles{
      {folder_.path() / "missing.sav", std::strerror(ENOENT)},
      {folder_.path(), "not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"}};
  for (const auto& [bad, reason] : badFiles) {
    auto record = saveGame("slot.sav");
    // Replaces whatever asset saveGame() set, so that the save meets the bad path.
    record->setObject(CKAsset::initWithFileURL(bad), "saveFile");
    const auto call = save(record);
    ASSERT_TRUE(call.error) << bad;
    EXPECT_EQ(call.error->domain(), CKErrorDomain);
    EXPECT_EQ(call.error->code(), static_cast<long>(CKErrorCode::AssetFileNotFound));
    // The message must join path and reason, as in "/dev/zero cannot be read: not a regular file".
    // Searching for that part leaves a store free to add text around it.
    EXPECT_NE(call.error->localizedDescription().find(bad.string() + " cannot be read: " + reason),
              std::string::npos)
        << call.error->localizedDescription();
    EXPECT_FALSE(call.value);
  }
  // One check after the loop is enough: all four attempts used the same fileName, so a record left
  // behind by any of them would show here.
  EXPECT_TRUE(namesFound("SaveGame", "slot.sav").empty());
}

// A second save under the same ID must neither overwrite the first record nor add another: it ends
// in ServerRecordChanged, and the query still finds one.
TEST_P(StoreContractTest, SavingARecordIdTwiceIsRefused) {
  auto record = saveGame("slot.sav");
  saved(record);
  const auto again = save(record);
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->code(), static_cast<long>(CKErrorCode::ServerRecordChanged));
  EXPECT_EQ(namesFound("SaveGame", "slot.sav").size(), 1U);
}

TEST_P(StoreContractTest, DeleteRemovesOnlyThatRecord) {
  // Two records of the same type and fileName, so that a removal going by name instead of by ID
  // would take both and fail the check below.
  const auto first = saved(saveGame("slot.sav"));
  const auto second = saved(saveGame("slot.sav"));
  const auto removed = remove(first->recordID());
  ASSERT_FALSE(removed.error);
  // The handler gets the ID back, on success here and with the error further down, so it can tell
  // which record the answer is about.
  EXPECT_TRUE(removed.value->isEqual(*first->recordID()));
  EXPECT_EQ(namesFound("SaveGame", "slot.sav"),
            std::vector<std::string>{second->recordID()->recordName()});

  // Already gone, or never stored: unknownItem, which a caller can tell from a failure.
  const auto again = remove(first->recordID());
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->domain(), CKErrorDomain);
  EXPECT_EQ(again.error->code(), static_cast<long>(CKErrorCode::UnknownItem));
  EXPECT_TRUE(again.value->isEqual(*first->recordID()));
  const auto never = remove(CKRecordID::makeUnique());
  ASSERT_TRUE(never.error);
  EXPECT_EQ(never.error->code(), static_cast<long>(CKErrorCode::UnknownItem));
  EXPECT_EQ(namesFound("SaveGame", "slot.sav").size(), 1U);
}

// A query the store does not support must end in an error, since an empty result would look as if
// there were no such record.
TEST_P(StoreContractTest, QueriesOtherThanFileNameInTheDefaultZoneAreRefused) {
  saved(saveGame("slot.sav"));
  // "00ff" is the fileHash that saveGame() gives a record by default, so a match does exist; the
  // query is refused for the field it asks about, not for want of a result.
  const auto byHash = query(CKQuery::initWithRecordType(
      "SaveGame", NSPredicate::predicateWithFormat("fileHash == %@", "00ff")));
  ASSERT_TRUE(byHash.error);
  EXPECT_EQ(byHash.error->code(), static_cast<long>(CKErrorCode::InvalidArguments));
  // No list at all, as opposed to an empty one: the optional itself has to be without a value.
  EXPECT_FALSE(byHash.value.records);

  const auto otherZone = query(fileNameQuery("SaveGame", "slot.sav"),
                               std::make_shared<CKRecordZoneID>("other", "__defaultOwner__"));
  ASSERT_TRUE(otherZone.error);
  EXPECT_EQ(otherZone.error->code(), static_cast<long>(CKErrorCode::ZoneNotFound));

  // Naming the default zone must work just like passing nullptr for the zone, as other tests here
  // do.
  const auto defaultZone =
      query(fileNameQuery("SaveGame", "slot.sav"), CKRecordZoneID::defaultZone());
  EXPECT_FALSE(defaultZone.error);
  EXPECT_EQ(defaultZone.value.records->size(), 1U);
}

TEST_P(StoreContractTest, HandlersRunOnceOnAFrameworkQueueAndLetGoOfCaptures) {
  // The token tells when the handlers are destroyed: each captures a copy, so once the test drops
  // its own, the weak pointer expires with the last handler.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> released = token;
  // Atomic, because the three handlers may run on different threads, and at the same time.
  std::atomic<int> runs{0};
  std::atomic<int> misplaced{0};
  // A handler run inside the call would run on this thread; the main queue is drained only
  // here, so off this thread means off the main queue too.
  const auto caller = std::this_thread::get_id();
  auto handlerBody = [&runs, &misplaced, caller] {
    ++runs;
    // A handler is misplaced if it runs on the calling thread, on the main thread, or where there
    // is no current dispatch queue.
    if (std::this_thread::get_id() == caller || dispatch_is_main_thread() ||
        !dispatch_get_current_queue_for_testing()) {
      ++misplaced;
    }
  };

  // Each handler copies handlerBody, but handlerBody refers to the two counters on this stack
  // frame. The wait below therefore has to stay ahead of the end of the test.
  database_->saveRecord(
      saveGame("slot.sav"),
      [token, handlerBody](std::shared_ptr<CKRecord>, NSErrorOrNil) { handlerBody(); });
  database_->performQuery(
      fileNameQuery("SaveGame", "slot.sav"), nullptr,
      [token, handlerBody](std::optional<CKRecordArray>, NSErrorOrNil) { handlerBody(); });
  database_->deleteRecordWithID(
      CKRecordID::makeUnique(),
      [token, handlerBody](std::shared_ptr<CKRecordID>, NSErrorOrNil) { handlerBody(); });
  // Without this the test's own reference would keep the integer alive, and released could not
  // expire however well the store behaved.
  token.reset();

  // The calls above only start the operations, so the counters and the weak pointer mean nothing
  // until the store has gone idle.
  ASSERT_TRUE(store_->waitUntilIdle(kTimeout));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(misplaced, 0);
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(CKOperationsInFlight(), 0U);
}

// Large enough for the copy in the kernel with the hash trailing it on another thread, once
// in large pieces and once in a watched transfer's small ones.
TEST_P(StoreContractTest, LargeAssetIsStoredAndCopiedOutWithItsSha256) {
  // 3145733 bytes. The length is odd, so pieces of any even size leave a shorter one at the end.
  const NSData bytes = patternBytes(3 * 1024 * 1024 + 5);
  // Computed from the bytes in memory before they are saved, so that the digest the store lists
  // has something independent of its copying to be held against.
  CKSha256 digest;
  digest.update(bytes);
  const auto sha256 = digest.hexDigest();
  // The unwatched pass has to come first. An observer stays set once it is given, so the other
  // order would have both passes watched.
  for (const bool watched : {false, true}) {
    TransferLog log;
    if (watched) database_->setTransferObserver(log.observer());
    saved(saveGame(watched ? "watched.sav" : "bulk.sav", bytes));
    const auto found = query("SaveGame", watched ? "watched.sav" : "bulk.sav");
    ASSERT_EQ(found.value.assetBytes.size(), 1U);
    EXPECT_FALSE(found.value.copyErrors.front());
    EXPECT_EQ(found.value.assetBytes.front(), bytes) << "watched: " << watched;
    const auto listed = store_->list("SaveGame", watched ? "watched.sav" : "bulk.sav");
    ASSERT_EQ(listed.value().size(), 1U);
    // The list describes an asset, under its field name, as a pair of size and SHA-256 in hex:
    // here 3145733 and the digest computed above.
    EXPECT_EQ(listed.value().front().assets.at("saveFile"),
              std::make_pair(static_cast<std::int64_t>(bytes.size()), sha256));
    // One log serves both checks, since the save reports to it as an upload and the copying out
    // after the query as a download.
    if (watched) {
      expectSteadyProgress(log.reports(), CKTransferDirection::Upload, std::ssize(bytes));
      expectSteadyProgress(log.reports(), CKTransferDirection::Download, std::ssize(bytes));
    }
  }
}

// The uploader orders records of both types by their creation dates.
TEST_P(StoreContractTest, CreationDatesStrictlyIncreaseAcrossAllRecords) {
  std::vector<double> dates;
  for (int i = 0; i < 12; ++i) {
    // Even rounds save a SaveGame and odd ones a Screenshot, while i % 3 goes through three file
    // names. Dates that increased only within a type or within a name would therefore not be
    // enough.
    auto record = i % 2 == 0 ? saveGame("slot.sav", std::nullopt)
                             : CKRecord::initWithRecordType("Screenshot");
    record->setObject("shot-" + std::to_string(i % 3), "fileName");
    dates.push_back(saved(record)->creationDate());
  }
  // An empty type and no file name select every record, of both types.
  const auto listed = store_->list("", std::nullopt);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // list() goes from oldest to newest, the reverse of a query, so index i is the record saved in
    // round i.
    EXPECT_EQ(listed.value()[i].record->creationDate(), dates[i]) << "listed oldest first";
    if (i > 0) {
      // Strictly less, so two saves within one tick of the clock must still get different dates.
      EXPECT_LT(dates[i - 1], dates[i]);
    }
  }
}

// A query hands out records; their assets' bytes move only when someone copies them out.
TEST_P(StoreContractTest, QueryReadsNoAssetBytesUntilTheyAreCopiedOut) {
  TransferLog log;
  constexpr std::int64_t kSize = 3 * 64 * 1024;
  saved(saveGame("slot.sav", patternBytes(kSize)));
  // Set only after the save, so that the upload stays out of the log and the log is empty when the
  // query starts.
  database_->setTransferObserver(log.observer());
  HandlerCalls<std::shared_ptr<CKAsset>> calls;
  std::atomic<std::size_t> reportsInHandler{0};
  database_->performQuery(
      fileNameQuery("SaveGame", "slot.sav"), nullptr,
      [&](std::optional<CKRecordArray> records, NSErrorOrNil error) {
        // Read before anything else in the handler: a store that fetched the bytes along with the
        // records would already have reported progress by now.
        reportsInHandler = log.reports().size();
        std::shared_ptr<CKAsset> asset;
        if (records && !records->empty()) {
          // Only the asset leaves the handler. The copy is started from the test body afterwards,
          // which shows that the asset stays usable once the handler has returned.
          asset = CKRecordValueAsset(records->front()->objectForKeyedSubscript("saveFile"));
        }
        calls.record(asset, std::move(error));
      });
  const auto call = calls.only();
  ASSERT_FALSE(call.error);
  ASSERT_TRUE(call.value);
  EXPECT_EQ(reportsInHandler, 0U);
  // This is the first call that asks for the bytes. Reports appear only from here on, and the last
  // of them must count all 196608 bytes.
  EXPECT_EQ(copyOut(*call.value, folder_.path()).first, patternBytes(kSize));
  const auto reports = log.reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().direction, CKTransferDirection::Download);
  EXPECT_EQ(reports.back().done, kSize);
}

TEST_P(StoreContractTest, DamagedAssetFailsOnlyItsCopyNeverTheQuery) {
  // damageAsset is an optional hook of a store kind; a kind without it is skipped, not failed.
  if (!GetParam().damageAsset) GTEST_SKIP() << "this store offers no way to damage an asset";
  // A large asset and a small one: a store may keep them in different places.
  for (const std::size_t size : {std::size_t{200 * 1024 + 3}, std::size_t{1000}}) {
    const auto name = "slot-" + std::to_string(size) + ".sav";
    const auto damaged = saved(saveGame(name, patternBytes(size)));
    // Saved after the record to be damaged and so found before it: index 0 below is the sound one,
    // index 1 the damaged one.
    saved(saveGame(name, bytesOf("sound")));
    // The damage comes after a successful save, so it can come to light only on reading, and then
    // only in the copy of this one asset.
    GetParam().damageAsset(*store_, *damaged, "saveFile");

    const auto found = query("SaveGame", name);
    ASSERT_FALSE(found.error) << found.error->localizedDescription();
    ASSERT_EQ(found.value.records->size(), 2U);
    EXPECT_EQ(CKRecordValueString(found.value.records->back()->objectForKeyedSubscript("fileHash")),
              "00ff")
        << "its other fields are there";
    EXPECT_EQ(found.value.assetBytes[0], bytesOf("sound"));
    EXPECT_FALSE(found.value.copyErrors[0]);
    EXPECT_FALSE(found.value.assetBytes[1]) << size;
    ASSERT_TRUE(found.value.copyErrors[1]) << size;
    EXPECT_EQ(found.value.copyErrors[1]->code(), static_cast<long>(CKErrorCode::AssetNotAvailable));
    const auto message = found.value.copyErrors[1]->localizedDescription();
    // The message has to name the field and the record, because the fileName alone would not tell
    // the damaged record from the sound one.
    EXPECT_NE(message.find("\"saveFile\" of record " + damaged->recordID()->recordName()),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
  }
}

// The handler holds the record, so its bytes stay readable although it is deleted meanwhile.
TEST_P(StoreContractTest, AssetOfARecordDeletedMeanwhileCanStillBeCopiedWhileHeld) {
  const NSData bytes = patternBytes(150 * 1024);
  saved(saveGame("slot.sav", bytes));
  HandlerCalls<std::pair<std::optional<NSData>, NSErrorOrNil>> calls;
  database_->performQuery(fileNameQuery("SaveGame", "slot.sav"), nullptr,
                          [&](std::optional<CKRecordArray> records, NSErrorOrNil error) {
                            std::pair<std::optional<NSData>, NSErrorOrNil> copied;
                            if (records && !records->empty()) {
                              const auto& record = records->front();
                              // The removal happens inside the handler, between the query's answer
                              // and the copy, while records still holds the record and its asset.
                              EXPECT_TRUE(store_->remove(*record->recordID()).ok());
                              copied = copyOut(
                                  *CKRecordValueAsset(record->objectForKeyedSubscript("saveFile")),
                                  folder_.path());
                            }
                            // Recorded in every case, even when no record came, because the test
                            // waits for this one call.
                            calls.record(std::move(copied), std::move(error));
                          });
  const auto call = calls.only();
  ASSERT_FALSE(call.error);
  // gtest evaluates the streamed message only when the check fails, and then there is an error to
  // dereference.
  EXPECT_FALSE(call.value.second) << call.value.second->localizedDescription();
  EXPECT_EQ(call.value.first, bytes);
  // Holding the record keeps its bytes readable but does not keep it in the store: a new query no
  // longer finds it.
  EXPECT_TRUE(namesFound("SaveGame", "slot.sav").empty());
}

TEST_P(StoreContractTest, ManyOperationsAtOnceAllComplete) {
  constexpr std::size_t kSaves = 24;
  HandlerCalls<std::shared_ptr<CKRecord>> calls;
  for (std::size_t i = 0; i < kSaves; ++i) {
    // Each save starts without waiting for the one before, so many can be open together. Sizes run
    // from 1000 to 1023 bytes, which gives every record different content.
    database_->saveRecord(saveGame("slot.sav", patternBytes(1000 + i)),
                          [&calls](std::shared_ptr<CKRecord> record, NSErrorOrNil error) {
                            calls.record(std::move(record), std::move(error));
                          });
  }
  // All 24 answers have to be in before the query, and calls has to outlive the handlers, which
  // refer to it.
  ASSERT_TRUE(calls.waitFor(kSaves));
  for (const auto& call : calls.calls()) EXPECT_FALSE(call.error);
  const auto found = query("SaveGame", "slot.sav");
  ASSERT_EQ(found.value.records->size(), kSaves);
  // Which save is stored first is not known, so neighbours are compared by date instead of by
  // name. Each must be strictly newer than the next, which also rules out two saves with the same
  // date.
  for (std::size_t i = 1; i < kSaves; ++i) {
    EXPECT_GT((*found.value.records)[i - 1]->creationDate(),
              (*found.value.records)[i]->creationDate());
  }
}

TEST_P(StoreContractTest, FaultRulesFailTheMatchingOperationAndChangeNothing) {
  // Rules read operation:type=error and are separated by commas. "#2" picks the second matching
  // operation alone, and "*" stands for any type.
  reopen("save:Screenshot=quotaExceeded,query:SaveGame#2=networkFailure,delete:*=notAuthenticated");
  const auto stored = saved(saveGame("slot.sav"));

  auto screenshot = CKRecord::initWithRecordType("Screenshot");
  screenshot->setObject(std::string("shot.png"), "fileName");
  const auto refused = save(screenshot);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), static_cast<long>(CKErrorCode::QuotaExceeded));
  // An injected error carries the same text as one made by CKErrorMake for that code, so it reads
  // just like the real one.
  EXPECT_EQ(refused.error->localizedDescription(),
            CKErrorMake(CKErrorCode::QuotaExceeded).localizedDescription());

  // The numbered rule fires once: the first query passes, the second fails, and the third passes
  // again.
  EXPECT_FALSE(query("SaveGame", "slot.sav").error);
  const auto second = query("SaveGame", "slot.sav");
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->code(), static_cast<long>(CKErrorCode::NetworkFailure));
  EXPECT_FALSE(query("SaveGame", "slot.sav").error);

  const auto deleted = remove(stored->recordID());
  ASSERT_TRUE(deleted.error);
  EXPECT_EQ(deleted.error->code(), static_cast<long>(CKErrorCode::NotAuthenticated));

  // The refused deletion must have left the record in place, and the refused screenshot must not
  // have been stored.
  EXPECT_EQ(namesFound("SaveGame", "slot.sav").size(), 1U);
  EXPECT_TRUE(namesFound("Screenshot", "shot.png").empty());
}

// PartialFailure comes with error and records together, unlike the refused query by fileHash
// above, which has no list at all. A caller that stops at the error would lose records it was
// given.
TEST_P(StoreContractTest, APartlyFailedQueryDeliversItsRecordsWithTheError) {
  reopen("query:SaveGame=partialFailure");
  const auto stored = saved(saveGame("slot.sav"));
  const auto found = query("SaveGame", "slot.sav");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->code(), static_cast<long>(CKErrorCode::PartialFailure));
  ASSERT_TRUE(found.value.records);
  ASSERT_EQ(found.value.records->size(), 1U);
  EXPECT_TRUE(found.value.records->front()->recordID()->isEqual(*stored->recordID()));
}

// A deletion names only an ID, so the store has to look up the type of the stored record to see
// whether a rule applies: the SaveGame goes, the Screenshot is refused.
TEST_P(StoreContractTest, DeletionRulesPickByTheStoredRecordsType) {
  reopen("delete:Screenshot=serverRejectedRequest");
  const auto game = saved(saveGame("slot.sav"));
  auto shot = CKRecord::initWithRecordType("Screenshot");
  shot->setObject(std::string("slot.png"), "fileName");
  saved(shot);
  EXPECT_FALSE(remove(game->recordID()).error);
  const auto refused = remove(shot->recordID());
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), static_cast<long>(CKErrorCode::ServerRejectedRequest));
}

TEST_P(StoreContractTest, TransferObserverSeesUploadAndDownloadInChunks) {
  TransferLog log;
  database_->setTransferObserver(log.observer());
  // 327780 bytes, or five times 64 KiB and 100 more, so the progress has to end with a partial
  // piece at exactly this count.
  constexpr std::int64_t kSize = 5 * 64 * 1024 + 100;
  saved(saveGame("slot.sav", patternBytes(kSize)));
  // The result is not needed. The fixture's query() also copies the assets out, and that copying
  // produces the download reports.
  query("SaveGame", "slot.sav");
  const auto reports = log.reports();
  expectSteadyProgress(reports, CKTransferDirection::Upload, kSize);
  expectSteadyProgress(reports, CKTransferDirection::Download, kSize);
}

TEST_P(StoreContractTest, StallRuleHaltsTheTransferHalfwayThenCompletes) {
  // A stall rule takes seconds where the others name an error: the save is held up for 0.3 seconds
  // and then succeeds.
  reopen("save:SaveGame=stall:0.3");
  TransferLog log;
  database_->setTransferObserver(log.observer());
  constexpr std::int64_t kSize = 3 * 64 * 1024;
  // steady_clock is not moved by changes of the system time. Only a lower bound is checked, since
  // a busy machine may take longer.
  const auto started = std::chrono::steady_clock::now();
  saved(saveGame("slot.sav", patternBytes(kSize)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  const auto reports = log.reports();
  // Half of 196608 is 98304, one and a half times 64 KiB. A report with that count thus shows a
  // halt at the middle, not at the end of a 64 KiB piece.
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                          [](const TransferReport& r) { return r.done == kSize / 2; }));
  EXPECT_EQ(query("SaveGame", "slot.sav").value.assetBytes.front(), patternBytes(kSize));
}

TEST_P(StoreContractTest, BandwidthLimitPacesAssetTransfers) {
  // No fault rules, and a limit of 1 MiB per second. 256 KiB should then take 250 ms, and the
  // check below allows 10 ms less.
  reopen("", 1024 * 1024);
  constexpr std::int64_t kSize = 256 * 1024;
  const auto started = std::chrono::steady_clock::now();
  saved(saveGame("slot.sav", patternBytes(kSize)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(240));
  EXPECT_EQ(query("SaveGame", "slot.sav").value.assetBytes.front(), patternBytes(kSize));
}

// Runs every test of this suite once for each store kind, so a new store joins the contract by
// being added to allStoreKinds(). The kind's name becomes part of the test name, where gtest
// accepts only letters, digits and underscores, and no name twice.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContractTest, ::testing::ValuesIn(allStoreKinds()),
                         [](const ::testing::TestParamInfo<StoreKind>& kind) {
                           return kind.param.name;
                         });

}  // namespace
