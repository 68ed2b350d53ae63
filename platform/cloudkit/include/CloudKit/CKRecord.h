#pragma once

#include <Foundation/NSError.h>
#include <Foundation/NSObject.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class CKRecordZoneID {
 public:
  static const std::shared_ptr<CKRecordZoneID>& defaultZone();
  CKRecordZoneID(std::string zoneName, std::string ownerName)
      : zoneName_(std::move(zoneName)), ownerName_(std::move(ownerName)) {}
  const std::string& zoneName() const { return zoneName_; }
  const std::string& ownerName() const { return ownerName_; }
  friend bool operator==(const CKRecordZoneID&, const CKRecordZoneID&) = default;

 private:
  std::string zoneName_;
  std::string ownerName_;
};

class CKRecordID : public NSObject {
 public:
  CKRecordID(std::string recordName, std::shared_ptr<CKRecordZoneID> zoneID);
  // A fresh unique name in the default zone.
  static std::shared_ptr<CKRecordID> makeUnique();

  const std::string& recordName() const { return recordName_; }
  const std::shared_ptr<CKRecordZoneID>& zoneID() const { return zoneID_; }
  // The platform's equality: same record name in the same zone.
  bool isEqual(const CKRecordID& other) const;
  // "<CKRecordID: recordName=NAME, zoneID=_defaultZone:__defaultOwner__>"
  std::string description() const;

 private:
  std::string recordName_;
  std::shared_ptr<CKRecordZoneID> zoneID_;
};

class CKAssetContent;

class CKAsset : public NSObject {
 public:
  // The asset's bytes are read from the file when the record holding it is saved.
  static std::shared_ptr<CKAsset> initWithFileURL(std::filesystem::path fileURL);
  explicit CKAsset(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}
  // An asset of a stored record, as a query hands it out: its bytes stay in the store until
  // they are asked for.
  CKAsset(std::filesystem::path fileURL, std::shared_ptr<const CKAssetContent> content)
      : fileURL_(std::move(fileURL)), content_(std::move(content)) {}

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Writes the asset's bytes to the open file `fileDescriptor`. For an asset a query handed
  // out, the stored bytes, checked (size, SHA-256) in the same pass: a damaged asset is an
  // error. For an asset made from a file, that file's bytes (only a regular file is read).
  NSErrorOrNil writeContentsTo(int fileDescriptor) const;
  // For an asset a query handed out, the size its store recorded; none for one made from a
  // file.
  std::optional<std::int64_t> storedSize() const;

 private:
  std::filesystem::path fileURL_;
  std::shared_ptr<const CKAssetContent> content_;
};

// What a field holds. A missing field is an empty optional.
using CKRecordValue = std::variant<std::string, std::shared_ptr<CKAsset>>;

class CKRecord : public NSObject {
 public:
  static std::shared_ptr<CKRecord> initWithRecordType(std::string recordType);
  CKRecord(std::string recordType, std::shared_ptr<CKRecordID> recordID);

  const std::string& recordType() const { return recordType_; }
  const std::shared_ptr<CKRecordID>& recordID() const { return recordID_; }
  // Seconds since 1970 at which the store first saved the record; 0 for an unsaved record.
  double creationDate() const { return creationDate_; }
  void setCreationDate(double secondsSince1970) { creationDate_ = secondsSince1970; }

  // record[key] = value (none removes the field).
  void setObject(std::optional<CKRecordValue> value, const std::string& key);
  std::optional<CKRecordValue> objectForKeyedSubscript(const std::string& key) const;
  const std::map<std::string, CKRecordValue>& allFields() const { return fields_; }

 private:
  std::string recordType_;
  std::shared_ptr<CKRecordID> recordID_;
  double creationDate_ = 0;
  std::map<std::string, CKRecordValue> fields_;
};

// The string in `value`, or none when it is missing or holds something else.
std::optional<std::string> CKRecordValueString(const std::optional<CKRecordValue>& value);
// The asset in `value`, or nullptr when it is missing or holds something else.
std::shared_ptr<CKAsset> CKRecordValueAsset(const std::optional<CKRecordValue>& value);
