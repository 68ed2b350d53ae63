#pragma once
// The numbered steps of a container's schema, each the SQL that moves it one step forward
// (CKPostgresSchema.cpp runs them in order). A step never changes once released: the next one
// changes what it made.

// Step 3: one account can never slow, fill or see another (CKPostgresSchemaFencing.cpp).
extern const char* const kCKSchemaFencingStep;

// Step 4: the disk guard measures the server's data once a second, not once an asset
// (CKPostgresSchemaDiskMeasure.cpp).
extern const char* const kCKSchemaDiskMeasureStep;

// Step 5: the retention reads only what may expire (CKPostgresSchemaRetention.cpp).
extern const char* const kCKSchemaRetentionStep;

// Step 6: a new session reaches its first asset reading and planning less
// (CKPostgresSchemaLeanHotPath.cpp).
extern const char* const kCKSchemaLeanHotPathStep;
