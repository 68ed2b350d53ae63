// The contract every store keeps for records that belong to others, for its history, and for
// files that change while they are saved (the fixture and the stores: StoreContractFixture.h).

#include <CloudKit/CloudKit.h>
#include <Foundation/NSDate.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "StoreContractFixture.h"
#include "assets/CKSha256.h"
#include "store/CKHistory.h"

using namespace cloud_test;
using namespace store_contract;

namespace {

using Names = std::vector<std::string>;

// A past version is named after its main record, so the tests also use this to say which version
// they expect.
std::string nameOf(const std::shared_ptr<CKRecord>& record) {
  return record->recordID()->recordName();
}

// Adds reading the history to the store fixture. By default history() asks for everything: an
// empty type and no file name leave nothing out.
class StoreHistoryTest : public StoreContractTest {
 protected:
  std::vector<CKPastVersion> history(const std::string& type = "",
                                     const std::optional<std::string>& fileName = {}) {
    // A failure is noted with its message and then answered with an empty list, so the calling
    // test goes on to its own checks and value() is not reached without a value.
    auto found = store_->history(type, fileName);
    EXPECT_TRUE(found.ok()) << found.error().localizedDescription();
    if (!found.ok()) return {};
    return std::move(found).value();
  }

  // Keeps the order of the history, newest first, which the retention and quota tests compare as
  // well.
  static Names versionsOf(const std::vector<CKPastVersion>& past) {
    Names names;
    for (const auto& version : past) names.push_back(version.version);
    return names;
  }
};

TEST_P(StoreHistoryTest, AReferenceRoundTripsWithItsAction) {
  const auto owner = saved(saveGame("slot.sav"));
  // Without an action given, screenshotOf() refers with DeleteSelf; the second screenshot asks for
  // None. The loop below expects each action back unchanged.
  saved(screenshotOf(*owner, "shot.png"));
  saved(screenshotOf(*owner, "plain.png", bytesOf("x"), CKReferenceAction::None));
  for (const auto& [name, action] : {std::pair{"shot.png", CKReferenceAction::DeleteSelf},
                                     std::pair{"plain.png", CKReferenceAction::None}}) {
    const auto found = query("Screenshot", name);
    ASSERT_EQ(found.value.records->size(), 1U) << name;
    const auto reference =
        CKRecordValueReference(found.value.records->front()->objectForKeyedSubscript("saveGame"));
    ASSERT_TRUE(reference) << name;
    EXPECT_TRUE(reference->recordID()->isEqual(*owner->recordID()));
    EXPECT_EQ(reference->referenceAction(), action);
  }
}

// A removal moves the record, and what belongs to it, to the history in one step: queries
// find neither, and tools find both as one past version.
TEST_P(StoreHistoryTest, ARemovalMovesARecordWithWhatBelongsToItToTheHistory) {
  // storedPair() leaves a save game slot.sav and a screenshot shot.png that belongs to it through
  // DeleteSelf; its argument goes into the bytes, as in "save one" and "shot one".
  const auto [game, shot] = storedPair("one");
  // The counterexample: it refers to the same save game, but with None, so it must stay when the
  // save game goes.
  const auto loose = saved(screenshotOf(*game, "loose.png", bytesOf("l"), CKReferenceAction::None));
  ASSERT_FALSE(remove(game->recordID()).error);

  EXPECT_TRUE(namesFound("SaveGame", "slot.sav").empty());
  EXPECT_TRUE(namesFound("Screenshot", "shot.png").empty());
  EXPECT_EQ(namesFound("Screenshot", "loose.png"), Names{nameOf(loose)})
      << "a reference without DeleteSelf does not make a record belong to another";
  // A removed record no longer has a type to look up, although the history still holds it; the
  // lookup covers current records only.
  EXPECT_FALSE(store_->recordTypeOf(*game->recordID()));
  EXPECT_EQ(store_->list("", std::nullopt).value().size(), 1U);

  const auto past = history("SaveGame", "slot.sav");
  ASSERT_EQ(past.size(), 1U);
  // The version takes the name of the removed save game, and the record inside keeps its ID and
  // its fields.
  EXPECT_EQ(past[0].version, nameOf(game));
  EXPECT_EQ(nameOf(past[0].record.record), nameOf(game));
  EXPECT_EQ(CKRecordValueString(past[0].record.record->objectForKeyedSubscript("fileHash")),
            "00ff");
  ASSERT_EQ(past[0].members.size(), 1U);
  EXPECT_EQ(nameOf(past[0].members[0].record), nameOf(shot));
  // first is the size in bytes, and "shot one" has 8.
  EXPECT_EQ(past[0].members[0].assets.at("saveFile").first, 8);
  EXPECT_GT(past[0].replacedAt, 0);
  EXPECT_TRUE(history("Screenshot").empty()) << "the screenshot is the save game's, not a version";

  // For a deletion, what lies in the history counts as gone. That holds for the save game and for
  // the screenshot that went with it.
  const auto again = remove(game->recordID());
  ASSERT_TRUE(again.error);
  EXPECT_EQ(again.error->code(), static_cast<long>(CKErrorCode::UnknownItem));
  ASSERT_TRUE(remove(shot->recordID()).error);
}

TEST_P(StoreHistoryTest, ARecordCannotBelongToOneThatIsNotStored) {
  const auto gone = saved(saveGame("slot.sav"));
  ASSERT_FALSE(remove(gone->recordID()).error);
  const auto never = CKRecord::initWithRecordType("SaveGame");
  // One owner was stored and is now in the history, the other was never saved. Neither is current,
  // so DeleteSelf is refused for both.
  for (const auto& owner : {gone, never}) {
    const auto refused = save(screenshotOf(*owner, "shot.png"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), static_cast<long>(CKErrorCode::ReferenceViolation));
  }
  EXPECT_TRUE(namesFound("Screenshot", "shot.png").empty());
  // With None the owner need not be there: the reference may point at a record that was never
  // stored.
  EXPECT_FALSE(
      save(screenshotOf(*never, "plain.png", bytesOf("p"), CKReferenceAction::None)).error);
  // Its name is taken by the past record all the same.
  auto sameName = std::make_shared<CKRecord>("SaveGame", gone->recordID());
  sameName->setObject(std::string("slot.sav"), "fileName");
  // The object is new but its ID is that of the removed record. Record names stay unique across
  // current and past records, so a later restore cannot meet another record of its name.
  const auto taken = save(sameName);
  ASSERT_TRUE(taken.error);
  EXPECT_EQ(taken.error->code(), static_cast<long>(CKErrorCode::ServerRecordChanged));
}

// A restore brings a past version back as the newest of its name, with what belongs to it,
// and moves what it displaces to the history; nothing is lost either way.
TEST_P(StoreHistoryTest, ARestoreMakesAPastVersionCurrentAndKeepsTheOneItDisplaces) {
  // "one" is removed before "two" is saved, so at the restore the history holds the first pair and
  // the store the second.
  const auto [first, firstShot] = storedPair("one");
  ASSERT_FALSE(remove(first->recordID()).error);
  const auto [second, secondShot] = storedPair("two");

  const auto restored = store_->restore(nameOf(first));
  ASSERT_TRUE(restored.ok()) << restored.error().localizedDescription();
  // restore() returns the versions it displaced. The second screenshot is not listed, because it
  // went along as a member of its save game.
  EXPECT_EQ(restored.value(), Names{nameOf(second)});

  const auto saves = query("SaveGame", "slot.sav");
  ASSERT_EQ(saves.value.records->size(), 1U);
  EXPECT_EQ(nameOf(saves.value.records->front()), nameOf(first));
  EXPECT_EQ(saves.value.assetBytes.front(), bytesOf("save one"));
  // The restored save game gets a new creation date, later than that of the second screenshot,
  // which was saved last. With its old date, whoever orders records by date would take it for
  // older than what it displaced.
  EXPECT_GT(saves.value.records->front()->creationDate(), secondShot->creationDate())
      << "restored as the newest";
  const auto shots = query("Screenshot", "shot.png");
  ASSERT_EQ(shots.value.records->size(), 1U);
  EXPECT_EQ(nameOf(shots.value.records->front()), nameOf(firstShot));
  EXPECT_EQ(shots.value.assetBytes.front(), bytesOf("shot one"));
  // The screenshot is dated after its save game here too, so the dates still increase strictly
  // from record to record.
  EXPECT_GT(shots.value.records->front()->creationDate(),
            saves.value.records->front()->creationDate());

  // Only the displaced pair is in the history now: the first version was moved out of it, not
  // copied.
  const auto past = history();
  ASSERT_EQ(versionsOf(past), Names{nameOf(second)});
  ASSERT_EQ(past[0].members.size(), 1U);
  EXPECT_EQ(nameOf(past[0].members[0].record), nameOf(secondShot));

  // A restored version is current and no longer a past one, so asking for it again fails just like
  // a name the store has never seen.
  for (const auto& unknown : {nameOf(first), std::string("NO-SUCH-VERSION")}) {
    const auto refused = store_->restore(unknown);
    ASSERT_FALSE(refused.ok()) << unknown;
    EXPECT_EQ(refused.error().code(), static_cast<long>(CKErrorCode::UnknownItem));
  }
}

TEST_P(StoreHistoryTest, AnErasureRemovesForGoodWhateverItNames) {
  // Three pairs with the same file names: "current" stays stored, while "past" and "lone" are
  // removed and make two past versions.
  const auto [current, currentShot] = storedPair("current");
  const auto [past, pastShot] = storedPair("past");
  ASSERT_FALSE(remove(past->recordID()).error);
  const auto [lone, loneShot] = storedPair("lone");
  ASSERT_FALSE(remove(lone->recordID()).error);

  // erase() returns the number of records it removed, here a save game and its screenshot.
  EXPECT_EQ(store_->erase(nameOf(current)).value(), 2U) << "with what belongs to it";
  EXPECT_TRUE(namesFound("SaveGame", "slot.sav").empty());
  EXPECT_TRUE(namesFound("Screenshot", "shot.png").empty());
  // Naming a member takes that member alone. Its version stays in the history, with no members
  // left, as the checks below show.
  EXPECT_EQ(store_->erase(nameOf(pastShot)).value(), 1U) << "a past record alone";
  EXPECT_EQ(store_->erase(nameOf(lone)).value(), 2U) << "a past version whole";
  const auto left = history();
  ASSERT_EQ(versionsOf(left), Names{nameOf(past)});
  EXPECT_TRUE(left[0].members.empty());

  const auto unknown = store_->erase("NO-SUCH-RECORD");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code(), static_cast<long>(CKErrorCode::UnknownItem));
  // A purge that matches nothing succeeds with 0, whereas erase() treats an unknown name as an
  // error.
  EXPECT_EQ(store_->purgeHistory("SaveGame", "other.sav").value(), 0U);
  // Of the three pairs only the save game of "past" is left by now, hence 1.
  EXPECT_EQ(store_->purgeHistory("SaveGame", "slot.sav").value(), 1U);
  EXPECT_TRUE(history().empty());
}

// Every past version replaced within the last DAYS days stays, and so do the last KEEP of
// each name however old; the rest goes when the store is next written.
TEST_P(StoreHistoryTest, RetentionKeepsTheRecentAndTheLastOfEachName) {
  // The test moves the clock by hand, so 31 days can pass at once; the starting value itself does
  // not matter.
  NSDateTestClock clock(1'700'000'000.0);
  // Days come first, then the number to keep: 30 days, and the last 2 of each name.
  store_->setHistoryRetention({30, 2});
  Names slotVersions;
  for (int i = 0; i < 4; ++i) {
    const auto record = saved(saveGame("slot.sav", bytesOf("v" + std::to_string(i))));
    ASSERT_FALSE(remove(record->recordID()).error);
    // Newest first like the history itself, so elements 0 and 1 are the two versions that must
    // outlast the cut.
    slotVersions.insert(slotVersions.begin(), nameOf(record));
    // A minute between removals gives each version its own replacement time; equal times would
    // leave the choice to the record names.
    clock.advance(60);
  }
  const auto other = saved(saveGame("other.sav"));
  ASSERT_FALSE(remove(other->recordID()).error);
  EXPECT_EQ(history().size(), 5U) << "all replaced within 30 days";

  // All five are now older than 30 days, so only the count decides: of the four slot.sav versions
  // two stay, and the single other.sav is within its own two.
  clock.advance(31 * 86400);
  EXPECT_EQ(history().size(), 5U) << "nothing goes before the next write";
  // A record with an unrelated name is enough to set it off, because a write applies the rule to
  // the history of every name.
  saved(saveGame("third.sav"));
  EXPECT_EQ(versionsOf(history("SaveGame", "slot.sav")), (Names{slotVersions[0], slotVersions[1]}));
  EXPECT_EQ(versionsOf(history("SaveGame", "other.sav")), Names{nameOf(other)});

  store_->setHistoryRetention({0, 0});
  // This save is the next write, so it already clears what the earlier setting had kept.
  const auto last = saved(saveGame("slot.sav"));
  EXPECT_TRUE(history().empty());
  ASSERT_FALSE(remove(last->recordID()).error);
  EXPECT_TRUE(history().empty()) << "0 and 0 keep none, not even the removal that just came";
}

// One past version of a retention case: its record's type, fileName and name, and how many
// days before the write that applies the retention it was replaced.
struct PastVersionAt {
  std::string type;
  std::optional<std::string> fileName;
  std::string name;
  // May be a fraction, so a case can sit close to the cut: 29.99 is just inside 30 days. With 0
  // the replacement falls on the very time of the write.
  double daysAgo;
};

// The retention holds for the closing write only; while past is being built up, a much wider one
// is in force.
struct RetentionCase {
  std::string label;
  CKHistoryRetention retention;
  std::vector<PastVersionAt> past;
};

// Each store erases exactly what the rule (CKExpiredVersions) gives, however it finds them.
// Ties of replacement time go to the greater name byte by byte ("a" after "C" after "B").
const std::vector<RetentionCase> kRetentionCases = {
    {"ages straddling the cut, more than keep",
     {30, 2},
     {{"SaveGame", "slot.sav", "S1", 40},
      {"SaveGame", "slot.sav", "S2", 31},
      {"SaveGame", "slot.sav", "S3", 30},
      {"SaveGame", "slot.sav", "S4", 29.99},
      {"SaveGame", "slot.sav", "S5", 1}}},
    {"old versions that keep spares",
     {30, 3},
     {{"SaveGame", "slot.sav", "K1", 50},
      {"SaveGame", "slot.sav", "K2", 40},
      {"SaveGame", "slot.sav", "K3", 5},
      {"SaveGame", "other.sav", "K4", 60},
      {"SaveGame", "other.sav", "K5", 45},
      {"SaveGame", "other.sav", "K6", 35},
      {"SaveGame", "other.sav", "K7", 32}}},
    {"ties beyond the cut",
     {30, 1},
     {{"SaveGame", "tie.sav", "Tie-B", 40},
      {"SaveGame", "tie.sav", "Tie-a", 40},
      {"SaveGame", "tie.sav", "Tie-C", 40}}},
    {"ties where keep ends",
     {30, 2},
     {{"SaveGame", "edge.sav", "Edge-a", 31},
      {"SaveGame", "edge.sav", "Edge-B", 31},
      {"SaveGame", "edge.sav", "Edge-c", 31},
      {"SaveGame", "edge.sav", "Edge-new", 1}}},
    {"no fileName and another type are names of their own",
     {30, 1},
     {{"SaveGame", std::nullopt, "N1", 40},
      {"SaveGame", std::nullopt, "N2", 35},
      {"SaveGame", "slot.sav", "N3", 40},
      {"Screenshot", "slot.sav", "N4", 38},
      {"Screenshot", "slot.sav", "N5", 36}}},
    {"keep 0", {30, 0}, {{"SaveGame", "slot.sav", "Z1", 31}, {"SaveGame", "slot.sav", "Z2", 29}}},
    {"days 0",
     {0, 2},
     {{"SaveGame", "slot.sav", "D1", 3},
      {"SaveGame", "slot.sav", "D2", 2},
      {"SaveGame", "slot.sav", "D3", 1},
      {"SaveGame", "slot.sav", "D4", 0}}},
    {"days 0 and keep 0",
     {0, 0},
     {{"SaveGame", "slot.sav", "X1", 1}, {"SaveGame", std::nullopt, "X2", 0}}},
};

TEST_P(StoreHistoryTest, RetentionErasesWhatTheRuleGivesOverATableOfHistories) {
  constexpr double kNow = 1'800'000'000.0;
  NSDateTestClock clock(kNow);
  int written = 0;
  for (const auto& [label, retention, past] : kRetentionCases) {
    SCOPED_TRACE(label);
    // All cases share one store, so each begins by emptying the history. An empty type and no file
    // name purge everything.
    ASSERT_TRUE(store_->purgeHistory("", std::nullopt).ok());
    store_->setHistoryRetention({36500, 1000});  // keeps all while the history is made
    auto oldestFirst = past;
    // The removals have to follow the order of time. Ties stay as the table has them, which is not
    // the order of their names: in "ties beyond the cut" Tie-C is removed last, yet Tie-a is the
    // one to keep, so a store that went by order of arrival would fail.
    std::stable_sort(oldestFirst.begin(), oldestFirst.end(),
                     [](const auto& a, const auto& b) { return a.daysAgo > b.daysAgo; });
    // The same history in the form CKExpiredVersions takes, collected while the records are
    // removed.
    std::vector<CKPastVersionAge> ages;
    for (const auto& version : oldestFirst) {
      const double replacedAt = kNow - version.daysAgo * kCKSecondsPerDay;
      // Save and removal both run at this time, so the store dates the replacement to it. With
      // each new case the clock goes back from kNow to the oldest age.
      clock.set(replacedAt);
      // The names are given, not generated, because they decide ties and the test has to know
      // which is the greater.
      auto record = std::make_shared<CKRecord>(version.type,
                                               std::make_shared<CKRecordID>(version.name, nullptr));
      // The field is left unset and not made empty, since versions without a fileName form a group
      // of their own.
      if (version.fileName) record->setObject(*version.fileName, "fileName");
      ASSERT_TRUE(saved(record)) << version.name;
      ASSERT_FALSE(remove(record->recordID()).error) << version.name;
      ages.push_back({version.name, version.type, version.fileName, replacedAt});
    }
    // Proves that nothing went early; a version lost while the history was built would otherwise
    // pass for one the rule had erased.
    ASSERT_EQ(history().size(), past.size());

    clock.set(kNow);
    store_->setHistoryRetention(retention);
    // Retention is applied by a write, so this save sets it off. The marker is not removed, so it
    // does not enter the history it trims.
    auto marker = CKRecord::initWithRecordType("Marker");
    marker->setObject("marker " + std::to_string(++written), "fileName");
    ASSERT_TRUE(saved(marker));

    // In "old versions that keep spares", with 30 days and 3 to keep, all three of slot.sav stay
    // whatever their age, while of other.sav K5, K6 and K7 stay and K4, the fourth from the newest
    // at 60 days, goes.
    const auto expired = CKExpiredVersions(ages, retention, kNow);
    // What must be left is every name of the case less the expired ones. Sets are compared,
    // because only membership counts here.
    std::set<std::string> kept;
    for (const auto& version : past) kept.insert(version.name);
    for (const auto& name : expired) kept.erase(name);
    const auto left = versionsOf(history());
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept);
  }
}

// The stores that hold an account to a quota.
class StoreHistoryQuotaTest : public StoreHistoryTest {};

std::vector<StoreKind> storeKindsWithAQuota() {
  std::vector<StoreKind> kinds;
  for (auto& kind : allStoreKinds()) {
    if (kind.setQuota) kinds.push_back(std::move(kind));
  }
  return kinds;
}

// A save that would not fit gives up the oldest past versions of the account first; it fails
// only when the records stored now leave too little.
TEST_P(StoreHistoryQuotaTest, TheQuotaGivesUpTheOldestHistoryFirst) {
  constexpr std::size_t kSize = 1000;
  // Room for three assets of 1000 bytes, with past versions and current records counted together.
  GetParam().setQuota(*store_, folder_.path() / "store", 3 * kSize);
  Names removed;
  for (int i = 0; i < 3; ++i) {
    const auto record = saved(saveGame("slot.sav", patternBytes(kSize)));
    ASSERT_FALSE(remove(record->recordID()).error);
    removed.push_back(nameOf(record));
  }
  // The three past versions fill the quota, so this save needs the room of one: the oldest goes
  // and two stay.
  const auto kept = saved(saveGame("slot.sav", patternBytes(kSize)));
  EXPECT_EQ(versionsOf(history()), (Names{removed[2], removed[1]}));
  // One that could not fit even without the history gives none of it up.
  const auto tooLarge = save(saveGame("large.sav", patternBytes(3 * kSize)));
  // The current record takes 1000 of the 3000 bytes, so 3000 more would not fit even with an empty
  // history. The store has to work that out before it gives anything up.
  ASSERT_TRUE(tooLarge.error);
  EXPECT_EQ(tooLarge.error->code(), static_cast<long>(CKErrorCode::QuotaExceeded));
  EXPECT_EQ(history().size(), 2U);

  // Each of these two saves takes the room of one past version. With the record kept above they
  // make 3000 bytes, and the history is used up.
  saved(saveGame("other.sav", patternBytes(kSize)));
  saved(saveGame("third.sav", patternBytes(kSize)));
  EXPECT_TRUE(history().empty());

  // Nothing is left to give up, and a current record is not sacrificed for a new one: the save
  // fails and slot.sav stays.
  const auto refused = save(saveGame("fourth.sav", patternBytes(kSize)));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), static_cast<long>(CKErrorCode::QuotaExceeded));
  EXPECT_EQ(namesFound("SaveGame", "slot.sav"), Names{nameOf(kept)});
}

// An asset's file written to while the store copies it: nothing is stored, whichever way it
// was rewritten, and a later save of the settled file stores it whole.
TEST_P(StoreHistoryTest, AFileChangedWhileItIsSavedIsRefused) {
  const auto path = file("changing.sav", patternBytes(6 * 64 * 1024));
  // Its times are then surely older than the rewrite's, whatever the clock's granularity.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::pair<const char*, std::function<void()>>> rewrites{
      {"in place",
       [&] {
         // Overwrites 1000 bytes from offset 100. Length and inode stay the same, so a check of
         // these alone would not notice.
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         const std::string changed(1000, 'x');
         EXPECT_EQ(::pwrite(fd, changed.data(), changed.size(), 100), std::ssize(changed));
         ::close(fd);
       }},
      {"truncated and written", [&] { writeFile(path, patternBytes(3 * 64 * 1024)); }},
      {"replaced by another file", [&] {
         // The rename puts another file at the path in one step. A store with the old file open
         // would go on reading it undisturbed, and must still notice that the path now leads
         // elsewhere.
         const auto other = file("other", patternBytes(6 * 64 * 1024));
         std::filesystem::rename(other, path);
       }}};
  for (const auto& [how, rewrite] : rewrites) {
    SCOPED_TRACE(how);
    std::atomic<bool> rewritten{false};
    // The rewrite runs inside the observer, so it falls in the middle of the upload by
    // construction and not by timing.
    database_->setTransferObserver([&](CKTransferDirection direction, std::int64_t, std::int64_t) {
      // exchange() returns the old value, so only the first upload report sets off the rewrite,
      // however many follow.
      if (direction == CKTransferDirection::Upload && !rewritten.exchange(true)) rewrite();
    });
    auto record = saveGame("slot.sav");
    record->setObject(CKAsset::initWithFileURL(path), "saveFile");
    const auto refused = save(record);
    // Checked before the error: without an upload report the file would not have been touched, and
    // the refusal would prove nothing.
    ASSERT_TRUE(rewritten);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), static_cast<long>(CKErrorCode::AssetFileModified));
    EXPECT_NE(refused.error->localizedDescription().find(path.string()), std::string::npos);
    EXPECT_TRUE(namesFound("SaveGame", "slot.sav").empty());
    // Each round starts from the file the last one rewrote, so its times have to grow older again
    // before the next rewrite.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The last observer refers to rewritten, which ended with the loop, so it has to be taken away
  // before the next transfer.
  database_->setTransferObserver({});
  auto settled = saveGame("slot.sav");
  settled->setObject(CKAsset::initWithFileURL(path), "saveFile");
  EXPECT_FALSE(save(settled).error);
}

// With the content its owner read named, the store keeps exactly those bytes or nothing.
TEST_P(StoreHistoryTest, AnAssetKeepsOnlyTheBytesItsOwnerRead) {
  const NSData bytes = patternBytes(100 * 1024);
  const auto path = file("read.sav", bytes);
  const auto fd = CKFileDescriptor::openForReading(path);
  // Taken from the open descriptor and not from the path, so it describes the file that was opened
  // even if the path should come to name another.
  const auto read = CKFileStateOfDescriptor(fd.get());
  ASSERT_TRUE(read);
  CKSha256 digest;
  digest.update(bytes);
  const auto sha256 = digest.hexDigest();

  // Builds a new record for each attempt, so a refused one does not get in the way of the next;
  // only the expected content differs.
  const auto withExpected = [&](CKAssetExpectedContent expected) {
    auto record = saveGame("slot.sav");
    auto asset = CKAsset::initWithFileURL(path);
    asset->setExpectedContent(std::move(expected));
    record->setObject(asset, "saveFile");
    return save(record);
  };
  // The state is right and only the digest is not, so the store has to hold the expected digest
  // against the bytes it copied.
  const auto otherBytes = withExpected({*read, std::string(64, '0')});
  ASSERT_TRUE(otherBytes.error);
  EXPECT_EQ(otherBytes.error->code(), static_cast<long>(CKErrorCode::AssetFileModified));
  CKFileState older = *read;
  // The reverse case: the digest is right, but a modification time one nanosecond off already
  // makes it another file.
  older.modifiedNanoseconds -= 1;
  const auto otherFile = withExpected({older, sha256});
  ASSERT_TRUE(otherFile.error);
  EXPECT_EQ(otherFile.error->code(), static_cast<long>(CKErrorCode::AssetFileModified));
  EXPECT_TRUE(namesFound("SaveGame", "slot.sav").empty());

  // The same untouched file goes through once both parts match, so the two refusals came from the
  // expectations and not from the file.
  EXPECT_FALSE(withExpected({*read, sha256}).error);
  EXPECT_EQ(query("SaveGame", "slot.sav").value.assetBytes.front(), bytes);
}

// Tests belong to the suite named in TEST_P, so deriving from StoreContractTest does not run its
// tests again here. In turn, each derived suite needs an instantiation of its own, or its tests
// would not run.
INSTANTIATE_TEST_SUITE_P(Stores, StoreHistoryTest, ::testing::ValuesIn(allStoreKinds()),
                         [](const ::testing::TestParamInfo<StoreKind>& kind) {
                           return kind.param.name;
                         });
INSTANTIATE_TEST_SUITE_P(Stores, StoreHistoryQuotaTest, ::testing::ValuesIn(storeKindsWithAQuota()),
                         [](const ::testing::TestParamInfo<StoreKind>& kind) {
                           return kind.param.name;
                         });

}  // namespace
