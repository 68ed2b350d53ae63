#pragma once
// What the server store's statements share: the columns every lookup of records reads, and
// the steps that end each write.
//
// current_user is a name, whose collation ("C") is not the owner column's: compared as it is,
// it keeps the server off the owner indexes, and every lookup reads every account's rows.
// Each comparison with it therefore names the column's collation.

#include <CloudKit/CKError.h>

#include <string>

#include "postgres/CKPostgresConnection.h"

// One row per field of each record (a record without fields comes once, with its field columns
// null): record id, name, type, created; field name, text; asset id, size, SHA-256; reference,
// its action; when the record was replaced, and its past version.
inline constexpr const char* kCKPostgresRecordColumns =
    "SELECT r.id, r.record_name, r.record_type, r.created, f.name, f.text_value, a.id, a.size, "
    "a.sha256, f.reference, f.reference_action, r.replaced, r.version "
    "FROM records r LEFT JOIN fields f ON f.record = r.id "
    "LEFT JOIN assets a ON a.id = f.asset ";

[[noreturn]] inline void CKPostgresRefuse(CKErrorCode code, const std::string& description) {
  throw CKPostgresFailure(CKErrorMake(code, description));
}

// Removes the account's assets released longer ago than `graceSeconds`.
void CKPostgresSweepReleasedAssets(CKPostgresConnection& connection, std::int64_t graceSeconds);
