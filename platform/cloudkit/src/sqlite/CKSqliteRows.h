#pragma once
// Reading records back out of the embedded store's tables.

#include <CloudKit/CKRecord.h>
#include <Foundation/NSData.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sqlite/CKSqlite.h"
#include "store/CKStore.h"

// The fields of one record, in the column order CKReadFields reads.
inline constexpr const char* kCKFieldsOfRecord =
    "SELECT name, text, assetFile, assetSize, assetSha256, reference, referenceAction, "
    "assetBytes FROM fields WHERE record = ?1";

struct CKSqliteAssetField {
  std::string field;
  std::string assetFile;  // empty for an asset kept in the database
  std::int64_t size = 0;
  std::string sha256;
  std::shared_ptr<const NSData> bytes;  // an asset kept in the database: its bytes
};

// Steps `fields` (kCKFieldsOfRecord, bound) and sets the record's strings and references; its
// assets are left to the caller, who knows how it hands them out.
std::vector<CKSqliteAssetField> CKReadFields(CKSqliteStatement& fields, CKRecord& record);

// A stored record as tools see it: its assets point at their files in `assetFolder`, or carry
// their bytes when the database holds them.
CKListing CKReadListing(CKSqliteConnection& db, std::int64_t id, const std::string& recordName,
                        const std::string& recordType, double created,
                        const std::filesystem::path& assetFolder);
