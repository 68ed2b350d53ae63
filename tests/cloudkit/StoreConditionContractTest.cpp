// The contract every store keeps for conditional saves: a save that names the whole pair its
// writer saw is stored only while no newer whole pair of that name has come, and the check and
// the commit are one step, however many writers race (the fixture: StoreContractFixture.h).

#include <CloudKit/CloudKit.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "StoreContractFixture.h"

using namespace cloud_test;
using namespace store_contract;

namespace {

using Names = std::vector<std::string>;

std::string nameOf(const std::shared_ptr<CKRecord>& record) {
  return record->recordID()->recordName();
}

bool isConditionFailure(const NSErrorOrNil& error) {
  return error && error->domain() == CKErrorDomain &&
         error->code() == static_cast<long>(CKErrorCode::ServerRecordChanged);
}

class StoreConditionTest : public StoreContractTest {};

TEST_P(StoreConditionTest, AWriterReplacesTheWholePairItSawAndNoNewerOne) {
  const auto [seen, seenShot] = storedPair("seen");

  // Another writer, which saw the same pair, completes its own first.
  const auto theirs = saveGame("slot.sav", bytesOf("theirs"));
  ASSERT_FALSE(saveIf(theirs, nameOf(seen)).error);
  ASSERT_FALSE(saveIf(screenshotOf(*theirs, "shot.png"), nameOf(seen)).error);

  const auto mine = saveGame("slot.sav", bytesOf("mine"));
  const auto refused = saveIf(mine, nameOf(seen));
  ASSERT_TRUE(isConditionFailure(refused.error));
  EXPECT_NE(refused.error->localizedDescription().find(nameOf(theirs)), std::string::npos)
      << refused.error->localizedDescription();
  EXPECT_EQ(namesFound("SaveGame", "slot.sav"), (Names{nameOf(theirs), nameOf(seen)}))
      << "a refused save stores nothing";

  // Having seen theirs, it may go over it.
  EXPECT_FALSE(saveIf(mine, nameOf(theirs)).error);
  EXPECT_FALSE(saveIf(screenshotOf(*mine, "shot.png"), nameOf(theirs)).error);
}

// The screenshot's save is the one that makes a pair whole: a save game stored meanwhile
// without its screenshot (an upload under way, or killed half way) does not count.
TEST_P(StoreConditionTest, OnlyWholePairsCountAndOnlyNewerOnes) {
  const auto [older, olderShot] = storedPair("older");
  const auto half = saved(saveGame("slot.sav", bytesOf("half")));
  const auto [seen, seenShot] = storedPair("seen");

  EXPECT_FALSE(saveIf(saveGame("slot.sav"), nameOf(seen)).error);
  // A half pair newer than the one seen is nobody's save yet.
  saved(saveGame("slot.sav", bytesOf("newer half")));
  EXPECT_FALSE(saveIf(saveGame("slot.sav"), nameOf(seen)).error);
  // Seen an older pair: the newer whole one was not.
  EXPECT_TRUE(isConditionFailure(saveIf(saveGame("slot.sav"), nameOf(older)).error));
  EXPECT_TRUE(isConditionFailure(saveIf(saveGame("slot.sav"), nameOf(half)).error));
  // Another name's pairs are none of its business.
  HandlerCalls<std::shared_ptr<CKRecord>> calls;
  database_->saveRecord(saveGame("other.sav"), CKSaveCondition{"SaveGame", "other.sav", {}},
                        [&calls](std::shared_ptr<CKRecord> record, NSErrorOrNil error) {
                          calls.record(std::move(record), std::move(error));
                        });
  EXPECT_FALSE(calls.only().error);
}

TEST_P(StoreConditionTest, SeeingNoneHoldsOnlyWhileNoWholePairIsStored) {
  // Records written before screenshots named their save game make no whole pair here.
  saved(saveGame("slot.sav", bytesOf("legacy")));
  auto legacyShot = CKRecord::initWithRecordType("Screenshot");
  legacyShot->setObject(std::string("shot.png"), "fileName");
  saved(legacyShot);
  EXPECT_FALSE(saveIf(saveGame("slot.sav"), std::nullopt).error);

  const auto [whole, wholeShot] = storedPair("whole");
  EXPECT_TRUE(isConditionFailure(saveIf(saveGame("slot.sav"), std::nullopt).error));
  EXPECT_TRUE(isConditionFailure(saveIf(saveGame("slot.sav"), "NO-SUCH-RECORD").error))
      << "a pair that is not stored, nor in the history, is older than every one that is";
}

// A pair brought back from the history is the newest: a writer that saw the one it displaced
// has not seen it.
TEST_P(StoreConditionTest, ARestoredPairIsNewerThanTheOneItDisplaced) {
  const auto [first, firstShot] = storedPair("one");
  ASSERT_FALSE(remove(first->recordID()).error);
  const auto [second, secondShot] = storedPair("two");
  ASSERT_TRUE(store_->restore(nameOf(first)).ok());

  EXPECT_TRUE(isConditionFailure(saveIf(saveGame("slot.sav"), nameOf(second)).error));
  EXPECT_FALSE(saveIf(saveGame("slot.sav"), nameOf(first)).error);
}

// Writers that all saw one pair race to complete their own: exactly one screenshot gets in,
// whatever the timing; every other pair stops at its condition.
TEST_P(StoreConditionTest, OfWritersRacingOverOnePairExactlyOneCompletesItsOwn) {
  const auto [seen, seenShot] = storedPair("seen");
  constexpr int kWriters = 12;
  std::vector<std::shared_ptr<CKRecord>> games;
  std::vector<std::shared_ptr<CKRecord>> shots;
  for (int writer = 0; writer < kWriters; ++writer) {
    games.push_back(saveGame("slot.sav", bytesOf("save " + std::to_string(writer))));
    shots.push_back(screenshotOf(*games.back(), "shot.png"));
  }
  const CKSaveCondition condition{"SaveGame", "slot.sav", nameOf(seen)};
  std::atomic<int> ready{0};
  std::vector<std::future<std::pair<bool, bool>>> outcomes;
  for (int writer = 0; writer < kWriters; ++writer) {
    outcomes.push_back(std::async(std::launch::async, [&, writer] {
      // Each save through the database, as the app makes it; all start together.
      const auto saveWith = [&](const std::shared_ptr<CKRecord>& record) {
        std::promise<NSErrorOrNil> done;
        auto finished = done.get_future();
        database_->saveRecord(record, condition,
                              [&done](std::shared_ptr<CKRecord>, NSErrorOrNil error) {
                                done.set_value(std::move(error));
                              });
        return finished.get();
      };
      ++ready;
      while (ready.load() < kWriters) std::this_thread::yield();
      const auto game = saveWith(games[static_cast<std::size_t>(writer)]);
      if (game) return std::pair{false, isConditionFailure(game)};
      const auto shot = saveWith(shots[static_cast<std::size_t>(writer)]);
      return std::pair{!shot, !shot || isConditionFailure(shot)};
    }));
  }
  int completed = 0;
  for (auto& outcome : outcomes) {
    const auto [whole, expectedFailure] = outcome.get();
    completed += whole ? 1 : 0;
    EXPECT_TRUE(expectedFailure) << "a writer failed for another reason than the condition";
  }
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(namesFound("Screenshot", "shot.png").size(), 2U) << "the seen pair's and the winner's";
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreConditionTest, ::testing::ValuesIn(allStoreKinds()),
                         [](const ::testing::TestParamInfo<StoreKind>& kind) {
                           return kind.param.name;
                         });

}  // namespace
