#pragma once
// Pairs from a store's records, as the console shows them: the same pairs the app reads
// (cloud/SavePair.h), a "SaveGame" record and the "Screenshot" record that names it.

#include <vector>

#include "console/store/ConsolePair.h"
#include "store/CKStore.h"

// The pair of the "SaveGame" record `save`: the screenshot that names it or, for records
// written before screenshots named theirs, the screenshot naming none stored right after it,
// as the uploader stores them. `records` are the account's records, oldest first
// (CKStore::list).
ConsolePair ConsolePairOf(const CKListing& save, const std::vector<CKListing>& records);

// The current pair of each save name, sorted by name: its newest whole pair, or without one
// its newest "SaveGame" alone, as the app's download takes it. `records` as above.
std::vector<ConsolePair> ConsoleCurrentPairs(const std::vector<CKListing>& records);

// A past version whose record is a "SaveGame", as a pair: its screenshot went with it.
ConsolePair ConsolePastPair(const CKPastVersion& past);
