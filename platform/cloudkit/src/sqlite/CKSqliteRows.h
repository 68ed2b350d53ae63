#pragma once
// Reading records back out of the embedded store's tables.

#include <CloudKit/CKRecord.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sqlite/CKSqlite.h"
#include "store/CKStore.h"

// The fields of one record, in the column order CKReadFields reads.
inline constexpr const char* kCKFieldsOfRecord =
    "SELECT name, text, assetFile, assetSize, assetSha256, reference, referenceAction "
    "FROM fields WHERE record = ?1";

struct CKSqliteAssetField {
  std::string field;
  std::string assetFile;
  std::int64_t size = 0;
  std::string sha256;
};

// Steps `fields` (kCKFieldsOfRecord, bound) and sets the record's strings and references; its
// assets are left to the caller, who knows how it hands them out.
std::vector<CKSqliteAssetField> CKReadFields(CKSqliteStatement& fields, CKRecord& record);

// A stored record as tools see it: its assets point at their files in `assetFolder`.
CKListing CKReadListing(CKSqliteConnection& db, std::int64_t id, const std::string& recordName,
                        const std::string& recordType, double created,
                        const std::filesystem::path& assetFolder);
