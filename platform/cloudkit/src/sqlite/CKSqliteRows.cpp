/*
 * Rebuilds a CKRecord from its rows in the fields table. CKReadFields steps a statement the caller
 * has prepared and bound, sets strings and references straight on the record and collects the
 * assets in a list. CKReadListing runs it for one record, then turns each collected asset into a
 * CKAsset backed by bytes or by a file path.
 */
#include "sqlite/CKSqliteRows.h"

#include "assets/CKStoredAssetBytes.h"

std::vector<CKSqliteAssetField> CKReadFields(CKSqliteStatement& fields, CKRecord& record) {
  std::vector<CKSqliteAssetField> assets;
  while (fields.step()) {
    const auto name = *fields.text(0);
    // The first of these columns that is not null decides the kind: text, then reference; a row
    // with neither is taken for an asset.
    if (auto text = fields.text(1)) {
      record.setObject(std::move(*text), name);
    } else if (auto reference = fields.text(5)) {
      const auto action =
          fields.integer(6) == static_cast<std::int64_t>(CKReferenceAction::DeleteSelf)
              ? CKReferenceAction::DeleteSelf
              : CKReferenceAction::None;
      record.setObject(CKReference::initWithRecordID(
                           std::make_shared<CKRecordID>(std::move(*reference), nullptr), action),
                       name);
    } else {
      // Null bytes tell the caller to look for the asset in its file.
      auto bytes = fields.bytes(7);
      assets.push_back({name, fields.text(2).value_or(""), fields.integer(3),
                        fields.text(4).value_or(""),
                        bytes ? std::make_shared<const NSData>(std::move(*bytes)) : nullptr});
    }
  }
  return assets;
}

CKListing CKReadListing(CKSqliteConnection& db, std::int64_t id, const std::string& recordName,
                        const std::string& recordType, double created,
                        const std::filesystem::path& assetFolder) {
  CKListing listing{
      std::make_shared<CKRecord>(recordType, std::make_shared<CKRecordID>(recordName, nullptr)),
      {}};
  listing.record->setCreationDate(created);
  auto fields = db.prepare(kCKFieldsOfRecord);
  fields.bind(1, id);
  for (auto& asset : CKReadFields(fields, *listing.record)) {
    // Size and hash come from the row, for both kinds of asset, so no file is opened to list them.
    listing.assets[asset.field] = {asset.size, asset.sha256};
    if (asset.bytes) {
      listing.record->setObject(
          std::make_shared<CKAsset>(
              std::filesystem::path(),
              std::make_shared<CKStoredAssetBytes>(
                  std::move(asset.bytes),
                  CKStoredAssetFile::Recorded{asset.field, recordName, asset.size, asset.sha256},
                  CKTransfer::Settings{})),
          asset.field);
      continue;
    }
    listing.record->setObject(CKAsset::initWithFileURL(assetFolder / asset.assetFile), asset.field);
  }
  return listing;
}
