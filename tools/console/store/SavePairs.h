#pragma once
// Pairs from a store's records, as the console shows them.

#include <vector>

#include "console/store/ConsolePair.h"
#include "store/CKStore.h"

// The pair of the "SaveGame" record `save`: its file and fingerprint, and the "Screenshot"
// record stored with it. `records` are the account's records, oldest first (CKStore::list);
// the screenshot is the one stored right after the save, as the uploader stores them.
ConsolePair ConsolePairOf(const CKListing& save, const std::vector<CKListing>& records);

// The current pair of each save name: its newest "SaveGame" record and that record's pair,
// sorted by name. `records` as above.
std::vector<ConsolePair> ConsoleCurrentPairs(const std::vector<CKListing>& records);
