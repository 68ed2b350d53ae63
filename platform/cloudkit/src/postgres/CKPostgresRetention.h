#pragma once
// What the server store reads to apply the history's retention (CKHistory.h: CKExpiryCut),
// through the indexes of the fifth schema step (CKPostgresSchemaRetention.cpp), so that a
// write reads no more of the history than what may expire and the last versions of those
// names.

#include "postgres/CKPostgresConnection.h"
#include "store/CKHistory.h"

// The statement that reads the names of the account's past versions the retention no longer
// keeps at `now`: those replaced at or before CKExpiryCut that are not among the
// CKKeptOfEachName most recently replaced of their type and fileName.
CKPostgresStatement CKPostgresExpiredVersions(const CKHistoryRetention& retention, double now);
