#include "postgres/CKPostgresSchemaSteps.h"

// The retention read every past version of the account on every write; these indexes, of the
// past versions only, let it read just those that may expire (by when they were replaced) and
// the last versions of their names, in the order the retention keeps them
// (CKPostgresRetention.cpp): a null fileName has its own, as row-level security keeps the
// planner from using an expression that would fold it in with the others. Only a query that
// bounds the replacement time can use the first (it alone implies `replaced IS NOT NULL`), so
// that the look-up of a name's last versions, which the planner costs for an average account,
// never goes through all of one account's history there.
const char* const kCKSchemaRetentionStep = R"sql(
CREATE INDEX records_by_replacement ON records (owner, replaced)
  WHERE replaced IS NOT NULL AND version = record_name;
CREATE INDEX records_past_by_name
  ON records (owner, record_type, file_name, replaced, record_name COLLATE "C")
  WHERE version = record_name;
CREATE INDEX records_past_without_name
  ON records (owner, record_type, replaced, record_name COLLATE "C")
  WHERE version = record_name AND file_name IS NULL;
)sql";
