#pragma once
// What the embedded store reads to apply the history's retention (CKHistory.h: CKExpiryCut),
// through the indexes of the fourth schema step, so that a write reads no more of the history
// than what may expire and the last versions of those names.

// The past versions (their names) replaced at or before ?1 that are not among the ?2 most
// recently replaced of their type and fileName.
inline constexpr const char* kCKSqliteExpiredVersionsSql = R"sql(
SELECT c.recordName FROM records c
WHERE c.version = c.recordName AND c.replaced <= ?1 AND c.recordName NOT IN (
  SELECT k.recordName FROM records k
  WHERE k.version = k.recordName AND k.recordType = c.recordType AND k.fileName IS c.fileName
  ORDER BY k.replaced DESC, k.recordName DESC LIMIT ?2)
)sql";
