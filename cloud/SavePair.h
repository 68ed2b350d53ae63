#pragma once
// A stored save is a pair: a "SaveGame" record and the "Screenshot" record that names it
// (SaveRecordFormat.h). Every reader takes pairs, never two records that happen to share
// names, so that nothing an upload leaves half done (killed, failed, or still running) is ever
// read as the save in the cloud while a whole pair is there.

#include <CloudKit/CloudKit.h>

#include <memory>
#include <optional>
#include <string>

struct SavePair {
  std::shared_ptr<CKRecord> saveGame;    // none: the name has no save game
  std::shared_ptr<CKRecord> screenshot;  // none: no screenshot of its own
  bool isWhole() const { return saveGame && screenshot; }
};

// The record name of the save game `screenshot` belongs to; none for a screenshot written
// before screenshots named theirs.
std::optional<std::string> saveGameNameOf(const CKRecord& screenshot);
bool belongsTo(const CKRecord& screenshot, const CKRecord& saveGame);

// The newest of `records` by creation date, whatever order they came in; none when empty.
std::shared_ptr<CKRecord> newestRecord(const CKRecordArray& records);

// The pair that is the save in the cloud, from the save games of its name and the screenshots
// of its screenshot's name (any order):
// - the newest whole pair: the newest save game with a screenshot of its own, that is one
//   that names it, or, for records written before screenshots named theirs, the newest
//   screenshot naming none whose newest earlier save game it is;
// - without a whole pair, the newest save game alone;
// - without a save game, the newest screenshot that names none (never another save's).
SavePair currentSavePair(const CKRecordArray& saveGames, const CKRecordArray& screenshots);
