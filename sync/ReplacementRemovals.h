#pragma once
// Carries out a replacement plan: each removal moves its records to the history. Nothing waits
// for the removals; their outcome reaches only the log, and a record someone else removed
// first is no failure (the name's next upload or unchanged lookup removes what is left).

#include <CloudKit/CloudKit.h>

#include <memory>

#include "sync/ReplacementPlan.h"

// `ours`: the save game of the pair the plan keeps, or, superseded, the one it gives up.
void carryOutReplacement(const std::shared_ptr<CKDatabase>& database, const ReplacementPlan& plan,
                         const CKRecordID& ours);
